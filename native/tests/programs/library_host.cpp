// A program that uses OpenSSL and the library the way an outside host does:
// it loads the library, has it build a request, unloads it, and then needs
// its own OpenSSL to work as before. Exits 0 when it does.
//
//   library_host LIBRARY KEY_FILE

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "varentisrepository.h"

namespace {

// Prints the earliest OpenSSL error still queued and returns the exit code for main to pass on.
int fail(const char* step)
{
    std::printf("%s failed: %s\n", step, ERR_error_string(ERR_get_error(), nullptr));
    return 1;
}

bool digestWorks()
{
    // Only these 8 leading bytes are compared, since memcmp uses sizeof expected.
    static const unsigned char expected[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea}; // SHA-256("abc")
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    return EVP_Digest("abc", 3, digest, &length, EVP_sha256(), nullptr) == 1 &&
           std::memcmp(digest, expected, sizeof expected) == 0;
}

bool keyGenerationWorks()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    EVP_PKEY_free(key);
    // The pointer is only compared after freeing, never dereferenced.
    return key != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: library_host LIBRARY KEY_FILE\n");
        return 2;
    }
    // RTLD_LOCAL keeps the library's symbols out of global lookup, so the host's own OpenSSL
    // symbols stay the ones it resolves.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 1;
    }
    const auto generate = reinterpret_cast<decltype(&generate_csr_a1)>(dlsym(library, "generate_csr_a1"));
    const auto release = reinterpret_cast<decltype(&free_string)>(dlsym(library, "free_string"));
    if (generate == nullptr || release == nullptr) {
        std::printf("missing export\n");
        return 1;
    }
    const CsrStruct answer =
        generate("dGVybW9z", "senha1234", argv[2], 1024, "certificadotalvor", "BR", "SP", "location", "Talvor", "ou", "cn");
    // Success is judged by the PEM header of a certificate request; 35 is that header's length.
    const bool generated = std::strncmp(answer.csr, "-----BEGIN CERTIFICATE REQUEST-----", 35) == 0;
    if (!generated)
        std::printf("generate_csr_a1 failed: %s\n", answer.csr);
    // Both strings are released through the library's own free_string, so this must happen before
    // dlclose.
    release(answer.csr);
    release(answer.tutSign);
    if (dlclose(library) != 0) {
        std::printf("dlclose failed: %s\n", dlerror());
        return 1;
    }
    // A failed request is reported only after unloading, so dlclose is still exercised on that
    // path.
    if (!generated)
        return 1;
    // The host's OpenSSL is checked only after dlclose, since the point is that it still works
    // once the library is gone.
    if (!digestWorks())
        return fail("SHA-256 after unloading the library");
    if (!keyGenerationWorks())
        return fail("RSA key generation after unloading the library");
    std::printf("host OpenSSL works\n");
    return 0;
}
