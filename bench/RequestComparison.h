#pragma once

#include <filesystem>
#include <ostream>

// The request, the terms signature and the key file made from a pre-generated
// 2048-bit key, by the library's request steps in this process and by
// `openssl req -new -key ... -keyout` as a whole process, in turns. Key
// generation is the same OpenSSL call on both sides and varies so much from
// key to key that it would hide everything else, so it is left out: both
// sides take their keys in turn from one set made at start.
void compareRequests(std::ostream& out, const std::filesystem::path& workFolder, int rounds);
