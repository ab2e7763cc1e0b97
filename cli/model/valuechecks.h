#pragma once

#include <QString>

// Limits and messages that the conversion of a new value and the advanced
// input filters share.
namespace CFAdaptor {
namespace ValueChecks {

constexpr qint64 integerMin = -2147483648LL;
constexpr qint64 integerMax = 2147483647LL;
constexpr double powerOfTen(int exponent)
{
    return exponent == 0 ? 1.0 : 10.0 * powerOfTen(exponent - 1);
}

// A decimal has at most this many digits before and after its point; its
// range is the largest magnitude those digits write.
constexpr int decimalWholeDigits = 7;
constexpr int decimalFractionDigits = 6;
constexpr double decimalMax = powerOfTen(decimalWholeDigits) - 1.0 / powerOfTen(decimalFractionDigits);
constexpr double decimalMin = -decimalMax;
static_assert(decimalMax == 9999999.999999, "the range in the message is the one the digits allow");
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
        .arg(QString::number(min, 'f', decimalFractionDigits), QString::number(max, 'f', decimalFractionDigits));
}

inline QString lengthMessage(int limit)
{
    return QStringLiteral("Value length should be less than %1 characters").arg(limit);
}

} // namespace ValueChecks
} // namespace CFAdaptor
