#include <gtest/gtest.h>

#include "support/LoadedLibrary.h"
#include "varentisrepository.h"

namespace {

TEST(Exports, TestFunctionsAndFreeString)
{
    const testsupport::LoadedLibrary library;
    EXPECT_TRUE(library.get<decltype(test_cert)>("test_cert")());
    char* empty = library.get<decltype(test_cert_str)>("test_cert_str")();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    const auto release = library.get<decltype(free_string)>("free_string");
    release(empty);
    release(nullptr);
}

} // namespace
