#include "NssDatabase.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <prerror.h>
// This one header of NSS declares its functions without C linkage.
extern "C" {
#include <utilpars.h>
}

#include "CertificateStore.h"
#include "LockedTemporary.h"

namespace talvor::platform::nss {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

std::string nssErrorText()
{
    const PRErrorCode code = PR_GetError();
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    if (text != nullptr && *text != '\0' && std::strstr(text, "Unknown code") == nullptr)
        return text;
    return "error " + std::to_string(code);
}

// NSS for this library alone: no database of its own, so every database is a
// slot we open and close.
class Context {
public:
    Context()
        : context_(NSS_InitContext("", "", "", "", nullptr,
                                   NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE))
    {
        if (!context_)
            throw StoreError(StoreFailure::Unavailable, "NSS cannot be set up: " + nssErrorText());
    }

private:
    ContextPtr context_;
};

namespace {

std::recursive_mutex& openMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::string systemText()
{
    return std::strerror(errno);
}

[[noreturn]] void unavailable(const std::string& what)
{
    throw StoreError(StoreFailure::Unavailable, what);
}

// The folder a symbolic link leads to, followed to its end even when nothing is there yet.
fs::path resolvedFolder(const fs::path& folder)
{
    std::error_code error;
    fs::path path = fs::absolute(folder, error);
    for (int hops = 0; hops < 40 && fs::is_symlink(path, error); ++hops) {
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.lexically_normal();
}

// The user decides who writes a folder: one with no write permission is left
// alone even where the permissions would not stop us (as root).
bool mayWrite(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return true;
    return (status.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

void refuseReadOnly(const fs::path& path)
{
    if (!mayWrite(path))
        throw StoreError(StoreFailure::ReadOnly, "The certificate database's place is read-only: " + path.string());
}

// The missing folders up to `folder`, each owner-only.
void makeFolders(const fs::path& folder)
{
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    makeFolders(folder.parent_path());
    refuseReadOnly(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) == 0)
        ::chmod(folder.c_str(), 0700);
    else if (errno != EEXIST)
        unavailable("Cannot create the folder " + folder.string() + ": " + systemText());
}

// Where a new database is built before it is moved into place.
std::string newFolderPrefix(const fs::path& folder)
{
    return "." + folder.filename().string() + "-new-";
}

DatabaseSlotPtr openSlot(const fs::path& folder, const std::string& tokenName)
{
    const TextPtr configuration(NSSUTIL_Quote(("sql:" + folder.string()).c_str(), '\''));
    if (!configuration)
        unavailable("NSS cannot name the folder " + folder.string());
    const std::string parameters =
        "configdir=" + std::string(configuration.get()) + " tokenDescription='" + tokenName + "'";
    DatabaseSlotPtr slot(SECMOD_OpenUserDB(parameters.c_str()));
    if (!slot)
        unavailable("The certificate database in " + folder.string() + " cannot be opened: " + nssErrorText());
    return slot;
}

std::string newTokenName()
{
    static std::atomic<unsigned> opened{0};
    return "Certificate database " + std::to_string(++opened);
}

// Opens the slot and gives a new database the empty password, as the NSS tools do.
DatabaseSlotPtr openAndInitialise(const fs::path& folder, const std::string& tokenName)
{
    DatabaseSlotPtr slot = openSlot(folder, tokenName);
    if (PK11_NeedUserInit(slot.get()) && PK11_InitPin(slot.get(), "", "") != SECSuccess)
        unavailable("The certificate database in " + folder.string() + " cannot be set up: " + nssErrorText());
    return slot;
}

// A database that opens only half never appears: either none or a complete one.
void createDatabase(const fs::path& folder)
{
    std::error_code error;
    struct stat existing {};
    const bool exists = ::stat(folder.c_str(), &existing) == 0;
    if (exists && !S_ISDIR(existing.st_mode))
        unavailable("The certificate database's place is not a folder: " + folder.string());
    if (exists && !fs::is_empty(folder, error))
        return; // a database of its own, or an older one NSS takes over
    if (exists)
        refuseReadOnly(folder);
    makeFolders(folder.parent_path());
    refuseReadOnly(folder.parent_path());
    LockedTemporary::removeLeftovers(folder.parent_path(), newFolderPrefix(folder));

    std::optional<LockedTemporary> made;
    try {
        made.emplace(folder.parent_path(), newFolderPrefix(folder), LockedTemporary::Kind::Folder);
    } catch (const std::system_error& e) {
        unavailable(e.what());
    }
    LockedTemporary& fresh = *made;
    openAndInitialise(fresh.path(), newTokenName()); // and closed again
    if (exists)
        ::fchmod(fresh.descriptor(), existing.st_mode & 07777);
    // Renaming onto an empty folder replaces it in one step.
    if (!fresh.moveTo(folder) && !fs::exists(folder / "cert9.db", error)) // else another process made it meanwhile
        unavailable("The certificate database cannot be put in " + folder.string() + ": " + systemText());
}

std::map<fs::path, std::weak_ptr<Database>>& openDatabases()
{
    static std::map<fs::path, std::weak_ptr<Database>> databases;
    return databases;
}

std::shared_ptr<Context> sharedContext()
{
    static std::weak_ptr<Context> context;
    std::shared_ptr<Context> live = context.lock();
    if (!live) {
        live = std::make_shared<Context>();
        context = live;
    }
    return live;
}

} // namespace

std::shared_ptr<Database> Database::open(const fs::path& requested, bool create)
{
    const fs::path folder = resolvedFolder(requested);
    const std::lock_guard lock(openMutex());
    std::weak_ptr<Database>& known = openDatabases()[folder];
    if (std::shared_ptr<Database> open = known.lock())
        return open;

    std::error_code error;
    if (!create && !fs::exists(folder / "cert9.db", error))
        unavailable("There is no certificate database in " + folder.string());
    for (const fs::path& file : {folder, folder / "cert9.db", folder / "key4.db"})
        refuseReadOnly(file);

    std::shared_ptr<Database> database(new Database);
    database->context_ = sharedContext();
    if (create)
        createDatabase(folder);
    database->tokenName_ = newTokenName();
    database->slot_ = openAndInitialise(folder, database->tokenName_);
    // No prompt is ever shown: a password we were not given is a failure.
    PK11SlotInfo* slot = database->slot_.get();
    if (PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, nullptr) && PK11_CheckUserPassword(slot, "") != SECSuccess)
        throw StoreError(StoreFailure::Locked,
                         "The certificate database is protected by a password the library does not have.");
    database->module_ = static_cast<CK_FUNCTION_LIST*>(PK11_GetModule(slot)->functionList);
    if (database->module_->C_OpenSession(PK11_GetSlotID(slot), CKF_SERIAL_SESSION, nullptr, nullptr,
                                         &database->session_) != CKR_OK)
        unavailable("The certificate database in " + folder.string() + " cannot be read");
    known = database;
    return database;
}

namespace {

// A DER length of `size` bytes.
void appendLength(Bytes& der, size_t size)
{
    if (size < 0x80) {
        der.push_back(static_cast<unsigned char>(size));
        return;
    }
    Bytes digits;
    for (; size > 0; size >>= 8)
        digits.insert(digits.begin(), static_cast<unsigned char>(size & 0xFF));
    der.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    der.insert(der.end(), digits.begin(), digits.end());
}

// Closes a search on every way out.
class Search {
public:
    Search(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, CK_ATTRIBUTE* pattern, CK_ULONG count)
        : module_(module), session_(session), open_(module->C_FindObjectsInit(session, pattern, count) == CKR_OK)
    {
    }
    ~Search()
    {
        if (open_)
            module_->C_FindObjectsFinal(session_);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    CK_OBJECT_HANDLE first()
    {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        return open_ && module_->C_FindObjects(session_, &object, 1, &found) == CKR_OK && found == 1
                   ? object
                   : CK_INVALID_HANDLE;
    }

private:
    CK_FUNCTION_LIST* module_;
    CK_SESSION_HANDLE session_;
    bool open_;
};

} // namespace

std::optional<Database::StoredTrust> Database::trustOf(const CERTCertificate* certificate) const
{
    // Trust objects name their certificate by issuer and DER-encoded serial number.
    Bytes serial{0x02};
    appendLength(serial, certificate->serialNumber.len);
    serial.insert(serial.end(), certificate->serialNumber.data,
                  certificate->serialNumber.data + certificate->serialNumber.len);
    CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
    CK_ATTRIBUTE pattern[] = {
        {CKA_CLASS, &trustClass, sizeof trustClass},
        {CKA_ISSUER, certificate->derIssuer.data, certificate->derIssuer.len},
        {CKA_SERIAL_NUMBER, serial.data(), serial.size()},
    };
    const std::lock_guard lock(sessionMutex_);
    const CK_OBJECT_HANDLE object = Search(module_, session_, pattern, 3).first();
    if (object == CK_INVALID_HANDLE)
        return std::nullopt;
    StoredTrust trust;
    CK_BBOOL stepUp = CK_FALSE;
    CK_ATTRIBUTE values[] = {
        {CKA_TRUST_SERVER_AUTH, &trust.serverAuth, sizeof trust.serverAuth},
        {CKA_TRUST_CLIENT_AUTH, &trust.clientAuth, sizeof trust.clientAuth},
        {CKA_TRUST_EMAIL_PROTECTION, &trust.emailProtection, sizeof trust.emailProtection},
        {CKA_TRUST_CODE_SIGNING, &trust.codeSigning, sizeof trust.codeSigning},
        {CKA_TRUST_STEP_UP_APPROVED, &stepUp, sizeof stepUp},
    };
    // An attribute the object lacks is left as it was: no trust for that use.
    module_->C_GetAttributeValue(session_, object, values, 5);
    trust.stepUpApproved = stepUp == CK_TRUE;
    return trust;
}

Database::~Database()
{
    const std::lock_guard lock(openMutex());
    if (session_ != CK_INVALID_HANDLE)
        module_->C_CloseSession(session_);
    slot_.reset();
    context_.reset();
}

} // namespace talvor::platform::nss
