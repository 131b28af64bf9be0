#pragma once

#include <QString>

#include <exception>
#include <optional>

// What the user is told when a request could not be made or got no complete
// answer: the missing or wrong setting; or the host (the server, or the
// configured proxy) that could not be reached, refused, broke off or did not
// answer in time, and why. Nothing for any other error.
std::optional<QString> requestFailureMessage(const std::exception& error);
