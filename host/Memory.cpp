// Host memory with live-block counting and failure injection, the clock, and
// the memory figures.
#include <malloc.h>
#include <sys/resource.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "HostInternal.h"

namespace standin {

namespace {

// Each block carries its size (for the byte figure) and a mark that lets free
// tell one of our blocks from a foreign or already freed pointer.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  std::size_t size;
  UInt64 mark;
};
constexpr UInt64 kLiveMark = 0x4252494b4c455321ull;

// The process's address-space limit (ulimit -v) in bytes; 0 when there is none.
UInt64 AddressSpaceLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return UInt64(limit.rlim_cur);
}

// The address space the process has mapped, in bytes; 0 when it cannot be read.
Int64 MappedBytes() noexcept {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  long long pages = 0;
  const bool read = std::fscanf(statm, "%lld", &pages) == 1;
  std::fclose(statm);
  return read ? Int64(pages) * Int64(sysconf(_SC_PAGESIZE)) : 0;
}

// What the C library's allocator keeps mapped but free: blocks freed by an
// earlier step (a voxelizer's scratch trees) that the next step's blocks
// reuse without mapping more.
Int64 HeldFreeBytes() noexcept {
  const struct mallinfo2 held = mallinfo2();
  return Int64(held.fordblks);
}

}  // namespace

void StartWorkersUnderLimit() {
  if (AddressSpaceLimit() == 0) return;
  // Under the limit the address space stands for the machine's memory. The C
  // library's allocator would give every thread an arena of its own, each
  // reserving 64 MB of address space at a time that the other threads cannot
  // use: with one arena for all, the address space follows what is allocated,
  // as memory does.
  mallopt(M_ARENA_MAX, 1);
  // A host has its worker threads running, each with its stack, long before a
  // build: so they count as in use, and a build that fills the address space
  // leaves them room.
  StartEveryWorker();
}

void StartEveryWorker() {
  const int threads = tbb::this_task_arena::max_concurrency();
  std::atomic<int> arrived{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  tbb::parallel_for(
      0, threads,
      [&](int) {
        std::free(std::malloc(64));
        arrived.fetch_add(1);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      },
      tbb::static_partitioner());
}

namespace table {

void* Alloc(std::size_t size, bool clear) noexcept {
  HostState& s = detail::S();
  if (detail::ShouldFail(s.failAllocation) || detail::ShouldFailFrom(s.failFrom)) return nullptr;
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) return nullptr;
  const std::size_t total = sizeof(BlockHeader) + size;
  void* raw = clear ? std::calloc(1, total) : std::malloc(total);
  if (!raw) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->mark = kLiveMark;
  s.liveBlocks.fetch_add(1);
  s.liveBytes.fetch_add(static_cast<Int64>(size));
  return header + 1;
}

void Free(void* block) noexcept {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->mark != kLiveMark) {
    detail::ReportFailure("free", "not a live block of this host (ignored)");
    return;
  }
  header->mark = 0;
  HostState& s = detail::S();
  s.liveBlocks.fetch_sub(1);
  s.liveBytes.fetch_sub(static_cast<Int64>(header->size));
  std::free(header);
}

double Milliseconds() noexcept {
  HostState& s = detail::S();
  if (s.clockSet) return s.clock.load();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.start).count();
}

// Under an address-space limit, as a machine with that much memory: the limit
// caps the figure, and the address space mapped is in use, less what the C
// library's allocator holds freed for the next blocks.
UInt64 TotalMemory() noexcept {
  const UInt64 figure = detail::S().totalMemory.load();
  const UInt64 limit = AddressSpaceLimit();
  return limit > 0 ? std::min(figure, limit) : figure;
}

void MemoryStats(BaseContainer* stats) noexcept {
  detail::GuardedVoid("memoryStats", [&] {
    detail::Container* c = detail::AsContainer(stats, "memoryStats");
    if (!c) return;
    HostState& s = detail::S();
    const Int64 set = s.memoryInUse.load();
    HostValue value;
    value.type = HostValue::INT64;
    value.ll = set >= 0 ? set : s.liveBytes.load();
    if (set < 0 && AddressSpaceLimit() > 0) value.ll = std::max(value.ll, MappedBytes() - HeldFreeBytes());
    detail::SetValue(c, 1, value);
  });
}

}  // namespace table

Int64 Host::LiveBlocks() const { return state_->liveBlocks.load(); }
void Host::FailAllocationAfter(Int64 n) { state_->failAllocation = n < 0 ? -1 : n; }
void Host::FailGeometryAfter(Int64 n) { state_->failGeometry = n < 0 ? -1 : n; }
void Host::FailAllocationsFrom(Int64 n) {
  state_->failFrom = n < 0 ? -1 : n;
  state_->refusedFrom = 0;
}
Int64 Host::RefusedAllocations() const { return state_->refusedFrom.load(); }

void Host::SetClock(double milliseconds) {
  state_->clock = milliseconds;
  state_->clockSet = true;
}
void Host::UseRealClock() { state_->clockSet = false; }
void Host::SetMemoryInUse(Int64 bytes) { state_->memoryInUse = bytes < 0 ? -1 : bytes; }
void Host::SetTotalMemory(UInt64 bytes) { state_->totalMemory = bytes; }

}  // namespace standin
