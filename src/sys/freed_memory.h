// How the C library's allocator gives memory back to the system.
#pragma once

namespace lumeter {

// Has the allocator keep memory a pass frees for the next one: blocks of up
// to 32 MiB come from its heaps instead of mappings of their own, and a heap
// gives its free top back to the system only once 128 MiB of it are free. A
// batch measures frame after frame of one size in several threads at once;
// fresh pages for each frame's buffers cost a fault a page, and each unmap
// a flush of every other thread's address translations. Larger blocks (the
// pictures of large bitmaps) are still mapped, and unmapped when freed.
// Does nothing where the allocator is not the GNU C library's.
void keep_freed_memory();

}  // namespace lumeter
