#include "utilities/allocator.h"

#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>

namespace corvane {

namespace {

// With one arena, which serialises the media threads' allocations, a video
// call took about a tenth more CPU than with the default.
constexpr int kArenas = 2;
constexpr int kMappedFrom = 32 * 1024 * 1024;
constexpr int kKeptAtTop = 4 * 1024 * 1024;

} // namespace

void boundAllocatorCaches() {
    mallopt(M_ARENA_MAX, kArenas);
    // Setting either threshold stops the allocator from moving both.
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
}

void giveBackFreeMemory() {
    (void)QtConcurrent::run([] { malloc_trim(0); });
}

} // namespace corvane
