#include "LastError.h"

#include <cstring>
#include <string_view>

namespace talvor::platform {

namespace {

thread_local uint32_t lastError = 0;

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
    default: return {};
    }
}

} // namespace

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
    const std::u16string_view text = systemText(messageId);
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
