#pragma once

#include <QString>

#include <exception>
#include <optional>

// "Não foi possível se conectar com: " + the backend host, when the error is a
// failure to reach the server at all; nothing for any other error.
std::optional<QString> connectionFailureMessage(const std::exception& error);
