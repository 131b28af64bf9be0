#pragma once

// A user's HOME in a temporary folder, laid out as the user's programs lay it
// out (the shared NSS database, Firefox and Thunderbird profiles named in
// profiles.ini), and the entries a user already has in a database.
//
// While a UserHome lives, HOME names it and XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_STATE_HOME and VARENTIS_STORE_ROOT are unset, so the library looks for
// the user's databases (and keeps its own state) there as it would in a real
// home; all five are restored when it goes. Make
// it inside a test body (not a fixture member) when the fixture's own SetUp or
// TearDown sets VARENTIS_STORE_ROOT.

#include <filesystem>
#include <string>

#include "core/OpenSsl.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace testsupport {

// Folders below HOME that hold a profiles.ini.
inline const std::string firefoxProfiles = ".config/mozilla/firefox"; // where Firefox ESR makes new profiles
inline const std::string legacyFirefoxProfiles = ".mozilla/firefox";
inline const std::string thunderbirdProfiles = ".thunderbird";

struct ProfileOptions {
    bool database = true;                // false: a profile folder without cert9.db
    std::string primaryPassword;         // the database's primary password; empty: none
    std::filesystem::path absoluteFolder; // set: the profile lives there, named by this path (IsRelative=0)
};

// An NSS database made by "certutil -N" in `folder` (created when missing,
// mode 0700): with an empty password, or protected by `password`.
void makeDatabase(const std::filesystem::path& folder, const std::string& password = {});

// The databases of a usual home, as UserHome::addUsualDatabases lays them out.
struct UsualDatabases {
    std::filesystem::path shared;                 // ~/.local/share/pki/nssdb; there is no ~/.pki/nssdb
    std::filesystem::path firefox;                // a profile in the XDG place
    std::filesystem::path lockedFirefox;          // the same place, protected by lockedProfilePassword
    std::filesystem::path firefoxWithoutDatabase; // the same place, never started: no cert9.db
    std::filesystem::path legacyFirefox;          // a profile in ~/.mozilla/firefox
    std::filesystem::path thunderbird;            // a profile in ~/.thunderbird
};
inline const std::string lockedProfilePassword = "segredo";

class UserHome {
public:
    UserHome();

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& relative) const { return folder_ / relative; }

    // The shared database where Chromium makes it when ~/.pki/nssdb does not
    // exist: ~/.local/share/pki/nssdb.
    std::filesystem::path makeSharedDatabase() const;

    // A profile folder `name` below `place` (a folder below HOME, such as
    // firefoxProfiles), added to the place's profiles.ini as its next
    // [ProfileN] section. Returns the profile folder.
    std::filesystem::path addProfile(const std::string& place, const std::string& name,
                                     const ProfileOptions& options = {}) const;

    // The shared database and a profile of each kind (UsualDatabases), with no entries.
    UsualDatabases addUsualDatabases() const;

private:
    TempDir folder_;
    ScopedEnvironment home_;
    ScopedEnvironment dataHome_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvironment configHome_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnvironment stateHome_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnvironment storeRoot_{"VARENTIS_STORE_ROOT", std::nullopt};
};

// What a user had in a database before an installation, made once per
// process, each certificate with a key of its own. Each common name is also
// the nickname addUserEntries gives it.
struct UserEntries {
    talvor::sign::EvpPkeyPtr distrustedRootKey, ownRootKey, ownCaKey, personalKey, editionKey;
    talvor::sign::X509Ptr distrustedRoot; // "Raiz Recusada", p,p,p: the user distrusts it
    talvor::sign::X509Ptr ownRoot;        // "Raiz Pessoal", T,,: trusted for client certificates only
    talvor::sign::X509Ptr ownCa;          // "AC Pessoal" under ownRoot, CT,C,C
    talvor::sign::X509Ptr personal;       // "Certificado Pessoal" under ownCa with personalKey: u,u,u
    talvor::sign::X509Ptr olderEdition;   // "Raiz Antiga", CT,C,C
    // Same subject, issuer, serial number and key as olderEdition, with a later
    // notBefore; not in the database.
    talvor::sign::X509Ptr newerEdition;
};
const UserEntries& userEntries();

// Puts the user's entries into the database as the user's tools did: the
// certificates with their trust by "certutil -A", `personal` with its key by
// "pk12util -i". `password`: the database's primary password.
void addUserEntries(const std::filesystem::path& database, const std::string& password = {});

// The certificate with its key, put into the database by "pk12util -i" of a
// PKCS#12 whose bags carry `name`.
void importWithKey(const std::filesystem::path& database, X509* certificate, EVP_PKEY* key, const std::string& name,
                   const std::string& password = {});

} // namespace testsupport
