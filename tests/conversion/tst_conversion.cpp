/*
 * Feeds text into CFAttribute::setValue and checks the returned verdict, the message and the JSON
 * value left in valueRaw. Most tests are tables: a _data slot declares the columns with addColumns
 * and appends rows with accepts or refuses, then the slot of the same name passes the current row
 * to runRow, which builds a fresh field, calls setValue once and compares. addColumns, addRow and
 * runRow share one column layout and must change together. The last three tests drive the field
 * directly, because they need a time limit, a raw string comparison or several calls on one field.
 */
#include "cfattribute.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using CFAdaptor::CFAttribute;

namespace {

// Put into valueRaw before each table row's call, so a refusal can be shown to leave the old value
// alone. No row expects this text as its stored value, so an accepted row cannot pass just because
// nothing was written.
const QString previousValue = QStringLiteral("previous");

// QJsonDocument takes only an array or an object at the top level, so the value is wrapped in a
// one-element array and the two brackets are cut off again. The number 42 becomes [42] and then
// 42; the string a becomes ["a"] and then "a" with its quotes.
QString compactJson(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Expected form of a stored string. It goes through the same serializer as the actual value, so
// rows need no hand-written quotes or escapes.
QString quoted(const QString& text)
{
    return compactJson(text);
}

// One row: the field definition (type, option uids separated by "|", advanced
// settings as JSON), the text, and either the stored value as compact JSON or
// the message.
void addRow(const char* name, const QString& type, const QString& input, bool accepted,
            const QString& expected, const QString& settings, const QString& options)
{
    // The stream order must follow the column order in addColumns, which differs from the
    // parameter order here: options and settings come before input. Several neighbouring columns
    // are all QString, so swapping two of them would pass Qt's type check and only show up as odd
    // test results.
    QTest::newRow(name) << type << options << settings << input << accepted << expected;
}

// The stored argument is JSON text, not plain text: a number or boolean is written bare, as in 42
// or false, while a string has to go through quoted. Settings come before options, so a row with
// options but no settings passes QString() in between.
void accepts(const char* name, const QString& type, const QString& input, const QString& stored,
             const QString& settings = QString(), const QString& options = QString())
{
    addRow(name, type, input, true, stored, settings, options);
}

// Takes the complete message, compared character for character. An empty QString means that
// setValue must refuse and leave no message at all.
void refuses(const char* name, const QString& type, const QString& input, const QString& message,
             const QString& settings = QString(), const QString& options = QString())
{
    addRow(name, type, input, false, message, settings, options);
}

// These texts are spelled out here instead of being taken from the class, so a change of wording
// there makes the rows fail. The limits are those of a signed 32-bit integer.
const QString integerMessage = QStringLiteral("Value should be Integer between -2147483648 and 2147483647");
const QString floatMessage =
    QStringLiteral("Value should be Float between -9999999.999999 and 9999999.999999");
const QString emailMessage = QStringLiteral(
    "Value should be in basic RFC 5322 format (Latin letters in lower/upper cases, digits, @, _ and .)");
const QString ipMessage = QStringLiteral("Value should be in IPv4 or IPv6 format");
const QString phoneMessage = QStringLiteral("Value should be in E.164 phone number format");
const QString dateMessage = QStringLiteral(
    "Value should be unsigned integer (seconds since start of UNIX epoch) or in ISO Date (yyyy-MM-dd) format");
const QString dateTimeMessage =
    QStringLiteral("Value should be unsigned integer (seconds since start of UNIX epoch) or in ISO DateTime "
                   "(yyyy-MM-ddTHH:mm:ss) format");
const QString timeMessage = QStringLiteral(
    "Value should be unsigned integer (seconds since start of the day) or in ISO Time (HH:mm:ss) format");

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// _data. The two helpers above the slots are ordinary methods, so they are not run by themselves.
// Because Q_OBJECT stands in a source file, the moc output has to be included at the end.
class TestConversion : public QObject
{
    Q_OBJECT

private:
    // Has to run before the first row is added, since a row is filled against the columns already
    // declared. The names must match those fetched in runRow.
    void addColumns()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("expected");
    }

    // Runs one table row. A failing QCOMPARE returns only from this helper, not from the calling
    // slot, which is why the slots do nothing after calling it.
    void runRow()
    {
        QFETCH(QString, type);
        QFETCH(QString, options);
        QFETCH(QString, settings);
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QFETCH(QString, expected);

        CFAttribute field;
        field.attributeName = QStringLiteral("field");
        field.attributeType = type;
        // Splitting an empty string yields one empty part, not an empty list. The check in the
        // loop drops it, so a row without options leaves valueOptions empty instead of adding an
        // option with an empty uid.
        const QStringList uids = options.split(QLatin1Char('|'));
        for (const QString& uid : uids) {
            if (!uid.isEmpty())
                field.valueOptions.insert(uid, QStringLiteral("Name of ") + uid);
        }
        if (!settings.isEmpty()) {
            QJsonParseError parseError;
            field.advancedSettings = QJsonDocument::fromJson(settings.toUtf8(), &parseError).object();
            // Malformed settings would parse to an empty object and the row would quietly run
            // without its filter. This comparison turns a typing error in a row into a failure.
            QCOMPARE(parseError.error, QJsonParseError::NoError);
        }
        field.valueRaw = previousValue;
        // Snapshot of the serialized field without its value. Comparing it again after the call
        // shows that setValue changed nothing else that toJson writes, whether the text was
        // accepted or refused.
        QJsonObject othersBefore = field.toJson();
        othersBefore.remove(QStringLiteral("value"));

        // Starts non-empty so that success has to clear it. For the unknown types, which expect an
        // empty message, a refusal has to clear it as well.
        QString errorText = QStringLiteral("stale");
        const bool ok = field.setValue(input, errorText);

        // Message and value are compared before the verdict, so a failing row reports the text or
        // JSON that differs instead of just true against false.
        if (accepted) {
            QCOMPARE(errorText, QString());
            QCOMPARE(compactJson(field.valueRaw), expected);
        } else {
            QCOMPARE(errorText, expected);
            QCOMPARE(field.valueRaw, QJsonValue(previousValue));
        }
        QCOMPARE(ok, accepted);
        QJsonObject othersAfter = field.toJson();
        othersAfter.remove(QStringLiteral("value"));
        QCOMPARE(othersAfter, othersBefore);
    }

private slots:
    void checkbox_data()
    {
        addColumns();
        const QString t = QStringLiteral("CHECKBOX");
        accepts("0", t, "0", "false");
        accepts("FALSE", t, "FALSE", "false");
        accepts("nO", t, "nO", "false");
        accepts("1", t, "1", "true");
        accepts("TRUE", t, "TRUE", "true");
        accepts("Yes", t, "Yes", "true");
        // One message serves all refusals of this type. Yes and no are accepted in any case
        // although the message does not list them.
        const QString message = QStringLiteral("Acceptable values: 0, false, 1, true");
        refuses("01", t, "01", message);
        refuses("on", t, "on", message);
        refuses("empty", t, "", message);
        refuses("not trimmed", t, " 1", message);
        // A numericRange setting is present, yet the ordinary checkbox message is expected.
        refuses("filters not consulted", t, "maybe", message, R"({"numericRange":{"min":0}})");
    }
    void checkbox() { runRow(); }

    void numeric_data()
    {
        addColumns();
        const QString t = QStringLiteral("NUMERIC");
        accepts("plus sign", t, "+42", "42");
        accepts("leading zeros", t, "0042", "42");
        accepts("lowest", t, "-2147483648", "-2147483648");
        accepts("highest", t, "2147483647", "2147483647");
        refuses("above highest", t, "2147483648", integerMessage);
        refuses("below lowest", t, "-2147483649", integerMessage);
        // Too large even for a 64-bit parse, so a failed conversion must end in the same message
        // as a number that parses but lies outside 32 bits.
        refuses("beyond 64 bits", t, "99999999999999999999", integerMessage);
        refuses("fraction", t, "1.0", integerMessage);
        refuses("empty", t, "", integerMessage);
        refuses("two signs", t, "+-1", integerMessage);
        refuses("blank inside", t, "4 2", integerMessage);
        // The NUL is joined in as a QChar because a C string literal would end there. The text
        // must be judged over its full length, not read as 4.
        refuses("nul inside", t, QStringLiteral("4") + QChar(0) + QStringLiteral("2"), integerMessage);
        refuses("100000 digits", t, QString(100000, QLatin1Char('9')), integerMessage);
        // With only a minimum given, the message keeps the type's own maximum: 42 is refused with
        // the range 43 to 2147483647. A number outside the 32-bit range still gets the general
        // message, which shows that the type's test runs before the filter.
        const QString min43 = R"({"numericRange":{"min":43}})";
        refuses("filter gets the integer", t, "42", "Value should be Integer between 43 and 2147483647", min43);
        accepts("filter passes", t, "43", "43", min43);
        refuses("own range before filter", t, "2147483648", integerMessage, min43);
    }
    void numeric() { runRow(); }

    void decimal_data()
    {
        addColumns();
        const QString t = QStringLiteral("DECIMAL");
        accepts("whole number", t, "5", "5");
        accepts("trailing point", t, "5.", "5");
        accepts("leading point", t, "-.5", "-0.5");
        accepts("lowest", t, "-9999999.999999", "-9999999.999999");
        accepts("highest", t, "9999999.999999", "9999999.999999");
        // A minus sign does not use up one of the seven places before the point, but a plus sign
        // does: -1234567 passes, while +9999999.9 has eight characters before the point and is
        // refused, though its value is within the range.
        accepts("seven digits and a minus", t, "-1234567", "-1234567");
        refuses("eight digits", t, "12345678", floatMessage);
        refuses("plus counts as a digit", t, "+9999999.9", floatMessage);
        refuses("seven decimals", t, "1.1234567", floatMessage);
        refuses("exponent", t, "1e5", floatMessage);
        refuses("comma", t, "1,5", floatMessage);
        refuses("two points", t, "1.2.3", floatMessage);
        refuses("point only", t, ".", floatMessage);
        refuses("empty", t, "", floatMessage);
        refuses("100000 digits", t, QString(100000, QLatin1Char('1')), floatMessage);
        // 1.500001 exceeds the maximum by the smallest step that six decimals allow, so rounding
        // before the filter would let it through. The message prints the limit with six decimals,
        // as 1.500000.
        const QString max15 = R"({"numericRange":{"max":1.5}})";
        refuses("filter gets the double", t, "1.500001", "Value should be Float between -9999999.999999 and 1.500000",
                max15);
        accepts("filter passes", t, "1.5", "1.5", max15);
        refuses("own test before filter", t, "12345678", floatMessage, max15);
    }
    void decimal() { runRow(); }

    void texts_data()
    {
        addColumns();
        // Exactly 200 characters are accepted and 201 are refused, so the limit itself is a valid
        // length.
        const QString a200(200, QLatin1Char('a'));
        accepts("text 200", "TEXT", a200, quoted(a200));
        refuses("text 201", "TEXT", a200 + "a", "Value length should be less than 200 characters");
        // One character outside the Basic Multilingual Plane, which QString holds as two UTF-16
        // code units. After 199 letters the length is 201, so the text is refused although a
        // reader would count 200 characters.
        const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");
        refuses("text counts code units", "TEXT", a200.left(199) + astral,
                "Value length should be less than 200 characters");
        // Holds a NUL, an escape character and an unpaired surrogate. Both sides of the comparison
        // pass through the same JSON serializer, so the row does not depend on how these are
        // escaped.
        const QString controls = QStringLiteral("a") + QChar(0) + QChar(0x1B) + QChar(0xD800) + QStringLiteral("b");
        accepts("text keeps control characters", "TEXT", controls, quoted(controls));
        accepts("text ignores filters", "TEXT", a200, quoted(a200), R"({"complexityRules":{},"maxCharacters":1})");
        // The line feed counts towards the length: 9999 letters and one line feed make exactly
        // 10000.
        const QString m10000 = QString(9999, QLatin1Char('m')) + QLatin1Char('\n');
        accepts("multiline 10000", "TEXT_MULTILINE", m10000, quoted(m10000));
        refuses("multiline 10001", "TEXT_MULTILINE", m10000 + "m",
                "Value length should be less than 10000 characters");
        // Far above the 200 allowed for TEXT, to show that this type does not share that limit.
        // The next row shows that, unlike TEXT, it does apply complexityRules.
        const QString e5000(5000, QLatin1Char('s'));
        accepts("encrypted without filters", "TEXT_ENCRYPTED", e5000, quoted(e5000));
        refuses("encrypted filter", "TEXT_ENCRYPTED", "Abc12", "Value should contains 6 or more symbols",
                R"({"complexityRules":{"greaterOrEqualThanSixCharacters":true}})");
    }
    void texts() { runRow(); }

    void email_data()
    {
        addColumns();
        const QString t = QStringLiteral("EMAIL");
        accepts("plain", t, "user.name+tag@example.co", quoted("user.name+tag@example.co"));
        // Capitals must come back as typed; the address is not converted to lower case.
        accepts("capitals", t, "USER@EXAMPLE.COM", quoted("USER@EXAMPLE.COM"));
        refuses("no top-level domain", t, "user@example", emailMessage);
        refuses("one-letter domain", t, "user@example.c", emailMessage);
        refuses("no local part", t, "@example.com", emailMessage);
        refuses("two at signs", t, "user@@example.com", emailMessage);
        refuses("blank", t, "user@exa mple.com", emailMessage);
        refuses("trailing text", t, "user@example.com!", emailMessage);
        refuses("empty", t, "", emailMessage);
    }
    void email() { runRow(); }

    void url_data()
    {
        addColumns();
        const QString t = QStringLiteral("URL");
        accepts("https", t, "https://example.com/a?b=1", quoted("https://example.com/a?b=1"));
        refuses("http", t, "http://example.com", "URL should start with 'https://'");
        // Gets the scheme message and not the https one, so the scheme's case matters. The rows
        // tell three refusals apart: no usable scheme, a scheme not followed by :// as written,
        // and a well-formed scheme other than https.
        refuses("scheme in capitals", t, "HTTPS://example.com", "URL should start with 'scheme://'");
        refuses("no slashes", t, "mailto:user@example.com", "URL should start with 'scheme://'");
        refuses("bare host", t, "example.com", "URL should be valid");
        refuses("empty", t, "", "URL should be valid");
    }
    void url() { runRow(); }

    void ipAddress_data()
    {
        addColumns();
        const QString t = QStringLiteral("IP_ADDRESS");
        // Each address is also its row name. An octet may have leading zeros up to three digits,
        // so 010 passes and is stored unchanged, while 0004 in the next list is refused.
        for (const char* address : {"192.168.0.1", "010.0.0.255", "255.255.255.255", "0.0.0.0", "fe80::1",
                                    "FE80::ABCD:1", "1:2:3:4:5:6:7:8", "ffff:0:0:0:0:0:0:1"})
            accepts(address, t, address, quoted(address));
        // The double colon must stand between groups: fe80::1 is accepted above, but ::1 and
        // fe80:: are refused here. Without a double colon exactly eight groups are needed, so
        // seven and nine both fail.
        for (const char* address : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.0004", "::1", "fe80::", "1:2:3:4:5:6:7",
                                    "1:2:3:4:5:6:7:8:9", "12345::1", "1::2::3", "g::1", " 1.2.3.4", ""})
            refuses(address, t, address, ipMessage);
        // About 100000 characters that look like an address until the end, so a pattern that
        // backtracks over the groups would have much to retry.
        refuses("long colon chain", t, QStringLiteral("1:").repeated(50000) + QStringLiteral(":1:"), ipMessage);
        refuses("own test before filter", t, "1.2.3", ipMessage, R"({"ipAddressType":"IPV4"})");
        accepts("IPv4 flag passed", t, "10.0.0.1", quoted("10.0.0.1"), R"({"ipAddressType":"IPV4"})");
        accepts("IPv6 flag passed", t, "fe80::1", quoted("fe80::1"), R"({"ipAddressType":"IPV6"})");
        refuses("IPv6 required", t, "10.0.0.1", "Value should be in IPv6 format", R"({"ipAddressType":"IPV6"})");
        refuses("IPv4 required", t, "fe80::1", "Value should be in IPv4 format", R"({"ipAddressType":"IPV4"})");
    }
    void ipAddress() { runRow(); }

    void phone_data()
    {
        addColumns();
        const QString t = QStringLiteral("PHONE");
        accepts("plus, code, blank, ten digits", t, "+1 2345678901", quoted("+1 2345678901"));
        // The plus sign counts towards the limit of 15: plus and 14 digits pass, plus and 15
        // digits do not.
        accepts("15 code units", t, "+12345678901234", quoted("+12345678901234"));
        accepts("three digits", t, "123", quoted("123"));
        refuses("16 code units", t, "+123456789012345", phoneMessage);
        refuses("16 digits, pattern would allow", t, "1234567890123456", phoneMessage);
        refuses("two digits", t, "12", phoneMessage);
        refuses("zero after country code", t, "100", phoneMessage);
        refuses("hyphen", t, "+1-2345678", phoneMessage);
        refuses("empty", t, "", phoneMessage);
    }
    void phone() { runRow(); }

    void selections_data()
    {
        addColumns();
        const QString m = QStringLiteral("MULTI_SELECT");
        // Deliberately out of order. The message must list the uids sorted, as a, b, c, whereas
        // the stored text keeps the order of the input: c,,a becomes c, a.
        const QString abc = QStringLiteral("c|a|b");
        const QString abcMessage = QStringLiteral("Acceptable values: a, b, c");
        accepts("blank and semicolon", m, "a b;c", quoted("a, b, c"), QString(), abc);
        accepts("empty parts dropped", m, "c,,a", quoted("c, a"), QString(), abc);
        accepts("repetition kept", m, "b,b", quoted("b, b"), QString(), abc);
        // An empty selection is valid here and stores an empty string, and so does text made only
        // of separators. A dropdown refuses empty text.
        accepts("empty text", m, "", quoted(""), QString(), abc);
        accepts("separators only", m, " ;, ", quoted(""), QString(), abc);
        refuses("unknown part", m, "a,x", abcMessage, QString(), abc);
        refuses("case-sensitive uid", m, "A", abcMessage, QString(), abc);
        refuses("tab is no separator", m, "a\tb", abcMessage, QString(), abc);
        refuses("no options", m, "a", "Acceptable values: ", QString(), QString());
        const QString d = QStringLiteral("DROPDOWN");
        accepts("dropdown uid", d, "a", quoted("a"), QString(), "a");
        refuses("dropdown case", d, "A", "Acceptable values: a", QString(), "a");
        // Both uids exist, but a dropdown compares the whole text with one uid and does not split
        // it.
        refuses("dropdown two uids", d, "a,b", "Acceptable values: a, b", QString(), "b|a");
        refuses("dropdown empty", d, "", "Acceptable values: a", QString(), "a");
    }
    void selections() { runRow(); }

    void readOnlyAndUndefined_data()
    {
        addColumns();
        // The text a is a valid option in these rows, so the refusal comes from the type alone and
        // not from a failed lookup.
        for (const char* type : {"NODE_MULTI_SELECT", "CLIENT_MULTI_SELECT", "CLIENT_LOCATION_MULTI_SELECT",
                                 "NODE_DROPDOWN", "CLIENT_DROPDOWN", "CLIENT_LOCATION_DROPDOWN", "ATTACHMENT"})
            refuses(type, type, "a", "Field is read-only", QString(), "a");
        refuses("read-only empty text", "ATTACHMENT", "", "Field is read-only");
        // Type strings are matched exactly, including case. An unmatched one is refused with an
        // empty message.
        refuses("unknown type", "BOGUS", "1", QString());
        refuses("lower-case type string", "text", "1", QString());
        refuses("empty type string", "", "", QString());
    }
    void readOnlyAndUndefined() { runRow(); }

    void dates_data()
    {
        addColumns();
        const QString d = QStringLiteral("DATE");
        accepts("zero seconds", d, "0", "0");
        // Seconds go in and milliseconds are stored, so 1 becomes 1000.
        accepts("one second", d, "1", "1000");
        accepts("date is UTC midnight", d, "1970-01-02", "86400000");
        accepts("leap day", d, "2024-02-29", "1709164800000");
        // The ISO form can reach before 1970 and store a negative number, while the seconds form
        // takes no sign, so -1 is refused.
        accepts("first year", d, "0001-01-01", "-62135596800000");
        // Largest count that survives the multiplication by 1000: 9223372036854775000 is still
        // below the signed 64-bit maximum of 9223372036854775807. One second more would overflow
        // and has to be refused before multiplying.
        accepts("largest seconds", d, "9223372036854775", "9223372036854775000");
        refuses("seconds beyond milliseconds", d, "9223372036854776", dateMessage);
        refuses("seconds beyond 64 bits", d, "99999999999999999999", dateMessage);
        refuses("100000 digits", d, QString(100000, QLatin1Char('7')), dateMessage);
        refuses("negative seconds", d, "-1", dateMessage);
        refuses("no leap day", d, "2023-02-29", dateMessage);
        refuses("day 30 of February", d, "2024-02-30", dateMessage);
        refuses("one-digit month", d, "2024-1-05", dateMessage);
        refuses("date-time text", d, "2024-02-29T00:00:00", dateMessage);
        refuses("empty", d, "", dateMessage);
        // 86399 is the last second of 1970-01-01 in UTC, so excluding that day must catch it.
        refuses("filter gets the milliseconds", d, "86399",
                "Value should be unsigned integer (seconds since start of UNIX epoch) or ISO equivalent "
                "outside the exclude list: 1970-01-01",
                R"({"dateFilters":{"type":"EXCLUDE","selected":["1970-01-01"]}})");
        refuses("own test before filter", d, "1970-13-01", dateMessage,
                R"({"dateFilters":{"type":"RANGE","selected":[]}})");

        const QString dt = QStringLiteral("DATE_TIME");
        accepts("date-time is UTC", dt, "1970-01-02T00:00:00", "86400000");
        // These two wall-clock times are missing or ambiguous in zones that change their clocks on
        // those nights. Read as UTC, each has exactly one result, so the rows also guard against
        // use of the machine's local zone.
        accepts("time skipped by daylight saving somewhere", dt, "2024-03-10T02:30:00", "1710037800000");
        accepts("time repeated by daylight saving somewhere", dt, "2024-11-03T01:30:00", "1730597400000");
        accepts("date-time seconds form", dt, "86400", "86400000");
        accepts("last second", dt, "9999-12-31T23:59:59", "253402300799000");
        refuses("blank instead of T", dt, "1970-01-02 00:00:00", dateTimeMessage);
        refuses("lower-case t", dt, "1970-01-02t00:00:00", dateTimeMessage);
        refuses("hour 24", dt, "2024-01-01T24:00:00", dateTimeMessage);
        refuses("no seconds", dt, "2024-01-01T10:00", dateTimeMessage);
        refuses("date only", dt, "2024-01-01", dateTimeMessage);
        refuses("trailing zone", dt, "2024-01-01T10:00:00Z", dateTimeMessage);
        refuses("date-time seconds beyond milliseconds", dt, "9223372036854776", dateTimeMessage);
        // Half an hour before midnight UTC. If the filter worked out the day in a zone east of
        // UTC, it could see 2024-05-02 and let the value pass.
        refuses("date-time filter", dt, "2024-05-01T23:30:00",
                "Value should be unsigned integer (seconds since start of UNIX epoch) or ISO equivalent "
                "outside the exclude list: 2024-05-01",
                R"({"dateFilters":{"type":"EXCLUDE","selected":["2024-05-01"]}})");
    }
    void dates() { runRow(); }

    void timeOfDay_data()
    {
        addColumns();
        const QString t = QStringLiteral("TIME");
        accepts("zero", t, "0", "0");
        // The seconds form includes the end of the day, 86400, although the ISO form refuses
        // 24:00:00.
        accepts("whole day", t, "86400", "86400000");
        accepts("one second", t, "00:00:01", "1000");
        accepts("last second", t, "23:59:59", "86399000");
        // A number that parses but exceeds a day gets its own range message; one too large for 64
        // bits gets the format message instead.
        refuses("over a day", t, "86401", "Value should be between 0 and 86400");
        refuses("beyond 64 bits", t, "99999999999999999999", timeMessage);
        refuses("negative", t, "-1", timeMessage);
        refuses("hour 24", t, "24:00:00", timeMessage);
        refuses("no seconds", t, "10:00", timeMessage);
        refuses("empty", t, "", timeMessage);
        accepts("filters not consulted", t, "00:00:01", "1000", R"({"dateFilters":{"type":"RANGE"}})");
    }
    void timeOfDay() { runRow(); }

    void richText_data()
    {
        addColumns();
        const QString t = QStringLiteral("WYSIWYG");
        // Builds the expected object with the untouched input under html and the stripped text
        // under text, in the same compact form that compactJson produces.
        const auto stored = [](const QString& html, const QString& text) {
            return QString::fromUtf8(QJsonDocument(QJsonObject{{"html", html}, {"text", text}})
                                         .toJson(QJsonDocument::Compact));
        };
        const QString hello = QStringLiteral("<p>Hello <b>World</b></p>");
        accepts("nested tags", t, hello, stored(hello, "Hello World"));
        const QString paragraphs = QStringLiteral("<p>a</p>\n<p>b</p>");
        accepts("two paragraphs", t, paragraphs, stored(paragraphs, "a b"));
        // A removed tag leaves a blank, otherwise the result would be xy. Runs of white space are
        // then reduced to one blank and the ends trimmed, which is why the leading tags leave
        // nothing in front of x.
        const QString adjacent = QStringLiteral("<b><i>x</i></b>y");
        accepts("adjacent tags", t, adjacent, stored(adjacent, "x y"));
        // Whatever stands between an opening and the next closing bracket counts as a tag, so "< 2
        // >" is removed and 1 0 remains.
        const QString blanks = QStringLiteral("1 < 2 > 0");
        accepts("tag may hold blanks", t, blanks, stored(blanks, "1 0"));
        const QString open = QStringLiteral("a <b c");
        accepts("unterminated tag stays", t, open, stored(open, "a <b c"));
        const QString spaces = QStringLiteral(" \t a \r\n b ");
        accepts("white space collapsed", t, spaces, stored(spaces, "a b"));
        accepts("empty", t, "", stored("", ""));
        const QString full(200000, QLatin1Char('x'));
        accepts("200000", t, full, stored(full, full));
        refuses("200001", t, full + "x", "Value length (200001) should be less than 200000 characters");
    }
    void richText() { runRow(); }

    // Texts that make a naive tag stripper or a backtracking engine slow.
    void richTextHostile_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // The longest accepted length, so each text is processed in full. Searching to the end
        // again from every opening bracket would take about n * n / 2, or 20 billion, steps.
        const int n = 200000;
        QTest::newRow("open brackets only") << QString(n, QLatin1Char('<')) << QString(n, QLatin1Char('<'));
        // The first opening bracket pairs with the only closing one at the end, so the whole text
        // is a single tag and nothing remains.
        QTest::newRow("open brackets then close") << QString(n - 1, QLatin1Char('<')) + QLatin1Char('>') << "";
        QTest::newRow("close first") << QLatin1Char('>') + QString(n - 1, QLatin1Char('<'))
                                     << QLatin1Char('>') + QString(n - 1, QLatin1Char('<'));
        // Without a closing bracket nothing is a tag; only the final blank is trimmed.
        QTest::newRow("open bracket and blank") << QStringLiteral("< ").repeated(n / 2)
                                                << QStringLiteral("< ").repeated(n / 2).trimmed();
        QTest::newRow("empty tags") << QStringLiteral("<>").repeated(n / 2) << "";
        QTest::newRow("line feeds") << QString(n, QLatin1Char('\n')) << "";
    }
    void richTextHostile()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        CFAttribute field;
        field.attributeType = QStringLiteral("WYSIWYG");
        QString errorText;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(field.setValue(html, errorText));
        // Wall-clock limit, wide enough for a linear pass on a slow machine. On failure the
        // elapsed milliseconds are printed.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(field.valueRaw.toObject().value("html").toString(), html);
        QCOMPARE(field.valueRaw.toObject().value("text").toString(), text);
    }

    // An unpaired surrogate has no valid UTF-8 form, so the stored string is compared directly
    // rather than as JSON text. The html part must keep every code unit of the input.
    void richTextLoneSurrogate()
    {
        CFAttribute field;
        field.attributeType = QStringLiteral("WYSIWYG");
        const QString html = QStringLiteral("<p>a</p>") + QChar(0xDC00) + QStringLiteral("<b>b");
        QString errorText;
        QVERIFY(field.setValue(html, errorText));
        QCOMPARE(field.valueRaw.toObject().value("html").toString(), html);
    }

    // Unlike the table rows, the earlier value here comes from a successful setValue call, and the
    // same field and errorText are then reused for a refusal.
    void failureKeepsEarlierValue()
    {
        CFAttribute field;
        field.attributeType = QStringLiteral("NUMERIC");
        QString errorText;
        QVERIFY(field.setValue(QStringLiteral("7"), errorText));
        QVERIFY(!field.setValue(QStringLiteral("x"), errorText));
        QCOMPARE(field.valueRaw, QJsonValue(7));
        // A field that never had a value must stay undefined after a refusal, not turn into null
        // or an empty string.
        field.valueRaw = QJsonValue(QJsonValue::Undefined);
        QVERIFY(!field.setValue(QStringLiteral("x"), errorText));
        QVERIFY(field.valueRaw.isUndefined());
    }
};

// Runs the tests without creating an application object, so nothing here may rely on an event
// loop.
QTEST_APPLESS_MAIN(TestConversion)
#include "tst_conversion.moc"
