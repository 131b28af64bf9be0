#include "support/Browsers.h"

#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include "core/OpenSsl.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace testsupport {

namespace {

const auto serverStartLimit = std::chrono::seconds(30);

std::string pemOf(EVP_PKEY* key)
{
    const talvor::sign::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

// A browser's own folder under /tmp, short whatever TMPDIR or the test's
// folder is: Chromium's singleton is a Unix socket in its temporary folder,
// reached through a link in its profile, and a socket's path must fit in
// 108 bytes.
struct BrowserFolder {
    TempDir root{"/tmp"};
    std::filesystem::path temporary = root / "tmp";
};

// Runs a browser until it ends by itself or `limit` passes; killed either way.
// Its log goes below `folder`, its temporary files below `own`.
BrowserRun runBrowser(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                      const BrowserFolder& own, std::chrono::seconds limit)
{
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(own.temporary);
    BackgroundProcess browser(arguments, folder / (arguments.front() + ".log"),
                              {{"TMPDIR", own.temporary.string()}, {"MOZ_CRASHREPORTER_DISABLE", "1"}});
    BrowserRun run;
    run.finished = browser.waitForExit(limit).has_value();
    run.output = browser.output();
    return run;
}

} // namespace

ClientAuthServer::ClientAuthServer(const std::filesystem::path& folder, X509* certificate, EVP_PKEY* key,
                                   X509* trustedRoot, int verifyDepth)
{
    std::filesystem::create_directories(folder);
    writeFile(folder / "server.pem", toPem(certificate));
    writeFile(folder / "server-key.pem", pemOf(key));
    writeFile(folder / "trusted.pem", toPem(trustedRoot));
    // -verify_return_error: a client chain that fails verification ends the
    // handshake instead of being logged and accepted.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                 (folder / "server.pem").string(), "-key", (folder / "server-key.pem").string(),
                                 "-CAfile", (folder / "trusted.pem").string(), "-Verify", std::to_string(verifyDepth),
                                 "-verify_return_error", "-www"},
        folder / "server.log");
    // It names the port it was given on its "ACCEPT 127.0.0.1:PORT" line.
    const std::string accept = "ACCEPT 127.0.0.1:";
    if (!process_->waitForOutput(accept, serverStartLimit))
        throw std::runtime_error("openssl s_server did not start:\n" + log());
    const std::string text = log();
    const size_t start = text.find(accept) + accept.size();
    url_ = "https://127.0.0.1:" + text.substr(start, text.find('\n', start) - start) + "/";
}

bool ClientAuthServer::verifiedClient(const std::string& commonName) const
{
    // For each certificate of a client's chain, from the root down, the server
    // logs "depth=N <subject>" and then "verify return:1" when it accepts it;
    // a refusal ends the handshake before depth 0 is reached.
    std::istringstream lines(log());
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line)
        if (line == "verify return:1" && previous.starts_with("depth=0 ") &&
            previous.find("CN = " + commonName) != std::string::npos)
            return true;
    return false;
}

BrowserRun loadInChromium(const std::filesystem::path& folder, const std::string& url,
                          const std::string& issuerCommonName, std::chrono::seconds limit)
{
    // The per-site setting that chooses a client certificate without a
    // dialog, in the new profile's own preferences.
    const BrowserFolder own;
    const std::filesystem::path profile = own.root / "chromium-profile";
    std::filesystem::create_directories(profile / "Default");
    const std::string origin = url.substr(0, url.size() - 1);
    nlohmann::json preferences;
    preferences["profile"]["content_settings"]["exceptions"]["auto_select_certificate"][origin + ",*"]["setting"] = {
        {"filters", nlohmann::json::array({{{"ISSUER", {{"CN", issuerCommonName}}}}})}};
    writeFile(profile / "Default" / "Preferences", preferences.dump());
    // Every other name resolves to nothing, so the browser reaches no other host.
    return runBrowser({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                       "--user-data-dir=" + profile.string(), "--dump-dom", url},
                      folder, own, limit);
}

BrowserRun loadInFirefox(const std::filesystem::path& folder, const std::filesystem::path& profile,
                         const std::string& url, std::chrono::seconds limit)
{
    // Choose the client certificate by itself; every connection but those to
    // 127.0.0.1 goes to a proxy that is not there, and the background
    // services that would call out stay off.
    static const char* const prefs = R"(user_pref("security.default_personal_cert", "Select Automatically");
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "127.0.0.1");
user_pref("network.trr.mode", 5);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("app.update.auto", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
)";
    writeFile(profile / "user.js", prefs);
    const BrowserFolder own;
    return runBrowser({"firefox-esr", "--headless", "--no-remote", "--profile", profile.string(), "--screenshot",
                       (folder / "page.png").string(), url},
                      folder, own, limit);
}

} // namespace testsupport
