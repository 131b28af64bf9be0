#include "windows/SystemRepositoryImpl.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/x509v3.h>

#include "LastError.h"
#include "PlatformFiles.h"
#include "certificate/CertificateDetails.h"
#include "core/SignExceptions.h"

namespace talvor::sign {

using namespace platform;

namespace {

constexpr uint32_t userDefaultLanguage = 0x0400;

std::u16string systemText(uint32_t code)
{
    char16_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, userDefaultLanguage, &buffer);
    std::u16string text = buffer != nullptr ? std::u16string(buffer) : std::u16string();
    LocalFree(buffer);
    // Asking for the text must not leave an error behind for the next check.
    SetLastError(0);
    return text;
}

// Prints and clears a non-zero last error; true when it is one to raise.
bool takeLastError(const std::vector<uint32_t>& ignorable, uint32_t& code)
{
    code = GetLastError();
    if (code == 0)
        return false;
    std::cout << "lastErrorCode: " << code << "\n";
    SetLastError(0);
    return std::find(ignorable.begin(), ignorable.end(), code) == ignorable.end();
}

const std::vector<uint32_t>& enumerationEndCodes()
{
    static const std::vector<uint32_t> codes{CRYPT_E_NOT_FOUND, ERROR_NO_MORE_FILES, ERROR_FILE_NOT_FOUND};
    return codes;
}

// 20 hexadecimal numbers separated by white space, the lowest byte of each.
Bytes fingerprintHash(const std::string& fingerprint)
{
    std::istringstream in(fingerprint);
    Bytes hash;
    unsigned long number = 0;
    while (hash.size() < 20 && in >> std::hex >> number)
        hash.push_back(static_cast<unsigned char>(number & 0xFF));
    return hash;
}

} // namespace

OpenStore openSystemStore(const char16_t* name, bool localMachine)
{
    OpenStore store(localMachine ? CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                 CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, name)
                                 : CertOpenSystemStoreW(0, name));
    checkCall(store != nullptr, "CertOpenSystemStore");
    return store;
}

StoreKind storeKindOf(const DigitalCertificate& certificate)
{
    if (!certificate.isSelfSigned() && !certificate.isCa())
        return StoreKind::EndEntity;
    if (certificate.isSelfSigned() || (X509_get_extension_flags(certificate.x509()) & EXFLAG_SS) != 0)
        return StoreKind::Root;
    return StoreKind::Ca;
}

void checkLastError(const std::vector<uint32_t>& ignorable, const char* operation)
{
    uint32_t code = 0;
    if (takeLastError(ignorable, code))
        throw CapiException(systemText(code), operation);
}

void checkCall(bool succeeded, const char* operation)
{
    if (succeeded)
        return;
    checkLastError({}, operation);
    throw CapiException(u"", operation);
}

void checkStatus(int32_t status, const char* operation)
{
    if (status == 0)
        return;
    if (GetLastError() == 0)
        SetLastError(static_cast<uint32_t>(status));
    checkCall(false, operation);
}

Located StoreCursor::lookupCached(const std::string& fingerprint) const
{
    if (!current.fingerprint.empty() && current.fingerprint == fingerprint)
        return {current.store, current.context};
    if (!found.fingerprint.empty() && found.fingerprint == fingerprint)
        return {found.store, found.context};
    return {nullptr, nullptr};
}

void StoreCursor::resetCurrent()
{
    current = CursorEntry{};
}

void StoreCursor::closeFound()
{
    if (found.context == nullptr && found.store == nullptr)
        return;
    static const std::vector<uint32_t> ignorable{ERROR_FILE_NOT_FOUND, CRYPT_E_NOT_FOUND, ERROR_INVALID_PARAMETER};
    CertFreeCertificateContext(found.context);
    const bool closed = CertCloseStore(found.store, 0);
    found = CursorEntry{};
    if (!closed)
        checkLastError(ignorable, "CertCloseStore");
}

SystemRepositoryImpl::SystemRepositoryImpl()
{
    SetLastError(0);
}

SystemRepositoryImpl::~SystemRepositoryImpl()
{
    // A failure to close cannot travel out of a destructor.
    try {
        cursor.closeFound();
    } catch (const std::exception&) {
    }
}

void SystemRepositoryImpl::enumerateStore(CertStoreHandle store, StoreCallback callback)
{
    const CertContext* context = nullptr;
    bool stopped = false;
    while (!stopped && (context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        std::optional<DigitalCertificate> certificate;
        try {
            certificate.emplace(context->encoded.data(), boost::numeric_cast<int32_t>(context->encoded.size()));
        } catch (const std::invalid_argument&) {
            continue; // an entry that is no certificate is passed over
        }
        cursor.current = CursorEntry{certificate->sha1Fingerprint(), store, context};
        try {
            stopped = callback(*certificate, context) == RootRepository::Then::Stop;
        } catch (...) {
            CertFreeCertificateContext(context);
            cursor.resetCurrent();
            throw;
        }
    }
    // The context a Stop left open is released on every way out.
    std::unique_ptr<const CertContext, bool (*)(const CertContext*)> stoppedAt(stopped ? context : nullptr,
                                                                                &CertFreeCertificateContext);
    try {
        checkLastError(enumerationEndCodes(), "CertEnumCertificatesInStore");
        if (stopped) {
            stoppedAt.reset();
            uint32_t code = 0;
            if (takeLastError(enumerationEndCodes(), code))
                throw CapiException(systemText(code), "CertFreeCertificateContext");
        }
    } catch (...) {
        cursor.resetCurrent();
        throw;
    }
    cursor.resetCurrent();
}

Located SystemRepositoryImpl::locateByFingerprint(const std::string& fingerprint)
{
    if (const Located cached = cursor.lookupCached(fingerprint); cached.second != nullptr)
        return cached;
    const Bytes hash = fingerprintHash(fingerprint);
    const DataBlob blob{static_cast<uint32_t>(hash.size()), hash.data()};
    Located located{nullptr, nullptr};
    if (hash.size() == 20) {
        for (const char16_t* name : {u"MY", u"AddressBook", u"CA", u"ROOT"}) {
            OpenStore store = openSystemStore(name);
            const CertContext* context = CertFindCertificateInStore(
                store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
            SetLastError(0);
            if (context != nullptr) {
                located = {store.release(), context};
                break;
            }
            checkCall(CertCloseStore(store.release(), 0), "CertCloseStore");
        }
    }
    if (located.second == nullptr)
        throw DigitalCertiNotFoundException("FingerprintOfCertificate: " + fingerprint);
    if (cursor.found.fingerprint == fingerprint && cursor.found.store == located.first &&
        cursor.found.context == located.second)
        return located;
    cursor.closeFound();
    cursor.found = {fingerprint, located.first, located.second};
    return located;
}

void SystemRepositoryImpl::importPfx(std::istream& stream, const std::u16string& password)
{
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const DataBlob blob{boost::numeric_cast<uint32_t>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data())};
    OpenStore imported(PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE));
    checkLastError({}, "PFXImportCertStore");
    if (!imported)
        throw CapiException(u"The PKCS#12 gave no certificates.", "PFXImportCertStore");

    lastFingerprint_.clear();
    lastDisplayName_.clear();
    enumerateStore(imported.get(), [this](const DigitalCertificate& certificate, const CertContext* context) {
        return copyToSystemStore(certificate, context);
    });
    // The temporary store stays open to the end: it keeps the database open
    // for the whole import instead of once per store.
    if (lastFingerprint_.empty())
        throw CapiException(u"The PKCS#12 gave no certificates.", "PFXImportCertStore");

    const Located located = locateByFingerprint(lastFingerprint_);
    SetLastError(0);
    const uint32_t length = boost::numeric_cast<uint32_t>((lastDisplayName_.size() + 1) * sizeof(char16_t));
    // The property holds the text as stored in memory, its NUL included.
    const DataBlob name{length, reinterpret_cast<const unsigned char*>(lastDisplayName_.c_str())};
    if (!CertSetCertificateContextProperty(located.second, CERT_FRIENDLY_NAME_PROP_ID, 0, &name) &&
        GetLastError() != 0) {
        uint32_t code = 0;
        takeLastError({}, code);
        throw CapiException(systemText(code), "CertSetCertificateContextProperty");
    }
}

RootRepository::Then SystemRepositoryImpl::copyToSystemStore(const DigitalCertificate& certificate,
                                                             const CertContext* context)
{
    std::cout << "CommonName:" << certificate.commonName() << " \n";
    const StoreKind kind = storeKindOf(certificate);
    std::cout << (kind == StoreKind::EndEntity ? "My\n" : kind == StoreKind::Root ? "Root\n" : "CA\n");
    const OpenStore store =
        openSystemStore(kind == StoreKind::EndEntity ? u"MY" : kind == StoreKind::Root ? u"ROOT" : u"CA");
    const bool added = CertAddCertificateContextToStore(store.get(), context, CERT_STORE_ADD_NEWER, nullptr);
    lastFingerprint_ = certificate.sha1Fingerprint();
    std::cout << "fingerprint: " << lastFingerprint_ << "\n";
    // The name is the holder's text, read as the UTF-8 it is, so that the
    // certificate's nickname shows the holder's letters.
    lastDisplayName_ = platform::detail::fromUtf8(readDetails(certificate)->subjectDisplay);
    if (!added) {
        std::cout << "success false";
        checkLastError({CRYPT_E_EXISTS}, "CertAddCertificateContextToStore");
    }
    return RootRepository::Then::Continue;
}

} // namespace talvor::sign
