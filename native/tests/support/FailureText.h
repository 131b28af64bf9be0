#pragma once

#include <string>

namespace testsupport {

// The what() of the `Failure` that `action` raises, or "no failure".
template <class Failure, class Action>
std::string failureText(Action action)
{
    try {
        action();
    } catch (const Failure& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace testsupport
