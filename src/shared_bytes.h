// An immutable, reference-counted byte block: the bytes are copied in once
// and then shared by every holder (the replay buffer, snapshots, the writer)
// without further copies. Freed by whichever thread drops the last reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace glintora {

class SharedBytes {
public:
    SharedBytes() = default;

    // A new block holding a copy of `bytes`.
    static SharedBytes copy_of(std::span<const std::uint8_t> bytes);
    // A new block holding the given parts back to back (one copy of each).
    static SharedBytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);

    SharedBytes(const SharedBytes& other) noexcept : block_(other.block_) { retain(); }
    SharedBytes(SharedBytes&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedBytes& operator=(const SharedBytes& other) noexcept {
        SharedBytes copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    SharedBytes& operator=(SharedBytes&& other) noexcept {
        SharedBytes moved(std::move(other));
        std::swap(block_, moved.block_);
        return *this;
    }
    ~SharedBytes() { release(); }

    const std::uint8_t* data() const { return block_ ? bytes_of(block_) : nullptr; }
    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }
    std::span<const std::uint8_t> span() const { return {data(), size()}; }
    operator std::span<const std::uint8_t>() const { return span(); }

    // Holders of this block (for tests).
    std::size_t use_count() const {
        return block_ ? block_->refs.load(std::memory_order_relaxed) : 0;
    }

private:
    struct Block {
        std::atomic<std::size_t> refs;
        std::size_t size;
    };
    static std::uint8_t* bytes_of(Block* block) {
        return reinterpret_cast<std::uint8_t*>(block) + sizeof(Block);
    }
    static Block* allocate(std::size_t size);

    void retain() const {
        if (block_) {
            block_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release();

    Block* block_ = nullptr;
};

}  // namespace glintora
