/*
 * Opens NSS certificate database folders as slots of their own under one NSS context that every
 * open Database shares, and reaches each database's objects through one PKCS#11 read-write
 * session. Database::open first resolves the folder's links. It then returns the Database already
 * open for that folder, from a process-wide map of weak pointers, or else checks that the folder
 * may be written, creates the database when asked, opens the slot, logs in and opens the session.
 * Opening and destroying a Database hold one recursive mutex, and every object call holds that
 * database's own session mutex. The context lives only while some Database holds it.
 */
#include "NssDatabase.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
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

#include "LockedTemporary.h"
#include "StoreError.h"

namespace talvor::platform::nss {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Falls back to the numeric code when NSS gives no text or only its generic unknown-code text, so
// the message always carries something the caller can report.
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
    // The flags keep this context from opening a certificate or module database of its own or
    // loading root certificates, so every database comes only from openSlot.
    Context()
        : context_(NSS_InitContext("", "", "", "", nullptr,
                                   NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE))
    {
        if (!context_)
            throw StoreError(StoreFailure::Unavailable, "NSS cannot be set up: " + nssErrorText());
    }

private:
    // Shut down through NSS_ShutdownContext once the last Database holding this Context from
    // sharedContext goes.
    ContextPtr context_;
};

namespace {

// It is recursive because a Database built inside open can be destroyed while open still holds the
// lock (createDatabase or a login failure throws), and its destructor takes this mutex again.
std::recursive_mutex& openMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Reads errno, so it must be called before any other call can change it.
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
    // Each hop reads only the path's own last part as a link, and a relative target is taken
    // against the link's folder: for example /a/db linking to ../b/db gives /a/../b/db, normalised
    // to /b/db. It stops after 40 hops, at a link it cannot read, or at a path that is no link,
    // which may not exist yet.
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
    // A path that cannot be examined, such as one not made yet, counts as writable, so the real
    // failure comes later from mkdir or NSS.
    if (::stat(path.c_str(), &status) != 0)
        return true;
    // Needs a write bit for owner, group or others, and write access for this process.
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
    // Recursion stops at an empty path or at the first folder that exists, so missing folders are
    // made from the top down.
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    makeFolders(folder.parent_path());
    refuseReadOnly(folder.parent_path());
    // chmod restores 0700 whatever the umask took away; EEXIST is accepted because another process
    // may have made the folder between the check and mkdir.
    if (::mkdir(folder.c_str(), 0700) == 0)
        ::chmod(folder.c_str(), 0700);
    else if (errno != EEXIST)
        unavailable("Cannot create the folder " + folder.string() + ": " + systemText());
}

// Where a new database is built before it is moved into place.
std::string newFolderPrefix(const fs::path& folder)
{
    // For example, /home/u/.pki/nssdb gives ".nssdb-new-", so temporaries are hidden siblings in
    // /home/u/.pki.
    return "." + folder.filename().string() + "-new-";
}

DatabaseSlotPtr openSlot(const fs::path& folder, const std::string& tokenName)
{
    // The configdir value is quoted by NSS so that spaces or quotes in the folder survive NSS's
    // parameter parsing.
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
    // Process-wide and atomic, so no two calls get the same number: the first gives "Certificate
    // database 1", the next "Certificate database 2".
    static std::atomic<unsigned> opened{0};
    return "Certificate database " + std::to_string(++opened);
}

// Opens the slot and gives a new database the empty password, as the NSS tools do.
DatabaseSlotPtr openAndInitialise(const fs::path& folder, const std::string& tokenName)
{
    DatabaseSlotPtr slot = openSlot(folder, tokenName);
    // Only a database that has never had a password set needs initialising; an existing one keeps
    // its own.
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
    // A non-empty folder is handed to NSS unchanged; only a missing or empty folder is built here.
    if (exists && !fs::is_empty(folder, error))
        return; // a database of its own, or an older one NSS takes over
    if (exists)
        refuseReadOnly(folder);
    makeFolders(folder.parent_path());
    refuseReadOnly(folder.parent_path());
    // Leftovers of makers that died are cleared first; temporaries still locked by a live process
    // are left to it.
    LockedTemporary::removeLeftovers(folder.parent_path(), newFolderPrefix(folder));

    std::optional<LockedTemporary> made;
    try {
        // The temporary lies in the same parent as the target, so moving it into place is a rename
        // within one folder.
        made.emplace(folder.parent_path(), newFolderPrefix(folder), LockedTemporary::Kind::Folder);
    } catch (const std::system_error& e) {
        unavailable(e.what());
    }
    LockedTemporary& fresh = *made;
    // The returned slot is released at the end of this statement, closing the new database's files
    // before the folder is moved.
    openAndInitialise(fresh.path(), newTokenName()); // and closed again
    if (exists)
        ::fchmod(fresh.descriptor(), existing.st_mode & 07777);
    // Renaming onto an empty folder replaces it in one step.
    if (!fresh.moveTo(folder) && !fs::exists(folder / "cert9.db", error)) // else another process made it meanwhile
        unavailable("The certificate database cannot be put in " + folder.string() + ": " + systemText());
}

// Keyed by the resolved folder, so spellings that lead to one folder share one Database. Entries
// are weak and are never erased: an expired one is reused the next time that folder is opened.
std::map<fs::path, std::weak_ptr<Database>>& openDatabases()
{
    static std::map<fs::path, std::weak_ptr<Database>> databases;
    return databases;
}

// It is called only from open under openMutex, so checking and refilling the weak pointer needs no
// lock of its own. A new Context is made only after every Database has let the old one go.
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

std::shared_ptr<Database> Database::openExisting(const fs::path& requested)
{
    // A place that exists but is not a folder is an error; a missing folder, or one without
    // cert9.db, gives null.
    const fs::path folder = resolvedFolder(requested);
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        unavailable("The certificate database's place is not a folder: " + folder.string());
    if (::stat((folder / "cert9.db").c_str(), &status) != 0)
        return nullptr;
    return open(requested, false);
}

std::shared_ptr<Database> Database::open(const fs::path& requested, bool create)
{
    const fs::path folder = resolvedFolder(requested);
    const std::lock_guard lock(openMutex());
    std::weak_ptr<Database>& known = openDatabases()[folder];
    // A Database already open for this folder is returned without checking writability again.
    if (std::shared_ptr<Database> open = known.lock())
        return open;

    std::error_code error;
    if (!create && !fs::exists(folder / "cert9.db", error))
        unavailable("There is no certificate database in " + folder.string());
    // The folder and each of its two database files must be writable where they exist; a missing
    // file passes because mayWrite counts it as writable.
    for (const fs::path& file : {folder, folder / "cert9.db", folder / "key4.db"})
        refuseReadOnly(file);

    std::shared_ptr<Database> database(new Database);
    // Taken before createDatabase, because building a new database opens it as a slot and so needs
    // NSS set up.
    database->context_ = sharedContext();
    if (create)
        createDatabase(folder);
    database->folder_ = folder;
    database->tokenName_ = newTokenName();
    database->slot_ = openAndInitialise(folder, database->tokenName_);
    // No prompt is ever shown: a password we were not given is a failure.
    PK11SlotInfo* slot = database->slot_.get();
    // Login is tried only with the empty password, the one openAndInitialise gives new databases.
    if (PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, nullptr) && PK11_CheckUserPassword(slot, "") != SECSuccess)
        throw StoreError(StoreFailure::Locked,
                         "The certificate database is protected by a password the library does not have.");
    // Object calls go straight to this slot's module through its function list, so they reach only
    // this database's session.
    database->module_ = static_cast<CK_FUNCTION_LIST*>(PK11_GetModule(slot)->functionList);
    if (database->module_->C_OpenSession(PK11_GetSlotID(slot), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                         &database->session_) != CKR_OK)
        unavailable("The certificate database in " + folder.string() + " cannot be read");
    // Recorded only after every step has succeeded; a throw above destroys the half-built
    // Database, and its destructor closes whatever it had opened.
    known = database;
    return database;
}

namespace {

[[noreturn]] void refused(const char* what, CK_RV result)
{
    char code[32];
    // For example, a result of 0x13 is shown as "0x00000013".
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    // A value the database refuses (a nickname another subject has) is refused again on every try.
    const bool value = result == CKR_ATTRIBUTE_VALUE_INVALID || result == CKR_ATTRIBUTE_TYPE_INVALID ||
                       result == CKR_ATTRIBUTE_READ_ONLY || result == CKR_TEMPLATE_INCOMPLETE ||
                       result == CKR_TEMPLATE_INCONSISTENT;
    // Every other result is a Database failure, which a later attempt may not meet again.
    throw StoreError(value ? StoreFailure::BadData : StoreFailure::Database,
                     std::string(what) + ": the database answered " + code);
}

// Ends a search on every way out.
class Search {
public:
    // A constructor that throws runs no destructor, so C_FindObjectsFinal is called only for a
    // search that began.
    Search(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE>& pattern)
        : module_(module), session_(session)
    {
        if (const CK_RV result = module->C_FindObjectsInit(session, pattern.data(), pattern.size()); result != CKR_OK)
            refused("The certificate database cannot be searched", result);
    }
    ~Search() { module_->C_FindObjectsFinal(session_); }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // Takes up to 16 handles a call and stops at the first short batch: 35 matches take batches of
    // 16, 16 and 3, and exactly 32 need a third call that returns none.
    std::vector<CK_OBJECT_HANDLE> all()
    {
        std::vector<CK_OBJECT_HANDLE> found;
        for (;;) {
            CK_OBJECT_HANDLE batch[16];
            CK_ULONG count = 0;
            if (const CK_RV result = module_->C_FindObjects(session_, batch, 16, &count); result != CKR_OK)
                refused("The certificate database cannot be searched", result);
            found.insert(found.end(), batch, batch + count);
            if (count < 16)
                return found;
        }
    }

private:
    CK_FUNCTION_LIST* module_;
    CK_SESSION_HANDLE session_;
};

} // namespace

// Uses the short length form below 128 octets and the long form otherwise. A 20-octet serial gives
// 02 14 and then its octets; a 200-octet one gives 02 81 C8 and then its octets. The octets are
// copied as given.
Bytes serialNumberDer(const SECItem& serial)
{
    Bytes der{0x02};
    if (serial.len < 0x80) {
        der.push_back(static_cast<unsigned char>(serial.len));
    } else {
        Bytes digits;
        // Collects the length's bytes most significant first.
        for (size_t size = serial.len; size > 0; size >>= 8)
            digits.insert(digits.begin(), static_cast<unsigned char>(size & 0xFF));
        der.push_back(static_cast<unsigned char>(0x80 | digits.size()));
        der.insert(der.end(), digits.begin(), digits.end());
    }
    der.insert(der.end(), serial.data, serial.data + serial.len);
    return der;
}

std::vector<CK_OBJECT_HANDLE> Database::findObjects(std::vector<CK_ATTRIBUTE> pattern) const
{
    // The database has a single session shared by all threads, so each call holds this database's
    // mutex while it uses it.
    const std::lock_guard lock(sessionMutex_);
    // The temporary Search ends the search when this statement ends, even when all() throws.
    return Search(module_, session_, pattern).all();
}

std::optional<Bytes> Database::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const
{
    const std::lock_guard lock(sessionMutex_);
    // The first call, with no buffer, asks only for the length; the second fills a buffer of that
    // size, and resize keeps what the second call reports.
    CK_ATTRIBUTE value{type, nullptr, 0};
    CK_RV result = module_->C_GetAttributeValue(session_, object, &value, 1);
    // A value the object lacks or the token withholds gives none rather than a failure.
    if (result == CKR_ATTRIBUTE_TYPE_INVALID || value.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return std::nullopt;
    if (result != CKR_OK)
        refused("The certificate database cannot be read", result);
    Bytes bytes(value.ulValueLen);
    value.pValue = bytes.data();
    if (result = module_->C_GetAttributeValue(session_, object, &value, 1); result != CKR_OK)
        refused("The certificate database cannot be read", result);
    bytes.resize(value.ulValueLen);
    return bytes;
}

CK_OBJECT_HANDLE Database::createObject(std::vector<CK_ATTRIBUTE> attributes)
{
    const std::lock_guard lock(sessionMutex_);
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // The vector copies only the attribute structs: their pValue pointers still lead to the
    // caller's data, which must live through the call.
    if (const CK_RV result = module_->C_CreateObject(session_, attributes.data(), attributes.size(), &object);
        result != CKR_OK)
        refused("The certificate database cannot take the entry", result);
    return object;
}

void Database::setAttributes(CK_OBJECT_HANDLE object, std::vector<CK_ATTRIBUTE> attributes)
{
    const std::lock_guard lock(sessionMutex_);
    if (const CK_RV result = module_->C_SetAttributeValue(session_, object, attributes.data(), attributes.size());
        result != CKR_OK)
        refused("The certificate database cannot change the entry", result);
}

void Database::destroyObject(CK_OBJECT_HANDLE object)
{
    const std::lock_guard lock(sessionMutex_);
    if (const CK_RV result = module_->C_DestroyObject(session_, object); result != CKR_OK)
        refused("The certificate database cannot remove the entry", result);
}

std::optional<Database::StoredTrust> Database::trustOf(const Bytes& issuer, const Bytes& serial) const
{
    CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
    // The pattern holds the addresses of trustClass and of the caller's bytes; when several trust
    // objects match, only the first found is read.
    const std::vector<CK_OBJECT_HANDLE> found = findObjects({
        {CKA_CLASS, &trustClass, sizeof trustClass},
        {CKA_ISSUER, const_cast<unsigned char*>(issuer.data()), issuer.size()},
        {CKA_SERIAL_NUMBER, const_cast<unsigned char*>(serial.data()), serial.size()},
    });
    if (found.empty())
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
    const std::lock_guard lock(sessionMutex_);
    module_->C_GetAttributeValue(session_, found.front(), values, 5);
    // The step-up attribute is a CK_BBOOL, so it is read into a byte of its own and turned into a
    // bool here.
    trust.stepUpApproved = stepUp == CK_TRUE;
    return trust;
}

std::optional<Database::StoredTrust> Database::trustOf(const CERTCertificate* certificate) const
{
    // The issuer is passed as its DER bytes, and the serial's content octets are wrapped as a DER
    // INTEGER to match what trust objects store.
    return trustOf(Bytes(certificate->derIssuer.data, certificate->derIssuer.data + certificate->derIssuer.len),
                   serialNumberDer(certificate->serialNumber));
}

Database::~Database()
{
    // Holding the open mutex keeps this teardown, which may shut NSS down, from overlapping an
    // open. The order is session, then slot, then context, since each needs the one after it; a
    // Database whose open failed early has no session to close.
    const std::lock_guard lock(openMutex());
    if (session_ != CK_INVALID_HANDLE)
        module_->C_CloseSession(session_);
    slot_.reset();
    context_.reset();
}

} // namespace talvor::platform::nss
