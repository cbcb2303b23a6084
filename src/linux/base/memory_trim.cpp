#include "base/memory_trim.h"

#include <malloc.h>

namespace glintora {

void return_free_memory() {
    // Trims every arena, not only the main one, and releases free pages
    // in the middle of the heaps too.
    malloc_trim(0);
}

}  // namespace glintora
