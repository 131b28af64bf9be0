#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The whole file, or nothing when it cannot be read.
inline std::string readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
