#pragma once

// Every C++ throw of the program records the stack of the throwing thread
// (return addresses), so that an error report can show where it came from.

namespace kw::detail {
// The addresses recorded at this thread's last throw; returns their number.
int lastThrowFrames(void *const **frames);
}  // namespace kw::detail
