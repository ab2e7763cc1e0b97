#pragma once

#include <QString>

// Limits and messages that the conversion of a new value and the advanced
// input filters share.
namespace CFAdaptor {
namespace ValueChecks {

constexpr qint64 integerMin = -2147483648LL;
constexpr qint64 integerMax = 2147483647LL;

inline bool fail(QString& errorText, const QString& message)
{
    errorText = message;
    return false;
}

inline QString integerRangeMessage(qint64 min, qint64 max)
{
    return QStringLiteral("Value should be Integer between %1 and %2").arg(min).arg(max);
}

inline QString lengthMessage(int limit)
{
    return QStringLiteral("Value length should be less than %1 characters").arg(limit);
}

} // namespace ValueChecks
} // namespace CFAdaptor
