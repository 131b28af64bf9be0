#include "UserDatabases.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "FileDescriptor.h"

namespace talvor::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home);
    std::string buffer(static_cast<std::size_t>(std::max(sysconf(_SC_GETPW_R_SIZE_MAX), 16384L)), '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// An XDG base folder: the variable when it names an absolute path (a relative
// one is invalid and ignored), else its default below the home folder.
fs::path baseFolder(const char* variable, fs::path fallback)
{
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return value;
    return fallback;
}

fs::path sharedFolderBelow(const fs::path& home)
{
    // Chromium and the desktop's programs keep to the older place while it exists.
    fs::path legacy = home / ".pki" / "nssdb";
    std::error_code error;
    if (fs::is_directory(legacy, error))
        return legacy;
    return baseFolder("XDG_DATA_HOME", home / ".local" / "share") / "pki" / "nssdb";
}

using FolderId = std::pair<dev_t, ino_t>;

// A folder reached through a link, a bind mount or another spelling is the same folder.
std::optional<FolderId> folderId(const fs::path& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return FolderId{status.st_dev, status.st_ino};
}

bool holdsDatabase(const fs::path& folder)
{
    struct stat status {};
    return ::stat((folder / "cert9.db").c_str(), &status) == 0 && S_ISREG(status.st_mode);
}


// profiles.ini is written by other programs: only a regular file of bounded
// size is read (far above what hundreds of profiles take), and opening it
// never waits (on a FIFO) nor opens a device.
struct ProfilesIni {
    std::optional<std::string> text;
    bool oversized = false;
};

ProfilesIni readProfilesIni(const fs::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (descriptor.get() < 0 || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    std::optional<std::string> text = readUpTo(descriptor, maxProfilesIniSize);
    if (!text)
        return {};
    if (text->size() > maxProfilesIniSize)
        return {.oversized = true};
    return {.text = std::move(text)};
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A [ProfileN] section names a profile by Path and IsRelative, an [Install...]
// section its installation's default profile by Default; other sections name none.
struct Section {
    bool namesProfile = false;
    std::string path;
    std::optional<std::string> isRelative;
};

std::vector<Section> sectionsOf(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<Section> sections;
    bool install = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            const std::string_view name = close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
            install = name.starts_with("Install");
            sections.push_back({.namesProfile = name.starts_with("Profile") || install});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (sections.empty() || !sections.back().namesProfile || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        Section& section = sections.back();
        if (key == (install ? "Default" : "Path"))
            section.path = value;
        else if (!install && key == "IsRelative")
            section.isRelative = value;
    }
    return sections;
}

// The folder a section names: relative paths are relative to the folder of
// the profiles.ini. A path whose form contradicts its IsRelative names no folder.
std::optional<fs::path> profileFolder(const Section& section, const fs::path& place)
{
    if (!section.namesProfile || section.path.empty() || section.path.find('\0') != std::string::npos)
        return std::nullopt;
    const bool absolute = section.path.front() == '/';
    if ((section.isRelative == "1" && absolute) || (section.isRelative == "0" && !absolute))
        return std::nullopt;
    return absolute ? fs::path(section.path) : place / section.path;
}

} // namespace

fs::path sharedDatabaseFolder()
{
    const std::optional<fs::path> home = homeFolder();
    if (!home)
        throw std::runtime_error("The user's home folder is unknown");
    return sharedFolderBelow(*home);
}

fs::path libraryStateFolder()
{
    const std::optional<fs::path> home = homeFolder();
    if (!home)
        throw std::runtime_error("The user's home folder is unknown");
    return baseFolder("XDG_STATE_HOME", *home / ".local" / "state") / "varentisco";
}

ProfileDatabases profileDatabases()
{
    const std::optional<fs::path> home = homeFolder();
    if (!home)
        return {};
    const fs::path config = baseFolder("XDG_CONFIG_HOME", *home / ".config");
    const std::pair<fs::path, DatabaseOwner> places[] = {
        {config / "mozilla" / "firefox", DatabaseOwner::Firefox},
        {*home / ".mozilla" / "firefox", DatabaseOwner::Firefox},
        {*home / "snap" / "firefox" / "common" / ".mozilla" / "firefox", DatabaseOwner::Firefox},
        {*home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox", DatabaseOwner::Firefox},
        {*home / ".var" / "app" / "org.mozilla.firefox" / "config" / "mozilla" / "firefox", DatabaseOwner::Firefox},
        {*home / ".thunderbird", DatabaseOwner::Thunderbird},
        {config / "thunderbird", DatabaseOwner::Thunderbird},
        {*home / "snap" / "thunderbird" / "common" / ".thunderbird", DatabaseOwner::Thunderbird},
        {*home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird", DatabaseOwner::Thunderbird},
    };

    std::set<FolderId> seen;
    // The shared database stays one database, even where a profile names its folder.
    if (const std::optional<FolderId> shared = folderId(sharedFolderBelow(*home)))
        seen.insert(*shared);
    ProfileDatabases found;
    for (const auto& [place, owner] : places) {
        const ProfilesIni file = readProfilesIni(place / "profiles.ini");
        if (file.oversized)
            found.oversized.push_back(place / "profiles.ini");
        if (!file.text)
            continue;
        for (const Section& section : sectionsOf(*file.text)) {
            const std::optional<fs::path> named = profileFolder(section, place);
            std::error_code error;
            fs::path folder = named ? fs::canonical(*named, error) : fs::path();
            if (!named || error || !holdsDatabase(folder))
                continue;
            const std::optional<FolderId> id = folderId(folder);
            if (id && seen.insert(*id).second)
                found.databases.push_back({std::move(folder), owner});
        }
    }
    return found;
}

} // namespace talvor::platform
