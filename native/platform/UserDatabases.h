#pragma once

// The NSS databases the current user's programs read: the shared one that
// Chromium-family browsers and the desktop's programs open, and the one in
// each Firefox or Thunderbird profile.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace talvor::platform {

enum class DatabaseOwner { Shared, Firefox, Thunderbird };

struct UserDatabase {
    std::filesystem::path folder;
    DatabaseOwner owner;

    bool operator==(const UserDatabase&) const = default;
};

// ~/.pki/nssdb when that folder exists, else $XDG_DATA_HOME/pki/nssdb (default
// ~/.local/share/pki/nssdb), which is also where a new shared database belongs.
// The home folder is $HOME, else the user's entry in the password database;
// throws std::runtime_error when neither names one.
std::filesystem::path sharedDatabaseFolder();

// The library's state folder of earlier builds, where they kept the
// certificate databases' journals: $XDG_STATE_HOME/varentisco (default
// ~/.local/state/varentisco). Throws std::runtime_error when no home folder
// is known. Nothing is created.
std::filesystem::path libraryStateFolder();

// Every Firefox/Thunderbird profile folder named by a profiles.ini in their
// usual places that holds a cert9.db; each folder once, by its real path, in
// the order of the places and of the sections, and never the shared
// database's folder. Nothing is created or written; a place, file or entry
// that cannot be read is passed over, and a profiles.ini too large to be one
// is named in `oversized`.
struct ProfileDatabases {
    std::vector<UserDatabase> databases;
    std::vector<std::filesystem::path> oversized;
};
ProfileDatabases profileDatabases();

// The largest profiles.ini read.
constexpr std::size_t maxProfilesIniSize = 64 * 1024;

} // namespace talvor::platform
