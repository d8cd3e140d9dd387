// No <cxxabi.h> here: this file replaces the runtime's throw entry.
#include "app/ThrowTraceUnit.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace {
constexpr int kMaxFrames = 64;
thread_local void *t_frames[kMaxFrames];
thread_local int t_frameCount = 0;
}  // namespace

int kw::detail::lastThrowFrames(void *const **frames)
{
    *frames = t_frames;
    return t_frameCount;
}

// Records the stack, then throws through the runtime's own entry.
extern "C" [[noreturn]] void __cxa_throw(void *thrown, std::type_info *type, void (*destroy)(void *))
{
    t_frameCount = backtrace(t_frames, kMaxFrames);
    using Real = void (*)(void *, std::type_info *, void (*)(void *));
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_throw"));
    real(thrown, type, destroy);
    std::abort();
}
