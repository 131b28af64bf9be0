#pragma once

// The library's settings: compiled-in defaults, each overridable from the
// environment of the calling process.

#include <string>

namespace talvor::sign::settings {

// The user's roaming application data: $XDG_DATA_HOME, else $HOME/.local/share.
std::string roamingDataFolder();

// The library's own folder in the roaming data: varentisco/quillon_desktop.
std::string libraryDataFolder();

// Organisation entry of request subjects that name none (VARENTIS_DEFAULT_ORGANIZATION).
std::u16string defaultOrganization();

// Folder of the user's shared certificate database: VARENTIS_STORE_ROOT when set
// (then the only database used), else the NSS shared database the user's
// browser reads: ~/.pki/nssdb when it exists, else $XDG_DATA_HOME/pki/nssdb
// (~/.local/share/pki/nssdb). Throws std::runtime_error when no home folder is known.
std::string certificateStoreRoot();

// True while VARENTIS_STORE_ROOT names the one database the library uses, so
// that no profile's database is touched.
bool singleCertificateStore();

// Path of the PKCS#11 module the token store loads (VARENTIS_PKCS11_MODULE).
std::string pkcs11ModulePath();

} // namespace talvor::sign::settings
