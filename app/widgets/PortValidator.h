#pragma once

#include "widgets/DigitsOnlyValidator.h"

// Input filter of a port field: drops every character but 0-9, like
// DigitsOnlyValidator, and refuses an edit whose digits are no port, 1 to
// 65535 without leading zeros. The empty text stays allowed (no port).
class PortValidator : public DigitsOnlyValidator {
    Q_OBJECT
public:
    using DigitsOnlyValidator::DigitsOnlyValidator;

    State validate(QString& input, int& pos) const override;

    // Whether the text is what the field can hold as it stands: empty, or a
    // port without leading zeros. A stored value need not be.
    static bool isAcceptable(const QString& text);
};
