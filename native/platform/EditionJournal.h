#pragma once

// Replacing an older edition of a certificate (same issuer and serial number)
// by a newer one takes several commits of the database: the older
// certificate goes, the newer one comes under the older one's nickname, its
// trust follows. Installers take turns per database for it, and what must
// carry over is kept durably outside the database until the newer edition
// holds it, so that a process killed in between, or a full disk, never loses
// the nickname and trust the user set: the next writer completes the
// replacement, or puts the older edition back.
//
// Both live in the library's own state folder (UserDatabases.h), named by a
// digest of the database folder's real path, never in the user's database
// folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FileLock.h"
#include "NssDatabase.h"

namespace talvor::platform {

// The turn of one process (or thread) to write a database (FileLock.h).
// StoreError Unavailable when the lock cannot be made, Database when another
// writer keeps it too long.
class DatabaseTurn {
public:
    explicit DatabaseTurn(const std::filesystem::path& databaseFolder);

private:
    std::optional<FileLock> lock_;
};

// A replacement in progress in one database.
struct EditionReplacement {
    using Bytes = std::vector<unsigned char>;
    using Trust = std::optional<nss::Database::StoredTrust>;

    Bytes older;              // the older edition's DER,
    std::string olderName;    // its nickname
    Trust olderTrust;         // and trust object, as they were;
    Bytes newer;              // the newer edition's DER,
    std::string newerName;    // the nickname it takes
    Trust newerTrust;         // and the trust object it gets.

    bool operator==(const EditionReplacement&) const = default;
};

// The journal of one database. Use it only during the database's turn.
class EditionJournal {
public:
    explicit EditionJournal(const std::filesystem::path& databaseFolder);

    // Whether one is left; cheap enough to ask before every write.
    bool pending() const;
    // The replacement left, if any. StoreError BadData when the journal cannot be read.
    std::optional<EditionReplacement> read() const;
    // Durable (file and folder synchronised) when it returns; StoreError Unavailable otherwise.
    void write(const EditionReplacement& replacement);
    // Durable too; StoreError Unavailable when the journal stays.
    void remove();
    // Moves a journal that cannot be read aside, so it stops every write no longer.
    std::filesystem::path setAside();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace talvor::platform
