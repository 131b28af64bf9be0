/*
 * Keeps only the ASCII digits of the input and always answers Acceptable, moving the cursor so
 * that it stays after the same kept digits.
 */
#include "widgets/DigitsOnlyValidator.h"

QValidator::State DigitsOnlyValidator::validate(QString& input, int& pos) const
{
    QString kept;
    kept.reserve(input.size());
    int keptBeforeCursor = 0;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            kept.append(c);
            // Counts the kept digits left of the cursor; e.g. "1a23" with the cursor at 3 becomes
            // "123" with the cursor at 2, still after the "2".
            if (i < pos)
                ++keptBeforeCursor;
        }
    }
    input = kept;
    pos = keptBeforeCursor;
    return Acceptable;
}
