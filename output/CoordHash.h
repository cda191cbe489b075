// A hash map from integer triples to int32 values, with chains in a node pool
// that doubles together with the bucket count: the blocky mesher's weld table.
#pragma once

#include "KaLib2007/SIMD/MemorySIMD.h"

class CoordHash {
 public:
  CoordHash() = default;
  CoordHash(const CoordHash&) = delete;
  CoordHash& operator=(const CoordHash&) = delete;

  // 128 buckets and 128 free nodes; false when the host has no memory.
  bool Init();
  // Empties every bucket and puts every node back in the free list in order.
  void Clear();
  // The value stored for (x, y, z), or false.
  bool Find(Int32 x, Int32 y, Int32 z, Int32* value) const;
  // Stores a new key (the caller has looked it up); false, with nothing stored,
  // when the table cannot grow.
  bool Insert(Int32 x, Int32 y, Int32 z, Int32 value);
  Int32 Count() const { return count_; }

  static UInt32 Hash(Int32 x, Int32 y, Int32 z) {
    return ((static_cast<UInt32>(x) ^ static_cast<UInt32>(y)) * 0x9E3779B9u ^ static_cast<UInt32>(z)) * 0x9E3779B9u;
  }

 private:
  struct Node {
    Int32 x, y, z, value, next;
  };
  bool Resize(Int32 shift);
  void ChainFree(Int32 from);

  Int32 shift_ = 0;
  Int32 mask_ = -1;
  SimdArray<Int32> buckets_{1, 0};
  Int32 count_ = 0;
  SimdArray<Node> nodes_{1, 0};
  Int32 freeHead_ = -1;
};
