#pragma once

namespace corvane {

// Makes every thread of the process allocate from the C library's one main
// arena. By default glibc gives threads arenas of their own, up to eight
// per core, and each keeps the free memory at its top up to the trim
// threshold, which grows to twice the largest block ever given back (some
// megabytes once video has run): every room's streaming threads left a few
// arenas fuller, and resident memory grew by tens of megabytes a room
// although nothing was held. Call it first in main, before any thread
// starts: the number of arenas is fixed when the ninth would be made.
void shareOneAllocatorArena();

} // namespace corvane
