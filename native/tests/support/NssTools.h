#pragma once

// The NSS command-line tools as judges of a certificate database.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace testsupport {

struct CommandResult {
    int status = -1; // exit status, -1 when the command did not run to its end
    std::string output; // standard output and error together
};

// Runs a shell command line without a terminal (standard input is empty);
// unlike runCommand, a failing command is a result to look at, not an exception.
CommandResult runTool(const std::string& command);

// "certutil -L": each certificate's nickname with its trust text ("u,u,u", ",C,C", ",,").
std::map<std::string, std::string> listedTrust(const std::filesystem::path& database);

// "certutil -K": the nicknames of the keys, one entry per key, with their
// CKA_ID in hexadecimal. `password` is the database's primary password.
std::multimap<std::string, std::string> listedKeys(const std::filesystem::path& database,
                                                   const std::string& password = {});

// The text between single quotes for the shell.
std::string shellQuoted(const std::string& text);

// One certificate of a database as certutil reports it.
struct CertificateEntry {
    std::string nickname;
    std::string trust; // the trust flags "certutil -L -n" prints for it, on one line
    talvor::sign::Bytes der;

    bool operator==(const CertificateEntry&) const = default;
};

// What a database holds: each certificate with its nickname and trust, and
// the keys "certutil -K" lists (as listedKeys).
struct DatabaseSnapshot {
    std::vector<CertificateEntry> certificates;
    std::multimap<std::string, std::string> keys;
};

DatabaseSnapshot snapshotOf(const std::filesystem::path& database, const std::string& password = {});

// Every change to what `before` held, in words: a certificate gone or with
// another nickname or trust, a key gone or listed under another nickname.
// What is new in `after` is no change (see `additions`), except where
// `replacedEditions` maps an older edition's DER to the newer edition meant to
// take its place: then the older one must be gone and the newer one must carry
// its nickname and trust.
std::vector<std::string> changesTo(const DatabaseSnapshot& before, const DatabaseSnapshot& after,
                                   const std::map<talvor::sign::Bytes, talvor::sign::Bytes>& replacedEditions = {});

// The certificates of `after` that `before` did not hold.
std::vector<CertificateEntry> additions(const DatabaseSnapshot& before, const DatabaseSnapshot& after);

} // namespace testsupport
