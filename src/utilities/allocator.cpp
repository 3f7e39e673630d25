#include "utilities/allocator.h"

#include <malloc.h>

namespace corvane {

void shareOneAllocatorArena() {
    mallopt(M_ARENA_MAX, 1);
}

} // namespace corvane
