/*
 * Runs the NSS certutil tool through the shell and turns its printed listings into data. One pass
 * gives nickname and trust pairs. A per-nickname pass gives fingerprint-to-trust maps and DER
 * certificates, and another gives key IDs by nickname. snapshotOf combines these into a
 * DatabaseSnapshot. changesTo and additions compare two snapshots, matching certificates by their
 * exact DER bytes.
 */
#include "support/NssTools.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/OpenSsl.h"
#include "support/TempDir.h"

namespace testsupport {

CommandResult runTool(const std::string& command)
{
    CommandResult result;
    // Standard input comes from /dev/null and standard error is merged into the captured output.
    FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    for (size_t read; (read = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        result.output.append(chunk, read);
    const int status = pclose(pipe);
    // status stays -1 when popen fails or the shell did not exit normally.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so "it's" becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

std::string databaseArgument(const std::filesystem::path& database)
{
    return shellQuoted("sql:" + database.string());
}

std::string trimmed(const std::string& text)
{
    // Only spaces are trimmed; a line of only spaces becomes empty.
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// "certutil -L": after the heading lines, each line is a certificate's
// nickname, blanks, and its trust text.
std::vector<std::pair<std::string, std::string>> listedLines(const std::filesystem::path& database)
{
    std::vector<std::pair<std::string, std::string>> listed;
    std::istringstream lines(runTool("certutil -L -d " + databaseArgument(database)).output);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        // The last space separates the nickname from the trust text. A line is kept only when text
        // after that space contains a comma, and lines containing "S/MIME" are dropped. "Titular
        // u,u,u" gives ("Titular", "u,u,u").
        const size_t gap = line.rfind(' ');
        if (gap == std::string::npos || line.find(',', gap) == std::string::npos || line.find("S/MIME") != std::string::npos)
            continue;
        listed.emplace_back(trimmed(line.substr(0, gap)), line.substr(gap + 1));
    }
    return listed;
}

std::vector<talvor::sign::Bytes> pemCertificates(const std::string& pem)
{
    std::vector<talvor::sign::Bytes> certificates;
    const talvor::sign::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // PEM blocks are read until PEM_read_bio_X509 returns null, and each one is re-encoded to DER.
    // A negative length gives empty bytes.
    while (const talvor::sign::X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, talvor::sign::refusePassphrase, nullptr)}) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        certificates.emplace_back(der, der + std::max(length, 0));
        OPENSSL_free(der);
    }
    return certificates;
}

// The SHA-256 fingerprint as certutil prints it: upper-case hexadecimal bytes joined by ":".
std::string printedFingerprint(const talvor::sign::Bytes& der)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    char hex[4];
    for (unsigned int i = 0; i < length; ++i) {
        // The first byte has no leading colon; hex[4] holds ":AB" and its terminator.
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += hex;
    }
    return text;
}

// "certutil -L -n": each certificate's SHA-256 fingerprint with its trust
// flags (the lines below "Certificate Trust Flags:" up to the next blank line).
std::map<std::string, std::string> printedTrust(const std::string& printed)
{
    std::map<std::string, std::string> trust;
    std::istringstream lines(printed);
    std::string fingerprint;
    for (std::string line; std::getline(lines, line);) {
        const std::string text = trimmed(line);
        // The fingerprint is on the line after its label. The trust flags that follow are filed
        // under the latest fingerprint, or under an empty key if none came yet.
        if (text == "Fingerprint (SHA-256):" && std::getline(lines, line)) {
            fingerprint = trimmed(line);
        } else if (text == "Certificate Trust Flags:") {
            // "SSL Flags: Valid CA, Trusted CA; Email Flags: ...; Object Signing Flags: ..."
            std::string& flags = trust[fingerprint];
            bool heading = true;
            for (std::string flag; std::getline(lines, line) && !(flag = trimmed(line)).empty();) {
                // Lines "SSL Flags:", "Valid CA", "Trusted CA", "Email Flags:" give "SSL Flags:
                // Valid CA, Trusted CA; Email Flags:". A new heading is preceded by "; ", the
                // first value after a heading by a space, and further values by ", ".
                flags += flags.empty() ? "" : flag.ends_with(':') ? "; " : heading ? " " : ", ";
                flags += flag;
                heading = flag.ends_with(':');
            }
        }
    }
    return trust;
}

} // namespace

std::map<std::string, std::string> listedTrust(const std::filesystem::path& database)
{
    std::map<std::string, std::string> listed;
    // For a repeated nickname, the later listing's trust overwrites the earlier one.
    for (auto& [nickname, trust] : listedLines(database))
        listed[nickname] = trust;
    return listed;
}

std::multimap<std::string, std::string> listedKeys(const std::filesystem::path& database, const std::string& password)
{
    // "< 0> rsa      <CKA_ID in hexadecimal>   <nickname>"
    const TempDir folder;
    // The password goes through a file in a folder that lives only for this call, rather than onto
    // the command line.
    const std::filesystem::path passwordFile = folder / "password";
    writeFile(passwordFile, password);
    std::multimap<std::string, std::string> keys;
    std::istringstream lines(
        runTool("certutil -K -d " + databaseArgument(database) + " -f " + shellQuoted(passwordFile.string())).output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("<"))
            continue;
        // Text after the first '>' holds the key type, then the ID, then the nickname. The
        // multimap keeps several keys under one nickname.
        std::istringstream fields(line.substr(line.find('>') + 1));
        std::string type, id, rest;
        fields >> type >> id;
        std::getline(fields, rest);
        keys.emplace(trimmed(rest), id);
    }
    return keys;
}

DatabaseSnapshot snapshotOf(const std::filesystem::path& database, const std::string& password)
{
    DatabaseSnapshot snapshot;
    std::set<std::string> nicknames;
    for (const auto& [nickname, trust] : listedLines(database)) {
        // The -n queries below report every certificate of that nickname at once, so repeats of a
        // nickname are skipped.
        if (!nicknames.insert(nickname).second)
            continue; // every certificate of one subject comes with its first listing
        const std::string named = "certutil -L -d " + databaseArgument(database) + " -n " + shellQuoted(nickname);
        const std::map<std::string, std::string> flags = printedTrust(runTool(named).output);
        // Each certificate's trust is found by computing its fingerprint and matching it with the
        // printed ones.
        for (talvor::sign::Bytes& der : pemCertificates(runTool(named + " -a").output)) {
            const auto found = flags.find(printedFingerprint(der));
            snapshot.certificates.push_back(
                {nickname, found == flags.end() ? "(no trust printed)" : found->second, std::move(der)});
        }
    }
    snapshot.keys = listedKeys(database, password);
    return snapshot;
}

namespace {

const CertificateEntry* entryWith(const DatabaseSnapshot& snapshot, const talvor::sign::Bytes& der)
{
    // Linear search by exact DER; the first match is returned.
    const auto found = std::find_if(snapshot.certificates.begin(), snapshot.certificates.end(),
                                    [&](const CertificateEntry& entry) { return entry.der == der; });
    return found == snapshot.certificates.end() ? nullptr : &*found;
}

} // namespace

std::vector<std::string> changesTo(const DatabaseSnapshot& before, const DatabaseSnapshot& after,
                                   const std::map<talvor::sign::Bytes, talvor::sign::Bytes>& replacedEditions)
{
    std::vector<std::string> changes;
    for (const CertificateEntry& had : before.certificates) {
        const std::string name = "\"" + had.nickname + "\" [" + had.trust + "]";
        const auto replaced = replacedEditions.find(had.der);
        // For a replaced certificate, its old DER still present is one change. The newer edition
        // is then looked up by its own DER and must carry the old nickname and trust.
        if (replaced != replacedEditions.end() && entryWith(after, had.der) != nullptr)
            changes.push_back(name + ": the older edition is still there");
        const talvor::sign::Bytes& der = replaced == replacedEditions.end() ? had.der : replaced->second;
        const CertificateEntry* now = entryWith(after, der);
        if (now == nullptr)
            changes.push_back(name + (replaced == replacedEditions.end() ? ": gone" : ": no newer edition in its place"));
        else if (now->nickname != had.nickname || now->trust != had.trust)
            changes.push_back(name + ": now \"" + now->nickname + "\" [" + now->trust + "]");
    }
    // A key counts as kept only when its ID appears under the same nickname in `after`. Keys that
    // are new in `after` are not reported.
    for (const auto& [nickname, id] : before.keys) {
        const auto [first, last] = after.keys.equal_range(nickname);
        if (std::none_of(first, last, [&](const auto& key) { return key.second == id; }))
            changes.push_back("key " + id + " of \"" + nickname + "\": gone or listed under another nickname");
    }
    return changes;
}

std::vector<CertificateEntry> additions(const DatabaseSnapshot& before, const DatabaseSnapshot& after)
{
    std::vector<CertificateEntry> added;
    // Only the DER is compared, so a certificate whose nickname or trust changed is not an
    // addition.
    for (const CertificateEntry& entry : after.certificates)
        if (entryWith(before, entry.der) == nullptr)
            added.push_back(entry);
    return added;
}

} // namespace testsupport
