/*
 * Pins the text and the variants made from field values, and the text a whole reply is rendered
 * to. Small builders at the top set members directly and so skip the case conversion that reading
 * JSON does. The value tests go from a JSON value and a type to a string or a QVariant. The reply
 * tests fill a CFOperation with fields, templates, documents and documentation fields and compare
 * its toString for a listing mode. A last table starts from JSON replies and holds replyText to
 * the same text. Dates and times are expected in UTC, whatever zone the machine is in.
 */
#include "cfoperation.h"
#include "modeltestutil.h"

#include <QDateTime>
#include <QtTest>

using namespace CFAdaptor;
using namespace ModelTest;

// Needed for the enums to be used as test columns, which are stored and fetched through Qt's type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(CFAttribute::Type)
Q_DECLARE_METATYPE(CFOperation::OperationType)

namespace {

// Types that show a JSON string unchanged and anything else as empty text. The conversion table
// runs the same rows for each of them, so a type that changes its behaviour has to leave this
// list.
const CFAttribute::Type textTypes[] = {CFAttribute::TEXT, CFAttribute::TEXT_ENCRYPTED, CFAttribute::EMAIL,
                         CFAttribute::URL, CFAttribute::IP_ADDRESS, CFAttribute::PHONE,
                         CFAttribute::TEXT_MULTILINE, CFAttribute::MULTI_SELECT, CFAttribute::DROPDOWN};
// Types that also accept an array or an object, shown as compact JSON. Other values that are not
// strings give the word "undefined" here, where the text types give nothing.
const CFAttribute::Type organizationTypes[] = {CFAttribute::NODE_MULTI_SELECT, CFAttribute::CLIENT_MULTI_SELECT,
                                 CFAttribute::CLIENT_LOCATION_MULTI_SELECT, CFAttribute::NODE_DROPDOWN,
                                 CFAttribute::CLIENT_DROPDOWN, CFAttribute::CLIENT_LOCATION_DROPDOWN};

// Sets the type exactly as passed. A lower-case type is therefore an unknown type in these tests,
// which one of them relies on.
CFAttribute field(const QString& type, const QJsonValue& value)
{
    CFAttribute attribute;
    attribute.attributeType = type;
    attribute.valueRaw = value;
    return attribute;
}

// The name is not lower-cased either, since that happens only when a field is read from JSON.
CFAttribute textField(const QString& name, const QJsonValue& value)
{
    CFAttribute attribute = field(QStringLiteral("TEXT"), value);
    attribute.attributeName = name;
    return attribute;
}

// Takes a flat list of uid, name, uid, name. The value is a fixed "u", so a test that shows values
// has to replace it.
CFAttribute optionsField(const QStringList& uidsAndNames)
{
    CFAttribute attribute = field(QStringLiteral("DROPDOWN"), json("\"u\""));
    // Moves by pairs and asks for i + 1 to be in range: four strings give pairs at 0 and 2, an
    // empty list gives none, and a lone uid at the end would be ignored.
    for (int i = 0; i + 1 < uidsAndNames.size(); i += 2)
        attribute.valueOptions.insert(uidsAndNames.at(i), uidsAndNames.at(i + 1));
    return attribute;
}

// Wraps a field and leaves its document at the defaults, which is enough because the reply text
// below shows only the attribute.
CDCFAttribute documentationField(const CFAttribute& attribute)
{
    CDCFAttribute cdField;
    cdField.attribute = attribute;
    return cdField;
}

CDTemplate makeTemplate(const QString& id, const QString& name)
{
    CDTemplate cdTemplate;
    cdTemplate.id = id;
    cdTemplate.name = name;
    return cdTemplate;
}

// Sets only the type. The result code, the error text and the lists keep their defaults, and a
// test adds just what it wants to see.
CFOperation reply(CFOperation::OperationType type)
{
    CFOperation operation;
    operation.type = type;
    return operation;
}

// Keeps the templates in the order given, and so does the rendered text; only options are sorted.
CFOperation templatesReply(const QList<QPair<QString, QString>>& templates)
{
    CFOperation operation = reply(CFOperation::TEMPLATES);
    for (const auto& entry : templates)
        operation.templates.append(makeTemplate(entry.first, entry.second));
    return operation;
}

} // namespace

// The order of the slots is the order of the run, so the check of the time zone is reported first.
class TestRendering : public QObject
{
    Q_OBJECT

private slots:
    void timeZoneOfThisRun();

    void convert_data();
    void convert();
    void hugeNumbersHaveNoExponent();
    void valueToStringUsesOwnType();
    void rawText_data();
    void rawText();
    void variant_data();
    void variant();
    void variantDatesAreUtc();

    void failedReply_data();
    void failedReply();
    void otherResultCodesRenderLists();
    void linesJoinedAndTrimmed_data();
    void linesJoinedAndTrimmed();
    void byReplyType_data();
    void byReplyType();
    void listingModes_data();
    void listingModes();
    void replyTextMatchesRecords_data();
    void replyTextMatchesRecords();
    void descriptionLines();
    void descriptionFallbacks();
};

// The run registered with a foreign time zone must really see local time
// away from UTC, or it proves nothing.
void TestRendering::timeZoneOfThisRun()
{
    // A normal run has no particular zone to prove, so it skips. The variable is set only for the
    // run that is meant to be away from UTC.
    if (!qEnvironmentVariableIsSet("TARNWELL_EXPECT_LOCAL_OFFSET"))
        QSKIP("running in the machine's own time zone");
    // The offset is the one in force at the start of 1970, not today's, so a zone with no offset
    // at that time would fail even if it has one now.
    QVERIFY(QDateTime::fromMSecsSinceEpoch(0).offsetFromUtc() != 0);
}

void TestRendering::convert_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<CFAttribute::Type>("type");
    QTest::addColumn<QString>("text");

    const QJsonValue none = undefined();
    // Null renders as empty text for all types, the unknown one included. The loop relies on the
    // enum running without gaps from CHECKBOX to UNDEFINED.
    for (int type = CFAttribute::CHECKBOX; type <= CFAttribute::UNDEFINED; ++type)
        QTest::addRow("null, type %d", type) << json("null") << CFAttribute::Type(type) << QString();

    // A missing value is not the same as null: for these types it takes the default and shows "0",
    // where null shows nothing.
    for (CFAttribute::Type type : {CFAttribute::CHECKBOX, CFAttribute::NUMERIC, CFAttribute::DECIMAL,
                                   CFAttribute::DATE, CFAttribute::DATE_TIME, CFAttribute::TIME})
        QTest::addRow("undefined, type %d", type) << none << type << QStringLiteral("0");
    for (CFAttribute::Type type : textTypes) {
        QTest::addRow("undefined, text type %d", type) << none << type << QString();
        // Blanks around a value survive the conversion. Trimming happens later and only at the
        // ends of the whole reply text.
        QTest::addRow("string, text type %d", type) << json("\"  a b  \"") << type << QStringLiteral("  a b  ");
        QTest::addRow("number, text type %d", type) << json("5") << type << QString();
        QTest::addRow("bool, text type %d", type) << json("true") << type << QString();
        QTest::addRow("array, text type %d", type) << json("[\"u1\"]") << type << QString();
        QTest::addRow("object, text type %d", type) << json("{\"a\":1}") << type << QString();
    }
    for (CFAttribute::Type type : organizationTypes) {
        QTest::addRow("undefined, org type %d", type) << none << type << QStringLiteral("undefined");
        QTest::addRow("string, org type %d", type) << json("\"uid-1\"") << type << QStringLiteral("uid-1");
        QTest::addRow("number, org type %d", type) << json("5") << type << QStringLiteral("undefined");
        QTest::addRow("bool, org type %d", type) << json("false") << type << QStringLiteral("undefined");
        // The JSON is written anew from the parsed value, so keys come out sorted and without
        // spaces, and letters such as ä stay as they are and are not escaped.
        QTest::addRow("object, org type %d", type)
            << json(R"({"b":1,"a":"ä"})") << type << QStringLiteral(R"({"a":"ä","b":1})");
        QTest::addRow("array, org type %d", type)
            << json(R"(["u1", "u2"])") << type << QStringLiteral(R"(["u1","u2"])");
    }
    QTest::newRow("undefined, attachment") << none << CFAttribute::ATTACHMENT << QStringLiteral("[]");
    QTest::newRow("undefined, wysiwyg") << none << CFAttribute::WYSIWYG << QStringLiteral("{}");
    // With an unknown type nothing is rendered, whatever the value is, so a field of a kind the
    // program does not know shows as empty.
    QTest::newRow("undefined, unknown type") << none << CFAttribute::UNDEFINED << QString();
    QTest::newRow("string, unknown type") << json("\"x\"") << CFAttribute::UNDEFINED << QString();
    QTest::newRow("number, unknown type") << json("5") << CFAttribute::UNDEFINED << QString();
    QTest::newRow("object, unknown type") << json("{\"a\":1}") << CFAttribute::UNDEFINED << QString();

    QTest::newRow("checkbox true") << json("true") << CFAttribute::CHECKBOX << QStringLiteral("1");
    QTest::newRow("checkbox false") << json("false") << CFAttribute::CHECKBOX << QStringLiteral("0");
    // Only the JSON value true gives "1". Neither the number 1 nor the strings "true" and "1" are
    // converted.
    QTest::newRow("checkbox number 1") << json("1") << CFAttribute::CHECKBOX << QStringLiteral("0");
    QTest::newRow("checkbox string true") << json("\"true\"") << CFAttribute::CHECKBOX << QStringLiteral("0");
    QTest::newRow("checkbox string 1") << json("\"1\"") << CFAttribute::CHECKBOX << QStringLiteral("0");

    QTest::newRow("numeric 42") << json("42") << CFAttribute::NUMERIC << QStringLiteral("42");
    QTest::newRow("numeric -7") << json("-7") << CFAttribute::NUMERIC << QStringLiteral("-7");
    QTest::newRow("numeric string") << json("\"42\"") << CFAttribute::NUMERIC << QStringLiteral("0");
    // Rounds like whole numbers read from JSON, halves away from zero: 41.5 gives 42 and -2.5
    // gives -3.
    QTest::newRow("numeric rounds half up") << json("41.5") << CFAttribute::NUMERIC << QStringLiteral("42");
    QTest::newRow("numeric rounds half away from zero") << json("-2.5") << CFAttribute::NUMERIC << QStringLiteral("-3");
    // The text is made from the double and not from a qint64, so a number beyond that range is
    // written in full instead of turning into 0.
    QTest::newRow("numeric 1e20") << json("1e20") << CFAttribute::NUMERIC << QStringLiteral("100000000000000000000");
    QTest::newRow("numeric bool") << json("true") << CFAttribute::NUMERIC << QStringLiteral("0");
    QTest::newRow("numeric infinite") << QJsonValue(qInf()) << CFAttribute::NUMERIC << QStringLiteral("inf");
    QTest::newRow("numeric -infinite") << QJsonValue(-qInf()) << CFAttribute::NUMERIC << QStringLiteral("-inf");
    QTest::newRow("numeric nan") << QJsonValue(qQNaN()) << CFAttribute::NUMERIC << QStringLiteral("nan");

    // At most six decimals are kept and the zeros at the end go, so 12.5 does not show as
    // 12.500000.
    QTest::newRow("decimal 12.5") << json("12.5") << CFAttribute::DECIMAL << QStringLiteral("12.5");
    QTest::newRow("decimal 12") << json("12") << CFAttribute::DECIMAL << QStringLiteral("12");
    // The zeros before the decimal point must stay: removing them without regard to the point
    // would turn 100 into 1. The same goes for the inner zero of 10.05.
    QTest::newRow("decimal 100") << json("100") << CFAttribute::DECIMAL << QStringLiteral("100");
    QTest::newRow("decimal 0") << json("0") << CFAttribute::DECIMAL << QStringLiteral("0");
    QTest::newRow("decimal 10.05") << json("10.05") << CFAttribute::DECIMAL << QStringLiteral("10.05");
    QTest::newRow("decimal -0.25") << json("-0.25") << CFAttribute::DECIMAL << QStringLiteral("-0.25");
    QTest::newRow("decimal rounds to six") << json("0.1234567") << CFAttribute::DECIMAL << QStringLiteral("0.123457");
    // Rounds to zero at six decimals, and the text is then a plain "0" without a point.
    QTest::newRow("decimal below six") << json("0.0000001") << CFAttribute::DECIMAL << QStringLiteral("0");
    QTest::newRow("decimal 1e20") << json("1e20") << CFAttribute::DECIMAL << QStringLiteral("100000000000000000000");
    QTest::newRow("decimal string") << json("\"12.5\"") << CFAttribute::DECIMAL << QStringLiteral("0");
    QTest::newRow("decimal infinite") << QJsonValue(qInf()) << CFAttribute::DECIMAL << QStringLiteral("inf");
    QTest::newRow("decimal nan") << QJsonValue(qQNaN()) << CFAttribute::DECIMAL << QStringLiteral("nan");

    for (CFAttribute::Type type : {CFAttribute::DATE, CFAttribute::DATE_TIME}) {
        // Milliseconds are cut to seconds towards zero: 1700000000123 gives 1700000000, and -1999
        // gives -1 where rounding down would give -2.
        QTest::addRow("date %d", type) << json("1700000000123") << type << QStringLiteral("1700000000");
        QTest::addRow("date %d, 999 ms", type) << json("999") << type << QStringLiteral("0");
        QTest::addRow("date %d, -999 ms", type) << json("-999") << type << QStringLiteral("0");
        QTest::addRow("date %d, -1999 ms", type) << json("-1999") << type << QStringLiteral("-1");
        // The fraction is rounded to whole milliseconds before the division, so 999.6 becomes 1000
        // ms and then 1 second. Dividing first would give 0.
        QTest::addRow("date %d, 999.6 ms rounds first", type) << json("999.6") << type << QStringLiteral("1");
        // A number that does not fit in a qint64 counts as 0 ms, in contrast to the numeric types,
        // which print it.
        QTest::addRow("date %d, out of range", type) << json("1e20") << type << QStringLiteral("0");
        QTest::addRow("date %d, string", type) << json("\"1700000000000\"") << type << QStringLiteral("0");
        QTest::addRow("date %d, infinite", type) << QJsonValue(qInf()) << type << QStringLiteral("0");
    }

    // The text is the number of seconds since midnight: 12 * 3600 + 34 * 60 + 56 = 45296.
    QTest::newRow("time 12:34:56") << json("45296000") << CFAttribute::TIME << QStringLiteral("45296");
    QTest::newRow("time drops milliseconds") << json("45296999") << CFAttribute::TIME << QStringLiteral("45296");
    // A time of day wraps around, so 86400000 ms is midnight again and shows as 0 and not as
    // 86400.
    QTest::newRow("time whole day") << json("86400000") << CFAttribute::TIME << QStringLiteral("0");
    QTest::newRow("time one second before epoch") << json("-1000") << CFAttribute::TIME << QStringLiteral("86399");
    // One millisecond before the epoch is 23:59:59.999 of the day before, which is second 86399.
    // The date types would show 0 for the same value.
    QTest::newRow("time one ms before epoch") << json("-1") << CFAttribute::TIME << QStringLiteral("86399");
    // Of a full timestamp only the part within the UTC day counts: 1700000000 is 19675 days of
    // 86400 seconds and 80000 seconds more.
    QTest::newRow("time of an instant") << json("1700000000000") << CFAttribute::TIME << QStringLiteral("80000");
    QTest::newRow("time string") << json("\"45296000\"") << CFAttribute::TIME << QStringLiteral("0");
    QTest::newRow("time out of range") << json("1e20") << CFAttribute::TIME << QStringLiteral("0");
    QTest::newRow("time nan") << QJsonValue(qQNaN()) << CFAttribute::TIME << QStringLiteral("0");

    // An attachment may be an object or an array, and anything else falls back to an empty array.
    QTest::newRow("attachment object")
        << json(R"({"name":"f.txt","id":3})") << CFAttribute::ATTACHMENT << QStringLiteral(R"({"id":3,"name":"f.txt"})");
    QTest::newRow("attachment array") << json(R"([1, "x", {}])") << CFAttribute::ATTACHMENT << QStringLiteral(R"([1,"x",{}])");
    QTest::newRow("attachment string") << json("\"f.txt\"") << CFAttribute::ATTACHMENT << QStringLiteral("[]");
    QTest::newRow("attachment number") << json("3") << CFAttribute::ATTACHMENT << QStringLiteral("[]");

    QTest::newRow("wysiwyg object")
        << json(R"({"text":"t ü","html":"<b>t ü</b>"})") << CFAttribute::WYSIWYG
        << QStringLiteral(R"({"html":"<b>t ü</b>","text":"t ü"})");
    // This type accepts only an object when rendered as text. An array falls back to an empty
    // object and its content is not shown.
    QTest::newRow("wysiwyg array") << json("[1]") << CFAttribute::WYSIWYG << QStringLiteral("{}");
    QTest::newRow("wysiwyg string") << json("\"<b>\"") << CFAttribute::WYSIWYG << QStringLiteral("{}");
}

void TestRendering::convert()
{
    QFETCH(QJsonValue, value);
    QFETCH(CFAttribute::Type, type);
    QFETCH(QString, text);
    QCOMPARE(CFAttribute::convertJsonValueToString(value, type), text);
}

// A double as large as 1e300 has to be printed with all its 301 digits. Only the shape is checked,
// a 1 and 300 more digits, because digits past the precision of a double are not necessarily
// zeros.
void TestRendering::hugeNumbersHaveNoExponent()
{
    const QRegularExpression digitsOnly(QStringLiteral("^1[0-9]{300}$"));
    for (CFAttribute::Type type : {CFAttribute::NUMERIC, CFAttribute::DECIMAL}) {
        const QString text = CFAttribute::convertJsonValueToString(json("1e300"), type);
        QVERIFY2(digitsOnly.match(text).hasMatch(), qPrintable(text));
    }
}

// Shows that valueToString takes the type from the field itself: the number 5 gives "undefined"
// for an organization dropdown but nothing for a plain one.
void TestRendering::valueToStringUsesOwnType()
{
    QCOMPARE(field(QStringLiteral("NODE_DROPDOWN"), json("5")).valueToString(), QStringLiteral("undefined"));
    QCOMPARE(field(QStringLiteral("DROPDOWN"), json("5")).valueToString(), QString());
    // The lower-case type set by hand is unknown and renders nothing, whereas "checkbox" in the
    // next lines works because reading from JSON converts it to upper case.
    QCOMPARE(field(QStringLiteral("node_dropdown"), json("\"x\"")).valueToString(), QString());
    const CFAttribute read = CFAttribute::fromJson(object(R"({"attributeType":"checkbox","value":true})"));
    QCOMPARE(read.valueToString(), QStringLiteral("1"));
    QCOMPARE(CFAttribute::fromJson(object(R"({"attributeType":"NUMERIC"})")).valueToString(), QStringLiteral("0"));
}

void TestRendering::rawText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("null") << json("null") << QStringLiteral("QJsonValue::Null");
    QTest::newRow("undefined") << undefined() << QStringLiteral("QJsonValue::Undefined");
    QTest::newRow("true") << json("true") << QStringLiteral("1");
    QTest::newRow("false") << json("false") << QStringLiteral("0");
    // A number is shown twice, as a double with six significant digits and as a whole number. The
    // latter is cut, not rounded: 2.75 gives 2 and -2.75 gives -2, unlike the rounding used for a
    // numeric field.
    QTest::newRow("2.75") << json("2.75") << QStringLiteral("as double: 2.75 / as long: 2");
    QTest::newRow("-2.75") << json("-2.75") << QStringLiteral("as double: -2.75 / as long: -2");
    QTest::newRow("5") << json("5") << QStringLiteral("as double: 5 / as long: 5");
    QTest::newRow("1234567") << json("1234567") << QStringLiteral("as double: 1.23457e+06 / as long: 1234567");
    // A number that does not fit is named as out of range instead of being cast. The limit is
    // exact: 2^63 is refused and -2^63 is still printed.
    QTest::newRow("1e20") << json("1e20") << QStringLiteral("as double: 1e+20 / as long: out of range");
    QTest::newRow("2^63") << json("9223372036854775808")
                          << QStringLiteral("as double: 9.22337e+18 / as long: out of range");
    QTest::newRow("-2^63") << json("-9223372036854775808")
                           << QStringLiteral("as double: -9.22337e+18 / as long: -9223372036854775808");
    QTest::newRow("infinite") << QJsonValue(qInf()) << QStringLiteral("as double: inf / as long: out of range");
    QTest::newRow("-infinite") << QJsonValue(-qInf())
                               << QStringLiteral("as double: -inf / as long: out of range");
    QTest::newRow("nan") << QJsonValue(qQNaN()) << QStringLiteral("as double: nan / as long: out of range");
    // Values can hold text that looks like a placeholder of QString::arg. It has to come out
    // untouched, so a value must not be put into a string on which arg is called again.
    QTest::newRow("string with placeholders") << json("\"a %1 %2\"") << QStringLiteral("a %1 %2");
    QTest::newRow("array") << json(R"([1, "a", null])") << QStringLiteral(R"(QJsonValue::Array: [1,"a",null])");
    QTest::newRow("object with placeholder")
        << json(R"({"b":1,"a":"%1"})") << QStringLiteral(R"(QJsonValue::Object: {"a":"%1","b":1})");
}

void TestRendering::rawText()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    // The kind of the value decides, not the field's type.
    for (const char* type : {"CHECKBOX", "TEXT", "DATE", "BOGUS"})
        QCOMPARE(field(QString::fromLatin1(type), value).valueToRawString(), text);
}

void TestRendering::variant_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QVariant>("expected");

    // A null variant that still has the type int. It is expected both for a null value of a known
    // type and for any value of an unknown type.
    const QVariant nullInt(QVariant::Int);
    QTest::newRow("null value") << "NUMERIC" << json("null") << nullInt;
    QTest::newRow("null checkbox") << "CHECKBOX" << json("null") << nullInt;
    QTest::newRow("unknown type") << "BOGUS" << json("\"x\"") << nullInt;
    QTest::newRow("checkbox true") << "CHECKBOX" << json("true") << QVariant(true);
    QTest::newRow("checkbox number") << "CHECKBOX" << json("1") << QVariant(false);
    QTest::newRow("numeric") << "NUMERIC" << json("41.5") << QVariant(qint64(42));
    // The variant holds a qint64, so a number out of range becomes 0 here although the text form
    // prints all its digits.
    QTest::newRow("numeric too big") << "NUMERIC" << json("1e20") << QVariant(qint64(0));
    QTest::newRow("numeric undefined") << "NUMERIC" << undefined() << QVariant(qint64(0));
    QTest::newRow("decimal") << "DECIMAL" << json("2.75") << QVariant(2.75);
    QTest::newRow("decimal string") << "DECIMAL" << json("\"2.75\"") << QVariant(0.0);
    QTest::newRow("text") << "TEXT" << json("\"abc\"") << QVariant(QStringLiteral("abc"));
    QTest::newRow("text number") << "EMAIL" << json("5") << QVariant(QString());
    QTest::newRow("dropdown") << "DROPDOWN" << json("\"u1\"") << QVariant(QStringLiteral("u1"));
    QTest::newRow("node dropdown number") << "NODE_DROPDOWN" << json("5") << QVariant(QStringLiteral("undefined"));
    QTest::newRow("client multi-select array")
        << "CLIENT_MULTI_SELECT" << json(R"(["a", "b"])") << QVariant(QStringLiteral(R"(["a","b"])"));
    QTest::newRow("date") << "DATE" << json("1700000000123")
                          << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    QTest::newRow("date time") << "DATE_TIME" << json("-1000")
                               << QVariant(QDateTime::fromMSecsSinceEpoch(-1000, Qt::UTC));
    // The variant keeps the milliseconds, 12:34:56.789, which the text form drops.
    QTest::newRow("time") << "TIME" << json("45296789") << QVariant(QTime(12, 34, 56, 789));
    QTest::newRow("time before epoch") << "TIME" << json("-1000") << QVariant(QTime(23, 59, 59));
    QTest::newRow("time of an instant") << "TIME" << json("1700000000000") << QVariant(QTime(22, 13, 20));
    QTest::newRow("attachment object")
        << "ATTACHMENT" << json(R"({"id":1})") << QVariant(QJsonObject{{QStringLiteral("id"), 1}});
    QTest::newRow("attachment array") << "ATTACHMENT" << json("[1]") << QVariant(QJsonArray{1});
    QTest::newRow("attachment string") << "ATTACHMENT" << json("\"x\"") << QVariant(QJsonArray());
    QTest::newRow("wysiwyg object")
        << "WYSIWYG" << json(R"({"html":"h"})") << QVariant(QJsonObject{{QStringLiteral("html"), QStringLiteral("h")}});
    // The array is kept in the variant, while the text form of the same value shows an empty
    // object. The two conversions do not share this rule.
    QTest::newRow("wysiwyg array") << "WYSIWYG" << json("[2]") << QVariant(QJsonArray{2});
}

void TestRendering::variant()
{
    QFETCH(QString, type);
    QFETCH(QJsonValue, value);
    QFETCH(QVariant, expected);

    const QVariant actual = field(type, value).value();
    // Type and null state are compared first, because comparing two QVariants may convert one to
    // the other's type: a null int could pass for a 0.
    QCOMPARE(actual.userType(), expected.userType());
    QCOMPARE(actual.isNull(), expected.isNull());
    QCOMPARE(actual, expected);
}

// Two QDateTime objects are equal when they mean the same instant, even in different zones, so the
// table above cannot tell UTC from local time. This test asks for the time spec itself and for the
// Z in the text.
void TestRendering::variantDatesAreUtc()
{
    const QDateTime date = field(QStringLiteral("DATE_TIME"), json("1700000000123")).value().toDateTime();
    QCOMPARE(date.timeSpec(), Qt::UTC);
    QCOMPARE(date.toString(Qt::ISODateWithMs), QStringLiteral("2023-11-14T22:13:20.123Z"));
}

void TestRendering::failedReply_data()
{
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("mode");

    // The listing mode must not touch an error text. With "keys", the padded "  a=b " would
    // otherwise shrink to the part before the equals sign.
    for (const char* mode : {"", "keys", "values", "other"}) {
        QTest::addRow("undefined field, mode '%s'", mode) << QStringLiteral("Undefined field") << QString::fromLatin1(mode);
        QTest::addRow("padded, mode '%s'", mode) << QStringLiteral("  a=b \n") << QString::fromLatin1(mode);
        QTest::addRow("empty, mode '%s'", mode) << QString() << QString::fromLatin1(mode);
    }
}

void TestRendering::failedReply()
{
    QFETCH(QString, errorText);
    QFETCH(QString, mode);

    // The operation also has a template and a field, so the test shows that a failed reply leaves
    // out its lists as well as printing the error.
    CFOperation operation = templatesReply({{QStringLiteral("1"), QStringLiteral("Alpha")}});
    operation.res = 1;
    operation.errorText = errorText;
    operation.fields.append(textField(QStringLiteral("f"), json("\"v\"")));
    // The error text comes back exactly as it was set, blanks and line break included, although
    // normal output is trimmed.
    QCOMPARE(operation.toString(mode), errorText);
}

// Only result code 1 makes the error text the output. For 2, -1 and 0 the lists are rendered and
// the error text is ignored, even when the lists are empty and nothing is printed.
void TestRendering::otherResultCodesRenderLists()
{
    for (int res : {2, -1, 0}) {
        CFOperation operation = reply(CFOperation::GET);
        operation.res = res;
        operation.errorText = QStringLiteral("agent error");
        operation.fields.append(textField(QStringLiteral("f"), json("\"v\"")));
        QCOMPARE(operation.toString(QString()), QStringLiteral("v"));
        operation.fields.clear();
        QCOMPARE(operation.toString(QString()), QString());
    }
}

// The lines are joined with line breaks first and the whole text is trimmed once afterwards. So
// the values "", "b", "" first form an empty line, b and an empty line, and only "b" is left.
void TestRendering::linesJoinedAndTrimmed_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");

    QTest::newRow("blanks around") << QStringList{QStringLiteral("  abc  ")} << QStringLiteral("abc");
    QTest::newRow("inner line breaks kept") << QStringList{QStringLiteral("a\n\nb\n")} << QStringLiteral("a\n\nb");
    QTest::newRow("empty lines at the ends")
        << QStringList{QString(), QStringLiteral("b"), QString()} << QStringLiteral("b");
    QTest::newRow("empty line in the middle")
        << QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")} << QStringLiteral("a\n\nc");
    // The blank after a and the one before c are inside the joined text and stay. Trimming each
    // line on its own would lose them.
    QTest::newRow("inner blanks of lines kept")
        << QStringList{QStringLiteral("a "), QStringLiteral(" c")} << QStringLiteral("a \n c");
    QTest::newRow("tabs trimmed") << QStringList{QStringLiteral("\tx\t")} << QStringLiteral("x");
}

void TestRendering::linesJoinedAndTrimmed()
{
    QFETCH(QStringList, values);
    QFETCH(QString, text);

    CFOperation operation = reply(CFOperation::GET);
    for (const QString& value : values)
        operation.fields.append(textField(QStringLiteral("f"), QJsonValue(value)));
    QCOMPARE(operation.toString(QString()), text);
}

void TestRendering::byReplyType_data()
{
    QTest::addColumn<CFOperation::OperationType>("type");
    QTest::addColumn<QString>("text");

    // Every reply carries the same lists; the type picks what shows.
    const QString fieldValues = QStringLiteral("one\ntwo");
    const QString cdValues = QStringLiteral("cd-a\ncd-b");
    // 1076 is a code no operation has.
    for (CFOperation::OperationType type :
         {CFOperation::UNDEFINED, CFOperation::GET, CFOperation::GETINTERNAL, CFOperation::SET, CFOperation::CLEAR,
          CFOperation::DOCS_GETBYNAME_INTERNAL, CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL,
          CFOperation::OperationType(1076)})
        QTest::addRow("type %d", type) << type << fieldValues;
    QTest::newRow("getall") << CFOperation::GETALL << QStringLiteral("f1=one\nf2=two");
    // Options are printed instead of the field values, in order of the uid by character code, so
    // the capital B comes before a.
    QTest::newRow("options") << CFOperation::OPTIONS << QStringLiteral("B=b upper\na=a lower\nb=b lower");
    // Field values come first and the listing follows. A templates reply that also carries fields
    // therefore mixes both.
    QTest::newRow("templates") << CFOperation::TEMPLATES << QStringLiteral("one\ntwo\n1=Alpha\n2=Beta");
    QTest::newRow("instances") << CFOperation::INSTANCES << QStringLiteral("one\ntwo\n10=Doc A\n11=Doc=B");
    for (CFOperation::OperationType type :
         {CFOperation::DOCS_GETBYNAME, CFOperation::DOCS_GETBYID, CFOperation::DOCS_GETBYTEMPLATENAME,
          CFOperation::DOCS_SETBYNAME, CFOperation::DOCS_CLEARBYNAME, CFOperation::DOCS_SETBYTEMPLATENAME,
          CFOperation::DOCS_CLEARBYTEMPLATENAME})
        QTest::addRow("documentation values, type %d", type) << type << fieldValues + QLatin1Char('\n') + cdValues;
    for (CFOperation::OperationType type : {CFOperation::DOCS_GETALLBYID, CFOperation::DOCS_GETALLBYNAME})
        QTest::addRow("documentation pairs, type %d", type)
            << type << fieldValues + QStringLiteral("\nca=cd-a\ncb=cd-b");
    // The options of the first documentation field, 1 and 2, are followed by those of the second,
    // 3. Sorting is done within one field and not across them.
    for (CFOperation::OperationType type : {CFOperation::DOCS_OPTIONSBYNAME, CFOperation::DOCS_OPTIONSBYTEMPLATENAME})
        QTest::addRow("documentation options, type %d", type)
            << type << fieldValues + QStringLiteral("\n1=one\n2=two\n3=three");
}

void TestRendering::byReplyType()
{
    QFETCH(CFOperation::OperationType, type);
    QFETCH(QString, text);

    CFOperation operation = reply(type);
    // The options reply gets fields of its own, with uids out of order, and a second field without
    // options to show that it adds no empty line.
    if (type == CFOperation::OPTIONS) {
        operation.fields = {optionsField({QStringLiteral("b"), QStringLiteral("b lower"), QStringLiteral("a"),
                                          QStringLiteral("a lower"), QStringLiteral("B"), QStringLiteral("b upper")}),
                            optionsField({})};
    } else {
        operation.fields = {textField(QStringLiteral("f1"), json("\"one\"")),
                            textField(QStringLiteral("f2"), json("\"two\""))};
    }
    operation.templates = {makeTemplate(QStringLiteral("1"), QStringLiteral("Alpha")),
                           makeTemplate(QStringLiteral("2"), QStringLiteral("Beta"))};
    CDInstance first;
    first.id = QStringLiteral("10");
    first.name = QStringLiteral("Doc A");
    CDInstance second;
    second.id = QStringLiteral("11");
    second.name = QStringLiteral("Doc=B");
    operation.instances = {first, second};
    // Each of these fields has options, a name and a value, so the same records serve the rows for
    // values, for pairs and for options.
    CDCFAttribute withOptions = documentationField(optionsField({QStringLiteral("2"), QStringLiteral("two"),
                                                                 QStringLiteral("1"), QStringLiteral("one")}));
    withOptions.attribute.attributeName = QStringLiteral("ca");
    withOptions.attribute.valueRaw = json("\"cd-a\"");
    CDCFAttribute other = documentationField(optionsField({QStringLiteral("3"), QStringLiteral("three")}));
    other.attribute.attributeName = QStringLiteral("cb");
    other.attribute.valueRaw = json("\"cd-b\"");
    operation.cdFields = {withOptions, other};

    QCOMPARE(operation.toString(QString()), text);
}

void TestRendering::listingModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");

    // With no mode the lines are shown whole. An empty id or name still leaves its equals sign in
    // the line.
    QTest::newRow("none") << QString() << QStringLiteral("1=Alpha\n2=Beta\n3=a=b\n=x\n4=");
    // Takes the part before the first equals sign, so "3=a=b" gives 3. The line "=x" gives an
    // empty line, which stays because it is in the middle.
    QTest::newRow("keys") << QStringLiteral("keys") << QStringLiteral("1\n2\n3\n\n4");
    // Takes the part after the last equals sign, so "3=a=b" gives b and not a=b. The empty name of
    // 4 would be the last line and is trimmed away.
    QTest::newRow("values") << QStringLiteral("values") << QStringLiteral("Alpha\nBeta\nb\nx");
    // Modes are matched with their case. With any other word the lines are dropped and the text is
    // empty, without an error.
    QTest::newRow("Keys") << QStringLiteral("Keys") << QString();
    QTest::newRow("names") << QStringLiteral("names") << QString();
    QTest::newRow("ids") << QStringLiteral("ids") << QString();
}

void TestRendering::listingModes()
{
    QFETCH(QString, mode);
    QFETCH(QString, text);

    const CFOperation operation = templatesReply({{QStringLiteral("1"), QStringLiteral("Alpha")},
                                                  {QStringLiteral("2"), QStringLiteral("Beta")},
                                                  {QStringLiteral("3"), QStringLiteral("a=b")},
                                                  {QString(), QStringLiteral("x")},
                                                  {QStringLiteral("4"), QString()}});
    QCOMPARE(operation.toString(mode), text);

    // A line without "=" is kept whole by both modes and dropped by any other.
    CFOperation get = reply(CFOperation::GET);
    get.fields.append(textField(QStringLiteral("f"), json("\"plain\"")));
    const QString expected = mode.isEmpty() || mode == QLatin1String("keys") || mode == QLatin1String("values")
                                 ? QStringLiteral("plain")
                                 : QString();
    QCOMPARE(get.toString(mode), expected);
}

// The text rendered straight from a reply, documents read one at a time, is
// the text of the reply's records in every listing mode.
void TestRendering::replyTextMatchesRecords_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("res");
    QTest::addColumn<QString>("text"); // with no listing mode

    // The elements that are not objects, and the one whose members have the wrong type, are not
    // skipped. Each still gives a line with only an equals sign, which makes five such lines at
    // the end.
    QTest::newRow("documents") << QByteArray(R"({"cmd":"instances","res":0,"instances":[
        {"id":"10","name":"Doc A","template":{"id":"1","name":"T"},"created":true},
        {"id":"11","name":"Doc=B"},{"id":"a=b","name":"c=d"},{"name":"no id"},{"id":"12"},
        {"id":13,"name":["not text"]},"not an object",7,null,{}]})")
                               << 0 << QStringLiteral("10=Doc A\n11=Doc=B\na=b=c=d\n=no id\n12=\n=\n=\n=\n=\n=");
    // The text before trimming starts with the blank id and ends with the blank after "last", and
    // only these two go. The blank in front of "first" is inside the text and stays.
    QTest::newRow("documents, padded names trimmed at the ends only")
        << QByteArray(R"({"cmd":"instances","res":0,"instances":[{"id":" ","name":" first"},{"id":"2","name":"last "}]})")
        << 0 << QStringLiteral("= first\n2=last");
    QTest::newRow("documents, none") << QByteArray(R"({"cmd":"instances","res":0,"instances":[]})") << 0 << QString();
    QTest::newRow("documents, not an array") << QByteArray(R"({"cmd":"instances","res":0,"instances":{"id":"1"}})")
                                             << 0 << QString();
    // Result code 2 is rendered like a success, and the value of the field stands above the
    // documents as it does for the records.
    QTest::newRow("documents with fields first")
        << QByteArray(R"({"cmd":"instances","res":2,"fields":[{"attributeType":"TEXT","value":"v"}],
                          "instances":[{"id":"1","name":"One"}]})")
        << 2 << QStringLiteral("v\n1=One");
    QTest::newRow("res 1: the error text") << QByteArray(R"({"cmd":"instances","res":1,"errorText":"No such template",
                                                          "instances":[{"id":"1","name":"One"}]})")
                                           << 1 << QStringLiteral("No such template");
    QTest::newRow("res 1 without error text") << QByteArray(R"({"cmd":"instances","res":1})") << 1 << QString();
    QTest::newRow("templates") << QByteArray(R"({"cmd":"templates","res":0,"templates":[{"id":"1","name":"A=B"}]})")
                               << 0 << QStringLiteral("1=A=B");
    QTest::newRow("getall") << QByteArray(R"({"cmd":"getall","res":0,"fields":[
        {"attributeName":"a","attributeType":"TEXT","value":"x=y"},{"attributeName":"b=c","attributeType":"NUMERIC","value":3}]})")
                            << 0 << QStringLiteral("a=x=y\nb=c=3");
    // The uid "u2" sorts before "u=1" because the digit 2 has a lower character code than the
    // equals sign.
    QTest::newRow("options") << QByteArray(R"({"cmd":"options","res":0,"fields":[
        {"attributeType":"DROPDOWN","valueOptions":[{"uid":"u=1","name":"One"},{"uid":"u2","name":"T=wo"}]}]})")
                             << 0 << QStringLiteral("u2=T=wo\nu=1=One");
}

void TestRendering::replyTextMatchesRecords()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, res);
    QFETCH(QString, text);

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(reply, &error).object();
    // A slip in the JSON of a row would parse to an empty object and give empty text on both
    // sides, so the parse result is checked first.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const CFOperation records = CFOperation::fromJson(object);
    QCOMPARE(records.res, res);
    // Compares with the written text once, so that the loop below cannot pass merely because both
    // ways are wrong in the same manner.
    QCOMPARE(records.toString(QString()), text);
    for (const QString& mode : {QString(), QStringLiteral("keys"), QStringLiteral("values"), QStringLiteral("ids")}) {
        // Starts at a value that no row expects, so the test fails if replyText leaves the result
        // code unset.
        int replyRes = -7;
        QCOMPARE(CFOperation::replyText(object, mode, replyRes), records.toString(mode));
        QCOMPARE(replyRes, res);
    }
}

// Pins the twelve lines printed for each field of an info reply. Two fields follow each other
// without a separator, so a reader can tell them apart only by the fixed number and order of
// lines.
void TestRendering::descriptionLines()
{
    // The name and the scope hold %1 and %2 on purpose: they must be printed as they are, even
    // though other values are put into the text after them.
    CFAttribute described = CFAttribute::fromJson(
        object(R"({"attributeId":77,"attributeName":"Disk %1","attributeScope":"GLOBAL %2",)"
               R"("attributeType":"decimal","entityType":"NODE","scriptPermission":"READ_WRITE",)"
               R"("value":12.5,"valueId":1234567,"advancedSettings":{"b":1,"a":"x"},)"
               R"("valueOptions":[{"uid":"u2","name":"Two"},{"uid":"u1","name":"One"}],)"
               R"("updateTime":1700000000})"));
    // A field with most members missing. The absent attribute id prints as 0, the absent value
    // prints as empty by type and as Undefined in raw form.
    CFAttribute bare = CFAttribute::fromJson(
        object(R"({"attributeName":"b","attributeType":"TEXT","valueId":42,"updateTime":3})"));

    CFOperation operation = reply(CFOperation::INFO);
    operation.fields = {described, bare};
    // The value id 1234567 is printed with six significant digits as 1.23457e+06, while 42 is
    // short enough to appear in full. The type is shown in lower case and the options are sorted
    // by uid.
    QCOMPARE(operation.toString(QString()),
             QStringLiteral("Attribute Id: 77\n"
                            "Attribute Name: disk %1\n"
                            "Attribute Scope: GLOBAL %2\n"
                            "Attribute Type: decimal\n"
                            "Entity Type: NODE\n"
                            "Script Permission: READ_WRITE\n"
                            "ValueByType: 12.5\n"
                            "ValueRaw: as double: 12.5 / as long: 12\n"
                            "Value Id: 1.23457e+06\n"
                            "Advanced Settings: {\"a\":\"x\",\"b\":1}\n"
                            "Value Options: u1=One; u2=Two\n"
                            "Value Update Time: 1700000000\n"
                            "Attribute Id: 0\n"
                            "Attribute Name: b\n"
                            "Attribute Scope: \n"
                            "Attribute Type: text\n"
                            "Entity Type: \n"
                            "Script Permission: \n"
                            "ValueByType: \n"
                            "ValueRaw: QJsonValue::Undefined\n"
                            "Value Id: 42\n"
                            "Advanced Settings: {}\n"
                            "Value Options: \n"
                            "Value Update Time: 3"));
}

void TestRendering::descriptionFallbacks()
{
    // Both ids are strings here, and a string is not read as a number, so "9" prints as 0. A
    // negative update time, in contrast, is a valid number and is kept.
    CFAttribute field = CFAttribute::fromJson(
        object(R"({"attributeId":"9","valueId":"9","value":null,"updateTime":-5})"));
    CFOperation operation = reply(CFOperation::INFO);
    operation.fields = {field};
    const QStringList lines = operation.toString(QString()).split(QLatin1Char('\n'));
    // Checks the number of lines before reading single ones, since at() with an index out of range
    // would stop the program.
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.at(0), QStringLiteral("Attribute Id: 0"));
    QCOMPARE(lines.at(6), QStringLiteral("ValueByType: "));
    QCOMPARE(lines.at(7), QStringLiteral("ValueRaw: QJsonValue::Null"));
    QCOMPARE(lines.at(8), QStringLiteral("Value Id: 0"));
    QCOMPARE(lines.at(11), QStringLiteral("Value Update Time: -5"));
}

QTEST_APPLESS_MAIN(TestRendering)
#include "tst_rendering.moc"
