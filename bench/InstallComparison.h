#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

struct IssuedKeyFile;

// Installation side by side, whole process against whole process: our
// installer program (a key file with its certificate and chain into the
// database VARENTIS_STORE_ROOT names, as the installation export does)
// against `pk12util -i` of the PKCS#12 that installation makes, and against
// the pipeline a user would script for the same result (`openssl pkey`
// decrypting the key file, `openssl pkcs12 -export -legacy`, `pk12util -i`,
// its processes' times summed), each into its own fresh copy of the same
// database, for each database size. The sides take turns in every round, so
// a change in the machine's load meets them all; the medians and their ratios
// (ours / theirs) are printed per size, then the instructions of one run of
// each per size with their ratios, and how much each side grows from the
// first size to the last.
void compareInstallations(std::ostream& out, const IssuedKeyFile& inputs, const std::vector<int>& sizes, int rounds);
