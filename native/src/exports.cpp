#include "varentisrepository.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "services/DiagnosticText.h"
#include "services/EscapedPath.h"
#include "services/GenerateCsrA1Service.h"
#include "services/InstallA1Service.h"
#include "services/TokenServices.h"

using namespace talvor::sign;

namespace {

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};
// A returned text while it is still the library's.
using OwnedText = std::unique_ptr<char, FreeText>;

// A fresh NUL-terminated block from the C heap; the caller frees it with free_string.
OwnedText returnedText(std::string_view text)
{
    OwnedText block(static_cast<char*>(std::malloc(text.size() + 1)));
    if (!block)
        throw std::bad_alloc();
    if (!text.empty())
        std::memcpy(block.get(), text.data(), text.size());
    block.get()[text.size()] = '\0';
    return block;
}

// Both texts of a request answer, handed over together.
CsrStruct csrAnswer(std::string_view csr, std::string_view tutSign)
{
    OwnedText first = returnedText(csr);
    OwnedText second = returnedText(tutSign);
    return CsrStruct{first.release(), second.release()};
}

// The library's own copy of a text argument, byte for byte.
std::string argument(const char* text)
{
    return std::string(text);
}

// The library's copy of an escaped key-file path, decoded.
std::string keyFilePathArgument(const char* escapedPath)
{
    return decodeEscapedPath(argument(escapedPath));
}

// The frame of every working export: `work` copies the arguments, runs the
// service and converts its result; any failure, whatever its type, ends here
// and the caller gets `onFailure()` instead. Nothing crosses the C boundary
// as an exception.
template <class Work, class OnFailure>
auto guardedCall(Work&& work, OnFailure&& onFailure) noexcept -> decltype(work())
{
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return std::forward<OnFailure>(onFailure)();
    }
}

// The failure result of the boolean exports.
bool failed()
{
    return false;
}

} // namespace

extern "C" {

CsrStruct generate_csr_a1(const char* tutContent, const char* password, const char* escapedKeyPath, int32_t keySize,
                          const char* keyLabel, const char* country, const char* state, const char* locality,
                          const char* organization, const char* organizationalUnit, const char* commonName)
{
    return guardedCall(
        [&] {
            std::string terms = argument(tutContent);
            std::string keyPassword = argument(password);
            std::string keyFilePath = keyFilePathArgument(escapedKeyPath);
            const CsrWithSignature result = GenerateCsrA1Service().generate(
                std::move(terms), std::move(keyPassword), std::move(keyFilePath), keySize, argument(keyLabel),
                argument(country), argument(state), argument(locality), argument(organization),
                argument(organizationalUnit), argument(commonName));
            return csrAnswer(csrToPem(result.request.get()), result.signature);
        },
        // Runs inside the handler, where the caught failure can still be described.
        [] { return csrAnswer(diagnosticText(), {}); });
}

bool install_certificate_a1_with_chain(const char* certificate, const char* firstCa, const char* secondCa,
                                       const char* rootCa, const char* password, const char* escapedKeyPath)
{
    return guardedCall(
        [&] {
            std::string issued = argument(certificate);
            std::string first = argument(firstCa);
            std::string second = argument(secondCa);
            std::string root = argument(rootCa);
            std::string keyPassword = argument(password);
            std::string keyFilePath = keyFilePathArgument(escapedKeyPath);
            InstallA1WithChainService().install(std::move(issued), std::move(first), std::move(second),
                                                std::move(root), std::move(keyFilePath), std::move(keyPassword));
            return true;
        },
        failed);
}

bool install_certificate_a1(const char* certificate, const char* password, const char* escapedKeyPath)
{
    return guardedCall(
        [&] {
            std::string issued = argument(certificate);
            std::string keyPassword = argument(password);
            std::string keyFilePath = keyFilePathArgument(escapedKeyPath);
            InstallA1Service().install(std::move(issued), std::move(keyFilePath), std::move(keyPassword));
            return true;
        },
        failed);
}

char* generate_csr(const char* pin)
{
    return guardedCall([&] { return returnedText(TokenServices().generateCsrA3(argument(pin))).release(); },
                       [] { return returnedText({}).release(); });
}

bool install_certificate(const char* certificate, const char* pin)
{
    return guardedCall(
        [&] {
            TokenServices().InstallA3Service(argument(certificate), argument(pin));
            return true;
        },
        failed);
}

bool test_cert(void)
{
    return true;
}

char* test_cert_str(void)
{
    return returnedText({}).release();
}

void free_string(char* text)
{
    std::free(text);
}

} // extern "C"
