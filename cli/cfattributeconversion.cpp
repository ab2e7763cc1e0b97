/*
 * Refuses every conversion, returning false with the error text emptied.
 */
#include "cfattribute.h"

namespace CFAdaptor {

bool CFAttribute::setValue(QString value, QString& errorText)
{
    Q_UNUSED(value);
    errorText.clear();
    return false;
}

} // namespace CFAdaptor
