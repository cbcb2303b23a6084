/*
 * Allocates, fills and frees the blocks behind SharedBytes. Each block is one allocation, the
 * header followed directly by the bytes, and starts with one reference that belongs to the object
 * being built.
 */
#include "shared_bytes.h"

#include <cstring>
#include <new>

namespace glintora {

SharedBytes::Block* SharedBytes::allocate(std::size_t size) {
    void* memory = ::operator new(sizeof(Block) + size);
    return new (memory) Block{{1}, size};
}

SharedBytes SharedBytes::copy_of(std::span<const std::uint8_t> bytes) {
    return concat({bytes});
}

SharedBytes SharedBytes::concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::size_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    SharedBytes result;
    result.block_ = allocate(total);
    std::uint8_t* out = bytes_of(result.block_);
    for (const auto& part : parts) {
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!part.empty()) {
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
    }
    return result;
}

void SharedBytes::release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

}  // namespace glintora
