/*
 * Accepts every value whatever the address flags say, and leaves the error text as the caller
 * passed it.
 */
#include "cfattribute.h"

namespace CFAdaptor {

bool CFAttribute::checkValueForMatchAdvancedFilters(const QVariant& value, QString& errorText,
                                                    bool isIPv4, bool isIPv6) const
{
    Q_UNUSED(value);
    Q_UNUSED(errorText);
    Q_UNUSED(isIPv4);
    Q_UNUSED(isIPv6);
    return true;
}

} // namespace CFAdaptor
