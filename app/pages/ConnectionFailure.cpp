#include "pages/ConnectionFailure.h"

#include "exception/NetworkException.h"
#include "utils/DeploymentSettings.h"

std::optional<QString> connectionFailureMessage(const std::exception& error)
{
    const auto* network = dynamic_cast<const NetworkException*>(&error);
    if (!network || !network->isConnectionFailure())
        return std::nullopt;
    return QStringLiteral("Não foi possível se conectar com: ") + DeploymentSettings::current().backendHost;
}
