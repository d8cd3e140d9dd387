#pragma once

namespace kw::test {

// Starts the watchdog of support/Watchdog.h when the suite gave the process a
// limit (KW_TEST_LIMIT), and names each test for it as the test starts. Call it in
// main() after ::testing::InitGoogleTest. The time counts from the start of the
// program for its first test (ctest runs one test per process and counts from
// there) and from its own start for every further one.
void watchTests();

}  // namespace kw::test
