#pragma once

// How the process's heap gives memory back. By default the C library returns freed
// memory at the top of the heap to the system as soon as 128 KB are free, and serves
// blocks above a threshold that moves with use from fresh mappings: a script or a loader
// that builds and drops hundreds of thousands of texts again and again then pays a page
// fault for every page it touches anew, which on virtual machines costs more than the
// work itself. The program start-up keeps up to 128 MB of freed heap for reuse and
// serves only blocks of 32 MB and more from their own mappings.

#include <malloc.h>

namespace kw {

inline void tuneHeapForBulkWork()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

}  // namespace kw
