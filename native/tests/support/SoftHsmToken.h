#pragma once

// A throwaway software token for one test process: its own configuration and
// token folder, SOFTHSM2_CONF and the library's module setting pointing at
// them, and the tokens initialised with a known user PIN.

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

class SoftHsmToken {
public:
    static constexpr const char* modulePath = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* userPin = "4821";

    // One initialised token per label, in slot order.
    explicit SoftHsmToken(const std::vector<std::string>& labels = {"varentis"});
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    std::u16string widePath() const;

    // pkcs11-tool on the token with that label, logged in; its standard output and errors.
    std::string pkcs11Tool(const std::string& arguments, const std::string& tokenLabel = "varentis") const;

    // Whether this process has the module loaded.
    static bool moduleLoaded();

private:
    TempDir folder_;
};

// Runs a shell command; its standard output and errors. Fails when it exits non-zero.
std::string runCommand(const std::string& command);

} // namespace testsupport
