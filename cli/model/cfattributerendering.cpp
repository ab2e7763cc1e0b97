/*
 * Turns the raw JSON value of an attribute into text for output or into a QVariant, choosing the
 * form by the attribute's type. valueToString and value both start from valueRaw and type(), with
 * the organization types handled before the switch, while valueToRawString looks only at the JSON
 * type. The small helpers fix the text forms, and nothing here changes the attribute.
 */
#include "cfattribute.h"
#include "valuechecks.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTime>

namespace CFAdaptor {

namespace {

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compactJson(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString fixedWhole(double number)
{
    return QString::number(number, 'f', 0);
}

// Six fixed decimals, then the trailing zeros and a bare point go: 2.5 passes through "2.500000"
// to "2.5", and 3 through "3.000000" and "3." to "3".
QString decimalText(double number)
{
    const QString text = QString::number(number, 'f', 6);
    if (!text.contains(QLatin1Char('.')))
        return text;
    int end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char('0'))
        --end;
    if (end > 0 && text.at(end - 1) == QLatin1Char('.'))
        --end;
    return text.left(end);
}

QDateTime utcAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Seconds since midnight UTC, with whole days and the fraction of a second dropped: 90061500 ms is
// one day and 01:01:01.5, so the text is "3661".
QString timeOfDayText(qint64 ms)
{
    const QDateTime at = utcAt(ms);
    if (!at.isValid())
        return QStringLiteral("0");
    return QString::number(at.time().msecsSinceStartOfDay() / 1000);
}

QString organizationText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return compactJson(value.toObject());
    if (value.isArray())
        return compactJson(value.toArray());
    return QStringLiteral("undefined");
}

QString cutTowardZero(double number)
{
    // NaN fails both comparisons, so the negated test catches it too. The upper bound is excluded
    // because 2^63 does not fit a qint64, and casting such a double would be undefined.
    if (!(number >= -ValueChecks::int64Bound && number < ValueChecks::int64Bound))
        return QStringLiteral("out of range");
    return QString::number(static_cast<qint64>(number));
}

} // namespace

QString CFAttribute::convertJsonValueToString(const QJsonValue& value, Type type)
{
    // An undefined value is not null and goes on: a text type then gives an empty string, DECIMAL
    // gives "0".
    if (value.isNull() || type > WYSIWYG || type < CHECKBOX)
        return QString();
    if (isOrganizationType(type))
        return organizationText(value);
    switch (type) {
    case CHECKBOX:
        return value.isBool() && value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case NUMERIC:
        return fixedWhole(value.toDouble());
    case DECIMAL:
        return decimalText(value.toDouble());
    case DATE:
    case DATE_TIME:
        // Milliseconds become whole seconds, and the division cuts toward zero, so 1999 gives 1.
        return QString::number(wholeNumberFromJson(value) / 1000);
    case TIME:
        return timeOfDayText(wholeNumberFromJson(value));
    case ATTACHMENT:
        return value.isObject() ? compactJson(value.toObject()) : compactJson(value.toArray());
    case WYSIWYG:
        return compactJson(value.toObject());
    default:
        return value.toString();
    }
}

QString CFAttribute::valueToString() const
{
    return convertJsonValueToString(valueRaw, type());
}

QString CFAttribute::valueToRawString() const
{
    switch (valueRaw.type()) {
    case QJsonValue::Null:
        return QStringLiteral("QJsonValue::Null");
    case QJsonValue::Bool:
        return valueRaw.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        // Six significant digits for the double, every digit for the whole part: 1234567.5 gives
        // "1.23457e+06" and "1234567".
        const double number = valueRaw.toDouble();
        return QStringLiteral("as double: %1 / as long: %2")
            .arg(QString::number(number, 'g', 6), cutTowardZero(number));
    }
    case QJsonValue::String:
        return valueRaw.toString();
    case QJsonValue::Array:
        return QStringLiteral("QJsonValue::Array: %1").arg(compactJson(valueRaw.toArray()));
    case QJsonValue::Object:
        return QStringLiteral("QJsonValue::Object: %1").arg(compactJson(valueRaw.toObject()));
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("QJsonValue::Undefined");
}

QVariant CFAttribute::value() const
{
    const Type fieldType = type();
    // A null QVariant of type Int, so isNull() tells a missing value from a real 0.
    if (valueRaw.isNull() || fieldType > WYSIWYG)
        return QVariant(QVariant::Int);
    if (isOrganizationType(fieldType))
        return organizationText(valueRaw);
    switch (fieldType) {
    case CHECKBOX:
        return valueRaw.isBool() && valueRaw.toBool();
    case NUMERIC:
        return wholeNumberFromJson(valueRaw);
    case DECIMAL:
        return valueRaw.toDouble();
    case DATE:
    case DATE_TIME:
        return utcAt(wholeNumberFromJson(valueRaw));
    case TIME:
        return utcAt(wholeNumberFromJson(valueRaw)).time();
    case ATTACHMENT:
    case WYSIWYG:
        if (valueRaw.isObject())
            return valueRaw.toObject();
        return valueRaw.toArray();
    default:
        return valueRaw.toString();
    }
}

} // namespace CFAdaptor
