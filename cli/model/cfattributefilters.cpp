#include "cfattribute.h"
#include "valuechecks.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QList>

#include <utility>

namespace CFAdaptor {

namespace {

using ValueChecks::fail;
using ValueChecks::msecsPerDay;

constexpr int minimumComplexLength = 6;
constexpr qint64 julianDayOfUnixEpoch = 2440588LL;

// A member that is missing or null counts as absent.
bool hasMember(const QJsonObject& object, const char* key)
{
    const QJsonValue member = object.value(QLatin1String(key));
    return !member.isUndefined() && !member.isNull();
}

bool checkIntegerRange(const QJsonObject& range, qint64 value, QString& errorText)
{
    const qint64 min = hasMember(range, "min") ? wholeNumberFromJson(range.value(QLatin1String("min")))
                                               : ValueChecks::integerMin;
    const qint64 max = hasMember(range, "max") ? wholeNumberFromJson(range.value(QLatin1String("max")))
                                               : ValueChecks::integerMax;
    if (min <= value && value <= max)
        return true;
    return fail(errorText, ValueChecks::integerRangeMessage(min, max));
}

bool checkDecimalRange(const QJsonObject& range, double value, QString& errorText)
{
    const double min = hasMember(range, "min") ? range.value(QLatin1String("min")).toDouble(0.0)
                                               : ValueChecks::decimalMin;
    const double max = hasMember(range, "max") ? range.value(QLatin1String("max")).toDouble(0.0)
                                               : ValueChecks::decimalMax;
    if (!(value < min) && !(value > max))
        return true;
    return fail(errorText, ValueChecks::decimalRangeMessage(min, max));
}

// Only a whole JSON number within the int range is a limit; anything else is 0.
int characterLimit(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!(number >= ValueChecks::integerMin && number <= ValueChecks::integerMax) || number != static_cast<int>(number))
        return 0;
    return static_cast<int>(number);
}

bool ruleIsOn(const QJsonObject& rules, const char* key)
{
    const QJsonValue rule = rules.value(QLatin1String(key));
    return rule.isBool() && rule.toBool();
}

bool containsCharacter(const QString& text, ushort first, ushort last, QChar::Category category)
{
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        if ((unit >= first && unit <= last) || (unit > 0x7F && c.category() == category))
            return true;
    }
    return false;
}

bool checkComplexity(const QJsonObject& settings, const QString& text, QString& errorText)
{
    const QJsonObject rules = settings.value(QLatin1String("complexityRules")).toObject();
    const int limit = settings.contains(QLatin1String("maxCharacters"))
                          ? characterLimit(settings.value(QLatin1String("maxCharacters")))
                          : ValueChecks::textLimit;
    if (text.size() > limit)
        return fail(errorText, ValueChecks::lengthMessage(limit));
    if (ruleIsOn(rules, "greaterOrEqualThanSixCharacters") && text.size() < minimumComplexLength)
        return fail(errorText, QStringLiteral("Value should contains 6 or more symbols"));
    if (ruleIsOn(rules, "mustContainOneInteger")
        && !containsCharacter(text, '0', '9', QChar::Number_DecimalDigit))
        return fail(errorText, QStringLiteral("Value should contains one or more digits"));
    if (ruleIsOn(rules, "mustContainOneLowercaseLetter")
        && !containsCharacter(text, 'a', 'z', QChar::Letter_Lowercase))
        return fail(errorText, QStringLiteral("Value should contains one or more lower case symbols"));
    if (ruleIsOn(rules, "mustContainOneUppercaseLetter")
        && !containsCharacter(text, 'A', 'Z', QChar::Letter_Uppercase))
        return fail(errorText, QStringLiteral("Value should contains one or more upper case symbols"));
    return true;
}

bool checkIpVersion(const QJsonObject& settings, bool isIPv4, bool isIPv6, QString& errorText)
{
    const QString required = settings.value(QLatin1String("ipAddressType")).toString();
    if (required == QLatin1String("IPV4") && !isIPv4)
        return fail(errorText, QStringLiteral("Value should be in IPv4 format"));
    if (required == QLatin1String("IPV6") && !isIPv6)
        return fail(errorText, QStringLiteral("Value should be in IPv6 format"));
    return true;
}

// Computed from the day count, so that no millisecond count, however large,
// goes through QDateTime.
QDate utcDateOfMsecs(qint64 msecs)
{
    qint64 days = msecs / msecsPerDay;
    if (msecs % msecsPerDay < 0)
        --days;
    return QDate::fromJulianDay(julianDayOfUnixEpoch + days);
}

// QDate::fromString rather than QDateTime::fromString: the latter refuses a
// date whose local midnight a daylight-saving change skips.
QDate dateBeforeBlank(const QString& text)
{
    return QDate::fromString(text.left(text.indexOf(QLatin1Char(' '))), QStringLiteral("yyyy-MM-dd"));
}

QList<QDate> dateList(const QJsonArray& selected)
{
    QList<QDate> dates;
    for (const QJsonValue& element : selected) {
        const QString text = element.toString();
        if (!text.trimmed().isEmpty())
            dates.append(dateBeforeBlank(text));
    }
    return dates;
}

QString joinedDates(const QList<QDate>& dates)
{
    QStringList texts;
    for (const QDate& date : dates)
        texts.append(date.toString(Qt::ISODate));
    return texts.join(QStringLiteral(", "));
}

QString dateMessage(const QString& condition)
{
    return QStringLiteral("Value should be unsigned integer (seconds since start of UNIX epoch) or ISO "
                          "equivalent ")
           + condition;
}

bool checkDateRange(const QJsonArray& selected, const QDate& date, QString& errorText)
{
    if (selected.size() < 2)
        return fail(errorText, QStringLiteral("Wrong date filter. Check it in UI please"));
    QDate lower = dateBeforeBlank(selected.first().toString());
    QDate upper = dateBeforeBlank(selected.last().toString());
    if (lower > upper)
        std::swap(lower, upper);
    if (lower <= date && date <= upper)
        return true;
    return fail(errorText, dateMessage(QStringLiteral("between %1 and %2"))
                               .arg(lower.toString(Qt::ISODate), upper.toString(Qt::ISODate)));
}

bool checkDateFilter(const QJsonObject& settings, qint64 msecs, bool isDateField, QString& errorText)
{
    const QJsonObject filter = settings.value(QLatin1String("dateFilters")).toObject();
    const QString kind = filter.value(QLatin1String("type")).toString();
    const QJsonArray selected = filter.value(QLatin1String("selected")).toArray();
    const QDate date = utcDateOfMsecs(msecs);
    const QDate today = QDateTime::currentDateTimeUtc().date();
    if (kind == QLatin1String("EXCLUDE")) {
        const QList<QDate> excluded = dateList(selected);
        if (excluded.contains(date))
            return fail(errorText, dateMessage(QStringLiteral("outside the exclude list: %1"))
                                       .arg(joinedDates(excluded)));
    } else if (kind == QLatin1String("RANGE")) {
        return checkDateRange(selected, date, errorText);
    } else if (kind == QLatin1String("PAST_DATES_ONLY")) {
        if (!(date < today))
            return fail(errorText, dateMessage(QStringLiteral("less than %1")).arg(today.toString(Qt::ISODate)));
    } else if (kind == QLatin1String("FUTURE_DATES_ONLY")) {
        if (!(date > today))
            return fail(errorText,
                        dateMessage(QStringLiteral("bigger than %1")).arg(today.toString(Qt::ISODate)));
    } else if (kind == QLatin1String("INCLUDE") && isDateField) {
        // An include list restricts date fields only; date-time values pass it.
        const QList<QDate> included = dateList(selected);
        if (!included.contains(date))
            return fail(errorText, dateMessage(QStringLiteral("inside the include list: %1"))
                                       .arg(joinedDates(included)));
    }
    return true;
}

const char* filterKey(CFAttribute::Type type)
{
    switch (type) {
    case CFAttribute::NUMERIC:
    case CFAttribute::DECIMAL:
        return "numericRange";
    case CFAttribute::TEXT_ENCRYPTED:
        return "complexityRules";
    case CFAttribute::IP_ADDRESS:
        return "ipAddressType";
    case CFAttribute::DATE:
    case CFAttribute::DATE_TIME:
        return "dateFilters";
    default:
        return nullptr;
    }
}

} // namespace

bool CFAttribute::checkValueForMatchAdvancedFilters(const QVariant& value, QString& errorText,
                                                    bool isIPv4, bool isIPv6) const
{
    const Type fieldType = type();
    const char* key = filterKey(fieldType);
    if (!key || advancedSettings.isEmpty() || !advancedSettings.contains(QLatin1String(key)))
        return true;
    const QJsonObject& settings = advancedSettings;
    switch (fieldType) {
    case NUMERIC:
        return checkIntegerRange(settings.value(QLatin1String(key)).toObject(), value.toLongLong(), errorText);
    case DECIMAL:
        return checkDecimalRange(settings.value(QLatin1String(key)).toObject(), value.toDouble(), errorText);
    case TEXT_ENCRYPTED:
        return checkComplexity(settings, value.toString(), errorText);
    case IP_ADDRESS:
        return checkIpVersion(settings, isIPv4, isIPv6, errorText);
    default:
        return checkDateFilter(settings, value.toLongLong(), fieldType == DATE, errorText);
    }
}

} // namespace CFAdaptor
