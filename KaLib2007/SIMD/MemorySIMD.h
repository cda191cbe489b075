// 16-byte-aligned growable arrays of plain elements over host blocks.
//
// A block for c elements of s bytes is one zero-filled host block of
// (c + 1) * s + 16 bytes: the data starts at the host address rounded down to
// 16 plus 16, and the 8 bytes just ahead of the data hold the host address, so
// that FreeSSE gives back exactly the block that was carved. The block always
// has room for one element more than its capacity.
#pragma once

#include <cstddef>
#include <type_traits>

#include "HostTypes.h"

// The untyped array; element sizes are passed to the calls below.
struct SimdArrayBase {
  void* data = nullptr;       // first element, 16-byte aligned, or null
  Int32 count = 0;            // elements in use
  Int32 capacity = 0;         // elements the block holds
  Int32 step = 0;             // capacity kept by a clear and growth increment; 0: grow to 2n + 1
  Int32 initialCapacity = 0;  // capacity of the first block an append makes
};

// Releases any block the array holds, then makes a block for `capacity`
// elements. On failure prints "Alloc::Fail ..." (host out of memory) and/or
// "AllocMem ERROR!!!" and leaves the array without a block.
bool AllocMem(SimdArrayBase& array, Int64 capacity, std::size_t elementSize);

// Gives the array's block back to the host; data null, count and capacity 0.
// A null data is left alone (count and capacity untouched). A block whose
// recorded host address is implausible is reported and not freed.
void FreeSSE(SimdArrayBase& array);

// Moves the elements into a block of `capacity` elements (never fewer than in
// use). False, keeping the old block, when the block cannot be made.
bool SimdReserve(SimdArrayBase& array, Int64 capacity, std::size_t elementSize);

// Copies one element to the end, growing the block when it is full. False,
// with nothing written, when the array cannot grow (no memory, or already at
// the largest capacity whose byte size fits in 32 bits).
bool SimdAppend(SimdArrayBase& array, const void* element, std::size_t elementSize);

// count = 0; a block whose capacity differs from `step` is replaced by a block
// of `step` elements.
void SimdClear(SimdArrayBase& array, std::size_t elementSize);

// The capacity an append of a full array asks for (64-bit arithmetic).
Int64 SimdGrownCapacity(Int32 capacity, Int32 step, Int32 initialCapacity, std::size_t elementSize);
// The largest element count whose byte size fits in 32 bits (and in an Int32).
Int64 SimdMaxCapacity(std::size_t elementSize);

// The typed array. Elements are copied bytewise, so they must be plain data.
template <typename T>
struct SimdArray : SimdArrayBase {
  static_assert(std::is_trivially_copyable<T>::value, "SimdArray holds plain data only");

  explicit SimdArray(Int32 firstCapacity = 16, Int32 growthStep = 0) {
    initialCapacity = firstCapacity;
    step = growthStep;
  }
  ~SimdArray() { FreeSSE(*this); }
  SimdArray(const SimdArray&) = delete;
  SimdArray& operator=(const SimdArray&) = delete;

  T* Data() { return static_cast<T*>(data); }
  const T* Data() const { return static_cast<const T*>(data); }
  T& operator[](Int64 i) { return Data()[i]; }
  const T& operator[](Int64 i) const { return Data()[i]; }

  bool Append(const T& element) { return SimdAppend(*this, &element, sizeof(T)); }
  void Clear() { SimdClear(*this, sizeof(T)); }
  bool Reserve(Int64 newCapacity) { return SimdReserve(*this, newCapacity, sizeof(T)); }
};

template <typename T>
bool AllocMem(SimdArray<T>& array, Int64 capacity) {
  return AllocMem(array, capacity, sizeof(T));
}
