#include "EditionJournal.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDescriptor.h"
#include "LockedTemporary.h"
#include "StoreError.h"
#include "UserDatabases.h"

namespace talvor::platform {

namespace fs = std::filesystem;
using Bytes = EditionReplacement::Bytes;

namespace {

constexpr const char* heading = "certificate edition replacement 1";
// Two certificates and two nicknames, as hexadecimal text, take far less.
constexpr std::size_t maxJournalSize = 1024 * 1024;

[[noreturn]] void unavailable(const std::string& what)
{
    throw StoreError(StoreFailure::Unavailable, what + ": " + std::strerror(errno));
}


// The library's folder of turns and journals, with `make` made owner-only where missing.
fs::path journalFolder(bool make)
{
    fs::path folder;
    try {
        folder = libraryStateFolder() / "certificate-databases";
        if (make)
            makeOwnerOnlyFolders(folder);
    } catch (const std::exception& e) {
        throw StoreError(StoreFailure::Unavailable,
                         std::string("No folder for the certificate databases' journals: ") + e.what());
    }
    return folder;
}

std::string hexOf(const Bytes& bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

// The database's name among them: a digest of its folder's real path, so
// that no spelling of the path steers where the file goes.
std::string nameOf(const fs::path& databaseFolder)
{
    std::error_code error;
    fs::path real = fs::canonical(databaseFolder, error);
    if (error)
        real = databaseFolder;
    const std::string path = real.string();
    unsigned char digest[32];
    if (PK11_HashBuf(SEC_OID_SHA256, digest, reinterpret_cast<const unsigned char*>(path.data()),
                     static_cast<PRInt32>(path.size())) != SECSuccess)
        throw StoreError(StoreFailure::Unavailable, "The database's journal cannot be named: " + nss::nssErrorText());
    return hexOf(Bytes(digest, digest + sizeof digest));
}

void synchronise(const fs::path& folder)
{
    const FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0 || ::fsync(descriptor.get()) != 0)
        unavailable("The folder " + folder.string() + " cannot be synchronised");
}

std::optional<Bytes> bytesOfHex(const std::string& text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

std::string trustText(const EditionReplacement::Trust& trust)
{
    if (!trust)
        return "none";
    return std::to_string(trust->serverAuth) + " " + std::to_string(trust->clientAuth) + " " +
           std::to_string(trust->emailProtection) + " " + std::to_string(trust->codeSigning) + " " +
           (trust->stepUpApproved ? "1" : "0");
}

std::optional<EditionReplacement::Trust> trustOfText(const std::string& text)
{
    if (text == "none")
        return EditionReplacement::Trust();
    std::istringstream in(text);
    nss::Database::StoredTrust trust;
    unsigned stepUp = 2;
    in >> trust.serverAuth >> trust.clientAuth >> trust.emailProtection >> trust.codeSigning >> stepUp;
    if (!in || stepUp > 1 || !(in >> std::ws).eof())
        return std::nullopt;
    trust.stepUpApproved = stepUp == 1;
    return EditionReplacement::Trust(trust);
}

std::string textOf(const EditionReplacement& replacement, const fs::path& database)
{
    const std::string folder = database.string();
    return std::string(heading) + "\n" +                                               //
           "database " + hexOf(Bytes(folder.begin(), folder.end())) + "\n" +           //
           "older " + hexOf(replacement.older) + "\n" +                                //
           "older-name " + hexOf(Bytes(replacement.olderName.begin(), replacement.olderName.end())) + "\n" +
           "older-trust " + trustText(replacement.olderTrust) + "\n" +                 //
           "newer " + hexOf(replacement.newer) + "\n" +                                //
           "newer-name " + hexOf(Bytes(replacement.newerName.begin(), replacement.newerName.end())) + "\n" +
           "newer-trust " + trustText(replacement.newerTrust) + "\n";
}

// The replacement the text holds; none for a text that is not one whole journal.
std::optional<EditionReplacement> replacementOf(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != heading)
        return std::nullopt;
    const auto field = [&](const char* name) -> std::optional<std::string> {
        const std::string prefix = std::string(name) + " ";
        if (!std::getline(lines, line) || !line.starts_with(prefix))
            return std::nullopt;
        return line.substr(prefix.size());
    };
    const auto bytesField = [&](const char* name) -> std::optional<Bytes> {
        const std::optional<std::string> value = field(name);
        return value ? bytesOfHex(*value) : std::nullopt;
    };
    const auto trustField = [&](const char* name) -> std::optional<EditionReplacement::Trust> {
        const std::optional<std::string> value = field(name);
        return value ? trustOfText(*value) : std::nullopt;
    };
    EditionReplacement replacement;
    const std::optional<Bytes> database = bytesField("database");
    const std::optional<Bytes> older = bytesField("older");
    const std::optional<Bytes> olderName = bytesField("older-name");
    const std::optional<EditionReplacement::Trust> olderTrust = trustField("older-trust");
    const std::optional<Bytes> newer = bytesField("newer");
    const std::optional<Bytes> newerName = bytesField("newer-name");
    const std::optional<EditionReplacement::Trust> newerTrust = trustField("newer-trust");
    if (!database || !older || !olderName || !olderTrust || !newer || !newerName || !newerTrust ||
        std::getline(lines, line))
        return std::nullopt;
    return EditionReplacement{*older, std::string(olderName->begin(), olderName->end()), *olderTrust, *newer,
                              std::string(newerName->begin(), newerName->end()), *newerTrust};
}

} // namespace

DatabaseTurn::DatabaseTurn(const fs::path& databaseFolder)
{
    const fs::path file = journalFolder(true) / (nameOf(databaseFolder) + ".lock");
    const std::string name = "The certificate database " + databaseFolder.string();
    try {
        lock_.emplace(openLockFile(file), name);
    } catch (const TurnNotGiven& e) {
        throw StoreError(StoreFailure::Database, e.what());
    } catch (const std::system_error& e) {
        throw StoreError(StoreFailure::Unavailable, name + " cannot be locked: " + e.what());
    }
}

EditionJournal::EditionJournal(const fs::path& databaseFolder)
    : folder_(databaseFolder), path_(journalFolder(false) / (nameOf(databaseFolder) + ".journal"))
{
}

bool EditionJournal::pending() const
{
    struct stat status {};
    return ::lstat(path_.c_str(), &status) == 0;
}

std::optional<EditionReplacement> EditionJournal::read() const
{
    const FileDescriptor descriptor(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (descriptor.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw StoreError(StoreFailure::BadData, "The journal " + path_.string() + " cannot be read: " +
                                                    std::strerror(errno));
    }
    struct stat status {};
    std::optional<std::string> text;
    if (::fstat(descriptor.get(), &status) == 0 && S_ISREG(status.st_mode))
        text = readUpTo(descriptor, maxJournalSize);
    std::optional<EditionReplacement> replacement =
        text && text->size() <= maxJournalSize ? replacementOf(*text) : std::nullopt;
    if (!replacement)
        throw StoreError(StoreFailure::BadData, "The journal " + path_.string() + " is not one");
    return replacement;
}

void EditionJournal::write(const EditionReplacement& replacement)
{
    const fs::path folder = journalFolder(true);
    const std::string prefix = "." + path_.filename().string() + "-";
    LockedTemporary::removeLeftovers(folder, prefix);
    std::optional<LockedTemporary> made;
    try {
        made.emplace(folder, prefix, LockedTemporary::Kind::File);
    } catch (const std::system_error& e) {
        throw StoreError(StoreFailure::Unavailable, e.what());
    }
    const std::string text = textOf(replacement, folder_);
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(made->descriptor(), text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            unavailable("The journal " + path_.string() + " cannot be written");
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(made->descriptor()) != 0 || !made->moveTo(path_))
        unavailable("The journal " + path_.string() + " cannot be written");
    synchronise(folder);
}

void EditionJournal::remove()
{
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        unavailable("The journal " + path_.string() + " cannot be removed");
    synchronise(path_.parent_path());
}

fs::path EditionJournal::setAside()
{
    fs::path aside = path_;
    aside += ".unreadable";
    if (::rename(path_.c_str(), aside.c_str()) != 0)
        unavailable("The journal " + path_.string() + " cannot be set aside");
    return aside;
}

} // namespace talvor::platform
