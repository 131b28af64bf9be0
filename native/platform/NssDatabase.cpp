#include "NssDatabase.h"

#include <filesystem>
#include <mutex>

#include <stdio.h>
#include <stdlib.h>

#include <nss.h>
#include <prerror.h>
#include <secmod.h>

#include "LastError.h"
#include "PlatformFiles.h"
#include "core/Settings.h"

namespace talvor::platform::nss {

namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The open database, shared by every handle on it.
std::weak_ptr<Database>& shared()
{
    static std::weak_ptr<Database> database;
    return database;
}

constexpr uint32_t openFlags = NSS_INIT_NOROOTINIT | NSS_INIT_NOMODDB | NSS_INIT_OPTIMIZESPACE;

} // namespace

void failWithNssError()
{
    const PRErrorCode code = PR_GetError();
    SetLastError(code != 0 ? static_cast<uint32_t>(code) : errors::databaseFailure);
}

Database::~Database()
{
    if (userDatabase_)
        SECMOD_CloseUserDB(slot_);
    if (slot_ != nullptr)
        PK11_FreeSlot(slot_);
    if (context_ != nullptr)
        NSS_ShutdownContext(context_);
}

bool Database::attach(const std::string& folder)
{
    folder_ = folder;
    const std::string configuration = "sql:" + folder;
    if (!NSS_IsInitialized()) {
        context_ = NSS_InitContext(configuration.c_str(), "", "", "", nullptr, openFlags);
        slot_ = context_ != nullptr ? PK11_GetInternalKeySlot() : nullptr;
    } else {
        // The process uses NSS already (a host of ours, with its own database):
        // ours joins as a slot of its own, and the host's stays untouched.
        context_ = NSS_InitContext("", "", "", "", nullptr, openFlags | NSS_INIT_NOCERTDB);
        const std::string parameters = "configdir='" + configuration + "' tokenDescription='User certificates'";
        slot_ = context_ != nullptr ? SECMOD_OpenUserDB(parameters.c_str()) : nullptr;
        userDatabase_ = slot_ != nullptr;
    }
    if (context_ == nullptr || slot_ == nullptr) {
        failWithNssError();
        return false;
    }
    // A new database gets the empty password, as the NSS tools give it.
    if (PK11_NeedUserInit(slot_) && PK11_InitPin(slot_, "", "") != SECSuccess) {
        failWithNssError();
        return false;
    }
    return true;
}

namespace {

// A database is made whole in a folder beside its place and then renamed into
// it, so that a process killed while making it leaves no database that opens
// only half: either none, or a complete one with its password set.
bool createDatabase(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder / "cert9.db", error))
        return true;
    const bool emptyFolder = !std::filesystem::exists(folder, error) || std::filesystem::is_empty(folder, error);
    if (!emptyFolder)
        return true; // something of its own is there (an older database): NSS takes it from there
    std::filesystem::create_directories(folder.parent_path(), error);
    std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + "-new-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        SetLastError(errors::accessDenied);
        return false;
    }
    {
        Database fresh;
        if (!fresh.attach(pattern))
            return false;
    }
    // Renaming onto an empty folder replaces it in one step.
    if (::rename(pattern.c_str(), folder.c_str()) != 0) {
        std::filesystem::remove_all(pattern, error);
        if (!std::filesystem::exists(folder / "cert9.db", error)) { // another process made it meanwhile
            SetLastError(errors::accessDenied);
            return false;
        }
    }
    return true;
}

} // namespace

DatabaseRef open()
{
    const std::string folder = sign::settings::certificateStoreRoot();
    const std::lock_guard lock(registryMutex());
    if (DatabaseRef open = shared().lock()) {
        if (open->folder() == folder)
            return open;
        // One database at a time: another one is still in use in this process.
        SetLastError(errors::databaseBusy);
        return nullptr;
    }

    // The folder goes between quotes into the module's parameter string.
    if (folder.empty() || folder.find_first_of("'\"") != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!createDatabase(folder))
        return nullptr;
    detail::privateFolder(folder);
    DatabaseRef database(new Database);
    if (!database->attach(folder))
        return nullptr;
    // No prompt is ever shown: a password we were not given is a failure.
    if (PK11_NeedLogin(database->slot_) && !PK11_IsLoggedIn(database->slot_, nullptr) &&
        PK11_CheckUserPassword(database->slot_, "") != SECSuccess) {
        SetLastError(errors::databaseLocked);
        return nullptr;
    }
    shared() = database;
    return database;
}

CertificatePtr findCertificate(const Database& database, const std::vector<unsigned char>& der)
{
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    return CertificatePtr(PK11_FindCertFromDERCertItem(database.slot(), &item, nullptr));
}

PrivateKeyPtr findKey(const Database& database, const std::vector<unsigned char>& keyId)
{
    if (keyId.empty())
        return nullptr;
    SECItem item{siBuffer, const_cast<unsigned char*>(keyId.data()), static_cast<unsigned int>(keyId.size())};
    return PrivateKeyPtr(PK11_FindKeyByKeyID(database.slot(), &item, nullptr));
}

std::vector<unsigned char> keyIdOf(SECKEYPrivateKey* key)
{
    const ItemPtr id(PK11_GetLowLevelKeyIDForPrivateKey(key));
    if (!id)
        return {};
    return std::vector<unsigned char>(id->data, id->data + id->len);
}

} // namespace talvor::platform::nss
