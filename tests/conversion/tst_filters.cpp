/*
 * Checks which values CFAttribute accepts under the filters in its advanced settings, and which
 * error text it gives for the others. The tables are filled through passes() and fails(), which
 * both go through addRow(), and runRow() then checks one row at a time. addColumns() has to come
 * before the first row, and its column order must match the order in which addRow() streams the
 * values. Filters relative to today have columns and a check of their own, because their expected
 * text depends on the day of the run.
 */
#include "cfattribute.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

using CFAdaptor::CFAttribute;

namespace {

// Put into the error text before each check. Finding it unchanged afterwards proves that an
// accepted value left the text alone, which an empty start text could not tell from a text that
// was cleared.
const QString untouched = QStringLiteral("untouched");

// The parameters are not in column order: the two IP flags come last here so that passes() and
// fails() can default them, but they are streamed before accepted and message.
void addRow(const char* name, const QString& type, const QString& settings, const QVariant& value,
            bool accepted, const QString& message, bool isIPv4, bool isIPv6)
{
    QTest::newRow(name) << type << settings << value << isIPv4 << isIPv6 << accepted << message;
}

void passes(const char* name, const QString& type, const QString& settings, const QVariant& value,
            bool isIPv4 = false, bool isIPv6 = false)
{
    addRow(name, type, settings, value, true, untouched, isIPv4, isIPv6);
}

void fails(const char* name, const QString& type, const QString& settings, const QVariant& value,
           const QString& message, bool isIPv4 = false, bool isIPv6 = false)
{
    addRow(name, type, settings, value, false, message, isIPv4, isIPv6);
}

// Built in UTC, so the rows give the same milliseconds whatever the time zone of the machine.
qint64 utcMsecs(const QDate& date, const QTime& time = QTime(0, 0))
{
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

qint64 utcMsecs(const char* isoDate, const QTime& time = QTime(0, 0))
{
    return utcMsecs(QDate::fromString(QLatin1String(isoDate), Qt::ISODate), time);
}

// The condition follows directly, since the fixed part already ends in a blank. With "between
// 2024-01-01 and 2024-01-31" the text ends in "ISO equivalent between 2024-01-01 and 2024-01-31".
QString dateMessage(const QString& condition)
{
    return QStringLiteral("Value should be unsigned integer (seconds since start of UNIX epoch) or ISO "
                          "equivalent ")
           + condition;
}

// The selected text goes in as raw JSON without quoting, so a row can pass a list, a bare string
// or something malformed on purpose. Both places are filled by one arg() call, which does not
// search the inserted text for further markers.
QString filter(const char* kind, const char* selected)
{
    return QStringLiteral(R"({"dateFilters":{"type":"%1","selected":%2}})")
        .arg(QLatin1String(kind), QLatin1String(selected));
}

} // namespace

class TestFilters : public QObject
{
    Q_OBJECT

private:
    // Has to be called at the start of a table. The types must be exactly those that addRow()
    // streams and runRow() fetches; Qt Test stops on a mismatch.
    void addColumns()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("isIPv4");
        QTest::addColumn<bool>("isIPv6");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
    }

    // On a pass the error text keeps what it held; on a failure it is replaced.
    void runRow()
    {
        QFETCH(QString, type);
        QFETCH(QString, settings);
        QFETCH(QVariant, value);
        QFETCH(bool, isIPv4);
        QFETCH(bool, isIPv6);
        QFETCH(bool, accepted);
        QFETCH(QString, message);

        CFAttribute field;
        field.attributeType = type;
        QJsonParseError parseError;
        field.advancedSettings = QJsonDocument::fromJson(settings.toUtf8(), &parseError).object();
        // A typing error in a row's settings would otherwise yield an empty object, and a row that
        // expects a pass could then succeed without testing its filter.
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        // The state before the check, compared again at the end: checking a value must not alter
        // the attribute.
        const QJsonObject before = field.toJson();

        QString errorText = untouched;
        QCOMPARE(field.checkValueForMatchAdvancedFilters(value, errorText, isIPv4, isIPv6), accepted);
        QCOMPARE(errorText, message);
        QCOMPARE(field.toJson(), before);
    }

private slots:
    void common_data()
    {
        addColumns();
        // The value 5 lies below the minimum of 10 and still passes, because a numeric range does
        // not apply to this type.
        passes("type without filters", "TEXT", R"({"numericRange":{"min":10}})", QVariant(QStringLiteral("5")));
        passes("checkbox", "CHECKBOX", R"({"numericRange":{"min":10}})", QVariant(false));
        // Far below the 32-bit minimum, yet accepted: without a numericRange key the default
        // bounds are not applied either. The integer rows below show that they are as soon as the
        // key exists.
        passes("empty settings, numeric", "NUMERIC", "{}", QVariant(qint64(-5000000000LL)));
        passes("empty settings, encrypted", "TEXT_ENCRYPTED", "{}", QVariant(QString(500, QLatin1Char('x'))));
        // The text is no address at all. The filter does not look at the format; it relies on the
        // two flags handed in by the caller.
        passes("empty settings, IP", "IP_ADDRESS", "{}", QVariant(QStringLiteral("x")));
        passes("empty settings, date", "DATE", "{}", QVariant(qint64(0)));
        passes("other type's filter only", "NUMERIC", filter("RANGE", "[]"), QVariant(qint64(-5000000000LL)));
        // An empty RANGE list is refused for the date types, so this pass shows that the filter is
        // not consulted for an unknown type.
        passes("unknown type", "BOGUS", filter("RANGE", "[]"), QVariant(qint64(0)));
    }
    void common() { runRow(); }

    void integerRange_data()
    {
        addColumns();
        const QString t = QStringLiteral("NUMERIC");
        const QString min10 = R"({"numericRange":{"min":10}})";
        // Bounds are inclusive: 10 passes with a minimum of 10 and 9 fails. A bound left out falls
        // back to the end of the 32-bit range.
        passes("at minimum", t, min10, QVariant(qint64(10)));
        passes("default maximum", t, min10, QVariant(qint64(2147483647)));
        fails("below minimum", t, min10, QVariant(qint64(9)), "Value should be Integer between 10 and 2147483647");
        fails("above default maximum", t, min10, QVariant(qint64(2147483648LL)),
              "Value should be Integer between 10 and 2147483647");
        // A null bound counts as left out and not as 0: the minimum becomes -2147483648, and the
        // value one below it is refused.
        fails("null minimum takes default", t, R"({"numericRange":{"min":null,"max":0}})",
              QVariant(qint64(-2147483649LL)), "Value should be Integer between -2147483648 and 0");
        passes("default minimum", t, R"({"numericRange":{"max":0}})", QVariant(qint64(-2147483648LL)));
        // The minimum of 2.5 becomes 3, so 2 is refused and the message shows the rounded bound.
        fails("half rounds up", t, R"({"numericRange":{"min":2.5}})", QVariant(qint64(2)),
              "Value should be Integer between 3 and 2147483647");
        // Here -2.5 becomes -3, which makes both bounds -3 and admits just that value. Rounding
        // towards zero or upwards would give -2 and refuse it.
        passes("half rounds away from zero", t, R"({"numericRange":{"min":-2.5,"max":-3}})",
               QVariant(qint64(-3)));
        // A bound of the wrong type is neither converted nor treated as missing, it becomes 0. The
        // message therefore says 0 and not 42 or -2147483648.
        fails("string minimum reads 0", t, R"({"numericRange":{"min":"42"}})", QVariant(qint64(-1)),
              "Value should be Integer between 0 and 2147483647");
        fails("boolean maximum reads 0", t, R"({"numericRange":{"max":true}})", QVariant(qint64(1)),
              "Value should be Integer between -2147483648 and 0");
        // A number too large for 64 bits is not clamped to the largest one but read as 0, so even
        // 1 is above the maximum.
        fails("maximum beyond 64 bits reads 0", t, R"({"numericRange":{"max":1e20}})", QVariant(qint64(1)),
              "Value should be Integer between -2147483648 and 0");
        // The 32-bit ends are defaults and no hard limit: bounds given explicitly may lie beyond
        // them.
        passes("wide range", t, R"({"numericRange":{"min":-5000000000,"max":5000000000}})",
               QVariant(qint64(-5000000000LL)));
        // The bounds are not swapped, so no value can satisfy them, and the message names them as
        // configured. A date range behaves differently and sorts its ends.
        fails("minimum above maximum", t, R"({"numericRange":{"min":5,"max":1}})", QVariant(qint64(3)),
              "Value should be Integer between 5 and 1");
        // The key exists but holds no object, so it acts like a range without bounds and both
        // defaults apply. Without the key this value would pass.
        fails("range not an object", t, R"({"numericRange":7})", QVariant(qint64(2147483648LL)),
              "Value should be Integer between -2147483648 and 2147483647");
        passes("range not an object, inside defaults", t, R"({"numericRange":7})", QVariant(qint64(7)));
    }
    void integerRange() { runRow(); }

    void decimalRange_data()
    {
        addColumns();
        const QString t = QStringLiteral("DECIMAL");
        const QString max15 = R"({"numericRange":{"max":1.5}})";
        passes("at maximum", t, max15, QVariant(1.5));
        // Six decimals are shown, so the bound 1.5 appears as 1.500000. The value exceeds it by
        // one unit of the last place shown.
        fails("just above maximum", t, max15, QVariant(1.500001),
              "Value should be Float between -9999999.999999 and 1.500000");
        passes("default lowest", t, R"({"numericRange":{}})", QVariant(-9999999.999999));
        passes("default highest", t, R"({"numericRange":{"min":null}})", QVariant(9999999.999999));
        fails("above default highest", t, R"({"numericRange":{}})", QVariant(10000000.0),
              "Value should be Float between -9999999.999999 and 9999999.999999");
        fails("string minimum reads 0", t, R"({"numericRange":{"min":"x"}})", QVariant(-0.1),
              "Value should be Float between 0.000000 and 9999999.999999");
        fails("bounds keep their order", t, R"({"numericRange":{"min":2.25,"max":-1}})", QVariant(0.0),
              "Value should be Float between 2.250000 and -1.000000");
        // Unlike the integer case, a bound of 1e20 keeps its value. The message writes it out in
        // full, so formatting that switches to an exponent for large numbers would break this row.
        fails("large bound without exponent", t, R"({"numericRange":{"max":1e20}})", QVariant(2e20),
              "Value should be Float between -9999999.999999 and 100000000000000000000.000000");
    }
    void decimalRange() { runRow(); }

    void complexity_data()
    {
        addColumns();
        const QString t = QStringLiteral("TEXT_ENCRYPTED");
        // Wraps string literals and QString values alike, so each row stores a QString in its
        // QVariant.
        const auto text = [](const QString& s) { return QVariant(s); };
        const QString a200(200, QLatin1Char('a'));
        // The maximum length takes effect only together with complexityRules: 300 characters pass
        // here despite a limit of 8.
        passes("length without rules is free", t, R"({"maxCharacters":8})", text(QString(300, QLatin1Char('a'))));
        // Exactly 200 characters pass although the message says "less than 200"; the limit itself
        // is allowed and 201 is the first length refused.
        passes("default limit", t, R"({"complexityRules":{}})", text(a200));
        fails("over default limit", t, R"({"complexityRules":{}})", text(a200 + "a"),
              "Value length should be less than 200 characters");
        // The presence of the key is what counts, so even null switches the default limit on.
        fails("rules null still limit", t, R"({"complexityRules":null})", text(a200 + "a"),
              "Value length should be less than 200 characters");
        const QString max8 = R"({"complexityRules":{},"maxCharacters":8})";
        passes("at own limit", t, max8, text("abcdefgh"));
        fails("over own limit", t, max8, text("abcdefghi"), "Value length should be less than 8 characters");
        // The limit is read next to the rules and not inside them. Nine characters pass because
        // the default of 200 stays in force.
        passes("limit inside the rules is ignored", t, R"({"complexityRules":{"maxCharacters":8}})",
               text("abcdefghi"));
        // As with the numeric bounds, a limit of the wrong type becomes 0, which refuses all but
        // the empty text.
        fails("string limit reads 0", t, R"({"complexityRules":{},"maxCharacters":"8"})", text("a"),
              "Value length should be less than 0 characters");
        passes("string limit admits the empty text", t, R"({"complexityRules":{},"maxCharacters":"8"})", text(""));
        // A fractional limit is not rounded, in contrast to the integer range: 8.5 becomes 0 and
        // not 8 or 9.
        fails("fraction limit reads 0", t, R"({"complexityRules":{},"maxCharacters":8.5})", text("a"),
              "Value length should be less than 0 characters");
        // The value 3000000000 exceeds the largest 32-bit int, 2147483647, and is read as 0 rather
        // than as a very high limit.
        fails("limit beyond int reads 0", t, R"({"complexityRules":{},"maxCharacters":3000000000})", text("a"),
              "Value length should be less than 0 characters");
        // The four characters break both the limit of 3 and the minimum of 6, so the message tells
        // which rule is checked first.
        fails("length before the other rules", t,
              R"({"complexityRules":{"greaterOrEqualThanSixCharacters":true},"maxCharacters":3})", text("abcd"),
              "Value length should be less than 3 characters");

        // All four rules at once make the order visible. "abcdef" lacks a digit and an upper case
        // letter and is refused for the digit; "abc1" is too short and lacks an upper case letter
        // and is refused for its length. The first broken rule supplies the message.
        const QString all = R"({"complexityRules":{"greaterOrEqualThanSixCharacters":true,)"
                            R"("mustContainOneInteger":true,"mustContainOneLowercaseLetter":true,)"
                            R"("mustContainOneUppercaseLetter":true}})";
        fails("no digit", t, all, text("abcdef"), "Value should contains one or more digits");
        fails("too short", t, all, text("abc1"), "Value should contains 6 or more symbols");
        fails("no lower case", t, all, text("ABCDE1"), "Value should contains one or more lower case symbols");
        fails("no upper case", t, all, text("abcde1"), "Value should contains one or more upper case symbols");
        passes("all four", t, all, text("Abcde1"));
        // The text contains no ASCII character and still meets all four rules, so a check for a to
        // z, A to Z and 0 to 9 would break this row.
        passes("non-Latin letters and digit", t, all, text(QString::fromUtf8("\xC3\x89\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xD9\xA3")));
        // QString holds such a character as two UTF-16 units, and neither unit is a digit when
        // looked at alone. The letters in front meet the other rules, which leaves the digit as
        // the reason.
        fails("digit outside the basic plane is no digit", t, all,
              text(QString::fromUtf8("Abcdef\xF0\x9D\x9F\x8E")), "Value should contains one or more digits");
        // A rule is on only when it is the JSON value true; the string "true" leaves it off, so a
        // text without a digit passes.
        passes("rule as a string is off", t, R"({"complexityRules":{"mustContainOneInteger":"true"}})",
               text("abcdef"));
        passes("rule false is off", t, R"({"complexityRules":{"greaterOrEqualThanSixCharacters":false}})",
               text("a"));
    }
    void complexity() { runRow(); }

    void ipVersion_data()
    {
        addColumns();
        const QString t = QStringLiteral("IP_ADDRESS");
        // The same text serves every row, even where IPv6 is reported as matched. The outcome
        // depends on the flags and not on the address.
        const QVariant address(QStringLiteral("10.0.0.1"));
        passes("all", t, R"({"ipAddressType":"ALL"})", address, false, false);
        passes("IPv4 matched", t, R"({"ipAddressType":"IPV4"})", address, true, false);
        fails("IPv4 required", t, R"({"ipAddressType":"IPV4"})", address, "Value should be in IPv4 format", false,
              true);
        passes("IPv6 matched", t, R"({"ipAddressType":"IPV6"})", address, false, true);
        fails("IPv6 required", t, R"({"ipAddressType":"IPV6"})", address, "Value should be in IPv6 format", true,
              false);
        // Kinds are compared with their case, and one that is not recognised restricts nothing.
        // Read as IPV6, this row would be refused, because only the IPv4 flag is set.
        passes("lower case matches no kind", t, R"({"ipAddressType":"ipv6"})", address, true, false);
        passes("not a string", t, R"({"ipAddressType":6})", address, true, false);
    }
    void ipVersion() { runRow(); }

    void dateFilters_data()
    {
        addColumns();
        const QString d = QStringLiteral("DATE");
        const QString dt = QStringLiteral("DATE_TIME");
        // Turns plain literals such as 0 and -1 into qint64 before they are wrapped, so date
        // values always have the same type in the QVariant.
        const auto at = [](qint64 msecs) { return QVariant(msecs); };

        // The first entry is cut at its blank and counts as 2024-03-01. The blank entry and the
        // number are dropped, so the message lists a single date.
        const QString exclude = filter("EXCLUDE", R"(["2024-03-01 10:00", "  ", 5])");
        fails("excluded", d, exclude, at(utcMsecs("2024-03-01")),
              dateMessage("outside the exclude list: 2024-03-01"));
        passes("not excluded", d, exclude, at(utcMsecs("2024-03-02")));
        fails("excluded date-time late in the day", dt, filter("EXCLUDE", R"(["2024-05-01"])"),
              at(utcMsecs("2024-05-01", QTime(23, 30))), dateMessage("outside the exclude list: 2024-05-01"));
        // Half past eleven at night in UTC still belongs to 1 May. Converting to local time east
        // of Greenwich could move it to the excluded 2 May.
        passes("date-time is not the next day", dt, filter("EXCLUDE", R"(["2024-05-02"])"),
               at(utcMsecs("2024-05-01", QTime(23, 30))));
        // One millisecond before the epoch is 1969-12-31. Dividing by the length of a day and
        // cutting towards zero would give 1970-01-01 and miss the entry.
        fails("before the epoch is the previous day", d, filter("EXCLUDE", R"(["1969-12-31"])"), at(-1),
              dateMessage("outside the exclude list: 1969-12-31"));
        // An entry with text that is no date is kept as an empty one, unlike the blank entry
        // above, so the list in the message begins with a comma.
        fails("unparsed entry written empty", d, filter("EXCLUDE", R"(["bad", "2024-03-01"])"),
              at(utcMsecs("2024-03-01")), dateMessage("outside the exclude list: , 2024-03-01"));
        // What stands before the first blank is taken as the date, and here that is nothing. The
        // value is therefore not excluded although the same day follows the blank.
        passes("leading blank leaves nothing to parse", d, filter("EXCLUDE", R"([" 2024-03-01"])"),
               at(utcMsecs("2024-03-01")));
        passes("empty exclude list", d, filter("EXCLUDE", "[]"), at(0));
        passes("selected not an array", d, filter("EXCLUDE", R"("2024-03-01")"), at(utcMsecs("2024-03-01")));

        // The ends are given in reverse. They are put in order before the check, and the message
        // shows the sorted pair.
        const QString range = filter("RANGE", R"(["2024-01-31", "2024-01-01"])");
        const QString outside = dateMessage("between 2024-01-01 and 2024-01-31");
        passes("lower bound after swap", d, range, at(utcMsecs("2024-01-01")));
        // The upper end covers its whole day: 23:59:59 on 31 January passes and the next midnight
        // fails.
        passes("upper bound after swap", dt, range, at(utcMsecs("2024-01-31", QTime(23, 59, 59))));
        fails("after range", d, range, at(utcMsecs("2024-02-01")), outside);
        fails("before range", dt, range, at(utcMsecs("2023-12-31", QTime(23, 59, 59))), outside);
        // The first and the last element form the range. Were 2030-01-01 taken as the upper end,
        // this value from 2025 would pass.
        fails("middle elements ignored", d, filter("RANGE", R"(["2024-01-01", "2030-01-01", "2024-01-31"])"),
              at(utcMsecs("2025-01-01")), outside);
        passes("text after a blank ignored", d, filter("RANGE", R"(["2024-01-01 00:00", "2024-01-31 23:59"])"),
               at(utcMsecs("2024-01-31")));
        // An end that is no date leaves the lower side open, so the epoch passes while the upper
        // end still holds.
        passes("unparsed lower bound admits the past", d, filter("RANGE", R"(["x", "2024-01-31"])"), at(0));
        fails("unparsed lower bound keeps the upper", d, filter("RANGE", R"(["x", "2024-01-31"])"),
              at(utcMsecs("2024-02-01")), dateMessage("between  and 2024-01-31"));
        // The unreadable end stands last here but sorts to the front, so 2024-01-31 becomes the
        // upper bound, with the same message as in the row before.
        fails("unparsed last bound sorts first", d, filter("RANGE", R"(["2024-01-31", "x"])"),
              at(utcMsecs("2024-02-01")), dateMessage("between  and 2024-01-31"));
        const QString wrongFilter = QStringLiteral("Wrong date filter. Check it in UI please");
        // A range needs two elements. With fewer the filter itself is reported as wrong, even when
        // the value equals the one date given.
        fails("single element", d, filter("RANGE", R"(["2024-01-01"])"), at(utcMsecs("2024-01-01")), wrongFilter);
        fails("no elements", dt, filter("RANGE", "[]"), at(0), wrongFilter);
        fails("selected missing", d, R"({"dateFilters":{"type":"RANGE"}})", at(0), wrongFilter);

        const QString include = filter("INCLUDE", R"(["2024-03-01", "2024-03-02"])");
        passes("included", d, include, at(utcMsecs("2024-03-02")));
        fails("not included", d, include, at(utcMsecs("2024-03-03")),
              dateMessage("inside the include list: 2024-03-01, 2024-03-02"));
        // An empty include list refuses the value, whereas an empty exclude list admits it.
        fails("empty include list", d, filter("INCLUDE", "[]"), at(0), dateMessage("inside the include list: "));
        // The value would fail for DATE, as shown above; for DATE_TIME the include list is not
        // applied.
        passes("include does not restrict date-time", dt, include, at(utcMsecs("2024-03-03")));

        // Value 0 is 1970-01-01, the day listed, so this passes only because the kind is compared
        // with its case.
        passes("kind in lower case", d, filter("exclude", R"(["1970-01-01"])"), at(0));
        passes("kind not a string", d, R"({"dateFilters":{"type":1,"selected":[]}})", at(0));
        passes("filters not an object", d, R"({"dateFilters":"RANGE"})", at(0));

        // Close to the top of the 64-bit range. An overflow on the way to a date could wrap the
        // value into the past; it has to count as later than the range.
        const qint64 largest = 9223372036854775000LL;
        fails("largest milliseconds outside a range", d, range, at(largest), outside);
    }
    void dateFilters() { runRow(); }

    // Rows relative to today's date in UTC. The day is taken when the row
    // runs, not when the table is built, and taken again after the check, so
    // that a run across midnight checks against one day.
    void relativeDateFilters_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fromToday"); // msecs counts from today's 00:00 UTC, or from the epoch
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<QString>("condition"); // empty when the value passes

        const QString d = QStringLiteral("DATE");
        const QString dt = QStringLiteral("DATE_TIME");
        const QString past = QStringLiteral("PAST_DATES_ONLY");
        const QString future = QStringLiteral("FUTURE_DATES_ONLY");
        const QString lessThan = QStringLiteral("less than ");
        const QString biggerThan = QStringLiteral("bigger than ");
        const qint64 day = 24 * 3600 * 1000LL;
        const qint64 largest = 9223372036854775000LL;
        QTest::newRow("past: today") << d << past << true << qint64(0) << lessThan;
        // Today is not past in its whole length, up to the last millisecond; the next row shows
        // that the second before today's midnight is.
        QTest::newRow("past: today's last millisecond") << dt << past << true << day - 1 << lessThan;
        QTest::newRow("past: yesterday's last second") << dt << past << true << qint64(-1000) << QString();
        // Today is not in the future either, so a value of today fails both filters. The first day
        // accepted here is tomorrow, from its midnight on.
        QTest::newRow("future: today's last second") << dt << future << true << day - 1000 << biggerThan;
        QTest::newRow("future: tomorrow") << d << future << true << day << QString();
        QTest::newRow("future: yesterday") << d << future << true << -day << biggerThan;
        QTest::newRow("largest milliseconds are not past") << dt << past << false << largest << lessThan;
        QTest::newRow("largest milliseconds are future") << d << future << false << largest << QString();
        // The lowest 64-bit value must come out as refused and not wrap round into a future date.
        QTest::newRow("smallest milliseconds are not future")
            << d << future << false << std::numeric_limits<qint64>::min() << biggerThan;
    }

    void relativeDateFilters()
    {
        QFETCH(QString, type);
        QFETCH(QString, kind);
        QFETCH(bool, fromToday);
        QFETCH(qint64, msecs);
        QFETCH(QString, condition);

        CFAttribute field;
        field.attributeType = type;
        // The list of dates stays empty, as these kinds compare with the current day and take
        // nothing from it.
        field.advancedSettings = QJsonDocument::fromJson(filter(qPrintable(kind), "[]").toUtf8()).object();
        QDate today;
        bool accepted = false;
        QString errorText;
        // If the date changes between the two readings, the result may belong to either day, so it
        // is thrown away and the check repeated. The error text is reset in each pass because a
        // refused earlier one has already replaced it.
        do {
            today = QDateTime::currentDateTimeUtc().date();
            errorText = untouched;
            const qint64 value = fromToday ? utcMsecs(today) + msecs : msecs;
            accepted = field.checkValueForMatchAdvancedFilters(QVariant(value), errorText, false, false);
        } while (QDateTime::currentDateTimeUtc().date() != today);
        QCOMPARE(accepted, condition.isEmpty());
        // The message ends in the day that the accepted pass of the loop ran on: for today's
        // midnight under the past filter, "less than " and today's ISO date.
        QCOMPARE(errorText, condition.isEmpty() ? untouched : dateMessage(condition + today.toString(Qt::ISODate)));
    }
};

// No application object is created; these checks call the attribute directly and need no event
// loop.
QTEST_APPLESS_MAIN(TestFilters)
#include "tst_filters.moc"
