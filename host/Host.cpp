// The host singleton, its reset between test cases, and the registry of live handles.
#include "HostInternal.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

namespace standin {

namespace detail {

namespace {
void Wait(int spins) {
  if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}
}  // namespace

void WordLock::lock() {
  for (int spins = 0;; ++spins) {
    std::int32_t free = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(free, -1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    Wait(spins);
  }
}

void WordLock::lock_shared() {
  for (int spins = 0;; ++spins) {
    std::int32_t readers = state_.load(std::memory_order_relaxed);
    if (readers >= 0 &&
        state_.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    Wait(spins);
  }
}

// Handles made one after another lie close together: the bits above a 64 KiB
// block of addresses pick a random shard and a random window of slots, and
// the block's 16-byte granules keep their order within that window, so that
// a burst of handles walks through the table instead of jumping about it.
constexpr int kBlockBits = 16, kGranuleBits = 4;

std::uint64_t Registry::Mix(const void* handle) {
  return (std::uint64_t(reinterpret_cast<std::uintptr_t>(handle)) >> kBlockBits) * 0x9E3779B97F4A7C15ull;
}

std::size_t Registry::Table::Home(const void* handle) const {
  // The bits below those that chose the shard, then the granule in the block.
  const std::size_t window = std::size_t((Mix(handle) << kShardBits) >> (64 - bits_));
  const std::size_t granule =
      (reinterpret_cast<std::uintptr_t>(handle) >> kGranuleBits) & ((std::size_t(1) << (kBlockBits - kGranuleBits)) - 1);
  return (window + granule) & (Capacity() - 1);
}

bool Registry::Table::Find(const void* handle, Kind* kind) const {
  if (!slots_) return false;
  const std::size_t mask = Capacity() - 1;
  for (std::size_t i = Home(handle);; i = (i + 1) & mask) {
    if (!slots_[i]) return false;
    if (HandleOf(slots_[i]) == handle) {
      *kind = KindOf(slots_[i]);
      return true;
    }
  }
}

void Registry::Table::Grow() {
  const int bits = bits_ ? bits_ + 1 : 4;
  // Fresh pages come zeroed: calloc spares the pass that clearing would take.
  auto* slots = static_cast<std::uintptr_t*>(std::calloc(std::size_t(1) << bits, sizeof(std::uintptr_t)));
  if (!slots) throw std::bad_alloc();
  std::uintptr_t* old = slots_;
  const std::size_t oldCapacity = Capacity();
  slots_ = slots;
  bits_ = bits;
  count_ = 0;
  for (std::size_t i = 0; i < oldCapacity; ++i)
    if (old[i]) Set(HandleOf(old[i]), KindOf(old[i]));
  std::free(old);
}

void Registry::Table::Set(const void* handle, Kind kind) {
  const std::uintptr_t word = reinterpret_cast<std::uintptr_t>(handle);
  if (word > kHandleBits || std::uintptr_t(kind) >= (std::uintptr_t(1) << (64 - kKindShift)))
    throw std::logic_error("a handle or kind beyond the registry's slot layout");
  // At most seven tenths full, so that runs stay short.
  if ((count_ + 1) * 10 > Capacity() * 7) Grow();
  const std::uintptr_t slot = word | std::uintptr_t(kind) << kKindShift;
  const std::size_t mask = Capacity() - 1;
  for (std::size_t i = Home(handle);; i = (i + 1) & mask) {
    if (!slots_[i]) {
      slots_[i] = slot;
      ++count_;
      return;
    }
    if (HandleOf(slots_[i]) == handle) {
      slots_[i] = slot;
      return;
    }
  }
}

void Registry::Table::Erase(const void* handle) {
  if (!slots_) return;
  const std::size_t mask = Capacity() - 1;
  std::size_t hole = Home(handle);
  while (HandleOf(slots_[hole]) != handle) {
    if (!slots_[hole]) return;
    hole = (hole + 1) & mask;
  }
  // Move back every later entry of the run that may stand in the hole: one
  // whose home does not lie cyclically in (hole, j].
  for (std::size_t j = (hole + 1) & mask; slots_[j]; j = (j + 1) & mask) {
    const std::size_t home = Home(HandleOf(slots_[j]));
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = 0;
  --count_;
}

void Registry::Add(const void* handle, Kind kind) {
  if (!handle) return;  // never live, as Find says
  Shard& shard = ShardOf(handle);
  std::unique_lock<WordLock> lock(shard.lock);
  shard.table.Set(handle, kind);
}

void Registry::Remove(const void* handle) {
  Shard& shard = ShardOf(handle);
  std::unique_lock<WordLock> lock(shard.lock);
  shard.table.Erase(handle);
}

bool Registry::Is(const void* handle, Kind kind) const {
  Kind found;
  return Find(handle, &found) && found == kind;
}

bool Registry::Find(const void* handle, Kind* kind) const {
  if (!handle) return false;
  const Shard& shard = ShardOf(handle);
  std::shared_lock<WordLock> lock(shard.lock);
  return shard.table.Find(handle, kind);
}

std::vector<const void*> Registry::All(Kind kind) const {
  std::vector<const void*> out;
  for (const Shard& shard : shards_) {
    std::shared_lock<WordLock> lock(shard.lock);
    shard.table.ForEach([&](const void* handle, Kind k) {
      if (k == kind) out.push_back(handle);
    });
  }
  return out;
}

Registry& Live() {
  static Registry registry;
  return registry;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Object: return "object";
    case Kind::Tag: return "tag";
    case Kind::Document: return "document";
    case Kind::Container: return "container";
    case Kind::Custom: return "custom data";
    case Kind::Bitmap: return "bitmap";
    case Kind::Description: return "description";
    case Kind::Help: return "hierarchy help";
    case Kind::Thread: return "thread";
    case Kind::CommandResult: return "command result";
    case Kind::LinkTranslator: return "link translator";
    case Kind::Pool: return "memory pool";
    case Kind::Channel: return "material channel";
    case Kind::View: return "view";
    case Kind::DrawHelp: return "draw help";
  }
  return "handle";
}

void* Lookup(const void* handle, Kind kind, const char* who) {
  if (!handle) return nullptr;
  if (Live().Is(handle, kind)) return const_cast<void*>(handle);
  char text[160];
  std::snprintf(text, sizeof text, "%s: %p is not a live %s", who, handle, KindName(kind));
  Say(text);
  return nullptr;
}

void ReportFailure(const char* who, const char* what) noexcept {
  // Composed without allocating: a report may come while memory is short.
  SayComposed("%s: %s", who, what);
}

void NoteOutOfMemory(const char* who) noexcept {
  const char* none = nullptr;
  S().outOfMemoryEntry.compare_exchange_strong(none, who);
}

bool ShouldFail(std::atomic<Int64>& counter) {
  Int64 left = counter.load();
  while (left >= 0) {
    if (counter.compare_exchange_weak(left, left == 0 ? -1 : left - 1)) return left == 0;
  }
  return false;
}

bool ShouldFailFrom(std::atomic<Int64>& counter) {
  Int64 left = counter.load();
  while (left > 0) {
    if (counter.compare_exchange_weak(left, left - 1)) return false;
  }
  if (left != 0) return false;
  S().refusedFrom.fetch_add(1);
  return true;
}

}  // namespace detail

Host& Host::Get() {
  static Host host;
  return host;
}

Host::Host() : state_(std::make_unique<State>()) {
  AddBuiltinLibraries();
  StartWorkersUnderLimit();
}

// Setup that a test makes before its fixture resets the host (refused
// registrations, libraries, the current document, echo) is kept.
void Host::Reset() {
  State& s = *state_;
  ClearLines();
  s.failAllocation = -1;
  s.failGeometry = -1;
  s.failFrom = -1;
  s.memoryInUse = -1;
  s.totalMemory = UInt64(16384) << 20;
  s.clockSet = false;
  s.stopAfter = -1;
  s.polls = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.urls.clear();
    s.registrations.clear();
    s.resourcePath.clear();
    s.resourceLoaded = false;
  }
  // Caches are rebuilt on demand, so dropping them only costs a rebuild.
  for (const void* handle : detail::Live().All(detail::Kind::Object)) {
    auto* o = static_cast<detail::Object*>(const_cast<void*>(handle));
    if (!detail::Live().Is(o, detail::Kind::Object) || !o->cache) continue;
    detail::Object* cache = o->cache;
    o->cache = nullptr;
    cache->cacheOwner = nullptr;
    detail::DestroyTree(cache);
  }
}

}  // namespace standin
