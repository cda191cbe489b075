// An append-only array of plain records kept in fixed blocks from the host
// allocator: record i is entry i % BlockSize of block i / BlockSize, so a record
// never moves once appended, however far the array grows.
#pragma once

#include <type_traits>
#include <utility>

#include "source/HostArray.h"

template <typename T, Int64 BlockShift = 12>
class HostBlockArray {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied bytewise between blocks");

 public:
  static constexpr Int64 kBlockSize = Int64(1) << BlockShift;
  static constexpr Int64 kBlockMask = kBlockSize - 1;

  HostBlockArray() = default;
  ~HostBlockArray() { Free(); }
  HostBlockArray(const HostBlockArray&) = delete;
  HostBlockArray& operator=(const HostBlockArray&) = delete;

  Int64 Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  T& operator[](Int64 i) { return blocks_[i >> BlockShift][i & kBlockMask]; }
  const T& operator[](Int64 i) const { return blocks_[i >> BlockShift][i & kBlockMask]; }

  // False, with nothing appended, when the host has no memory for a new block.
  bool Append(const T& record) {
    if (!ReserveBlocks(count_ + 1)) return false;
    (*this)[count_++] = record;
    return true;
  }

  // Appends all of other's records in their order; all or nothing.
  bool AppendAll(const HostBlockArray& other) {
    if (!ReserveBlocks(count_ + other.count_)) return false;
    for (Int64 i = 0; i < other.count_; ++i) (*this)[count_ + i] = other[i];
    count_ += other.count_;
    return true;
  }

  void Swap(HostBlockArray& other) {
    std::swap(blocks_, other.blocks_);
    std::swap(count_, other.count_);
  }

  void Free() {
    for (T* block : blocks_) HostFree(block);
    blocks_.Free();
    count_ = 0;
  }

 private:
  // Makes room for count records; blocks already made stay on failure.
  bool ReserveBlocks(Int64 count) {
    while (blocks_.Count() * kBlockSize < count) {
      T* block = static_cast<T*>(HostAlloc(sizeof(T) * kBlockSize, false));
      if (!block) return false;
      if (!blocks_.Append(block)) {
        HostFree(block);
        return false;
      }
    }
    return true;
  }

  HostArray<T*> blocks_;
  Int64 count_ = 0;
};
