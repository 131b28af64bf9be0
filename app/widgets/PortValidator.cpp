#include "widgets/PortValidator.h"

QValidator::State PortValidator::validate(QString& input, int& pos) const
{
    DigitsOnlyValidator::validate(input, pos);
    if (input.isEmpty())
        return Acceptable;
    // Five digits at most, so the number cannot overflow.
    if (input.startsWith(QLatin1Char('0')) || input.size() > 5 || input.toUInt() > 65535)
        return Invalid;
    return Acceptable;
}
