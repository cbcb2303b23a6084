// An immutable, reference-counted byte block: the bytes are copied in once
// and then shared by every holder (the replay buffer, snapshots, the writer)
// without further copies. Freed by whichever thread drops the last reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // A new block of `size` bytes that the caller fills through `writable`
    // before sharing it.
    static SharedBytes allocate(std::size_t size, std::span<std::uint8_t>& writable);

    // Bytes that live elsewhere (a mapped file, say), kept alive by `owner`
    // until the last holder lets go.
    static SharedBytes adopt(std::span<const std::uint8_t> bytes,
                             std::shared_ptr<const void> owner);

    // `size` bytes from `offset`, sharing this block (no copy). The range
    // must lie inside this view.
    SharedBytes slice(std::size_t offset, std::size_t size) const {
        SharedBytes part(*this);
        part.data_ += offset;
        part.size_ = size;
        return part;
    }

    SharedBytes(const SharedBytes& other) noexcept
        : block_(other.block_), data_(other.data_), size_(other.size_) {
        retain();
    }
    SharedBytes(SharedBytes&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)),
          data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    SharedBytes& operator=(const SharedBytes& other) noexcept {
        SharedBytes copy(other);
        swap(copy);
        return *this;
    }
    SharedBytes& operator=(SharedBytes&& other) noexcept {
        SharedBytes moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~SharedBytes() { release(); }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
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
        void (*destroy)(Block*);  // also keeps the bytes behind it 16-byte aligned
    };
    static std::uint8_t* bytes_of(Block* block) {
        return reinterpret_cast<std::uint8_t*>(block) + sizeof(Block);
    }
    static Block* new_block(std::size_t size);

    void retain() const {
        if (block_) {
            block_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release();
    void swap(SharedBytes& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    Block* block_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace glintora
