/*
 * Stands in for the system certificate stores with one certificate database under the settings'
 * root, sorting each entry into MY, ROOT, CA or AddressBook by whether it has a key, is trusted as
 * an issuer, or is a CA. Imports from a PKCS#12 or a FileRepository become a Store that is written
 * to that database, checked by locating the last certificate written, and then added to each
 * Firefox and Thunderbird profile database found. Platform failures map to system error codes,
 * which checkLastError logs and turns into CapiException unless listed as ignorable. StoreCursor
 * keeps the entry being enumerated and the last one located.
 */
#include "windows/SystemRepositoryImpl.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "UserDatabases.h"
#include "certificate/CertificateDetails.h"
#include "core/DayLog.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

// 20 hexadecimal numbers separated by white space, the lowest byte of each.
Bytes fingerprintHash(const std::string& fingerprint)
{
    // Example: "0a 1B 1ff" gives 0x0a, 0x1b, 0xff; reading stops at 20 bytes or at the first token
    // that is not hexadecimal, and a short result makes locateByFingerprint find nothing.
    std::istringstream in(fingerprint);
    Bytes hash;
    unsigned long number = 0;
    while (hash.size() < 20 && in >> std::hex >> number)
        hash.push_back(static_cast<unsigned char>(number & 0xFF));
    return hash;
}

// The store a database certificate is seen in.
std::u16string_view storeNameOf(const platform::StoredCertificate& stored, const DigitalCertificate& certificate)
{
    // Checked in this order, so a CA certificate with a key is listed under MY and one trusted as
    // an issuer under ROOT, never under CA.
    if (stored.hasKey())
        return u"MY";
    if (stored.trustedAsIssuer())
        return u"ROOT";
    return certificate.isCa() ? u"CA" : u"AddressBook";
}

// Store names compare without case.
bool sameName(std::u16string_view a, std::u16string_view b)
{
    // Only ASCII letters are folded, and strings of different lengths never match.
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

std::optional<DigitalCertificate> readable(const Bytes& der)
{
    try {
        // Only std::invalid_argument is caught; any other error from the certificate model ends
        // the listing.
        return DigitalCertificate(der.data(), boost::numeric_cast<int32_t>(der.size()));
    } catch (const std::invalid_argument&) {
        return std::nullopt; // an entry the certificate model cannot read is passed over
    }
}

std::shared_ptr<const platform::SecretBytes> pkcs8Of(EVP_PKEY* key)
{
    const OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    unsigned char* der = nullptr;
    // A key OpenSSL cannot express as PKCS#8 leaves length 0 and fails the import as badData.
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : 0;
    if (length <= 0) {
        ERR_clear_error();
        checkLastError(systemError::badData, {}, "PFXImportCertStore");
    }
    // Copied out before the OpenSSL buffer is wiped and freed on the next line.
    auto secret = std::make_shared<platform::SecretBytes>(Bytes(der, der + length));
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return secret;
}

// The store an import makes: the CA certificates first and the key's
// certificate, with its key, last, so the last certificate copied is the
// user's own; each certificate once.
Store storeOf(X509* certificate, EVP_PKEY* key, const STACK_OF(X509) * cas)
{
    Store store;
    const auto put = [&](X509* x509, std::shared_ptr<const platform::SecretBytes> withKey) {
        // When the key's certificate also appears among the CAs, its earlier keyless entry is the
        // one kept.
        const bool seen = std::any_of(store.begin(), store.end(), [&](const StoreEntry& entry) {
            return X509_cmp(entry.certificate.x509(), x509) == 0;
        });
        if (seen)
            return;
        // Nothing changes a certificate once read: the store shares it.
        if (X509_up_ref(x509) != 1)
            checkLastError(systemError::failure, {}, "PFXImportCertStore");
        // X509Ptr takes the reference just added, so the caller's own reference stays valid.
        store.push_back({DigitalCertificate(X509Ptr(x509)), std::nullopt, std::move(withKey)});
    };
    // CA entries keep the stack's order.
    for (int i = 0; cas != nullptr && i < sk_X509_num(cas); ++i)
        put(sk_X509_value(cas, i), nullptr);
    if (certificate != nullptr)
        put(certificate, key != nullptr ? pkcs8Of(key) : nullptr);
    if (store.empty())
        checkLastError(systemError::invalidData, {}, "PFXImportCertStore", "The PKCS#12 gave no certificates.");
    return store;
}

Store readPkcs12(const std::string& bytes, const std::u16string& password)
{
    ensureOpenSsl();
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    // A buffer that is not PKCS#12 DER gives null here and ends as invalidData below, not as a
    // wrong password.
    const Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, boost::numeric_cast<long>(bytes.size())));
    std::string pass;
    try {
        // A password that narrow cannot convert is reported as wrong without any parsing.
        pass = narrow(password);
    } catch (const std::range_error&) {
        checkLastError(systemError::wrongPassword, {}, "PFXImportCertStore");
    }
    EVP_PKEY* keyOut = nullptr;
    X509* certificateOut = nullptr;
    STACK_OF(X509)* caOut = nullptr;
    bool parsed = false;
    try {
        parsed = pkcs12 && parsePkcs12(pkcs12.get(), pass.c_str(), &keyOut, &certificateOut, &caOut);
    } catch (const ArchiveException&) {
        // It asks for more key derivation than a PKCS#12 may: nothing was derived.
        ERR_clear_error();
        checkLastError(systemError::invalidData, {}, "PFXImportCertStore");
    }
    // The outputs are owned from here, so they are freed on each throwing path below.
    const EvpPkeyPtr key(keyOut);
    const X509Ptr certificate(certificateOut);
    const X509StackPtr cas(caOut, &freeX509Stack);
    // Only a MAC that is present and fails to verify with this password counts as a wrong
    // password; every other failure is invalidData.
    if (!parsed) {
        // The MAC's cost has passed the check above: telling a wrong password apart is bounded.
        const bool wrongPassword = pkcs12 && PKCS12_mac_present(pkcs12.get()) &&
                                   PKCS12_verify_mac(pkcs12.get(), pass.c_str(), -1) != 1;
        ERR_clear_error();
        checkLastError(wrongPassword ? systemError::wrongPassword : systemError::invalidData, {},
                       "PFXImportCertStore");
    }
    return storeOf(certificate.get(), key.get(), cas.get());
}

} // namespace

// Codes without a text give an empty string, so the CapiException carries no message for them.
std::u16string systemText(uint32_t code)
{
    switch (code) {
    case systemError::fileNotFound: return u"The file cannot be found.";
    case systemError::accessDenied: return u"Access is denied.";
    case systemError::invalidData: return u"The data is invalid.";
    case systemError::wrongPassword: return u"The password is not correct.";
    case systemError::passwordRequired: return u"The certificate database is protected by a password.";
    case systemError::badData: return u"The data is bad.";
    case systemError::unknownAlgorithm: return u"The algorithm is not known.";
    case systemError::invalidKey: return u"The key is not valid.";
    case systemError::failure: return u"The certificate database failed.";
    case systemError::notFound: return u"The object or property cannot be found.";
    case systemError::exists: return u"The object or property already exists.";
    case systemError::noKey: return u"The certificate has no private key.";
    default: return {};
    }
}

void checkLastError(uint32_t code, const std::vector<uint32_t>& ignorable, const char* operation,
                    const std::string& text)
{
    // Zero is success and is not logged.
    if (code == 0)
        return;
    // Each nonzero code is written to standard output, ignorable ones included.
    std::cout << "lastErrorCode: " << code << "\n";
    if (std::find(ignorable.begin(), ignorable.end(), code) != ignorable.end())
        return;
    throw CapiException(text.empty() ? systemText(code) : widen(text), operation);
}

uint32_t codeOf(const platform::StoreError& failure)
{
    switch (failure.failure()) {
    case platform::StoreFailure::Unavailable:
    case platform::StoreFailure::ReadOnly: return systemError::accessDenied;
    case platform::StoreFailure::Locked: return systemError::passwordRequired;
    case platform::StoreFailure::NoKey: return systemError::noKey;
    case platform::StoreFailure::BadData: return systemError::badData;
    case platform::StoreFailure::Database:
    case platform::StoreFailure::Unfinished: return systemError::failure;
    }
    // Reached only for a value outside the enumerators listed above.
    return systemError::failure;
}

StoreKind storeKindOf(const DigitalCertificate& certificate)
{
    // Example: a certificate that is neither self-signed nor a CA is an end entity; a self-signed
    // one is a root even without CA status; a CA that OpenSSL flags with EXFLAG_SS is a root even
    // when isSelfSigned says no.
    if (!certificate.isSelfSigned() && !certificate.isCa())
        return StoreKind::EndEntity;
    if (certificate.isSelfSigned() || (X509_get_extension_flags(certificate.x509()) & EXFLAG_SS) != 0)
        return StoreKind::Root;
    return StoreKind::Ca;
}

platform::AddResult addEntry(platform::CertificateStore& database, const StoreEntry& entry)
{
    const StoreKind kind = storeKindOf(entry.certificate);
    // CA and root certificates go by kind whether or not a key comes with them; end entities split
    // by whether the entry carries a key.
    const platform::StoreKind target = kind == StoreKind::Root ? platform::StoreKind::Root
                                       : kind == StoreKind::Ca ? platform::StoreKind::Ca
                                       : entry.key             ? platform::StoreKind::My
                                                               : platform::StoreKind::AddressBook;
    // Listed by the name a person reads it by, in the name's own letters.
    return database.add(target, {entry.certificate.encoded(),
                                 displayNameUtf8(X509_get_subject_name(entry.certificate.x509())), entry.key.get()});
}

const platform::StoredCertificate* StoreCursor::lookupCached(const std::string& fingerprint) const
{
    // The entry being enumerated is checked before the last one located.
    for (const CursorEntry* entry : {&current, &found}) {
        if (entry->certificate && entry->fingerprint == fingerprint)
            return &*entry->certificate;
    }
    return nullptr;
}

void StoreCursor::resetCurrent()
{
    current = CursorEntry{};
}

void StoreCursor::closeFound()
{
    found = CursorEntry{};
}

platform::CertificateStore SystemRepositoryImpl::openDatabase(const char* operation)
{
    // Unlike openExistingDatabase, the result is not optional: each caller gets a database or a
    // thrown error.
    return storeCall(operation,
                     [] { return platform::CertificateStore::open(settings::certificateStoreRoot(), true, say); });
}

std::optional<platform::CertificateStore> SystemRepositoryImpl::openExistingDatabase(const char* operation)
{
    return storeCall(operation,
                     [] { return platform::CertificateStore::openExisting(settings::certificateStoreRoot()); });
}

Store SystemRepositoryImpl::openSystemStore(std::u16string_view name, bool localMachine)
{
    static const std::u16string_view names[] = {u"MY", u"AddressBook", u"CA", u"ROOT"};
    // Any name other than the four, compared without case, fails as fileNotFound.
    if (std::none_of(std::begin(names), std::end(names), [&](std::u16string_view known) { return sameName(known, name); }))
        checkLastError(systemError::fileNotFound, {}, "CertOpenSystemStore");
    Store store;
    const std::optional<platform::CertificateStore> database =
        localMachine ? std::nullopt : openExistingDatabase("CertOpenSystemStore");
    if (!database)
        return store;
    // Entries are moved out of the listing, so the store owns their StoredCertificate.
    for (platform::StoredCertificate& stored : database->list()) {
        std::optional<DigitalCertificate> certificate = readable(stored.der());
        if (certificate && sameName(storeNameOf(stored, *certificate), name))
            store.push_back({std::move(*certificate), std::move(stored), nullptr});
    }
    // Sorting by SHA-1 fingerprint gives the same walk order from one call to the next.
    std::sort(store.begin(), store.end(), [](const StoreEntry& a, const StoreEntry& b) {
        return a.certificate.sha1Fingerprint() < b.certificate.sha1Fingerprint();
    });
    return store;
}

void SystemRepositoryImpl::enumerateStore(const Store& store, StoreCallback callback)
{
    for (const StoreEntry& entry : store) {
        // Entries with no stored certificate, as imported ones are, leave the current slot
        // untouched.
        if (entry.stored)
            cursor.current = CursorEntry{entry.certificate.sha1Fingerprint(), entry.stored};
        try {
            if (callback(entry.certificate, entry) == RootRepository::Then::Stop) {
                // The current slot is cleared on each way out: stop, throw and end.
                cursor.resetCurrent();
                return;
            }
        } catch (...) {
            cursor.resetCurrent();
            throw;
        }
    }
    cursor.resetCurrent();
    // A walk that reaches the end says so as the system's walks do.
    checkLastError(systemError::notFound, {systemError::notFound}, "CertEnumCertificatesInStore");
}

platform::StoredCertificate SystemRepositoryImpl::locateWith(
    const std::string& fingerprint, const std::function<std::optional<platform::StoredCertificate>()>& find)
{
    // A hit copies the cached certificate without opening the database.
    if (const platform::StoredCertificate* cached = cursor.lookupCached(fingerprint))
        return *cached;
    std::optional<platform::StoredCertificate> located = find();
    if (!located)
        throw DigitalCertiNotFoundException("FingerprintOfCertificate: " + fingerprint);
    // Replaces the last found entry; later lookups of the same fingerprint reuse it until
    // closeFound.
    cursor.found = CursorEntry{fingerprint, std::move(located)};
    return *cursor.found.certificate;
}

platform::StoredCertificate SystemRepositoryImpl::locateByFingerprint(const std::string& fingerprint)
{
    return locateWith(fingerprint, [&]() -> std::optional<platform::StoredCertificate> {
        const Bytes hash = fingerprintHash(fingerprint);
        std::optional<platform::CertificateStore> database = openExistingDatabase("CertOpenSystemStore");
        if (hash.size() != 20 || !database)
            return std::nullopt;
        return database->findByFingerprint(hash);
    });
}

platform::StoredCertificate SystemRepositoryImpl::locate(const DigitalCertificate& certificate)
{
    // Keyed by the certificate's SHA-1 fingerprint but found in the database by its full encoding.
    return locateWith(certificate.sha1Fingerprint(), [&]() -> std::optional<platform::StoredCertificate> {
        std::optional<platform::CertificateStore> database = openExistingDatabase("CertOpenSystemStore");
        return database ? database->find(certificate.encoded()) : std::nullopt;
    });
}

void SystemRepositoryImpl::importPfx(std::istream& stream, const std::u16string& password)
{
    // The whole stream is read into memory; a size past uint32_t is refused before parsing.
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    boost::numeric_cast<uint32_t>(bytes.size());
    importStore(readPkcs12(bytes, password));
}

void SystemRepositoryImpl::importFileStore(const FileRepository& fileStore)
{
    const FileRepository::FileRepositoryImpl& contents = fileStore.withCertificate();
    importStore(storeOf(contents.certificate.get(), contents.key.get(), contents.caCertificates.get()));
}

void SystemRepositoryImpl::importStore(const Store& imported)
{
    // The certificates are headed for the database: one that cannot be opened
    // fails the import before anything is written.
    importing_.emplace(openDatabase("PFXImportCertStore"));
    // Cleared so only a certificate copied by this import can be located below.
    lastCopied_.reset();
    try {
        // copyToSystemStore always answers Continue, so the walk ends early only when an entry
        // throws.
        enumerateStore(imported, [this](const DigitalCertificate& certificate, const StoreEntry& entry) {
            return copyToSystemStore(certificate, entry);
        });
        // The last certificate copied, named by its display name as it went in.
        locate(*lastCopied_);
    } catch (...) {
        // The database is closed on failure as well, and nothing reaches the profiles.
        importing_.reset();
        throw;
    }
    importing_.reset();
    // Profiles are written only after the main database is closed.
    copyToProfiles(imported);
}

void SystemRepositoryImpl::copyToProfiles(const Store& imported)
{
    if (settings::singleCertificateStore())
        return;
    platform::ProfileDatabases profiles;
    try {
        // A failure is logged and leaves profiles as default-constructed, so the import itself
        // still succeeds.
        profiles = platform::profileDatabases();
    } catch (const std::exception& e) {
        say(std::string("The profiles' certificate databases cannot be found: ") + e.what());
    }
    for (const std::filesystem::path& file : profiles.oversized)
        say("Profiles file " + file.string() + ": passed over, it is larger than " +
            std::to_string(platform::maxProfilesIniSize) + " bytes");
    // Their databases are opened one at a time with no other of ours open, so
    // that what NSS says about a certificate is what that database holds.
    cursor.closeFound();
    // Only the first Unfinished failure is kept and thrown once every profile was tried; a later
    // one is only logged.
    std::optional<platform::StoreError> unfinished;
    for (const platform::UserDatabase& profile : profiles.databases) {
        const std::string name = std::string(profile.owner == platform::DatabaseOwner::Thunderbird ? "Thunderbird"
                                                                                                   : "Firefox") +
                                 " profile " + profile.folder.string();
        try {
            // Each profile database is closed at the end of its iteration, before the next is
            // opened.
            platform::CertificateStore database = platform::CertificateStore::open(profile.folder, false, say);
            // addEntry's answer is not checked here, so a certificate already in a profile passes
            // silently.
            for (const StoreEntry& entry : imported)
                addEntry(database, entry);
        } catch (const platform::StoreError& e) {
            // A nickname or trust of the user's left astray fails the installation, which says it.
            if (e.failure() == platform::StoreFailure::Unfinished && !unfinished) {
                unfinished.emplace(e.failure(), name + ": " + e.what());
                continue;
            }
            // Never asked for: a password the user set keeps us out.
            say(name + (e.failure() == platform::StoreFailure::Locked
                            ? ": left untouched, its certificate database is protected by a primary password"
                            : std::string(": the certificate was not installed: ") + e.what()));
        } catch (const std::exception& e) {
            say(name + ": the certificate was not installed: " + e.what());
        }
    }
    if (unfinished)
        checkLastError(systemError::failure, {}, "CertAddCertificateContextToStore", unfinished->what());
}

RootRepository::Then SystemRepositoryImpl::copyToSystemStore(const DigitalCertificate& certificate,
                                                             const StoreEntry& entry)
{
    // The name, the target kind and the fingerprint of each entry are logged to standard output.
    std::cout << "CommonName:" << certificate.commonName() << " \n";
    const StoreKind kind = storeKindOf(certificate);
    std::cout << (kind == StoreKind::EndEntity ? "My\n" : kind == StoreKind::Root ? "Root\n" : "CA\n");
    uint32_t failure = 0;
    std::string text;
    try {
        // AlreadyPresent becomes exists, which the check below ignores; a StoreError keeps its
        // message as the exception's text.
        if (addEntry(*importing_, entry) == platform::AddResult::AlreadyPresent)
            failure = systemError::exists;
    } catch (const platform::StoreError& e) {
        failure = codeOf(e);
        text = e.what();
    }
    // Set before the check, so a failed copy is still the last one copied, though its throw ends
    // the import.
    lastCopied_ = certificate;
    std::cout << "fingerprint: " << certificate.sha1Fingerprint() << "\n";
    if (failure != 0) {
        std::cout << "success false";
        // A copy that is there already, or a newer one, stays in place: no failure.
        checkLastError(failure, {systemError::exists}, "CertAddCertificateContextToStore", text);
    }
    return RootRepository::Then::Continue;
}

} // namespace talvor::sign
