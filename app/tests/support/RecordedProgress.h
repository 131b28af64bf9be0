#pragma once

#include "services/IssuanceProgress.h"

#include <QStringList>

// What an issuance showed: each step's message in order (a repeat of the
// message on show counts once) and whether it is still showing.
class RecordedProgress : public IssuanceProgress
{
public:
    void showStep(const QString& message) override
    {
        if (!showing || steps.isEmpty() || steps.last() != message)
            steps << message;
        showing = true;
    }
    void hide() override { showing = false; }

    QStringList steps;
    bool showing = false;
};
