/*
 * Saves an environment variable's value, or its absence, on construction and puts it back on
 * destruction.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Sets (or removes) an environment variable while the object lives, then restores it.
class ScopedEnvironment {
public:
    // Delegating first lets the previous value be saved and the variable removed before setenv
    // overwrites it.
    ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, std::nullopt)
    {
        setenv(name, value.c_str(), 1);
    }
    ScopedEnvironment(const char* name, std::nullopt_t) : name_(name)
    {
        if (const char* previous = std::getenv(name))
            previous_ = previous;
        unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace testsupport
