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
};
