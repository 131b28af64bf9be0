#pragma once

// Real browsers as judges of an installed certificate: a TLS server on
// 127.0.0.1 that asks for a client certificate, and headless Chromium and
// Firefox loading its page with the certificates of the user's NSS databases.
// Every wait is bounded; a program that does not finish in time is killed and
// the result says so.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <openssl/x509.h>

#include "support/BackgroundProcess.h"

namespace testsupport {

// openssl s_server on 127.0.0.1 (a free port) that requires a client
// certificate chaining to `trustedRoot` and nothing else, at most
// `verifyDepth` CA certificates below the root, and answers with its status
// page (the session, the verification result and the client's certificate).
class ClientAuthServer {
public:
    ClientAuthServer(const std::filesystem::path& folder, X509* certificate, EVP_PKEY* key, X509* trustedRoot,
                     int verifyDepth);

    std::string url() const { return url_; }
    std::string log() const { return process_->output(); }

    // Whether the server verified a client certificate with this common name
    // as the end of a sound chain.
    bool verifiedClient(const std::string& commonName) const;

private:
    std::unique_ptr<BackgroundProcess> process_;
    std::string url_;
};

struct BrowserRun {
    bool finished = false; // false: still running at the time limit, then killed
    std::string output;    // what the browser wrote (standard output and error)
};

// Headless Chromium with a new empty profile (in a short folder of its own
// under /tmp; its log below `folder`), reading the user's shared NSS database
// of HOME, loads `url` and prints the page. For
// that URL it chooses, without asking, the client certificate whose issuer
// has the common name `issuerCommonName`.
BrowserRun loadInChromium(const std::filesystem::path& folder, const std::string& url,
                          const std::string& issuerCommonName, std::chrono::seconds limit);

// Headless Firefox on the profile folder `profile` (whose certificate
// database it reads) loads `url` and ends once the page is shown, its
// screenshot and log below `folder`, its temporary files in a short folder
// of its own under /tmp. The profile's user.js makes
// Firefox choose the client certificate by itself.
BrowserRun loadInFirefox(const std::filesystem::path& folder, const std::filesystem::path& profile,
                         const std::string& url, std::chrono::seconds limit);

} // namespace testsupport
