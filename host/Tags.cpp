// Tags and the geometry they hold (points, polygons, segments, UVWs), and the
// tag and geometry entries of the table.
#include <cstring>

#include "HostInternal.h"

namespace standin {

namespace detail {

// Gives the bytes per element for each tag type. It is 0 for the settings-only types (phong,
// texture), which AddTag gives no bytes and ResizeTag refuses. It is -1 for any other type, which
// AddTag and TagAdd reject.
Int32 ElementSize(Int32 tagType) {
  switch (tagType) {
    case Tpoint: return sizeof(Vector);
    case Tpolygon: return sizeof(CPolygon);
    case Tsegment: return sizeof(Segment);
    case Tuvw: return sizeof(UVWStruct);
    case Tphong: case Ttexture: return 0;
    default: return -1;
  }
}

// CopyTags uses this to leave these four element-array types out of what it adds to the target.
bool IsGeometryTag(Int32 tagType) {
  return tagType == Tpoint || tagType == Tpolygon || tagType == Tsegment || tagType == Tuvw;
}

// Takes the first tag of the type in the object's order; any later tag of the same type is reached
// only through TagGet's index.
Tag* FirstTag(const Object* o, Int32 type) {
  for (Tag* t : o->tags)
    if (t->type == type) return t;
  return nullptr;
}

// Fails on a null tag, a negative count or a settings-only tag. The byte size is count times
// elementSize computed in size_t: 3 elements of 12 bytes give 36 bytes. Bytes are resized before
// count is set, so a bad_alloc leaves both unchanged.
bool ResizeTag(Tag* t, Int32 count) {
  if (!t || count < 0 || t->elementSize <= 0) return false;
  t->bytes.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(t->elementSize));
  t->count = count;
  return true;
}

// Returns a raw pointer that the object's tags list and Live now refer to. Anything that can throw
// runs inside the try or before it. On failure the settings container is freed and the unique_ptr
// deletes the tag, so nothing is half-linked.
Tag* AddTag(Object* o, Int32 type, Int32 count) {
  const Int32 size = ElementSize(type);
  if (size < 0 || count < 0) return nullptr;
  auto t = std::make_unique<Tag>();
  t->type = type;
  t->owner = o;
  t->elementSize = size;
  if (size > 0) ResizeTag(t.get(), count);
  t->settings = NewContainer(false);
  t->settings->tag = t.get();
  try {
    HostValue v;
    if (type == Tphong) {
      v.type = HostValue::BOOL;
      SetValue(t->settings, kPhongLimit, v);
      v.type = HostValue::REAL;
      // The default smoothing angle is 80 degrees in radians, about 1.396.
      v.r = 80.0 * 3.14159265358979323846 / 180.0;
      SetValue(t->settings, kPhongAngle, v);
    } else if (type == Ttexture) {
      v.type = HostValue::LINK;
      SetValue(t->settings, kTextureMaterial, v);
      v.type = HostValue::STRING;
      SetValue(t->settings, kTextureMaterialName, v);
      SetTextureTagDefaults(t->settings);
    }
    // With room reserved here, the push_back below cannot throw. A tag that Live has registered is
    // therefore also in the object's list.
    o->tags.reserve(o->tags.size() + 1);
    Live().Add(t.get(), Kind::Tag);
  } catch (...) {
    FreeContainer(t->settings);
    throw;
  }
  o->tags.push_back(t.get());
  RaiseData(o);
  return t.release();
}

// Frees the settings, drops the tag from Live and deletes it; it does not take the tag out of its
// owner's tags list.
void FreeTag(Tag* t) {
  FreeContainer(t->settings);
  Live().Remove(t);
  delete t;
}

// The bytes are copied into a local first, so a failed allocation throws before the target
// changes. After the settings are copied, the swap and the assignments cannot throw. The target
// also takes the source's element size and count, which matters for a tag AddTag just made with
// count 0.
void CopyTagContents(Tag* target, const Tag& source) {
  ZeroedBytes bytes = source.bytes;
  CopyValues(target->settings, *source.settings);
  target->bytes.swap(bytes);
  target->elementSize = source.elementSize;
  target->count = source.count;
  if (target->owner) RaiseData(target->owner);
}

// Null for a null tag and for an empty one, even when its bytes still hold a block from an
// earlier, larger size.
const void* TagData(const Tag* t) { return t && t->count > 0 ? t->bytes.data() : nullptr; }

}  // namespace detail

using namespace detail;

namespace table {

BaseObject* PolygonObjectAlloc(Int32 points, Int32 polygons) noexcept {
  return Guarded("polygonObjectAlloc", static_cast<BaseObject*>(nullptr), [&]() -> BaseObject* {
    if (points < 0 || polygons < 0) {
      Say("polygonObjectAlloc: negative count (" + std::to_string(points) + ", " + std::to_string(polygons) + ")");
      return nullptr;
    }
    if (ShouldFail(S().failGeometry) || ShouldFailFrom(S().failFrom)) return nullptr;
    Object* o = MakeObject(Opolygon);
    // If either resize throws, the new object is destroyed before the exception goes on, so no
    // half-sized object is left behind.
    try {
      ResizeTag(FirstTag(o, Tpoint), points);
      ResizeTag(FirstTag(o, Tpolygon), polygons);
    } catch (...) {
      DestroyTree(o);
      throw;
    }
    return Handle(o);
  });
}

bool ResizeGeometry(BaseObject* object, Int32 points, Int32 polygons) noexcept {
  return Guarded("resizeGeometry", false, [&] {
    Object* o = AsObject(object, "resizeGeometry");
    if (!o) return false;
    if (points < 0 || polygons < 0) {
      Say("resizeGeometry: negative count (" + std::to_string(points) + ", " + std::to_string(polygons) + ")");
      return false;
    }
    // Picks the second array: Opolygon resizes its polygon tag to polygons, Ospline and Oline
    // resize their segment tag to the same argument. Any other type gets 0 and fails.
    const Int32 second = o->type == Opolygon ? Tpolygon : (o->type == Ospline || o->type == Oline) ? Tsegment : 0;
    if (!second) {
      Say("resizeGeometry: an object of type " + std::to_string(o->type) + " has no geometry");
      return false;
    }
    if (ShouldFail(S().failGeometry) || ShouldFailFrom(S().failFrom)) return false;
    Tag* p = FirstTag(o, Tpoint);
    if (!p) p = AddTag(o, Tpoint, 0);
    Tag* q = FirstTag(o, second);
    if (!q) q = AddTag(o, second, 0);
    // Reserve both first, so that a failure leaves both as they were.
    p->bytes.reserve(static_cast<std::size_t>(points) * p->elementSize);
    q->bytes.reserve(static_cast<std::size_t>(polygons) * q->elementSize);
    // Both blocks already have room, so neither resize can allocate or throw here.
    ResizeTag(p, points);
    ResizeTag(q, polygons);
    RaiseData(o);
    return true;
  });
}

// Gives 0 for a bad object as well as a missing tag, so a caller cannot tell an absent tag from an
// empty one.
Int32 TagElementCount(const BaseObject* object, Int32 tagType) noexcept {
  const Object* o = AsObject(object, "tagElementCount");
  const Tag* t = o ? FirstTag(o, tagType) : nullptr;
  return t ? t->count : 0;
}

const void* TagDataRead(const BaseObject* object, Int32 tagType) noexcept {
  const Object* o = AsObject(object, "tagDataRead");
  return o ? TagData(FirstTag(o, tagType)) : nullptr;
}

// RaiseData runs for any existing tag, even an empty one whose pointer comes back null.
void* TagDataWrite(BaseObject* object, Int32 tagType) noexcept {
  Object* o = AsObject(object, "tagDataWrite");
  Tag* t = o ? FirstTag(o, tagType) : nullptr;
  if (!t) return nullptr;
  RaiseData(o);  // the writes come after this call; count them now
  return const_cast<void*>(TagData(t));
}

// Counts a spline as closed only when kSplineClosed is held as a true BOOL. A missing value, one
// of another type, or any object that is not an Ospline (Oline included) reads as open.
bool SplineIsClosed(const BaseObject* spline) noexcept {
  const Object* o = AsObject(spline, "splineIsClosed");
  if (!o || o->type != Ospline) return false;
  const auto it = o->params->values.find(kSplineClosed);
  return it != o->params->values.end() && it->second.type == HostValue::BOOL && it->second.b;
}

// The index counts only tags of the given type. With tags [phong, texture, phong] and index 1, the
// first phong sees 1 and leaves index at 0. The second phong then matches, so the third tag is
// returned.
BaseTag* TagGet(const BaseObject* object, Int32 type, Int32 index) noexcept {
  const Object* o = AsObject(object, "tagGet");
  if (!o || index < 0) return nullptr;
  for (Tag* t : o->tags)
    if (t->type == type && index-- == 0) return Handle(t);
  return nullptr;
}

// The same checks AddTag makes are repeated here, so a bad request is reported through Say rather
// than coming back as a silent null.
BaseTag* TagAdd(BaseObject* object, Int32 type, Int32 count) noexcept {
  return Guarded("tagAdd", static_cast<BaseTag*>(nullptr), [&]() -> BaseTag* {
    Object* o = AsObject(object, "tagAdd");
    if (!o) return nullptr;
    if (ElementSize(type) < 0 || count < 0) {
      Say("tagAdd: cannot add a tag of type " + std::to_string(type) + " with " + std::to_string(count) +
          " elements");
      return nullptr;
    }
    return Handle(AddTag(o, type, count));
  });
}

Int32 TagCount(const BaseTag* tag) noexcept {
  const Tag* t = AsTag(tag, "tagCount");
  return t ? t->count : 0;
}

const void* TagRead(const BaseTag* tag) noexcept { return TagData(AsTag(tag, "tagRead")); }

void* TagWrite(BaseTag* tag) noexcept {
  Tag* t = AsTag(tag, "tagWrite");
  if (!t) return nullptr;
  if (t->owner) RaiseData(t->owner);
  return const_cast<void*>(TagData(t));
}

// Both tags must have the same type. Copying a tag onto itself succeeds without changing anything.
bool TagCopy(const BaseTag* source, BaseTag* target) noexcept {
  return Guarded("tagCopy", false, [&] {
    const Tag* s = AsTag(source, "tagCopy");
    Tag* t = AsTag(target, "tagCopy");
    if (!s || !t) return false;
    if (s->type != t->type) {
      Say("tagCopy: a tag of type " + std::to_string(s->type) + " cannot be copied onto one of type " +
          std::to_string(t->type));
      return false;
    }
    if (s != t) CopyTagContents(t, *s);
    return true;
  });
}

bool CopyTags(BaseObject* source, BaseObject* target, Int32 /*visible*/, Int32 /*variable*/,
              Int32 /*hierarchical*/) noexcept {
  return Guarded("copyTags", false, [&] {
    const Object* s = AsObject(source, "copyTags");
    Object* t = AsObject(target, "copyTags");
    if (!s || !t) return false;
    const std::vector<Tag*> tags = s->tags;  // the source may be the target
    for (const Tag* tag : tags) {
      if (IsGeometryTag(tag->type)) continue;
      // Each copied tag is a new tag on the target, even where the target already has one of that
      // type. FirstTag then still finds the target's original tag.
      CopyTagContents(AddTag(t, tag->type, 0), *tag);
    }
    return true;
  });
}

// Reuses the first phong tag or adds one. The angle is stored exactly as passed, replacing
// AddTag's radian default.
void SetSmoothingTag(BaseObject* object, bool limit, double angle) noexcept {
  GuardedVoid("setSmoothingTag", [&] {
    Object* o = AsObject(object, "setSmoothingTag");
    if (!o) return;
    Tag* t = FirstTag(o, Tphong);
    if (!t) t = AddTag(o, Tphong, 0);
    HostValue v;
    v.type = HostValue::BOOL;
    v.b = limit;
    SetValue(t->settings, kPhongLimit, v);
    v.type = HostValue::REAL;
    v.r = angle;
    SetValue(t->settings, kPhongAngle, v);
  });
}

}  // namespace table

// The handle of the tag's settings container; null when tag does not resolve to a tag.
BaseContainer* TagSettings(BaseTag* tag) {
  const Tag* t = AsTag(tag, "TagSettings");
  return t ? Handle(t->settings) : nullptr;
}

}  // namespace standin
