// Aligned growable arrays: growth, alignment, clearing, release and the
// behaviour when the host has no memory or the array cannot grow.
#include <catch2/catch.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KaLib2007/SIMD/MemorySIMD.h"
#include "support/PluginFixture.h"

namespace {

// The mesher's face record size, and the 12-byte points of the smoothing.
struct Record108 {
  // At 108 bytes the element size is no multiple of 16, and SimdMaxCapacity(108) is 39768215,
  // since 39768215 * 108 = 4294967220 still fits in 32 bits while one element more does not.
  char bytes[108];
};
struct Point12 {
  float x, y, z;
};

bool Aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

// A started plug-in with an empty console.
struct Started {
  fixture::StartedPlugin plugin;
  Started() { standin::Host::Get().ClearLines(); }
  std::vector<std::string> Lines() const { return fixture::Lines(); }
};

}  // namespace

TEST_CASE("appends grow 1, 3, 7, 15 (or by the step), aligned, keeping the elements", "[simd]") {
  Started started;
  const Int64 blocksBefore = standin::Host::Get().LiveBlocks();
  struct Row {
    const char* name;
    Int32 initial, step;
    std::vector<Int32> capacities;
  };
  const Row rows[] = {
      {"doubling", 1, 0, {1, 3, 7, 15, 31}},
      {"step 4", 4, 4, {4, 8, 12, 16, 20}},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    SimdArray<Point12> array(row.initial, row.step);
    std::vector<Int32> seen;
    for (int i = 0; i < 20; ++i) {
      REQUIRE(array.Append(Point12{float(i), float(-i), 0.5f}));
      // Only changes are recorded, so seen lists each capacity the array passed through once.
      if (seen.empty() || seen.back() != array.capacity) seen.push_back(array.capacity);
      CHECK(Aligned16(array.Data()));
    }
    // With step 0 each growth takes c to 2c + 1 (1, 3, 7, 15, 31 covers 20 appends); with step 4
    // each adds 4, and 20 appends end exactly at 20.
    CHECK(seen == row.capacities);
    CHECK(array.count == 20);
    for (int i = 0; i < 20; ++i) CHECK(array[i].y == float(-i));
  }
  CHECK(standin::Host::Get().LiveBlocks() == blocksBefore);
  CHECK(started.Lines().empty());
}

TEST_CASE("growth stops at the largest count whose byte size fits in 32 bits", "[simd]") {
  struct Row {
    const char* name;
    std::size_t elementSize;
    Int32 capacity;
    Int64 grown;
  };
  const Row rows[] = {
      {"12 bytes below the limit", 12, 178956968, 357913937},
      {"12 bytes past the limit", 12, 178956969, 357913941},
      {"12 bytes at the largest", 12, 357913941, 357913941},
      {"108 bytes below the limit", 108, 19884105, 39768211},
      {"108 bytes past the limit", 108, 19884106, 39768215},
      {"1 byte: an Int32 count", 1, std::numeric_limits<Int32>::max(), std::numeric_limits<Int32>::max()},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    // Below the limit the growth is 2c + 1, e.g. 178956968 becomes 357913937; one past it the
    // result jumps straight to SimdMaxCapacity for that size instead.
    CHECK(SimdGrownCapacity(row.capacity, 0, 1, row.elementSize) == row.grown);
  }
  // 357913941 * 12 = 4294967292, the largest multiple of 12 not above 2^32 - 1.
  CHECK(SimdMaxCapacity(12) == 357913941);
  CHECK(SimdMaxCapacity(108) == 39768215);
}

TEST_CASE("an append that cannot grow is refused and writes nothing", "[simd]") {
  Started started;
  SimdArray<Record108> array;
  REQUIRE(AllocMem(array, 1));
  Record108* block = array.Data();
  std::memset(block, 0x5A, 2 * sizeof(Record108));  // the element and the spare one
  // Claim the largest capacity, full: growth has nowhere to go.
  array.count = array.capacity = Int32(SimdMaxCapacity(sizeof(Record108)));
  Record108 element;
  std::memset(&element, 0x11, sizeof element);
  CHECK_FALSE(array.Append(element));
  CHECK(array.Data() == block);
  CHECK(array.count == Int32(SimdMaxCapacity(sizeof(Record108))));
  CHECK(block[1].bytes[0] == 0x5A);
  // The real capacity of the block is put back before the array is destroyed.
  array.count = 0;
  array.capacity = 1;
}

TEST_CASE("a failed allocation keeps the old block and prints both lines", "[simd]") {
  Started started;
  SimdArray<Int32> array(1, 0);
  REQUIRE(array.Append(7));
  Int32* block = array.Data();
  standin::Host::Get().FailAllocationAfter(0);
  CHECK_FALSE(array.Append(8));
  standin::Host::Get().FailAllocationAfter(-1);
  CHECK(array.Data() == block);
  CHECK(array.count == 1);
  CHECK(array.capacity == 1);
  CHECK(array[0] == 7);
  // Growth to 3 elements of 4 bytes: (3 + 1) * 4 + 16 bytes.
  CHECK(started.Lines() == std::vector<std::string>{"Alloc::Fail (nil), 32", "AllocMem ERROR!!!"});
}

TEST_CASE("clearing keeps a block of step elements", "[simd]") {
  Started started;
  SECTION("capacity equal to step keeps the very block") {
    SimdArray<double> array(4, 4);
    for (int i = 0; i < 3; ++i) array.Append(1.0);
    double* block = array.Data();
    array.Clear();
    CHECK(array.Data() == block);
    CHECK(array.count == 0);
    CHECK(array.capacity == 4);
  }
  SECTION("another capacity gets a fresh block of step elements") {
    SimdArray<double> array(1, 2);
    for (int i = 0; i < 6; ++i) array.Append(1.0);
    // With initial 1 and step 2 growth goes 1, 3, 5, 7, so six appends end at capacity 7, which
    // differs from the step and forces a new block on Clear.
    REQUIRE(array.capacity == 7);
    array.Clear();
    CHECK(array.Data() != nullptr);
    CHECK(Aligned16(array.Data()));
    CHECK(array.count == 0);
    CHECK(array.capacity == 2);
  }
  SECTION("a step of -1 leaves no block") {
    SimdArray<double> array(1, -1);
    array.Append(1.0);
    array.Clear();
    CHECK(array.Data() == nullptr);
    // A block of -1 elements cannot be allocated, so Clear leaves data null and only the
    // allocation error is printed.
    CHECK(started.Lines() == std::vector<std::string>{"AllocMem ERROR!!!"});
  }
}

TEST_CASE("FreeSSE gives back exactly the carved block", "[simd]") {
  Started started;
  standin::Host& host = standin::Host::Get();

  // With no data FreeSSE returns at once, touching neither field and printing nothing.
  SECTION("null data leaves count and capacity alone") {
    SimdArrayBase array;
    array.count = 3;
    array.capacity = 5;
    FreeSSE(array);
    CHECK(array.count == 3);
    CHECK(array.capacity == 5);
    CHECK(started.Lines().empty());
  }
  SECTION("a carved block is freed") {
    const Int64 before = host.LiveBlocks();
    SimdArrayBase array;
    REQUIRE(AllocMem(array, 10, 4));
    // AllocMem takes exactly one host block, which FreeSSE must hand back.
    CHECK(host.LiveBlocks() == before + 1);
    FreeSSE(array);
    CHECK(host.LiveBlocks() == before);
    CHECK(array.data == nullptr);
    CHECK(array.capacity == 0);
  }
}

TEST_CASE("FreeSSE frees nothing when the recorded address is implausible", "[simd]") {
  Started started;
  standin::Host& host = standin::Host::Get();
  // A host block with `data` 32 bytes in and a chosen word ahead of it.
  enum Word { kMarker, kAbove, kFarBelow };
  struct Row {
    const char* name;
    Word word;
    const char* relation;  // of the two addresses in the line; null: either
  };
  const Row rows[] = {
      {"the marker word: not ours, never freed", kMarker, nullptr},
      {"an address at or above the data: never freed mid-block", kAbove, " >= "},
      {"an address far below the data", kFarBelow, " < "},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    host.ClearLines();
    char* raw = static_cast<char*>(HostAlloc(64, true));
    REQUIRE(raw);
    const Int64 before = host.LiveBlocks();
    // Rounding raw down to 16 and adding 32 puts data 17 to 32 bytes into the 64-byte block,
    // leaving room for the word written 8 bytes before it.
    char* data = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) & ~std::uintptr_t(15)) + 32);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    // kFarBelow points 4096 bytes below data, well outside the block.
    const std::uintptr_t word = row.word == kMarker ? 0xDEADDEAD : row.word == kAbove ? at : at - 4096;
    std::memcpy(data - 8, &word, sizeof word);
    SimdArrayBase array;
    array.data = data;
    array.count = array.capacity = 2;
    FreeSSE(array);
    // In every row the host block stays live, yet the array is still reset to empty and one line
    // starting with FreeSSE is printed.
    CHECK(host.LiveBlocks() == before);
    CHECK(array.data == nullptr);
    CHECK(array.count == 0);
    CHECK(array.capacity == 0);
    const std::vector<std::string> lines = started.Lines();
    REQUIRE(lines.size() == 1);
    INFO(lines[0]);
    CHECK(lines[0].rfind("FreeSSE ", 0) == 0);
    if (row.relation) CHECK(lines[0].find(row.relation) != std::string::npos);
    if (row.word == kAbove) CHECK(lines[0].rfind("FreeSSE  ", 0) == 0);
    // FreeSSE did not free raw, so the test releases it itself.
    HostFree(raw);
  }
}
