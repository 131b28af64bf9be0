/*
 * varentisrepository: the C contract of the native certificate library.
 *
 * Every text that crosses is a NUL-terminated byte string. Texts the library
 * returns are fresh blocks from the C heap that the caller releases, each
 * exactly once, with free_string. No failure crosses as an exception: the
 * working exports report failure through their result.
 */
#ifndef VARENTISREPOSITORY_H
#define VARENTISREPOSITORY_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#  define VARENTIS_API __declspec(dllexport)
#else
#  define VARENTIS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of generate_csr_a1: two pointers, 16 bytes, returned by value. */
typedef struct CsrStruct {
    char* csr;     /* request as PEM, or on failure the diagnostic text */
    char* tutSign; /* terms signature as Base64, or on failure an empty text */
} CsrStruct;

/* Key pair, PKCS#10 request, terms signature and key file in one call. */
VARENTIS_API CsrStruct generate_csr_a1(const char* tutContent, const char* password,
                                       const char* escapedKeyPath, int32_t keySize,
                                       const char* keyLabel, const char* country,
                                       const char* state, const char* locality,
                                       const char* organization, const char* organizationalUnit,
                                       const char* commonName);

/* Installs an issued certificate with its CA chain from a key file. */
VARENTIS_API bool install_certificate_a1_with_chain(const char* certificate, const char* firstCa,
                                                    const char* secondCa, const char* rootCa,
                                                    const char* password,
                                                    const char* escapedKeyPath);

/* Installs an issued certificate from a key file, without a chain. */
VARENTIS_API bool install_certificate_a1(const char* certificate, const char* password,
                                         const char* escapedKeyPath);

/* Request for a new key pair on a PKCS#11 token: Base64 of the DER request, or empty. */
VARENTIS_API char* generate_csr(const char* pin);

/* Stores a certificate on a PKCS#11 token. */
VARENTIS_API bool install_certificate(const char* certificate, const char* pin);

/* Always true. */
VARENTIS_API bool test_cert(void);

/* A new empty text. */
VARENTIS_API char* test_cert_str(void);

/* Releases a text the library returned; a null pointer does nothing. */
VARENTIS_API void free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif
