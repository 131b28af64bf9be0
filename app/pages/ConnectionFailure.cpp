/*
 * Turns a network failure into a message for the user. connectionFailureMessage checks whether the
 * exception is a NetworkException and, by its kind of failure, names the host or proxy. It adds a
 * note for proxy authentication, or the list of TLS problems that tlsProblemText puts into words.
 */
#include "pages/ConnectionFailure.h"

#include "exception/NetworkException.h"

#include <QStringList>

namespace {

QString tlsProblemText(NetworkException::TlsProblem problem)
{
    using Problem = NetworkException::TlsProblem;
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
    case Problem::Refused:
        break;
    }
    // Refused, and any value the switch does not name, falls through to the refused-handshake
    // text.
    return QStringLiteral("negociação recusada");
}

} // namespace

std::optional<QString> connectionFailureMessage(const std::exception& error)
{
    const auto* network = dynamic_cast<const NetworkException*>(&error);
    // An exception of any other type gives no message.
    if (!network)
        return std::nullopt;
    switch (network->failure()) {
    case NetworkException::Failure::Connection:
        return QStringLiteral("Não foi possível se conectar com: ") + network->host();
    case NetworkException::Failure::Proxy:
        return QStringLiteral("Não foi possível se conectar com o proxy: ") + network->host();
    case NetworkException::Failure::ProxyAuthentication:
        return QStringLiteral("Não foi possível se conectar com o proxy: ") + network->host()
            + QStringLiteral(" (o proxy exige autenticação)");
    case NetworkException::Failure::SecureConnection: {
        QStringList why;
        // Several problems are joined with commas inside the parentheses, as in (certificado
        // expirado, certificado inválido).
        for (const NetworkException::TlsProblem problem : network->tlsProblems())
            why << tlsProblemText(problem);
        return QStringLiteral("Não foi possível estabelecer uma conexão segura com: ") + network->host()
            + QStringLiteral(" (") + why.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    case NetworkException::Failure::Other:
        // Failure::Other, like any kind not named above, gives no message, the same as an
        // exception of another type.
        break;
    }
    return std::nullopt;
}
