// A growable first-in-first-out ring buffer: O(1) append at the back and
// removal at the front, elements contiguous in at most two runs.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace glintora {

template <class T>
class RingQueue {
  public:
    RingQueue() = default;
    RingQueue(RingQueue&&) noexcept = default;
    RingQueue& operator=(RingQueue&&) noexcept = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }

    T& operator[](std::size_t i) { return slots_[(head_ + i) & (capacity_ - 1)]; }
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) & (capacity_ - 1)]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    void push_back(T value) {
        if (size_ == capacity_) {
            grow();
        }
        slots_[(head_ + size_) & (capacity_ - 1)] = std::move(value);
        ++size_;
    }

    void pop_front() {
        front() = T{};  // drop what the slot holds now, not when it is reused
        head_ = (head_ + 1) & (capacity_ - 1);
        --size_;
    }

    void pop_back() {
        back() = T{};
        --size_;
    }

    void clear() {
        while (!empty()) {
            pop_front();
        }
    }

  private:
    void grow() {
        const std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        auto slots = std::make_unique<T[]>(capacity);
        for (std::size_t i = 0; i < size_; ++i) {
            slots[i] = std::move((*this)[i]);
        }
        slots_ = std::move(slots);
        capacity_ = capacity;
        head_ = 0;
    }

    std::unique_ptr<T[]> slots_;
    std::size_t capacity_ = 0;  // zero or a power of two
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace glintora
