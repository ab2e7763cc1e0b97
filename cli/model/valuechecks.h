#pragma once

#include <QString>

// Limits and messages that the conversion of a new value and the advanced
// input filters share.
namespace CFAdaptor {
namespace ValueChecks {

constexpr qint64 integerMin = -2147483648LL;
constexpr qint64 integerMax = 2147483647LL;
constexpr double decimalMin = -9999999.999999;
constexpr double decimalMax = 9999999.999999;
// Plain text, and encrypted text whose settings give no limit of their own.
constexpr int textLimit = 200;
constexpr qint64 secondsPerDay = 86400;
constexpr qint64 msecsPerDay = secondsPerDay * 1000;
// 2^63: a double of smaller magnitude converts to a qint64, one at or above it does not.
constexpr double int64Bound = 9223372036854775808.0;

inline bool fail(QString& errorText, const QString& message)
{
    errorText = message;
    return false;
}

inline QString integerRangeMessage(qint64 min, qint64 max)
{
    return QStringLiteral("Value should be Integer between %1 and %2").arg(min).arg(max);
}

inline QString decimalRangeMessage(double min, double max)
{
    return QStringLiteral("Value should be Float between %1 and %2")
        .arg(QString::number(min, 'f', 6), QString::number(max, 'f', 6));
}

inline QString lengthMessage(int limit)
{
    return QStringLiteral("Value length should be less than %1 characters").arg(limit);
}

} // namespace ValueChecks
} // namespace CFAdaptor
