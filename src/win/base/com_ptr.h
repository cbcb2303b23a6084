// An owning pointer to a COM interface: one reference, released on reset.
#pragma once

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace glintora::win {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already owns.
    static ComPtr attach(T* pointer) {
        ComPtr owned;
        owned.pointer_ = pointer;
        return owned;
    }
    // Adds a reference of its own.
    static ComPtr share(T* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return attach(pointer);
    }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    T* detach() { return std::exchange(pointer_, nullptr); }

    void reset() {
        if (T* old = std::exchange(pointer_, nullptr)) {
            old->Release();
        }
    }

    // QueryInterface; null when the object does not implement U.
    template <class U>
    ComPtr<U> as() const {
        ComPtr<U> result;
        if (pointer_ != nullptr) {
            pointer_->QueryInterface(__uuidof(U), result.put_void());
        }
        return result;
    }

  private:
    T* pointer_ = nullptr;
};

}  // namespace glintora::win
