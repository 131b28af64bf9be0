/*
 * Turns request errors into the user's message: a settings error gives its own message, and a
 * network error gives a sentence naming the server or proxy and the kind of failure. Every other
 * error, including a network failure of kind Other, gives nothing. For a failed secure connection
 * each TLS problem becomes a short phrase, and the phrases are joined with commas inside
 * parentheses.
 */
#include "pages/RequestFailure.h"

#include "exception/NetworkException.h"

#include <QStringList>

namespace {

QString tlsProblemText(NetworkException::TlsProblem problem)
{
    using Problem = NetworkException::TlsProblem;
    // Refused and any value without a case give the refused-negotiation phrase.
    switch (problem) {
    case Problem::Untrusted:
        return QStringLiteral("certificado não confiável");
    case Problem::Expired:
        return QStringLiteral("certificado expirado");
    case Problem::NotYetValid:
        return QStringLiteral("certificado ainda não válido");
    case Problem::OtherName:
        return QStringLiteral("certificado emitido para outro nome");
    case Problem::Invalid:
        return QStringLiteral("certificado inválido");
    case Problem::Unfinished:
        return QStringLiteral("negociação não concluída");
    case Problem::Refused:
        break;
    }
    return QStringLiteral("negociação recusada");
}

std::optional<QString> networkFailureMessage(const NetworkException& network)
{
    using Failure = NetworkException::Failure;
    switch (network.failure()) {
    case Failure::Connection:
        return QStringLiteral("Não foi possível se conectar com: ") + network.server();
    case Failure::ClosedEarly:
        return QStringLiteral("A conexão com %1 foi encerrada antes do fim da resposta").arg(network.server());
    case Failure::NoAnswerInTime:
        return QStringLiteral("O servidor %1 não respondeu a tempo").arg(network.server());
    case Failure::Proxy:
        return QStringLiteral("Não foi possível se conectar com o proxy: ") + network.proxy();
    case Failure::ProxyRefused: {
        QString refused = QStringLiteral("O proxy %1 recusou a conexão com %2").arg(network.proxy(), network.server());
        // The proxy's answer is appended in parentheses only when it is not empty.
        if (!network.proxyAnswer().isEmpty())
            refused += QStringLiteral(" (") + network.proxyAnswer() + QLatin1Char(')');
        return refused;
    }
    case Failure::ProxySilent:
        return QStringLiteral("O proxy %1 não respondeu ao pedido de conexão com %2").arg(network.proxy(), network.server());
    case Failure::ProxyAuthentication:
        return QStringLiteral("Não foi possível se conectar com o proxy: ") + network.proxy()
            + QStringLiteral(" (o proxy exige autenticação)");
    case Failure::SecureConnection: {
        QStringList why;
        // Problems keep the order tlsProblems gives; for Expired then OtherName the parentheses
        // hold the expired phrase, a comma, and the other-name phrase.
        for (const NetworkException::TlsProblem problem : network.tlsProblems())
            why << tlsProblemText(problem);
        return QStringLiteral("Não foi possível estabelecer uma conexão segura com: ") + network.server()
            + QStringLiteral(" (") + why.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // Other returns nullopt, so callers fall back to their own text.
    case Failure::Other:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> requestFailureMessage(const std::exception& error)
{
    if (const auto* setting = dynamic_cast<const SettingsException*>(&error))
        return setting->message();
    if (const auto* network = dynamic_cast<const NetworkException*>(&error))
        return networkFailureMessage(*network);
    return std::nullopt;
}
