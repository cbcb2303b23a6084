/*
 * Creates, fills and frees the counted blocks behind SharedBytes. copy_of goes through concat,
 * which fills a block from allocate; adopt instead points at outside bytes and stores their owner
 * in the block. Each block starts with one reference and carries its own destroy function, so
 * release need not know which kind it holds.
 */
#include "media/shared_bytes.h"

#include <cstring>
#include <new>

namespace glintora {

SharedBytes::Block* SharedBytes::new_block(std::size_t size) {
    // Header and bytes share one allocation, with the bytes directly after the header, where
    // bytes_of looks for them.
    void* memory = ::operator new(sizeof(Block) + size);
    return new (memory) Block{{1}, [](Block* block) {
                                  block->~Block();
                                  ::operator delete(block);
                              }};
}

SharedBytes SharedBytes::adopt(std::span<const std::uint8_t> bytes,
                               std::shared_ptr<const void> owner) {
    struct Adopted : Block {
        std::shared_ptr<const void> owner;
    };
    // The cast back to Adopted is needed so that deleting the block also drops `owner`.
    auto* block =
        new Adopted{{{1}, [](Block* b) { delete static_cast<Adopted*>(b); }}, std::move(owner)};
    SharedBytes result;
    result.block_ = block;
    result.data_ = bytes.data();
    result.size_ = bytes.size();
    return result;
}

SharedBytes SharedBytes::copy_of(std::span<const std::uint8_t> bytes) {
    return concat({bytes});
}

SharedBytes SharedBytes::concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::size_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    std::span<std::uint8_t> writable;
    SharedBytes result = allocate(total, writable);
    std::uint8_t* out = writable.data();
    for (const auto& part : parts) {
        // An empty part may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!part.empty()) {
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
    }
    return result;
}

SharedBytes SharedBytes::allocate(std::size_t size, std::span<std::uint8_t>& writable) {
    SharedBytes result;
    result.block_ = new_block(size);
    std::uint8_t* bytes = bytes_of(result.block_);
    result.data_ = bytes;
    result.size_ = size;
    writable = {bytes, size};
    return result;
}

void SharedBytes::release() {
    // The acquire-release order makes the other holders' use of the block happen before the last
    // one destroys it.
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->destroy(block_);
    }
    block_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace glintora
