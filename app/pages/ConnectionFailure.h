#pragma once

#include <QString>

#include <exception>
#include <optional>

// What the user is told when a request got no complete answer: which host
// could not be reached (the server, or the configured proxy) or with which
// host no secure connection could be made, and why. Nothing for any other
// error.
std::optional<QString> connectionFailureMessage(const std::exception& error);
