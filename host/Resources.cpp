// The plug-in's resources, icons, registrations and function libraries.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "HostInternal.h"

namespace standin {

namespace detail {

// Copies the registration while the host mutex is held, so the caller keeps a copy that stays
// valid after the lock is released. Returns false when no registration has the id.
bool RegistrationOf(Int32 id, Host::Registration* out) {
  HostState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& r : s.registrations)
    if (r->id == id) {
      *out = *r;
      return true;
    }
  return false;
}

// Uses `dladdr` on each allocator's function pointer to find the module that contains it, and
// drops registrations from the module whose base address matches. A registration whose address
// `dladdr` cannot resolve is kept.
void ForgetRegistrationsOf(const void* moduleBase) {
  HostState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto& list = s.registrations;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::unique_ptr<Host::Registration>& r) {
                              Dl_info info{};
                              return dladdr(reinterpret_cast<void*>(r->allocator), &info) &&
                                     info.dli_fbase == moduleBase;
                            }),
             list.end());
}

// The registration is copied out first, so the allocator runs without the host mutex held. `name`
// is filled in even when the allocator then fails. An exception from the allocator is reported and
// turned into null.
NodeData* MakeNodeData(Int32 pluginId, std::string* name) {
  Host::Registration registration;
  if (!RegistrationOf(pluginId, &registration)) {
    Say("no object plug-in is registered under id " + std::to_string(pluginId));
    return nullptr;
  }
  if (name) *name = registration.name;
  NodeData* data = nullptr;
  try {
    data = registration.allocator();
  } catch (...) {
    Say("the allocator of plug-in " + std::to_string(pluginId) + " threw");
    return nullptr;
  }
  return data;
}

}  // namespace detail

namespace table {

// The resource folder is the plug-in path joined with "res". The error_code overload of
// `is_directory` makes a filesystem error give false instead of throwing. An empty path is
// refused.
bool ResourceInit(const Filename& pluginPath) noexcept {
  return detail::Guarded("resourceInit", false, [&] {
    const std::string folder = (pluginPath + "res").Path();
    std::error_code error;
    if (pluginPath.Empty() || !std::filesystem::is_directory(folder, error)) return false;
    HostState& s = detail::S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.resourcePath = folder;
    s.resourceLoaded = true;
    return true;
  });
}

// Resets both fields under the mutex.
void ResourceFree() noexcept {
  HostState& s = detail::S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.resourcePath.clear();
  s.resourceLoaded = false;
}

// Only the first four bytes are checked, against the two byte-order signatures; the rest of the
// file is not read, and the bitmap records just the path. A short or unreadable file gives null.
BaseBitmap* LoadIcon(const Filename& file) noexcept {
  return detail::Guarded("loadIcon", static_cast<BaseBitmap*>(nullptr), [&]() -> BaseBitmap* {
    std::ifstream in(file.Path(), std::ios::binary);
    char magic[4] = {};
    if (!in || !in.read(magic, 4)) return nullptr;
    static const char kIntel[4] = {'I', 'I', '*', '\0'};
    static const char kMotorola[4] = {'M', 'M', '\0', '*'};
    if (!std::equal(magic, magic + 4, kIntel) && !std::equal(magic, magic + 4, kMotorola)) return nullptr;
    auto bitmap = std::make_unique<detail::Bitmap>();
    bitmap->file = file.Path();
    detail::Live().Add(bitmap.get(), detail::Kind::Bitmap);
    return reinterpret_cast<BaseBitmap*>(bitmap.release());
  });
}

// The bitmap is removed from the live registry before it is deleted, so a second free fails the
// lookup instead of freeing twice.
void FreeIcon(BaseBitmap* icon) noexcept {
  auto* bitmap = static_cast<detail::Bitmap*>(detail::Lookup(icon, detail::Kind::Bitmap, "freeIcon"));
  if (!bitmap) return;
  detail::Live().Remove(bitmap);
  delete bitmap;
}

// Refused while registrations are turned off, when the allocator is missing, or when the id is
// already taken. The lock is released before the message is reported. Name and description are
// stored as UTF-8, and the icon only as a present/absent flag.
bool RegisterObject(Int32 id, const String& name, Int32 flags, NodeDataAllocator allocator,
                    const String& description, BaseBitmap* icon, Int32 diskLevel) noexcept {
  return detail::Guarded("registerObject", false, [&] {
    HostState& s = detail::S();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.refuseRegistrations) return false;
    std::string problem;
    if (!allocator)
      problem = "has no allocator";
    else
      for (const auto& r : s.registrations)
        if (r->id == id) problem = "is already registered";
    if (!problem.empty()) {
      lock.unlock();
      detail::Say("registerObject: plug-in id " + std::to_string(id) + " " + problem);
      return false;
    }
    auto r = std::make_unique<Host::Registration>();
    r->id = id;
    r->name = name.Utf8();
    r->flags = flags;
    r->allocator = allocator;
    r->description = description.Utf8();
    r->hasIcon = icon != nullptr;
    r->diskLevel = diskLevel;
    s.registrations.push_back(std::move(r));
    return true;
  });
}

// Takes no lock. The acquire load of the id pairs with the release store in `AddLibrary`, so a
// reader that sees the id also sees the slot's size and table. The first slot with the id decides.
// A table registered with 80 bytes gives null to a request for 96, and so does a removed table.
void* FindLibrary(Int32 id, Int32 minimumSize) noexcept {
  for (const auto& slot : detail::S().libraries) {
    if (slot.id.load(std::memory_order_acquire) != id) continue;
    void* library = slot.table.load(std::memory_order_acquire);
    return library && slot.size.load(std::memory_order_relaxed) >= minimumSize ? library : nullptr;
  }
  return nullptr;
}

}  // namespace table

void Host::RefuseRegistrations(bool refuse) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->refuseRegistrations = refuse;
}

// A slot once given to an id keeps it, so that readers never see a slot change hands.
void Host::AddLibrary(Int32 id, void* table, Int32 size) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State::LibrarySlot* free = nullptr;
  for (auto& slot : state_->libraries) {
    // An id already present keeps its slot: the size is stored first, then the table with release
    // ordering.
    const Int32 owner = slot.id.load(std::memory_order_relaxed);
    if (owner == id) {
      slot.size.store(size, std::memory_order_relaxed);
      slot.table.store(table, std::memory_order_release);
      return;
    }
    // Remembers the first slot with id 0 in case the id is not found.
    if (owner == 0 && !free) free = &slot;
  }
  if (!free) {
    detail::Say("AddLibrary: no room for library " + std::to_string(id));
    return;
  }
  // The id is published last, with release ordering, so any reader that matches it finds the size
  // and table already written.
  free->size.store(size, std::memory_order_relaxed);
  free->table.store(table, std::memory_order_relaxed);
  free->id.store(id, std::memory_order_release);
}

// Clears only the table pointer; the id stays, so the slot remains owned and `FindLibrary` answers
// null for it.
void Host::RemoveLibrary(Int32 id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (auto& slot : state_->libraries)
    if (slot.id.load(std::memory_order_relaxed) == id) slot.table.store(nullptr, std::memory_order_release);
}

// Returns a pointer into the registration list after the lock is released; it stays valid only
// while that registration remains in the list.
const Host::Registration* Host::FindRegistration(Int32 id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& r : state_->registrations)
    if (r->id == id) return r.get();
  return nullptr;
}

// Copies every registration while the lock is held.
std::vector<Host::Registration> Host::Registrations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<Registration> out;
  for (const auto& r : state_->registrations) out.push_back(*r);
  return out;
}

std::string Host::ResourcePath() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->resourcePath;
}

bool Host::ResourceLoaded() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->resourceLoaded;
}

}  // namespace standin
