#pragma once

namespace test_support {

// How many tests this process has started, the current one included: 1 when
// ctest runs the test in a process of its own.
int testsStartedInProcess();

} // namespace test_support
