// The host singleton, its reset between test cases, and the registry of live handles.
#include "HostInternal.h"

namespace standin {

namespace detail {

// Holds every slot's lock, in slot order, for a change of the live set.
class Registry::Writing {
 public:
  explicit Writing(const Registry& r) : r_(r) {
    for (Slot& slot : r_.slots_) slot.mutex.lock();
  }
  ~Writing() {
    for (Slot& slot : r_.slots_) slot.mutex.unlock();
  }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  const Registry& r_;
};

std::shared_mutex& Registry::ReaderLock() const {
  static std::atomic<std::size_t> nextSlot{0};
  thread_local const std::size_t slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slots_[slot].mutex;
}

void Registry::Add(const void* handle, Kind kind) {
  Writing lock(*this);
  live_[handle] = kind;
}

void Registry::Remove(const void* handle) {
  Writing lock(*this);
  live_.erase(handle);
}

bool Registry::Is(const void* handle, Kind kind) const {
  Kind found;
  return Find(handle, &found) && found == kind;
}

bool Registry::Find(const void* handle, Kind* kind) const {
  if (!handle) return false;
  std::shared_lock<std::shared_mutex> lock(ReaderLock());
  const auto it = live_.find(handle);
  if (it == live_.end()) return false;
  *kind = it->second;
  return true;
}

std::vector<const void*> Registry::All(Kind kind) const {
  std::shared_lock<std::shared_mutex> lock(ReaderLock());
  std::vector<const void*> out;
  for (const auto& [handle, k] : live_)
    if (k == kind) out.push_back(handle);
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
  try {
    Say(std::string(who) + ": " + what);
  } catch (...) {
  }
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
  return left == 0;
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
