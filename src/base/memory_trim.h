// Hands memory the allocator keeps free back to the system. A save copies
// tens of megabytes through the heap on a thread of its own; glibc keeps
// such freed blocks in that thread's arena, so without this every burst of
// saves would leave the program that much bigger for good. Implemented per
// platform.
#pragma once

namespace glintora {

void return_free_memory();

}  // namespace glintora
