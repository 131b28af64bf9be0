#include "LastError.h"

#include <cstring>
#include <string>
#include <string_view>

#include <prerror.h>

#include "PlatformFiles.h"

namespace talvor::platform {

namespace {

// Initial-exec: even in the library loaded with dlopen the value sits in each
// thread's static TLS block, so no thread allocates a block for it on first
// use. GCC 12's leak checker guesses the bounds of such allocated blocks from
// a header older glibc put before them; when ASan's heap places the block 16
// bytes into a page, it scans a bogus range and crashes at process exit.
[[gnu::tls_model("initial-exec")]] thread_local uint32_t lastError = 0;

std::u16string_view systemText(uint32_t code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return u"The file cannot be found.";
    case errors::accessDenied: return u"Access is denied.";
    case errors::invalidData: return u"The data is invalid.";
    case ERROR_NO_MORE_FILES: return u"There are no more files.";
    case errors::wrongPassword: return u"The password is not correct.";
    case ERROR_INVALID_PARAMETER: return u"A parameter is not correct.";
    case errors::bufferTooSmall: return u"More data is available.";
    case errors::badData: return u"The data is bad.";
    case errors::unknownAlgorithm: return u"The algorithm is not known.";
    case errors::keyNotExportable: return u"The key cannot be used in this state.";
    case errors::noKey: return u"The key does not exist.";
    case errors::containerExists: return u"The key container already exists.";
    case errors::noContainer: return u"The key container does not exist.";
    case errors::invalidHandle: return u"The handle is not valid.";
    case CRYPT_E_NOT_FOUND: return u"The object or property cannot be found.";
    case CRYPT_E_EXISTS: return u"The object or property already exists.";
    case errors::noKeyProperty: return u"The certificate has no private key.";
    case errors::notSupported: return u"The request is not supported.";
    case errors::databaseLocked:
        return u"The certificate database is protected by a password the library does not have.";
    case errors::databaseBusy: return u"Another certificate database is in use in this process.";
    case errors::databaseFailure: return u"The certificate database failed.";
    default: return {};
    }
}

std::u16string databaseText(uint32_t code)
{
    const char* text = PR_ErrorToString(static_cast<PRErrorCode>(code), PR_LANGUAGE_I_DEFAULT);
    std::u16string wide = u"The certificate database failed: ";
    if (text != nullptr && *text != '\0' && std::string_view(text).find("Unknown code") == std::string_view::npos)
        wide += detail::fromUtf8(text);
    else
        wide += u"error " + detail::fromUtf8(std::to_string(static_cast<int32_t>(code)));
    return wide;
}

} // namespace

// NSS and NSPR report negative codes from -0x3000 up.
bool isDatabaseCode(uint32_t code)
{
    const auto value = static_cast<int32_t>(code);
    return value < 0 && value >= -0x3000;
}

uint32_t GetLastError()
{
    return lastError;
}

void SetLastError(uint32_t code)
{
    lastError = code;
}

uint32_t FormatMessageW(uint32_t flags, const void*, uint32_t messageId, uint32_t, char16_t** buffer)
{
    if (buffer == nullptr || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0 || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *buffer = nullptr;
    const std::u16string database = isDatabaseCode(messageId) ? databaseText(messageId) : std::u16string();
    const std::u16string_view text = isDatabaseCode(messageId) ? std::u16string_view(database) : systemText(messageId);
    if (text.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::u16string_view lineBreak = u"\r\n";
    const size_t length = text.size() + lineBreak.size();
    auto* copy = new char16_t[length + 1];
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    std::memcpy(copy + text.size(), lineBreak.data(), lineBreak.size() * sizeof(char16_t));
    copy[length] = u'\0';
    *buffer = copy;
    return static_cast<uint32_t>(length);
}

void* LocalFree(void* memory)
{
    delete[] static_cast<char16_t*>(memory);
    return nullptr;
}

} // namespace talvor::platform
