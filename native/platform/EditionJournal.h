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
// Both belong to the database, as SQLite's own journal does: the turn is a
// lock on the database folder itself, and the journal lies beside cert9.db
// while a replacement runs. Whoever reaches the folder, by whatever path or
// environment, takes the same turn and finds the same journal, and no other
// folder can stop an installation.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileLock.h"
#include "NssDatabase.h"

namespace talvor::platform {

// The turn of one process (or thread) to write a database (FileLock.h):
// StoreError Database when another writer keeps it too long. A folder that
// cannot be locked at all (a file system without locks) gives no turn, and
// unlocked() says why; the work goes on without it.
class DatabaseTurn {
public:
    explicit DatabaseTurn(const std::filesystem::path& databaseFolder);

    // Empty while the turn is held.
    const std::string& unlocked() const { return unlocked_; }

private:
    std::optional<FileLock> lock_;
    std::string unlocked_;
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

// A journal that is not this database's to apply: it names another database,
// is not the user's own, or others could have written it. what() says which.
class ForeignJournal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The journal of one database. Use it only during the database's turn.
class EditionJournal {
public:
    explicit EditionJournal(const std::filesystem::path& databaseFolder);

    // Whether one is left; cheap enough to ask before every write.
    bool pending() const;
    // The replacement left, if any. ForeignJournal as above; StoreError
    // BadData when it is no journal or no replacement that can ever be made.
    std::optional<EditionReplacement> read() const;
    // Durable (file and folder synchronised) when it returns; StoreError Unavailable otherwise.
    void write(const EditionReplacement& replacement);
    // Durable too; StoreError Unavailable when the journal stays.
    void remove();
    // Renames it beside itself, so that it stops no write; it is kept for the
    // user to see. Returns the new name; StoreError Unavailable when it stays.
    std::filesystem::path setAside();

    // The journal an earlier build kept for this database in the library's
    // state folder, when it is there, the user's own and names this database:
    // it becomes this database's journal and leaves the old place. Nothing
    // there is made, and any trouble there is passed over.
    void adoptEarlierJournal();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace talvor::platform
