/*
 * Strips non-digits through the base filter, then refuses the edit unless the result is empty or a
 * port from 1 to 65535 without a leading zero.
 */
#include "widgets/PortValidator.h"

#include <algorithm>

QValidator::State PortValidator::validate(QString& input, int& pos) const
{
    DigitsOnlyValidator::validate(input, pos);
    // Invalid makes the line edit refuse the keystroke or paste, so the field keeps its previous
    // text.
    return isAcceptable(input) ? Acceptable : Invalid;
}

bool PortValidator::isAcceptable(const QString& text)
{
    if (text.isEmpty())
        return true;
    // The digit check matters for text that never went through the filter, such as a stored value
    // checked by SettingsDialog. The leading-zero test also rejects "0", so 1 is the smallest
    // port; "65536" passes the length test but fails the range.
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // Five digits at most, so the number cannot overflow.
    return digits && !text.startsWith(QLatin1Char('0')) && text.size() <= 5 && text.toUInt() <= 65535;
}
