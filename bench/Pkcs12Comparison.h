#pragma once

#include <filesystem>
#include <ostream>

struct IssuedKeyFile;

// The PKCS#12 of a key file's key with its certificate and chain under the
// legacy algorithms, whole process against whole process: the library's step
// (through library_steps) and `openssl pkcs12 -export -legacy` from the same
// key file, each reading the encrypted key with the password.
void comparePkcs12(std::ostream& out, const IssuedKeyFile& inputs, int rounds);
