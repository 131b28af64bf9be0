// The search for profile databases: every profiles.ini in the user's home is
// written by other programs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "UserDatabases.h"

namespace fs = std::filesystem;

namespace {

// A home of its own below the one the run gives, with a profile that holds a
// database and one that does not, so that entries lead to both.
const fs::path& home()
{
    static const fs::path folder = [] {
        const char* given = std::getenv("HOME");
        const fs::path made = fs::path(given != nullptr ? given : "/tmp") / "profiles-ini";
        fs::create_directories(made / ".mozilla/firefox/a1b2.default");
        fs::create_directories(made / ".mozilla/firefox/empty.default");
        std::ofstream(made / ".mozilla/firefox/a1b2.default/cert9.db");
        setenv("HOME", made.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(home() / ".mozilla/firefox/profiles.ini", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::set<fs::path> listed;
    for (const talvor::platform::UserDatabase& database : talvor::platform::profileDatabases().databases) {
        // Each folder once, and only one that already holds a database.
        if (!listed.insert(database.folder).second || !fs::is_regular_file(database.folder / "cert9.db"))
            std::abort();
    }
    return 0;
}
