#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects what is written to the debug console while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();

    QStringList lines() const;

private:
    QtMessageHandler m_previous;
};
