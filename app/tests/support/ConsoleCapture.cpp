/*
 * Routes Qt messages into one process-wide list while an instance lives. Each message still goes
 * to the handler installed before, and that handler is restored on destruction.
 */
#include "support/ConsoleCapture.h"

namespace {

QStringList& captured()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler& forward()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    captured() << message;
    if (forward())
        forward()(type, context, message);
}

} // namespace

ConsoleCapture::ConsoleCapture()
{
    // Lines from an earlier capture are dropped.
    captured().clear();
    m_previous = qInstallMessageHandler(collect);
    forward() = m_previous;
}

ConsoleCapture::~ConsoleCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList ConsoleCapture::lines() const
{
    return captured();
}
