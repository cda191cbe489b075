#include "support/FailingNew.h"

#include <catch2/catch.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

#include "StandinHost.h"

namespace failing_new {
namespace {

// -1: no limit; 0: each allocation fails; n > 0: n more allocations succeed before failing starts.
std::atomic<std::int64_t> remaining{-1};  // allocations still allowed; -1: unlimited
std::atomic<std::int64_t> failures{0};
std::atomic<bool> hostToo{false};

bool ShouldFail() {
  if (!hostToo.load(std::memory_order_relaxed) && standin::InHostOwnWork()) return false;
  std::int64_t left = remaining.load(std::memory_order_relaxed);
  for (;;) {
    if (left < 0) return false;
    if (left == 0) break;  // stays armed at 0
    // Each thread takes one unit by compare-exchange; a lost race reloads left and retries. From
    // 2, two allocations succeed and the third finds 0 and fails; the counter never drops below 0,
    // so it stays armed.
    if (remaining.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  }
  failures.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may answer null, which would read as a failure; one byte avoids that.
  if (size == 0) size = 1;
  // Plain new passes alignment 0, so it and every alignment up to max_align_t go to malloc; only
  // larger ones use posix_memalign.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

void FailFrom(std::int64_t n, Reach reach) {
  // The task scheduler starts its worker threads on demand, and a worker that
  // cannot allocate while starting ends the process: that is the scheduler's
  // own start-up, which a host has long done before any build. So every
  // worker is running before the failure is armed.
  if (n >= 0) standin::StartEveryWorker();
  failures.store(0);
  // The host's work is reached only when armed and asked for; disarming always clears it.
  hostToo.store(n >= 0 && reach == PLUGIN_AND_HOST);
  remaining.store(n < 0 ? -1 : n);
}

std::int64_t Failures() { return failures.load(); }

void ForFailurePoints(const std::function<bool(std::int64_t n)>& run) {
  // Every count from 0 to 40, then steps of half: 40, 60, 90, 135.
  for (std::int64_t n = 0;; n = n < 40 ? n + 1 : n * 3 / 2) {
    INFO("allocations before the failure: " << n);
    // true means the run met a failure and the sweep goes on; the first run that needed none ends
    // it, and ending at n = 0 means nothing was tested.
    if (run(n)) continue;
    CHECK(n > 0);
    return;
  }
}

BaseObject* EvaluateFailing(const fixture::GeneratorScene& scene, Allocator allocator, std::int64_t n,
                            std::int64_t* failed, Reach reach) {
  if (allocator == CXX) {
    Scope failing(n, reach);
    BaseObject* result = scene.Evaluate();
    *failed = Failures();
    return result;
  }
  standin::Host& host = standin::Host::Get();
  // Only the host's allocator is limited here; operator new stays unlimited.
  host.FailAllocationsFrom(n);
  BaseObject* result = scene.Evaluate();
  *failed = host.RefusedAllocations();
  host.FailAllocationsFrom(-1);
  return result;
}

}  // namespace failing_new

using failing_new::Allocate;
using failing_new::AllocateOrThrow;

// The throwing forms pass alignment 0, taking malloc's path.
void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, std::size_t(a));
}
// Every delete form calls free, matching blocks from both malloc and posix_memalign.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
