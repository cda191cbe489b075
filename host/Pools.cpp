// Memory pools and display colours.
//
// A pool's blocks come from the host's counted allocator, so that failure
// injection and the live-block count see them. The pool remembers which blocks
// it handed out: releasing a block twice, or one it never gave, is reported on
// the console and ignored instead of freeing memory a second time.
#include <unordered_map>

#include "HostInternal.h"

namespace standin {

namespace detail {
namespace {

struct Pool {
  Int32 chunkSize = 0;
  std::mutex mutex;
  std::unordered_map<void*, std::size_t> taken;
};

Pool* AsPool(const MemoryPool* h, const char* who) {
  return static_cast<Pool*>(Lookup(h, Kind::Pool, who));
}

}  // namespace
}  // namespace detail

using namespace detail;

namespace table {

MemoryPool* PoolNew(Int32 chunkSize) noexcept {
  return Guarded("poolNew", static_cast<MemoryPool*>(nullptr), [&]() -> MemoryPool* {
    if (ShouldFail(S().failAllocation) || ShouldFailFrom(S().failFrom)) return nullptr;
    auto pool = std::make_unique<Pool>();
    pool->chunkSize = chunkSize;
    Live().Add(pool.get(), Kind::Pool);
    return reinterpret_cast<MemoryPool*>(pool.release());
  });
}

void PoolFree(MemoryPool* pool) noexcept {
  GuardedVoid("poolFree", [&] {
    Pool* p = AsPool(pool, "poolFree");
    if (!p) return;
    Live().Remove(p);
    for (auto& block : p->taken) Free(block.first);
    delete p;
  });
}

void* PoolAlloc(MemoryPool* pool, std::size_t size, bool clear) noexcept {
  return Guarded("poolAlloc", static_cast<void*>(nullptr), [&]() -> void* {
    Pool* p = AsPool(pool, "poolAlloc");
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lock(p->mutex);
    p->taken.reserve(p->taken.size() + 1);
    void* block = Alloc(size, clear);
    if (!block) return block;
    try {
      p->taken.emplace(block, size);  // the record's node is allocated here
    } catch (...) {
      Free(block);
      throw;
    }
    return block;
  });
}

void PoolRelease(MemoryPool* pool, void* block, std::size_t size) noexcept {
  GuardedVoid("poolRelease", [&] {
    Pool* p = AsPool(pool, "poolRelease");
    if (!p || !block) return;
    std::lock_guard<std::mutex> lock(p->mutex);
    const auto it = p->taken.find(block);
    if (it == p->taken.end()) {
      Say("poolRelease: a block that the pool has not handed out (released twice?)");
      return;
    }
    if (it->second != size)
      Say("poolRelease: released with " + std::to_string(size) + " bytes, taken with " +
          std::to_string(it->second));
    p->taken.erase(it);
    Free(block);
  });
}

void GetDisplayColor(const BaseObject* object, ObjectColorProperties* properties) noexcept {
  const Object* o = AsObject(object, "getDisplayColor");
  if (o && properties) *properties = o->displayColor;
}

void SetDisplayColor(BaseObject* object, const ObjectColorProperties& properties) noexcept {
  Object* o = AsObject(object, "setDisplayColor");
  if (!o) return;
  o->displayColor = properties;
  RaiseData(o);
}

}  // namespace table

ObjectColorProperties DisplayColorOf(const BaseObject* object) {
  ObjectColorProperties properties;
  table::GetDisplayColor(object, &properties);
  return properties;
}

Int64 LivePoolCount() { return static_cast<Int64>(Live().All(Kind::Pool).size()); }

Int64 PoolBlocksTaken(const MemoryPool* pool) {
  Pool* p = AsPool(pool, "PoolBlocksTaken");
  if (!p) return 0;
  std::lock_guard<std::mutex> lock(p->mutex);
  return static_cast<Int64>(p->taken.size());
}

}  // namespace standin
