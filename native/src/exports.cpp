#include "varentisrepository.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// A fresh NUL-terminated block from the C heap; the caller frees it with free_string.
char* returnedText(std::string_view text)
{
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr)
        throw std::bad_alloc();
    if (!text.empty())
        std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

} // namespace

extern "C" {

bool test_cert(void)
{
    return true;
}

char* test_cert_str(void)
{
    return returnedText({});
}

void free_string(char* text)
{
    std::free(text);
}

} // extern "C"
