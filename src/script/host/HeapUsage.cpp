// How much the process heap holds: the C library's own accounting where it offers one.
#include "script/host/HeapUsage.h"

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#endif

namespace host {

std::function<size_t()> heapUsageProbe()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
#elif defined(__APPLE__)
    return [] {
        malloc_statistics_t stats {};
        malloc_zone_statistics(nullptr, &stats);
        return static_cast<size_t>(stats.size_in_use);
    };
#else
    return {};
#endif
}

} // namespace host
