#pragma once

#include <filesystem>
#include <ostream>

// The request, whole process against whole process, key generation included:
// the library's request step (a new 2048-bit key pair, the request, the terms
// signature and the key file, through library_steps) against
// `openssl req -new -newkey rsa:2048 -keyout`, and beside them
// `openssl genpkey` of a 2048-bit RSA key, the key generation alone, which
// neither side can go below. Key generation takes most of the time and varies
// from key to key, so what each side costs above that floor is printed where
// it stands out of that noise, and the instructions of one run of each outside
// key generation beside it.
void compareRequests(std::ostream& out, const std::filesystem::path& workFolder, int rounds);
