#pragma once

#include <QString>

// Whoever shows how far an issuance has got: the message of the step under
// way, and that the run is over.
class IssuanceProgress
{
public:
    virtual void showStep(const QString& message) = 0;
    virtual void hide() = 0;

protected:
    ~IssuanceProgress() = default;
};
