// An append-only array of plain records kept in fixed blocks from the host
// allocator: a record never moves once appended, however far the array grows.
// Appending one array to another splices its blocks on (no record is copied),
// so after a splice a block may hold fewer than BlockSize records; record i is
// then found through the blocks' first indices.
#pragma once

#include <type_traits>
#include <utility>

#include "source/common/HostArray.h"

template <typename T, Int64 BlockShift = 12>
class HostBlockArray {
  static_assert(std::is_trivially_copyable<T>::value, "records are plain data");

 public:
  static constexpr Int64 kBlockSize = Int64(1) << BlockShift;

  HostBlockArray() = default;
  ~HostBlockArray() { Free(); }
  HostBlockArray(const HostBlockArray&) = delete;
  HostBlockArray& operator=(const HostBlockArray&) = delete;

  Int64 Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  T& operator[](Int64 i) {
    const Block& block = blocks_[BlockOf(i)];
    return block.records[i - block.first];
  }
  const T& operator[](Int64 i) const { return const_cast<HostBlockArray&>(*this)[i]; }

  // False, with nothing appended, when the host has no memory for a new block.
  bool Append(const T& record) {
    if (blocks_.Empty() || blocks_[blocks_.Count() - 1].count == kBlockSize) {
      T* records = static_cast<T*>(HostAlloc(sizeof(T) * kBlockSize, false));
      if (!records) return false;
      if (!blocks_.Append(Block{records, count_, 0})) {
        HostFree(records);
        return false;
      }
    }
    Block& last = blocks_[blocks_.Count() - 1];
    last.records[last.count++] = record;
    ++count_;
    return true;
  }

  // Moves all of other's records, in their order, after this array's own by
  // taking over its blocks; other is left empty. False, with both arrays
  // unchanged, when the host has no memory for the table of blocks.
  bool Splice(HostBlockArray& other) {
    if (other.Empty()) return true;
    if (Empty()) {
      Swap(other);
      return true;
    }
    if (!blocks_.Reserve(blocks_.Count() + other.blocks_.Count())) return false;
    for (Block block : other.blocks_) {
      if (block.count == 0) {
        HostFree(block.records);
        continue;
      }
      block.first += count_;
      blocks_.Append(block);  // room reserved above
    }
    count_ += other.count_;
    other.blocks_.Free();
    other.count_ = 0;
    return true;
  }

  // Calls visit(i, record) for the records i of [begin, end), in order.
  template <typename VisitT>
  void ForEach(Int64 begin, Int64 end, VisitT&& visit) const {
    if (begin >= end) return;
    for (Int64 b = BlockOf(begin); begin < end; ++b) {
      const Block& block = blocks_[b];
      const Int64 stop = end < block.first + block.count ? end : block.first + block.count;
      for (; begin < stop; ++begin) visit(begin, block.records[begin - block.first]);
    }
  }

  void Swap(HostBlockArray& other) {
    std::swap(blocks_, other.blocks_);
    std::swap(count_, other.count_);
  }

  void Free() {
    for (Block& block : blocks_) HostFree(block.records);
    blocks_.Free();
    count_ = 0;
  }

 private:
  struct Block {
    T* records;
    Int64 first;  // index of its first record in the array
    Int64 count;
  };

  // The block holding record i: i >> BlockShift while no splice left a block
  // short, else found by bisection over the blocks' first indices.
  Int64 BlockOf(Int64 i) const {
    const Int64 guess = i >> BlockShift;
    if (guess < blocks_.Count() && blocks_[guess].first <= i && i < blocks_[guess].first + blocks_[guess].count)
      return guess;
    Int64 low = 0, high = blocks_.Count() - 1;  // the last block whose first <= i
    while (low < high) {
      const Int64 mid = (low + high + 1) / 2;
      if (blocks_[mid].first <= i)
        low = mid;
      else
        high = mid - 1;
    }
    return low;
  }

  HostArray<Block> blocks_;
  Int64 count_ = 0;
};
