/*
 * Coalesces free blocks in the process's default heap, leaving other heaps alone.
 */
#include "base/memory_trim.h"

#include <windows.h>

namespace glintora {

void return_free_memory() {
    HeapCompact(GetProcessHeap(), 0);
}

}  // namespace glintora
