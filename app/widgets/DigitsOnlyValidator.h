#pragma once

#include <QValidator>

// Input filter of a text field that keeps only the characters 0-9 of what is
// typed or pasted and drops the others, instead of refusing the whole input.
class DigitsOnlyValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override;
};
