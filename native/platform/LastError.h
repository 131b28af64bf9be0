#pragma once

// The calling thread's last error and the texts the system gives for error
// codes. The certificate and key services below report their failures here.

#include <cstdint>

namespace talvor::platform {

constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t CRYPT_E_NOT_FOUND = 0x80092004;
constexpr uint32_t CRYPT_E_EXISTS = 0x80092005;

// Failures of this layer that callers only pass on.
namespace errors {
constexpr uint32_t accessDenied = 5;
constexpr uint32_t invalidData = 13;
constexpr uint32_t wrongPassword = 86;
constexpr uint32_t bufferTooSmall = 234;
constexpr uint32_t badData = 0x80090005;
constexpr uint32_t unknownAlgorithm = 0x80090008;
constexpr uint32_t keyNotExportable = 0x8009000B;
constexpr uint32_t noKey = 0x8009000D;
constexpr uint32_t containerExists = 0x8009000F;
constexpr uint32_t noContainer = 0x80090016;
constexpr uint32_t invalidHandle = 0x80090026;
constexpr uint32_t noKeyProperty = 0x8009200B;
constexpr uint32_t notSupported = 50;
constexpr uint32_t databaseLocked = 1326;
constexpr uint32_t databaseBusy = 170;
constexpr uint32_t databaseFailure = 0x80090020;
} // namespace errors

// Codes of the certificate database (NSS and NSPR errors, negative numbers
// taken as unsigned) also have their texts here.
bool isDatabaseCode(uint32_t code);

uint32_t GetLastError();
void SetLastError(uint32_t code);

constexpr uint32_t FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
constexpr uint32_t FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// The system's text for `messageId`, allocated into *buffer (released with
// LocalFree), NUL-terminated, with a line break at its end. Returns the
// number of characters; 0, and no buffer, when there is no text for the code.
// Only the system's own texts are offered, so the flags must ask for them.
uint32_t FormatMessageW(uint32_t flags, const void* source, uint32_t messageId, uint32_t languageId, char16_t** buffer);
void* LocalFree(void* memory);

} // namespace talvor::platform
