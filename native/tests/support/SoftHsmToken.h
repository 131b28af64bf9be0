#pragma once

// A throwaway software token for one test process: its own configuration,
// token folder and module copy, SOFTHSM2_CONF and the library's module
// setting pointing at them, and the tokens initialised with a known user PIN.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace testsupport {

// One object of pkcs11-tool's listing.
struct ListedObject {
    std::string kind;   // "Public Key", "Private Key", "Certificate"
    std::string label;
    std::string id;     // lower-case hex, empty when the object has none
    std::string access; // the key's access flags, as "sensitive, always sensitive, ..."
};

// The objects of a pkcs11-tool --list-objects output, in its order.
std::vector<ListedObject> parseObjects(const std::string& listing);

// How pkcs11-tool writes an object identifier: lower-case hex.
std::string listedId(const std::vector<unsigned char>& id);

class SoftHsmToken {
public:
    static constexpr const char* installedModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* userPin = "4821";

    // One initialised token per label, in slot order.
    explicit SoftHsmToken(const std::vector<std::string>& labels = {"varentis"});
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    // A copy of the module of this token's own, so that whether this process
    // has it loaded says what the code under test did with it.
    std::string modulePath() const;
    std::u16string widePath() const;

    // pkcs11-tool on the token with that label, logged in; its standard output and errors.
    std::string pkcs11Tool(const std::string& arguments, const std::string& tokenLabel = "varentis") const;

    // The objects on the token with that label, as pkcs11-tool lists them after a login.
    std::vector<ListedObject> listObjects(const std::string& tokenLabel = "varentis") const;

    // Whether this process has the module copy loaded.
    bool moduleLoaded() const;

    // What SOFTHSM2_CONF names for this token.
    std::filesystem::path configurationFile() const { return folder_ / "softhsm2.conf"; }

    // Gives the token's files, its configuration and module copy to `user`, so
    // that a process of that user reaches the token (this one still does, as root).
    void handTo(uid_t user) const;

private:
    TempDir folder_;
};

// Runs a shell command; its standard output and errors. Fails when it exits non-zero.
std::string runCommand(const std::string& command);

} // namespace testsupport
