/*
 * Keeps one certificate edition replacement in a small text journal beside its database, so that a
 * replacement cut short can be completed or undone later. write turns the replacement and the
 * database folder's identity (its real path, device and inode) into lines of hexadecimal and
 * numbers. It puts them in a locked temporary, synchronises it, moves it into place and
 * synchronises the folder. read opens the journal without following links and refuses one that
 * others could write or that names another folder. It then parses it and accepts it only when both
 * certificates share issuer and serial. remove and setAside end a journal durably,
 * adoptEarlierJournal moves a version 1 journal from the library's state folder to this place, and
 * DatabaseTurn holds the folder lock that journal use belongs within.
 */
#include "EditionJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DatabaseEntries.h"
#include "FileDescriptor.h"
#include "LockedTemporary.h"
#include "StoreError.h"
#include "UserDatabases.h"

namespace talvor::platform {

namespace fs = std::filesystem;
using Bytes = EditionReplacement::Bytes;

namespace {

// Version 1 was kept in the library's state folder and names its database by path alone.
constexpr const char* earlierHeading = "certificate edition replacement 1";
// Version 2 adds the "database-node" line after "database". journalOf accepts both headings, but
// read refuses a journal without a node, so only adoptEarlierJournal takes a version 1 text.
constexpr const char* heading = "certificate edition replacement 2";
constexpr const char* journalName = "varentis-replacement.journal";
// Two certificates and two nicknames, as hexadecimal text, take far less.
constexpr std::size_t maxJournalSize = 1024 * 1024;

// Appends the text of the current errno, so it must be called straight after the failing system
// call, before anything else can change errno.
[[noreturn]] void unavailable(const std::string& what)
{
    throw StoreError(StoreFailure::Unavailable, what + ": " + std::strerror(errno));
}

// Lowercase, two digits per byte, high half first: the bytes 0x0A and 0xF3 give "0af3".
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

// Copies a string's bytes unchanged, so that paths and nicknames, which may hold spaces or
// newlines, go through hexOf and stay on one line of the journal.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// An fsync on the folder itself makes a rename or unlink within it durable, not only the file's
// contents.
void synchronise(const fs::path& folder)
{
    const FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0 || ::fsync(descriptor.get()) != 0)
        unavailable("The folder " + folder.string() + " cannot be synchronised");
}

// The inverse of hexOf. Odd length, or any character outside 0-9 and a-f (uppercase included),
// gives none: "0af3" gives 0x0A 0xF3 while "0AF3" is refused, and empty text gives empty bytes.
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

// Absent trust is written as "none". Otherwise the four stored numbers and the step-up flag as 0
// or 1 follow each other, separated by single spaces.
std::string trustText(const EditionReplacement::Trust& trust)
{
    if (!trust)
        return "none";
    return std::to_string(trust->serverAuth) + " " + std::to_string(trust->clientAuth) + " " +
           std::to_string(trust->emailProtection) + " " + std::to_string(trust->codeSigning) + " " +
           (trust->stepUpApproved ? "1" : "0");
}

// The result is an empty Trust inside the optional for "none" and none for unreadable text, so "no
// trust object" and "not a trust line" stay apart.
std::optional<EditionReplacement::Trust> trustOfText(const std::string& text)
{
    if (text == "none")
        return EditionReplacement::Trust();
    std::istringstream in(text);
    nss::Database::StoredTrust trust;
    unsigned stepUp = 2;
    in >> trust.serverAuth >> trust.clientAuth >> trust.emailProtection >> trust.codeSigning >> stepUp;
    // Five values must be read, the step-up flag must be 0 or 1, and only whitespace may follow.
    if (!in || stepUp > 1 || !(in >> std::ws).eof())
        return std::nullopt;
    trust.stepUpApproved = stepUp == 1;
    return EditionReplacement::Trust(trust);
}

// Which database a journal belongs to: its folder, found again through any
// link and after a move within its file system by device and inode, and
// after a restart that numbers the devices anew by inode and real path.
struct DatabaseIdentity {
    fs::path realPath;
    // Device and inode of the folder as stat saw it when the journal was written.
    std::optional<std::pair<dev_t, ino_t>> node; // none in an earlier journal

    // Both sides need a node, so a version 1 journal never matches, and the inode must be equal.
    // Journal (2049, 77, /a/db) matches current (2050, 77, /a/db), with devices numbered anew, and
    // matches (2049, 77, /b/db), moved on one device.
    bool matches(const DatabaseIdentity& current) const
    {
        return node && current.node && node->second == current.node->second &&
               (node->first == current.node->first || realPath == current.realPath);
    }
};

// canonical resolves every link in the path, and stat follows links too, so both describe the
// folder itself. Either failing throws Unavailable.
DatabaseIdentity identityOf(const fs::path& folder)
{
    struct stat status {};
    std::error_code error;
    fs::path real = fs::canonical(folder, error);
    if (error || ::stat(folder.c_str(), &status) != 0)
        throw StoreError(StoreFailure::Unavailable, "The certificate database's folder " + folder.string() +
                                                        " cannot be read");
    return {std::move(real), std::pair{status.st_dev, status.st_ino}};
}

// Dereferences database.node, which identityOf always sets. The lines come in the fixed order that
// journalOf reads them back in.
std::string textOf(const EditionReplacement& replacement, const DatabaseIdentity& database)
{
    return std::string(heading) + "\n" +                                                           //
           "database " + hexOf(bytesOf(database.realPath.string())) + "\n" +                        //
           "database-node " + std::to_string(database.node->first) + " " +                          //
           std::to_string(database.node->second) + "\n" +                                           //
           "older " + hexOf(replacement.older) + "\n" +                                             //
           "older-name " + hexOf(bytesOf(replacement.olderName)) + "\n" +                           //
           "older-trust " + trustText(replacement.olderTrust) + "\n" +                              //
           "newer " + hexOf(replacement.newer) + "\n" +                                             //
           "newer-name " + hexOf(bytesOf(replacement.newerName)) + "\n" +                           //
           "newer-trust " + trustText(replacement.newerTrust) + "\n";
}

struct JournalText {
    DatabaseIdentity database;
    EditionReplacement replacement;
};

// What the text holds; none for a text that is not one whole journal.
std::optional<JournalText> journalOf(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || (line != heading && line != earlierHeading))
        return std::nullopt;
    // Only the first line decides the version; the rest differs only by the node line.
    const bool earlier = line == earlierHeading;
    // Each field must be the very next line and start with its name and one space. The lambdas
    // share `lines`, so the order of the calls below is the order of the lines in the text.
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
    const std::optional<Bytes> database = bytesField("database");
    std::optional<std::pair<dev_t, ino_t>> node;
    if (!earlier) {
        // A missing line reads as empty text, so the number read fails and the whole text is
        // refused.
        std::istringstream numbers(field("database-node").value_or(""));
        std::pair<dev_t, ino_t> read{};
        if (!(numbers >> read.first >> read.second) || !(numbers >> std::ws).eof())
            return std::nullopt;
        node = read;
    }
    const std::optional<Bytes> older = bytesField("older");
    const std::optional<Bytes> olderName = bytesField("older-name");
    const std::optional<EditionReplacement::Trust> olderTrust = trustField("older-trust");
    const std::optional<Bytes> newer = bytesField("newer");
    const std::optional<Bytes> newerName = bytesField("newer-name");
    const std::optional<EditionReplacement::Trust> newerTrust = trustField("newer-trust");
    // Any line after "newer-trust" also means the text is not one whole journal.
    if (!database || !older || !olderName || !olderTrust || !newer || !newerName || !newerTrust ||
        std::getline(lines, line))
        return std::nullopt;
    return JournalText{{fs::path(std::string(database->begin(), database->end())), node},
                       {*older, std::string(olderName->begin(), olderName->end()), *olderTrust, *newer,
                        std::string(newerName->begin(), newerName->end()), *newerTrust}};
}

// Why a file and its folder are not the user's alone to write; empty when they are.
std::string notOwnBecause(const struct stat& file, const fs::path& folder)
{
    // The checks run in order, and the first that fails gives the reason. The folder is read with
    // stat, so a link to the folder is judged by the folder it leads to.
    struct stat place {};
    if (!S_ISREG(file.st_mode))
        return "is not a file";
    if (file.st_uid != ::geteuid())
        return "is not the user's own";
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "can be written by others";
    if (::stat(folder.c_str(), &place) != 0 || place.st_uid != ::geteuid() ||
        (place.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "lies in a folder others can write";
    return {};
}

struct OpenedJournal {
    std::string refusal; // set: not the user's own, as notOwnBecause says
    std::optional<std::string> text; // none: it cannot be read or is too large to be one
};

// The journal's text when it is the user's alone; a link in its place is not followed.
OpenedJournal openJournal(const fs::path& file)
{
    // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps a FIFO at the name from
    // blocking the open; it is then refused as not a file.
    const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (descriptor.get() < 0 || ::fstat(descriptor.get(), &status) != 0) {
        // lstat describes whatever the open refused, so a link gets "is not a file". A regular
        // file of the user's own that still cannot be opened gives no refusal and no text, which
        // read reports as BadData.
        if (::lstat(file.c_str(), &status) == 0)
            return {notOwnBecause(status, file.parent_path()), std::nullopt};
        return {};
    }
    if (std::string refusal = notOwnBecause(status, file.parent_path()); !refusal.empty())
        return {std::move(refusal), std::nullopt};
    // readUpTo returns up to one byte past the bound, so with the 1 MiB limit a text of 1 MiB and
    // one byte is dropped as too large to be a journal.
    std::optional<std::string> text = readUpTo(descriptor, maxJournalSize);
    if (text && text->size() > maxJournalSize)
        text.reset();
    return {{}, std::move(text)};
}

// Two editions of one certificate, or no replacement at all.
bool editionsOfOne(const EditionReplacement& replacement)
{
    try {
        // A DER that does not parse throws StoreError here, and it counts as no two editions of
        // one certificate.
        const nss::CertificateRecord older(replacement.older), newer(replacement.newer);
        return older.issuer() == newer.issuer() && older.serial() == newer.serial();
    } catch (const StoreError&) {
        return false;
    }
}

// The SHA-256 of the text, in hexadecimal.
std::string digestOf(const std::string& text)
{
    // A SHA-256 digest is 32 bytes, so the result is 64 hexadecimal characters.
    unsigned char digest[32];
    if (PK11_HashBuf(SEC_OID_SHA256, digest, reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<PRInt32>(text.size())) != SECSuccess)
        throw StoreError(StoreFailure::Unavailable, "No digest: " + nss::nssErrorText());
    return hexOf(Bytes(digest, digest + sizeof digest));
}

// A name beside `file` that nothing has: "<file>.set-aside-<UTC time>[-n]".
bool renameAside(const fs::path& file, fs::path& aside)
{
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // When UTC formatting fails, the stamp is the decimal count of seconds instead.
    if (gmtime_r(&now, &parts) == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts) == 0)
        std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now));
    // At most 99 names are tried; the first has no number, the second ends in "-2".
    for (int n = 1; n < 100; ++n) {
        aside = file;
        aside += std::string(".set-aside-") + stamp + (n > 1 ? "-" + std::to_string(n) : "");
        // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a file already
        // at that name; EEXIST moves on to the next number.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system that cannot refuse to replace: only a free name is taken.
            struct stat taken {};
            if (::lstat(aside.c_str(), &taken) != 0 && errno == ENOENT)
                return ::rename(file.c_str(), aside.c_str()) == 0;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // All 99 names taken: errno says so for the caller's message.
    errno = EEXIST;
    return false;
}

} // namespace

DatabaseTurn::DatabaseTurn(const fs::path& databaseFolder)
{
    const std::string name = "The certificate database " + databaseFolder.string();
    try {
        // The lock is taken on the database folder's own descriptor, which the lock keeps open
        // while it holds the turn.
        FileDescriptor folder(::open(databaseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            throw std::system_error(errno, std::generic_category(), "the folder cannot be opened");
        lock_.emplace(std::move(folder), name);
    } catch (const TurnNotGiven& e) {
        // A holder that keeps the turn too long stops the work as a database failure.
        throw StoreError(StoreFailure::Database, e.what());
    } catch (const std::system_error& e) {
        // A folder that cannot be opened or locked leaves lock_ empty, and the reason is kept for
        // unlocked().
        unlocked_ = name + " cannot be locked (" + e.code().message() +
                    "): it is written without taking turns with other installers";
    }
}

// Nothing on disk is touched until a method is called.
EditionJournal::EditionJournal(const fs::path& databaseFolder)
    : folder_(databaseFolder), path_(databaseFolder / journalName)
{
}

bool EditionJournal::pending() const
{
    // lstat counts a link or any other entry at the journal's name as pending, and read decides
    // what it is.
    struct stat status {};
    return ::lstat(path_.c_str(), &status) == 0;
}

std::optional<EditionReplacement> EditionJournal::read() const
{
    struct stat status {};
    // Only ENOENT means there is no journal. Any other lstat failure goes on to openJournal, which
    // reports it.
    if (::lstat(path_.c_str(), &status) != 0 && errno == ENOENT)
        return std::nullopt;
    const std::string name = "The journal " + path_.string();
    const OpenedJournal opened = openJournal(path_);
    if (!opened.refusal.empty())
        throw ForeignJournal(name + " " + opened.refusal);
    const std::optional<JournalText> journal = opened.text ? journalOf(*opened.text) : std::nullopt;
    // A version 1 text has no node and is refused here. adoptEarlierJournal is the only way such a
    // text is taken.
    if (!journal || !journal->database.node)
        throw StoreError(StoreFailure::BadData, name + " cannot be read as one");
    if (!journal->database.matches(identityOf(folder_)))
        throw ForeignJournal(name + " names another database");
    if (!editionsOfOne(journal->replacement))
        throw StoreError(StoreFailure::BadData, name + " holds no two editions of one certificate");
    return journal->replacement;
}

void EditionJournal::write(const EditionReplacement& replacement)
{
    // The temporary's name starts with a dot and the journal's file name, the same prefix
    // removeLeftovers is given.
    const std::string prefix = "." + path_.filename().string() + "-";
    LockedTemporary::removeLeftovers(folder_, prefix);
    std::optional<LockedTemporary> made;
    try {
        made.emplace(folder_, prefix, LockedTemporary::Kind::File);
    } catch (const std::system_error& e) {
        throw StoreError(StoreFailure::Unavailable, e.what());
    }
    const std::string text = textOf(replacement, identityOf(folder_));
    // Partial writes are continued and EINTR is retried. A write of zero bytes counts as failure,
    // so the loop cannot spin.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(made->descriptor(), text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            unavailable("The journal " + path_.string() + " cannot be written");
        written += static_cast<std::size_t>(put);
    }
    // The contents reach the disk before the file takes the journal's name, and synchronise then
    // makes that name durable.
    if (::fsync(made->descriptor()) != 0 || !made->moveTo(path_))
        unavailable("The journal " + path_.string() + " cannot be written");
    synchronise(folder_);
}

void EditionJournal::remove()
{
    // A journal already gone counts as removed, and the folder is still synchronised.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        unavailable("The journal " + path_.string() + " cannot be removed");
    synchronise(folder_);
}

fs::path EditionJournal::setAside()
{
    fs::path aside;
    if (!renameAside(path_, aside))
        unavailable("The journal " + path_.string() + " cannot be set aside");
    synchronise(folder_);
    return aside;
}

void EditionJournal::adoptEarlierJournal()
{
    // A journal already here is never overwritten by the old one.
    if (pending())
        return;
    try {
        // Named by a digest of the database folder's real path, beside the lock files of the turns then.
        const DatabaseIdentity database = identityOf(folder_);
        const fs::path earlier = libraryStateFolder() / "certificate-databases" /
                                 (digestOf(database.realPath.string()) + ".journal");
        struct stat status {};
        if (::lstat(earlier.c_str(), &status) != 0)
            return;
        const OpenedJournal opened = openJournal(earlier);
        const std::optional<JournalText> journal =
            opened.refusal.empty() && opened.text ? journalOf(*opened.text) : std::nullopt;
        std::error_code error;
        // Only a version 1 text is adopted, and only when its path still resolves to this folder.
        // A failed canonical gives an empty path that cannot be equal.
        if (!journal || journal->database.node ||
            fs::canonical(journal->database.realPath, error) != database.realPath)
            return;
        // The journal is written here first. If the old one then cannot be unlinked, the new one
        // is removed, so the replacement is kept only once, in the old place.
        write(journal->replacement);
        // Left there, it would be applied once more, over what the user changed since.
        if (::unlink(earlier.c_str()) != 0)
            remove();
    } catch (const std::exception&) {
        // The old place never stops an installation.
    }
}

} // namespace talvor::platform
