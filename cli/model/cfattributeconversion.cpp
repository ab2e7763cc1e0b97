#include "cfattribute.h"
#include "valuechecks.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QRegExp>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>

#include <limits>

namespace CFAdaptor {

namespace {

using ValueChecks::fail;
using ValueChecks::integerMax;
using ValueChecks::integerMin;
using ValueChecks::lengthMessage;
using ValueChecks::secondsPerDay;
using ValueChecks::textLimit;

constexpr int multilineLimit = 10000;
constexpr int richTextLimit = 200000;
constexpr int phoneLimit = 15;
// The largest number of seconds whose milliseconds still fit in a qint64.
constexpr qint64 maxEpochSeconds = std::numeric_limits<qint64>::max() / 1000;

// Patterns are matched case-insensitively against the whole text.
bool matchesWhole(const QString& pattern, const QString& text)
{
    QRegExp expression(pattern, Qt::CaseInsensitive, QRegExp::RegExp);
    return expression.exactMatch(text);
}

QString acceptableValues(const QMap<QString, QString>& options)
{
    return QStringLiteral("Acceptable values: %1").arg(options.keys().join(QStringLiteral(", ")));
}

bool convertCheckbox(const QString& text, QJsonValue& converted, QString& errorText)
{
    const QString lower = text.toLower();
    if (text == QLatin1String("0") || lower == QLatin1String("false") || lower == QLatin1String("no")) {
        converted = false;
        return true;
    }
    if (text == QLatin1String("1") || lower == QLatin1String("true") || lower == QLatin1String("yes")) {
        converted = true;
        return true;
    }
    return fail(errorText, QStringLiteral("Acceptable values: 0, false, 1, true"));
}

bool convertNumeric(const CFAttribute& field, const QString& text, QJsonValue& converted,
                    QString& errorText)
{
    bool ok = false;
    const qint64 number = matchesWhole(QStringLiteral("^[+-]?\\d+$"), text) ? text.toLongLong(&ok, 10) : 0;
    if (!ok || number < integerMin || number > integerMax)
        return fail(errorText, ValueChecks::integerRangeMessage(integerMin, integerMax));
    if (!field.checkValueForMatchAdvancedFilters(QVariant(number), errorText, false, false))
        return false;
    converted = number;
    return true;
}

bool convertDecimal(const CFAttribute& field, QString text, QJsonValue& converted, QString& errorText)
{
    if (!text.contains(QLatin1Char('.')))
        text.append(QLatin1Char('.'));
    // The digit counts are tested first so that an overlong text never reaches the parsers.
    const QString whole = text.left(text.indexOf(QLatin1Char('.'))).remove(QLatin1Char('-'));
    const QString fraction = text.mid(text.lastIndexOf(QLatin1Char('.')) + 1);
    bool ok = whole.size() <= ValueChecks::decimalWholeDigits
              && fraction.size() <= ValueChecks::decimalFractionDigits
              && matchesWhole(QStringLiteral("^[+-]?\\d*\\.\\d*$"), text);
    const double number = ok ? text.toDouble(&ok) : 0.0;
    if (!ok)
        return fail(errorText, ValueChecks::decimalRangeMessage(ValueChecks::decimalMin, ValueChecks::decimalMax));
    if (!field.checkValueForMatchAdvancedFilters(QVariant(number), errorText, false, false))
        return false;
    converted = number;
    return true;
}

bool convertLimitedText(const QString& text, int limit, QJsonValue& converted, QString& errorText)
{
    if (text.size() > limit)
        return fail(errorText, lengthMessage(limit));
    converted = text;
    return true;
}

bool convertEncryptedText(const CFAttribute& field, const QString& text, QJsonValue& converted,
                          QString& errorText)
{
    if (!field.checkValueForMatchAdvancedFilters(QVariant(text), errorText, false, false))
        return false;
    converted = text;
    return true;
}

bool convertEmail(const QString& text, QJsonValue& converted, QString& errorText)
{
    if (!matchesWhole(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b"), text))
        return fail(errorText, QStringLiteral("Value should be in basic RFC 5322 format (Latin letters in "
                                              "lower/upper cases, digits, @, _ and .)"));
    converted = text;
    return true;
}

bool convertUrl(const QString& text, QJsonValue& converted, QString& errorText)
{
    const QUrl url(text);
    if (!url.isValid() || url.isRelative())
        return fail(errorText, QStringLiteral("URL should be valid"));
    if (!text.startsWith(url.scheme() + QLatin1String("://")))
        return fail(errorText, QStringLiteral("URL should start with 'scheme://'"));
    if (!text.startsWith(QLatin1String("https://")))
        return fail(errorText, QStringLiteral("URL should start with 'https://'"));
    converted = text;
    return true;
}

bool isIPv4(const QString& text)
{
    const QString octet = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
    const QString dotted = QLatin1String("\\.") + octet;
    return matchesWhole(QLatin1Char('^') + octet + dotted + dotted + dotted + QLatin1Char('$'), text);
}

bool isIPv6(const QString& text)
{
    const QString group = QStringLiteral("((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4}))");
    return matchesWhole(QLatin1Char('^') + group + QLatin1String("*::") + group + QLatin1String("*|")
                            + group + QLatin1String("{7}$"),
                        text);
}

bool convertIpAddress(const CFAttribute& field, const QString& text, QJsonValue& converted,
                      QString& errorText)
{
    const bool v4 = isIPv4(text);
    const bool v6 = isIPv6(text);
    if (!v4 && !v6)
        return fail(errorText, QStringLiteral("Value should be in IPv4 or IPv6 format"));
    if (!field.checkValueForMatchAdvancedFilters(QVariant(text), errorText, v4, v6))
        return false;
    converted = text;
    return true;
}

bool convertPhone(const QString& text, QJsonValue& converted, QString& errorText)
{
    if (text.size() > phoneLimit || !matchesWhole(QStringLiteral("^\\+?[0-9]{1,3}[ 1-9]\\d{1,14}$"), text))
        return fail(errorText, QStringLiteral("Value should be in E.164 phone number format"));
    converted = text;
    return true;
}

bool convertMultiSelect(const QMap<QString, QString>& options, QString text, QJsonValue& converted,
                        QString& errorText)
{
    text.replace(QLatin1Char(' '), QLatin1Char(',')).replace(QLatin1Char(';'), QLatin1Char(','));
    QStringList selected;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (!options.contains(part))
            return fail(errorText, acceptableValues(options));
        selected.append(part);
    }
    converted = selected.join(QStringLiteral(", "));
    return true;
}

bool convertDropdown(const QMap<QString, QString>& options, const QString& text, QJsonValue& converted,
                     QString& errorText)
{
    if (!options.contains(text))
        return fail(errorText, acceptableValues(options));
    converted = text;
    return true;
}

// The seconds form shared by dates and times: digits only, within a qint64.
bool secondsFromText(const QString& text, qint64& seconds)
{
    bool ok = false;
    seconds = matchesWhole(QStringLiteral("^\\d+$"), text) ? text.toLongLong(&ok, 10) : 0;
    return ok;
}

// The local time zone plays no part: QDateTime::fromString would take the text
// as local time and refuse a time that a daylight-saving change skips there.
QDateTime utcDateTimeFromText(const QString& text, CFAttribute::Type type)
{
    if (type == CFAttribute::DATE)
        return QDateTime(QDate::fromString(text, QStringLiteral("yyyy-MM-dd")), QTime(0, 0), Qt::UTC);
    const int separator = text.indexOf(QLatin1Char('T'));
    if (separator < 0)
        return QDateTime();
    const QDate date = QDate::fromString(text.left(separator), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(separator + 1), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

QString dateFormatMessage(CFAttribute::Type type)
{
    if (type == CFAttribute::DATE)
        return QStringLiteral("Value should be unsigned integer (seconds since start of UNIX epoch) or in ISO "
                              "Date (yyyy-MM-dd) format");
    return QStringLiteral("Value should be unsigned integer (seconds since start of UNIX epoch) or in ISO "
                          "DateTime (yyyy-MM-ddTHH:mm:ss) format");
}

bool convertDate(const CFAttribute& field, const QString& text, CFAttribute::Type type,
                 QJsonValue& converted, QString& errorText)
{
    qint64 seconds = 0;
    qint64 msecs = 0;
    if (secondsFromText(text, seconds)) {
        if (seconds > maxEpochSeconds)
            return fail(errorText, dateFormatMessage(type));
        msecs = seconds * 1000;
    } else {
        const QDateTime at = utcDateTimeFromText(text, type);
        if (!at.isValid())
            return fail(errorText, dateFormatMessage(type));
        msecs = at.toMSecsSinceEpoch();
    }
    if (!field.checkValueForMatchAdvancedFilters(QVariant(msecs), errorText, false, false))
        return false;
    converted = msecs;
    return true;
}

bool convertTime(const QString& text, QJsonValue& converted, QString& errorText)
{
    qint64 seconds = 0;
    if (secondsFromText(text, seconds)) {
        if (seconds > secondsPerDay)
            return fail(errorText, QStringLiteral("Value should be between 0 and %1").arg(secondsPerDay));
        converted = seconds * 1000;
        return true;
    }
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        return fail(errorText, QStringLiteral("Value should be unsigned integer (seconds since start of "
                                              "the day) or in ISO Time (HH:mm:ss) format"));
    converted = time.msecsSinceStartOfDay();
    return true;
}

QString textWithoutTags(QString html)
{
    html.replace(QRegularExpression(QStringLiteral("<[^>]*>.*?(<[^>]*>)?")), QStringLiteral(" "));
    html.replace(QRegularExpression(QStringLiteral("[\\s\\n]+")), QStringLiteral(" "));
    return html.trimmed();
}

bool convertRichText(const QString& text, QJsonValue& converted, QString& errorText)
{
    if (text.size() > richTextLimit)
        return fail(errorText, QStringLiteral("Value length (%1) should be less than %2 characters")
                                   .arg(text.size())
                                   .arg(richTextLimit));
    converted = QJsonObject{{QStringLiteral("html"), text}, {QStringLiteral("text"), textWithoutTags(text)}};
    return true;
}

bool convertByType(const CFAttribute& field, const QString& text, QJsonValue& converted,
                   QString& errorText)
{
    const CFAttribute::Type type = field.type();
    if (CFAttribute::isReadOnlyType(type))
        return fail(errorText, QStringLiteral("Field is read-only"));
    switch (type) {
    case CFAttribute::CHECKBOX:
        return convertCheckbox(text, converted, errorText);
    case CFAttribute::NUMERIC:
        return convertNumeric(field, text, converted, errorText);
    case CFAttribute::DECIMAL:
        return convertDecimal(field, text, converted, errorText);
    case CFAttribute::TEXT:
        return convertLimitedText(text, textLimit, converted, errorText);
    case CFAttribute::TEXT_ENCRYPTED:
        return convertEncryptedText(field, text, converted, errorText);
    case CFAttribute::EMAIL:
        return convertEmail(text, converted, errorText);
    case CFAttribute::URL:
        return convertUrl(text, converted, errorText);
    case CFAttribute::IP_ADDRESS:
        return convertIpAddress(field, text, converted, errorText);
    case CFAttribute::PHONE:
        return convertPhone(text, converted, errorText);
    case CFAttribute::TEXT_MULTILINE:
        return convertLimitedText(text, multilineLimit, converted, errorText);
    case CFAttribute::MULTI_SELECT:
        return convertMultiSelect(field.valueOptions, text, converted, errorText);
    case CFAttribute::DROPDOWN:
        return convertDropdown(field.valueOptions, text, converted, errorText);
    case CFAttribute::DATE:
    case CFAttribute::DATE_TIME:
        return convertDate(field, text, type, converted, errorText);
    case CFAttribute::TIME:
        return convertTime(text, converted, errorText);
    case CFAttribute::WYSIWYG:
        return convertRichText(text, converted, errorText);
    default:
        return false;
    }
}

} // namespace

bool CFAttribute::setValue(QString value, QString& errorText)
{
    errorText.clear();
    QJsonValue converted;
    if (!convertByType(*this, value, converted, errorText))
        return false;
    valueRaw = converted;
    return true;
}

} // namespace CFAdaptor
