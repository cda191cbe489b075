#include "KaLib2007/SIMD/MemorySIMD.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "source/common/Host.h"

namespace {

constexpr std::uintptr_t kAlignment = 16;

std::uintptr_t& RecordedHostAddress(void* data) {
  return *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(data) - sizeof(std::uintptr_t));
}

// A block for `capacity` elements, or null after printing why.
void* MakeBlock(Int64 capacity, std::size_t elementSize) {
  if (capacity < 0 || elementSize == 0 || capacity > SimdMaxCapacity(elementSize)) {
    HostPrintF("AllocMem ERROR!!!");
    return nullptr;
  }
  // In 64 bits: the largest capacity times the element size stays below 2^32.
  const std::size_t bytes = static_cast<std::size_t>(capacity + 1) * elementSize + kAlignment;
  void* raw = HostAlloc(bytes, true);
  if (!raw) {
    HostPrintF("Alloc::Fail %p, %lld", raw, static_cast<long long>(bytes));
    HostPrintF("AllocMem ERROR!!!");
    return nullptr;
  }
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
  void* data = reinterpret_cast<void*>((address & ~(kAlignment - 1)) + kAlignment);
  RecordedHostAddress(data) = address;
  return data;
}

}  // namespace

Int64 SimdMaxCapacity(std::size_t elementSize) {
  if (elementSize == 0) return 0;
  const Int64 fits32 = static_cast<Int64>(std::numeric_limits<std::uint32_t>::max() / elementSize);
  return std::min<Int64>(fits32, std::numeric_limits<Int32>::max());
}

Int64 SimdGrownCapacity(Int32 capacity, Int32 step, Int32 initialCapacity, std::size_t elementSize) {
  const Int64 largest = SimdMaxCapacity(elementSize);
  Int64 grown;
  if (capacity == 0)
    grown = initialCapacity;
  else if (step != 0)
    grown = Int64(capacity) + step;
  else if (capacity > (largest - 4) / 2)
    grown = largest;
  else
    grown = 2 * Int64(capacity) + 1;
  return std::min(grown, largest);
}

bool AllocMem(SimdArrayBase& array, Int64 capacity, std::size_t elementSize) {
  FreeSSE(array);  // a block still held would be lost otherwise
  void* data = MakeBlock(capacity, elementSize);
  if (!data) return false;
  array.data = data;
  array.capacity = static_cast<Int32>(capacity);
  return true;
}

void FreeSSE(SimdArrayBase& array) {
  if (!array.data) return;
  char* data = static_cast<char*>(array.data);
  const std::uintptr_t raw = RecordedHostAddress(data);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
  if (raw < at) {
    if (raw < at - kAlignment) {
      HostPrintF("FreeSSE %p < %p", reinterpret_cast<void*>(raw), array.data);
    } else {
      void* block = reinterpret_cast<void*>(raw);
      HostFreeAndNull(block);
    }
  } else {
    HostPrintF("FreeSSE  %p >= %p", reinterpret_cast<void*>(raw), array.data);
    // Not a block of AllocMem (whatever the word holds, a marker included):
    // `data` need not be where a host block starts, and handing it to the host
    // could free a pointer into the middle of a block, so nothing is freed.
  }
  array.data = nullptr;
  array.count = 0;
  array.capacity = 0;
}

bool SimdReserve(SimdArrayBase& array, Int64 capacity, std::size_t elementSize) {
  capacity = std::max<Int64>(capacity, array.count);
  void* data = MakeBlock(capacity, elementSize);
  if (!data) return false;
  if (array.data && array.count > 0)
    std::memcpy(data, array.data, static_cast<std::size_t>(array.count) * elementSize);
  const Int32 count = array.count;
  FreeSSE(array);
  array.data = data;
  array.count = count;
  array.capacity = static_cast<Int32>(capacity);
  return true;
}

bool SimdAppend(SimdArrayBase& array, const void* element, std::size_t elementSize) {
  if (array.count >= array.capacity || !array.data) {
    const Int64 grown = SimdGrownCapacity(array.capacity, array.step, array.initialCapacity, elementSize);
    if (grown <= array.count) return false;  // at the largest capacity: refuse rather than overrun
    if (!SimdReserve(array, grown, elementSize)) return false;
  }
  std::memcpy(static_cast<char*>(array.data) + static_cast<std::size_t>(array.count) * elementSize, element,
              elementSize);
  ++array.count;
  return true;
}

void SimdClear(SimdArrayBase& array, std::size_t elementSize) {
  if (array.capacity != array.step) {
    FreeSSE(array);
    AllocMem(array, array.step, elementSize);
  }
  array.count = 0;
}
