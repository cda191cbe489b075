// A growable array whose block comes from the host allocator. Elements may be
// any movable type; growth doubles the capacity. Operations that need memory
// answer false when the host has none, leaving the array as it was.
#pragma once

#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "source/common/Host.h"

template <typename T>
class HostArray {
 public:
  HostArray() = default;
  ~HostArray() { Free(); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;
  HostArray(HostArray&& o) noexcept : data_(o.data_), count_(o.count_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.count_ = o.capacity_ = 0;
  }
  HostArray& operator=(HostArray&& o) noexcept {
    if (this != &o) {
      Free();
      std::swap(data_, o.data_);
      std::swap(count_, o.count_);
      std::swap(capacity_, o.capacity_);
    }
    return *this;
  }

  Int64 Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T& operator[](Int64 i) { return data_[i]; }
  const T& operator[](Int64 i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  bool Append(T value) {
    if (count_ == capacity_ && !Reserve(capacity_ ? capacity_ * 2 : 4)) return false;
    new (data_ + count_) T(std::move(value));
    ++count_;
    return true;
  }

  // New elements are value-initialised; dropped ones are destroyed from the last.
  bool Resize(Int64 count) {
    if (count < 0) return false;
    if (count > capacity_ && !Reserve(count)) return false;
    while (count_ > count) data_[--count_].~T();
    while (count_ < count) new (data_ + count_++) T();
    return true;
  }

  // Destroys the elements in order and frees the block.
  void Free() {
    for (Int64 i = 0; i < count_; ++i) data_[i].~T();
    HostFree(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  bool Reserve(Int64 capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > Int64(std::numeric_limits<std::size_t>::max() / sizeof(T) / 2)) return false;
    T* block = static_cast<T*>(HostAlloc(static_cast<std::size_t>(capacity) * sizeof(T), false));
    if (!block) return false;
    for (Int64 i = 0; i < count_; ++i) {
      new (block + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    HostFree(data_);
    data_ = block;
    capacity_ = capacity;
    return true;
  }

 private:
  T* data_ = nullptr;
  Int64 count_ = 0;
  Int64 capacity_ = 0;
};
