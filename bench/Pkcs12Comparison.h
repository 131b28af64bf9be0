#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct IssuedKeyFile;

// The PKCS#12 of a key file's key with its certificate and chain under the
// legacy algorithms, whole process against whole process: the library's step
// (through library_steps) and `openssl pkcs12 -export -legacy` from the same
// key file, each reading the encrypted key with the password.
void comparePkcs12(std::ostream& out, const IssuedKeyFile& inputs, int rounds);

// The command line of `openssl pkcs12 -export -legacy` of the issued
// certificate with its chain and the key in `key` (under the password when
// `keyEncrypted`), into `pkcs12` under the password.
std::vector<std::string> opensslPkcs12Export(const IssuedKeyFile& inputs, const std::filesystem::path& key,
                                             bool keyEncrypted, const std::filesystem::path& pkcs12);
