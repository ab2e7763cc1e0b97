// Converts a fuzzed value text for a fuzzed field definition with
// CFAttribute::setValue, checks what the conversion promises whatever the
// input, and renders the stored value.
//
// Input: byte 0 picks the type string; byte 1, bit 0: the value bytes are
// UTF-16 (lone surrogates included) rather than UTF-8; then the definition
// up to the first 0 byte, then the value. A definition that parses as a JSON
// object is the field record; any other definition gives one option uid per
// line.

#include "cfattribute.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CFAdaptor::CFAttribute;

// Byte 0 modulo the 27 entries picks the type: 30 % 27 = 3 gives "TEXT". Inserting or reordering
// entries changes which type a saved input selects.
const char* const typeStrings[] = {
    "CHECKBOX", "NUMERIC", "DECIMAL", "TEXT", "TEXT_ENCRYPTED", "EMAIL", "URL", "IP_ADDRESS",
    "PHONE", "TEXT_MULTILINE", "MULTI_SELECT", "NODE_MULTI_SELECT", "CLIENT_MULTI_SELECT",
    "CLIENT_LOCATION_MULTI_SELECT", "DROPDOWN", "NODE_DROPDOWN", "CLIENT_DROPDOWN",
    "CLIENT_LOCATION_DROPDOWN", "DATE", "DATE_TIME", "TIME", "ATTACHMENT", "WYSIWYG",
    // unknown to the tool, or known only after the reader upper-cases them
    "", "BOGUS", "TEXT ", "date_time"};
const size_t typeCount = sizeof(typeStrings) / sizeof(typeStrings[0]);

// Every field starts with this text, so a failed conversion that cleared or replaced the value can
// be told from one that left it alone.
const QString priorValue = QStringLiteral("prior value \xe2\x80\x94 kept on failure");

// abort() is what makes the fuzzer record the input as a crash. The temporary byte arrays live
// until the fprintf call ends, so the pointers into them stay valid.
[[noreturn]] void fail(const char* what, const CFAttribute& field, const QString& value,
                       const QString& error)
{
    fprintf(stderr, "%s\n  type: %s\n  value: %s\n  error: %s\n  stored: %s\n", what,
            field.attributeType.toUtf8().constData(), value.toUtf8().constData(),
            error.toUtf8().constData(), field.valueToRawString().toUtf8().constData());
    abort();
}

QJsonArray optionsFromLines(const QByteArray& text)
{
    QJsonArray options;
    // split() keeps empty parts: "a\nb\n" gives the uids "a", "b" and "", and an empty text gives
    // one option with an empty uid.
    for (const QByteArray& line : text.split('\n'))
        options.append(QJsonObject{{QStringLiteral("uid"), QString::fromUtf8(line)},
                                   {QStringLiteral("name"), QStringLiteral("option")}});
    return options;
}

CFAttribute fieldFrom(const QByteArray& definition, const char* typeString)
{
    QJsonParseError error;
    QJsonObject object = QJsonDocument::fromJson(definition, &error).object();
    if (error.error != QJsonParseError::NoError)
        object = QJsonObject{{QStringLiteral("valueOptions"), optionsFromLines(definition)}};
    // Type and value are inserted last so that they replace entries of the same name in a fuzzed
    // record; otherwise the definition could override the type picked by byte 0.
    object.insert(QStringLiteral("attributeType"), QString::fromLatin1(typeString));
    object.insert(QStringLiteral("value"), priorValue);
    return CFAttribute::fromJson(object);
}

QString valueFrom(const QByteArray& bytes, bool utf16)
{
    if (!utf16)
        return QString::fromUtf8(bytes);
    // Two bytes make one code unit and an odd last byte is dropped, so 5 bytes give 2 units. The
    // copy keeps lone surrogates, which decoding from UTF-8 could not produce.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    memcpy(text.data(), bytes.constData(), size_t(text.size()) * 2);
    return text;
}

// These are the types that the help text marks as read-only. A new one has to be added here too,
// or checkConversion() will not expect it to refuse values.
bool isReadOnlyType(CFAttribute::Type type)
{
    switch (type) {
    case CFAttribute::NODE_MULTI_SELECT:
    case CFAttribute::CLIENT_MULTI_SELECT:
    case CFAttribute::CLIENT_LOCATION_MULTI_SELECT:
    case CFAttribute::NODE_DROPDOWN:
    case CFAttribute::CLIENT_DROPDOWN:
    case CFAttribute::CLIENT_LOCATION_DROPDOWN:
    case CFAttribute::ATTACHMENT:
        return true;
    default:
        return false;
    }
}

// MULTI_SELECT and WYSIWYG are left out because their stored form may differ from the input: a
// joined list and an object. They have checks of their own in storedValueFault().
bool storesTextItself(CFAttribute::Type type)
{
    switch (type) {
    case CFAttribute::TEXT:
    case CFAttribute::TEXT_ENCRYPTED:
    case CFAttribute::EMAIL:
    case CFAttribute::URL:
    case CFAttribute::IP_ADDRESS:
    case CFAttribute::PHONE:
    case CFAttribute::TEXT_MULTILINE:
    case CFAttribute::DROPDOWN:
        return true;
    default:
        return false;
    }
}

// Date and time types belong here because they are stored as numbers even when the input is ISO
// text.
bool isNumberType(CFAttribute::Type type)
{
    return type == CFAttribute::NUMERIC || type == CFAttribute::DECIMAL || type == CFAttribute::DATE
        || type == CFAttribute::DATE_TIME || type == CFAttribute::TIME;
}

// What a successful conversion may have stored, by type.
const char* storedValueFault(const CFAttribute& field, const QString& value)
{
    const CFAttribute::Type type = field.type();
    const QJsonValue& stored = field.valueRaw;
    if (type == CFAttribute::CHECKBOX && !stored.isBool())
        return "checkbox stored a non-boolean";
    if (isNumberType(type) && !stored.isDouble())
        return "number type stored a non-number";
    if (type == CFAttribute::NUMERIC && (stored.toDouble() < -2147483648.0 || stored.toDouble() > 2147483647.0))
        return "integer stored outside the 32-bit range";
    // The stored time is in milliseconds, so the upper bound is 86400 * 1000 = 86400000, and the
    // bound itself is accepted.
    if (type == CFAttribute::TIME && (stored.toDouble() < 0 || stored.toDouble() > 86400000.0))
        return "time stored outside 0..86400 s";
    if (storesTextItself(type) && stored != QJsonValue(value))
        return "text type did not store the text itself";
    // size() counts UTF-16 code units. An emoji outside the basic plane takes two, so 100 of them
    // reach the limit of 200 and 101 exceed it.
    if (type == CFAttribute::TEXT && value.size() > 200)
        return "text over 200 code units accepted";
    if (type == CFAttribute::TEXT_MULTILINE && value.size() > 10000)
        return "multi-line text over 10000 code units accepted";
    if (type == CFAttribute::DROPDOWN && !field.valueOptions.contains(value))
        return "drop-down stored a value that is no option uid";
    if (type == CFAttribute::MULTI_SELECT) {
        if (!stored.isString())
            return "multi-select stored a non-string";
        const QString joined = stored.toString();
        // An empty selection is allowed. Splitting an empty string would give one empty part,
        // which would be reported unless some option had an empty uid.
        if (!joined.isEmpty()) {
            for (const QString& part : joined.split(QStringLiteral(", "))) {
                if (!field.valueOptions.contains(part))
                    return "multi-select stored a part that is no option uid";
            }
        }
    }
    if (type == CFAttribute::WYSIWYG
        && (!stored.isObject() || stored.toObject().value(QLatin1String("html")) != QJsonValue(value)
            || !stored.toObject().value(QLatin1String("text")).isString()))
        return "rich text stored no {html: the text, text: a string}";
    return nullptr;
}

void checkConversion(CFAttribute& field, const QString& value)
{
    // The copy is taken before the call because setValue() works on the field in place; each
    // "changed" check below compares against it.
    const CFAttribute before = field;
    // Starting with old text shows whether setValue() clears the message itself: a success, or a
    // failure for an unknown type, has to leave it empty.
    QString error = QStringLiteral("left over from an earlier call");
    const bool ok = field.setValue(value, error);
    const CFAttribute::Type type = field.type();
    if (field.attributeType != before.attributeType || field.valueOptions != before.valueOptions
        || field.advancedSettings != before.advancedSettings || field.attributeName != before.attributeName)
        fail("conversion changed a member other than the value", field, value, error);
    if (!ok) {
        if (field.valueRaw != before.valueRaw)
            fail("failed conversion changed the stored value", field, value, error);
        // An unknown type is the one failure that has to stay silent; the next check demands a
        // message for every other type.
        if (type == CFAttribute::UNDEFINED && !error.isEmpty())
            fail("unknown type failed with a message", field, value, error);
        if (type != CFAttribute::UNDEFINED && error.isEmpty())
            fail("failed conversion without a message", field, value, error);
        if (isReadOnlyType(type) && error != QLatin1String("Field is read-only"))
            fail("read-only type failed with another message", field, value, error);
        return;
    }
    if (!error.isEmpty())
        fail("successful conversion left a message", field, value, error);
    if (type == CFAttribute::UNDEFINED || isReadOnlyType(type))
        fail("read-only or unknown type accepted a value", field, value, error);
    // The stored value is examined only after success, since a failure leaves priorValue in place,
    // which fits few of the types.
    if (const char* fault = storedValueFault(field, value))
        fail(fault, field, value, error);
}

void render(const CFAttribute& field)
{
    (void)field.valueToString();
    (void)field.valueToRawString();
    (void)field.value().toString();
    // The value is converted under each type from CHECKBOX to UNDEFINED, not just its own, so
    // mismatched pairs such as a string read as a date are covered too. The results are discarded;
    // what counts is that no call crashes.
    for (int type = CFAttribute::CHECKBOX; type <= CFAttribute::UNDEFINED; ++type)
        (void)CFAttribute::convertJsonValueToString(field.valueRaw, CFAttribute::Type(type));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The object is static so that it outlives this function and serves all later inputs.
    // QCoreApplication keeps a reference to argc, so it is given the fuzzer's own variable and not
    // a local copy.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both header bytes are read unconditionally below, so shorter inputs are skipped.
    if (size < 2)
        return 0;
    const char* typeString = typeStrings[data[0] % typeCount];
    const bool utf16 = data[1] & 1;
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), int(size - 2));
    // Only the first 0 byte separates, so later ones stay in the value, as UTF-16 text needs. The
    // bytes 03 00 61 00 62 mean type "TEXT", UTF-8, definition "a" and value "b". Without a 0 byte
    // everything is value and the definition is empty.
    const int split = rest.indexOf('\0');
    const QByteArray definition = split < 0 ? QByteArray() : rest.left(split);
    const QByteArray valueBytes = split < 0 ? rest : rest.mid(split + 1);

    CFAttribute field = fieldFrom(definition, typeString);
    const QString value = valueFrom(valueBytes, utf16);
    checkConversion(field, value);
    render(field);
    return 0;
}
