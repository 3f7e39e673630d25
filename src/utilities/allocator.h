#pragma once

namespace corvane {

// Bounds the free memory that the C library's allocator keeps. By default
// glibc gives threads arenas of their own, up to eight per core, and each
// keeps the free memory at its top up to a trim threshold that grows to
// twice the largest block ever given back with munmap (14 MB once video has
// run): the streaming threads of every room left more arenas that full, and
// resident memory grew by tens of megabytes a room although nothing was
// held. Here the threads share two arenas, blocks under 32 MB (the most the
// allocator would move its own threshold to) come from them, and each gives
// back what lies free at its top beyond 4 MB. Call it first in main, before
// any thread starts: the number of arenas is fixed when the ninth would be
// made.
void boundAllocatorCaches();

// Gives what lies free inside the arenas back to the system, on a worker
// (it walks every free block: milliseconds for a large heap). Free blocks
// between blocks in use stay in an arena however long they are free, and a
// thread that decoded large pictures leaves hundreds of megabytes of them:
// call it when something that held much memory has ended (a room left).
void giveBackFreeMemory();

} // namespace corvane
