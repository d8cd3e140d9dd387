#pragma once

// The time limit of a test process. The suite gives every test a limit in
// KW_TEST_LIMIT (seconds; ctest's own limit of the test is a little longer). When
// it is set, a thread of the process waits that long; if the test still runs then,
// it writes on standard error what ran (the test's name), where every thread of
// the process stands (gdb attached for a moment; where gdb is missing or may not
// attach, each thread's own backtrace, taken in a signal handler), the processes
// the test started with their command lines and the stacks of those that are
// programs of this build; then it ends those processes and aborts. A test that
// hangs therefore fails at its limit, says where it hung, and the suite goes on.
//
// Nothing here needs Qt or GoogleTest: the fuzzing drivers use it as it is; test
// programs call kw::test::watchTests() (GTestWatchdog.h), which names each test.
namespace kw::test::watchdog {

// Starts the watchdog when KW_TEST_LIMIT names a positive number of seconds, once
// per process; `phase` says what runs until the next begin(). Returns the limit in
// seconds, 0 when there is none (the watchdog then does nothing at all).
int start(const char *phase);

// `phase` runs now; with `restart` its time starts again (else the time so far counts).
void begin(const char *phase, bool restart);

}  // namespace kw::test::watchdog
