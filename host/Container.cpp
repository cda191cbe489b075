// Containers of typed values, custom data (in/exclude lists) and links.
#include "HostInternal.h"

namespace standin {

namespace detail {

// Stored custom values are always the container's own copies (see Owned), so the destructor frees
// each one.
Container::~Container() {
  for (auto& [id, value] : values)
    if (value.type == HostValue::CUSTOM && value.custom) FreeCustom(reinterpret_cast<Custom*>(value.custom));
}

// The container is registered in Live() so that handles can be checked later. The unique_ptr frees
// it if Add throws. standalone marks the containers that ContainerFree accepts.
Container* NewContainer(bool standalone) {
  auto c = std::make_unique<Container>();
  c->standalone = standalone;
  Live().Add(c.get(), Kind::Container);
  return c.release();
}

// Null is ignored. The container is unregistered before it is deleted, so a lookup cannot find
// freed memory.
void FreeContainer(Container* c) {
  if (!c) return;
  Live().Remove(c);
  delete c;
}

Custom* CopyCustom(const Custom& source) {
  auto copy = std::make_unique<Custom>(source);
  Live().Add(copy.get(), Kind::Custom);
  return copy.release();
}

void FreeCustom(Custom* custom) {
  Live().Remove(custom);
  delete custom;
}

namespace {

// The change is raised on the owner of the tag when the container belongs to one, otherwise on its
// object. A container with neither raises nothing.
void RaiseOwner(Container* c) {
  if (c->tag && c->tag->owner)
    RaiseData(c->tag->owner);
  else if (c->object)
    RaiseData(c->object);
}

// A copy of a value for storing; a custom value becomes the container's own copy.
HostValue Owned(const HostValue& value, const char* who) {
  HostValue copy = value;
  if (value.type == HostValue::CUSTOM) {
    copy.custom = nullptr;
    // A custom handle that is not live as Kind::Custom is stored as a custom value with a null
    // pointer rather than failing.
    if (auto* custom = static_cast<Custom*>(Lookup(value.custom, Kind::Custom, who)))
      copy.custom = reinterpret_cast<CustomData*>(CopyCustom(*custom));
  }
  return copy;
}

void Release(HostValue& value) {
  if (value.type == HostValue::CUSTOM && value.custom) FreeCustom(reinterpret_cast<Custom*>(value.custom));
  value.custom = nullptr;
}

}  // namespace

// The owned copy is made first. If emplace throws, the copy is released so it does not leak.
// Replacing an existing id frees the old custom copy before overwriting it.
void SetValue(Container* c, Int32 id, const HostValue& value) {
  HostValue stored = Owned(value, "containerSet");
  auto it = c->values.find(id);
  if (it == c->values.end()) {
    try {
      c->values.emplace(id, stored);
    } catch (...) {
      Release(stored);
      throw;
    }
  } else {
    Release(it->second);
    it->second = stored;
  }
  RaiseOwner(c);
}

void CopyValues(Container* target, const Container& source) {
  // Copying a container onto itself does nothing. Otherwise all copies are built in a temporary
  // container, so a throw leaves the target untouched. After the swap, the temporary's destructor
  // frees the target's old custom values.
  if (target == &source) return;
  Container fresh;  // owns the copies until they are swapped in
  for (const auto& [id, value] : source.values) {
    HostValue copy = Owned(value, "containerCopy");
    try {
      fresh.values.emplace(id, copy);
    } catch (...) {
      Release(copy);
      throw;
    }
  }
  target->values.swap(fresh.values);
  RaiseOwner(target);
}

}  // namespace detail

namespace table {

BaseContainer* ContainerAlloc() noexcept {
  return detail::Guarded("containerAlloc", static_cast<BaseContainer*>(nullptr),
                         [] { return detail::Handle(detail::NewContainer(true)); });
}

void ContainerFree(BaseContainer* container) noexcept {
  detail::Container* c = detail::AsContainer(container, "containerFree");
  if (!c) return;
  // Containers held by objects, tags or descriptions are refused with a console line, since their
  // owner frees them.
  if (!c->standalone) {
    detail::Say("containerFree: the container belongs to an object, tag or description (ignored)");
    return;
  }
  detail::FreeContainer(c);
}

bool ContainerGet(const BaseContainer* container, Int32 id, HostValue* value) noexcept {
  return detail::Guarded("containerGet", false, [&] {
    const detail::Container* c = detail::AsContainer(container, "containerGet");
    if (!c) return false;
    const auto it = c->values.find(id);
    if (it == c->values.end()) return false;
    // value may be null to test for presence only. A custom value is handed out as the container's
    // own pointer, not as a copy.
    if (value) *value = it->second;
    return true;
  });
}

void ContainerSet(BaseContainer* container, Int32 id, const HostValue& value) noexcept {
  detail::GuardedVoid("containerSet", [&] {
    if (detail::Container* c = detail::AsContainer(container, "containerSet")) detail::SetValue(c, id, value);
  });
}

void ContainerCopy(BaseContainer* target, const BaseContainer* source) noexcept {
  detail::GuardedVoid("containerCopy", [&] {
    detail::Container* t = detail::AsContainer(target, "containerCopy");
    const detail::Container* s = detail::AsContainer(source, "containerCopy");
    if (t && s) detail::CopyValues(t, *s);
  });
}

CustomData* CustomDataAlloc(Int32 type) noexcept {
  return detail::Guarded("customDataAlloc", static_cast<CustomData*>(nullptr), [&]() -> CustomData* {
    // Only the in/exclude list type can be made. Any other type gives null and a console line.
    if (type != CUSTOMDATATYPE_INEXCLUDE_LIST) {
      detail::Say("customDataAlloc: unknown custom data type " + std::to_string(type));
      return nullptr;
    }
    detail::Custom empty;
    empty.type = type;
    return reinterpret_cast<CustomData*>(detail::CopyCustom(empty));
  });
}

void CustomDataFree(CustomData* data) noexcept {
  if (auto* custom = static_cast<detail::Custom*>(detail::Lookup(data, detail::Kind::Custom, "customDataFree")))
    detail::FreeCustom(custom);
}

// The document argument is unused. Type 0 accepts any live object, tag or document, and
// LINK_ANY_OBJECT accepts any object. Otherwise an object must pass TypeIs, a tag must match the
// type exactly, and a document matches only type 0. Other kinds resolve to null.
BaseList2D* LinkResolve(BaseList2D* link, BaseDocument* /*document*/, Int32 type) noexcept {
  detail::Kind kind;
  if (!detail::Live().Find(link, &kind)) return nullptr;  // a link to a freed element is simply empty
  switch (kind) {
    case detail::Kind::Object: {
      const auto* o = reinterpret_cast<const detail::Object*>(link);
      return type == 0 || type == LINK_ANY_OBJECT || detail::TypeIs(o->type, type) ? link : nullptr;
    }
    case detail::Kind::Tag:
      return type == 0 || reinterpret_cast<const detail::Tag*>(link)->type == type ? link : nullptr;
    case detail::Kind::Document:
      return type == 0 ? link : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace table

// Counts every registered container, whether standalone or owned by an object, tag or description.
Int64 LiveContainerCount() { return static_cast<Int64>(detail::Live().All(detail::Kind::Container).size()); }

void SetInExcludeElements(CustomData* list, const std::vector<BaseList2D*>& elements) {
  // Nothing happens when list is not a live custom value.
  if (auto* custom = static_cast<detail::Custom*>(detail::Lookup(list, detail::Kind::Custom, "SetInExcludeElements")))
    custom->elements = elements;
}

std::vector<BaseList2D*> InExcludeElementsOf(const CustomData* list) {
  const auto* custom = static_cast<const detail::Custom*>(detail::Lookup(list, detail::Kind::Custom, "InExcludeElementsOf"));
  return custom ? custom->elements : std::vector<BaseList2D*>();
}

}  // namespace standin
