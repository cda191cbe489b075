// Objects: the hierarchy, placement, dirty stamps, deep copies, and the
// object entries of the table.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "HostInternal.h"

namespace standin {

namespace detail {

namespace {

// NextStamp reads and advances this counter. The first stamp is 1, and each later one is larger,
// also across threads, so a later change always carries a larger stamp than an earlier one.
std::atomic<UInt64> g_stamp{0};

// Frees a partly built copy when building it fails half-way.
struct TreeGuard {
  // Whatever top holds when the guard goes out of scope is freed with DestroyTree. Callers set top
  // to nullptr to keep a tree once it is complete.
  Object* top = nullptr;
  ~TreeGuard() {
    if (top) DestroyTree(top);
  }
};

// Follows the hierarchy's own links, not a stack: taking an object out, and so
// freeing it, then allocates nothing and cannot fail for want of memory.
void SetDocument(Object* top, Document* document) {
  // A pre-order walk: go to the first child when there is one, otherwise climb until an object
  // below top has a next sibling. The climb stops at top, so top's own siblings are never visited.
  for (Object* o = top; o;) {
    o->document = document;
    if (o->first) {
      o = o->first;
      continue;
    }
    while (o != top && !o->next) o = o->parent;
    o = o == top ? nullptr : o->next;
  }
}

void DestroyOne(Object* o) {
  // An exception from the plug-in's Destroy is reported and swallowed, so freeing the rest of the
  // object goes on.
  if (NodeData* node = o->node) {
    o->node = nullptr;
    try {
      PluginWork plugin;  // the plug-in's own code, whatever host call freed the object
      node->Destroy(1);
    } catch (...) {
      SayComposed("the plug-in's Destroy of \"%s\" threw", o->name.c_str());
    }
  }
  if (Object* cache = o->cache) {
    // Both links between owner and cache are cut first. DestroyTree then finds no owner to clear
    // and frees the cache as a tree of its own.
    o->cache = nullptr;
    cache->cacheOwner = nullptr;
    DestroyTree(cache);
  }
  for (Tag* t : o->tags) FreeTag(t);
  FreeChannels(o);
  FreeContainer(o->params);
  // The object leaves the live registry before it is deleted.
  Live().Remove(o);
  delete o;
}

double Length(const Vector& v) { return std::sqrt(Dot(v, v)); }

void CopyAllTags(Object* target, const Object* source, bool geometryToo) {
  // The tag list is copied first because target and source may be the same object, and AddTag
  // would then grow the vector being walked.
  const std::vector<Tag*> tags = source->tags;  // the source may be the target
  for (const Tag* t : tags) {
    // CopyNode passes false for a cube or sphere that it builds as polygons, so the source's
    // geometry tags are not added on top.
    if (!geometryToo && IsGeometryTag(t->type)) continue;
    Tag* copy = AddTag(target, t->type, 0);
    if (copy) CopyTagContents(copy, *t);
  }
}

// One object without its children. A plug-in object cannot be copied as such
// (its node data has no copy operation); it becomes a null holding a copy of
// its cache, which is what it currently shows.
Object* CopyNode(const Object* source, Int32 form) {
  // Only cubes and spheres are turned into polygons, and only for FORM_POLYGONS. Every other
  // object keeps its type.
  const bool asPolygons = form == FORM_POLYGONS && (source->type == Ocube || source->type == Osphere);
  TreeGuard guard;
  if (source->node) {
    // The cache is copied with its children and hangs under the null as its last child.
    guard.top = MakeObject(Onull);
    if (source->cache) Attach(CopyTree(source->cache, form, true), guard.top, true);
  } else if (asPolygons) {
    guard.top = BuildPrimitive(source->type, source->params);
  } else {
    guard.top = MakeObject(source->type);
    // MakeObject gave the new object its default tags. Freeing them lets CopyAllTags below leave
    // exactly the source's tags rather than two of each geometry tag.
    for (Tag* t : guard.top->tags) FreeTag(t);
    guard.top->tags.clear();
    CopyValues(guard.top->params, *source->params);
    guard.top->emitted = source->emitted;
    guard.top->particleGroup = source->particleGroup;
  }
  Object* copy = guard.top;
  // Name, local placement and display color are copied in all three cases.
  copy->name = source->name;
  copy->local = source->local;
  copy->displayColor = source->displayColor;
  CopyAllTags(copy, source, !asPolygons);
  // Clearing the guard hands the finished copy to the caller instead of freeing it.
  guard.top = nullptr;
  return copy;
}

}  // namespace

// fetch_add returns the value before the add, so adding one gives the new stamp: 1, 2, 3, …
UInt64 NextStamp() { return g_stamp.fetch_add(1) + 1; }

void RaiseHierarchy(Object* from, UInt64 stamp) {
  // The object and every ancestor up to the root take the same stamp, so a change shows at each
  // level above it.
  for (Object* p = from; p; p = p->parent) p->hierarchyDirty = stamp;
}

void RaiseData(Object* o) {
  const UInt64 stamp = NextStamp();
  o->dataDirty = stamp;
  RaiseHierarchy(o, stamp);
}

void RaiseMatrix(Object* o) {
  const UInt64 stamp = NextStamp();
  o->matrixDirty = stamp;
  RaiseHierarchy(o, stamp);
}

// These are the types MakeObject builds itself. ObjectAlloc sends any other type to the plug-in
// registrations.
bool KnownObjectType(Int32 type) {
  switch (type) {
    case Opolygon: case Ospline: case Oinstance: case Oline: case Onull: case Ocube: case Osphere: case Opoint:
    case Oemitter: case Otpgroup: case Otpgrouplink:
    case Mmaterial: case Xbase: case kSketchMaterial: case kLayerShader:
      return true;
    default:
      return false;
  }
}

bool TypeIs(Int32 type, Int32 base) {
  // Besides exact equality, kSketchMaterial counts as an Mmaterial and kLayerShader as an Xbase.
  // It does not work the other way round: TypeIs(Mmaterial, kSketchMaterial) is false.
  return type == base || (type == kSketchMaterial && base == Mmaterial) || (type == kLayerShader && base == Xbase);
}

std::string DefaultName(Int32 type) {
  switch (type) {
    case Opolygon: return "Polygon";
    case Ospline: return "Spline";
    case Oinstance: return "Instance";
    case Oline: return "Line";
    case Onull: return "Null";
    case Ocube: return "Cube";
    case Osphere: return "Sphere";
    case Opoint: return "Point";
    case Oemitter: return "Emitter";
    case Otpgroup: return "Group";
    case Otpgrouplink: return "Group Link";
    case Mmaterial: case kSketchMaterial: return "Mat";
    case Xbase: case kLayerShader: return "Shader";
    default: return "Object";
  }
}

Object* MakeObject(Int32 type) {
  // The unique_ptr deletes the Object itself if a step below throws, and the catch frees what the
  // object holds.
  auto o = std::make_unique<Object>();
  o->type = type;
  o->name = DefaultName(type);
  o->params = NewContainer(false);
  o->params->object = o.get();
  try {
    HostValue v;
    switch (type) {
      case Ocube:
        v.type = HostValue::VECTOR;
        // A new cube measures 200 on each axis. A new sphere has radius 100 and 24 segments.
        v.v = Vector(200.0);
        SetValue(o->params, PRIM_CUBE_LEN, v);
        break;
      case Osphere:
        v.type = HostValue::REAL;
        v.r = 100.0;
        SetValue(o->params, kSphereRadius, v);
        v.type = HostValue::LONG;
        v.l = 24;
        SetValue(o->params, kSphereSegments, v);
        break;
      case Oinstance:
        // Instances and group links get a LINK entry from the start, so lookups such as
        // InstanceLinkOf find a value of the expected type.
        v.type = HostValue::LINK;
        SetValue(o->params, kInstanceLink, v);
        break;
      case Otpgrouplink:
        v.type = HostValue::LINK;
        SetValue(o->params, TP_GROUP_LINK, v);
        break;
      case Opolygon:
        AddTag(o.get(), Tpoint, 0);
        AddTag(o.get(), Tpolygon, 0);
        break;
      case Opoint:
        AddTag(o.get(), Tpoint, 0);
        break;
      case Ospline:
        v.type = HostValue::BOOL;
        SetValue(o->params, kSplineClosed, v);
        // A spline also gets its closed flag, then the same point and segment tags as a line.
        [[fallthrough]];
      case Oline:
        AddTag(o.get(), Tpoint, 0);
        AddTag(o.get(), Tsegment, 0);
        break;
      case Mmaterial:
      case kSketchMaterial:
        MakeChannels(o.get());
        break;
      default:
        break;
    }
    // Registration is the last step inside the try, so an object whose setup threw is never
    // listed.
    Live().Add(o.get(), Kind::Object);
  } catch (...) {
    FreeChannels(o.get());
    for (Tag* t : o->tags) FreeTag(t);
    FreeContainer(o->params);
    // The cleanup frees what was attached to the object and rethrows, and the unique_ptr then
    // deletes the Object.
    throw;
  }
  // Stamping matrix and data at birth makes a new object look changed to anything that compares
  // stamps.
  RaiseMatrix(o.get());
  RaiseData(o.get());
  return o.release();
}

void Detach(Object* o) {
  // The two conditional assignments below pick the field that points at o. That is the previous
  // sibling's next, or the parent's first when o is the first child; likewise the next sibling's
  // prev, or the parent's last.
  Object* parent = o->parent;
  if (!parent) return;
  (o->prev ? o->prev->next : parent->first) = o->next;
  (o->next ? o->next->prev : parent->last) = o->prev;
  o->parent = o->prev = o->next = nullptr;
  // The whole subtree leaves its document along with it.
  SetDocument(o, nullptr);
  const UInt64 stamp = NextStamp();
  o->matrixDirty = stamp;  // its global placement changed
  o->hierarchyDirty = stamp;
  // The former parent and its ancestors lost a child, so their hierarchy stamps rise as well.
  RaiseHierarchy(parent, stamp);
}

void Attach(Object* child, Object* parent, bool asLast) {
  // Expects a child that belongs to no parent. ObjectInsertUnder detaches it first.
  child->parent = parent;
  if (asLast) {
    child->prev = parent->last;
    (parent->last ? parent->last->next : parent->first) = child;
    parent->last = child;
  } else {
    child->next = parent->first;
    (parent->first ? parent->first->prev : parent->last) = child;
    parent->first = child;
  }
  // The subtree takes the parent's document. RaiseMatrix then stamps the child and, through
  // RaiseHierarchy, the new parent chain.
  SetDocument(child, parent->document);
  RaiseMatrix(child);
}

void DestroyTree(Object* top) {
  // A cache first clears its owner's link, so the owner never points at freed objects.
  if (Object* owner = top->cacheOwner) {
    owner->cache = nullptr;
    top->cacheOwner = nullptr;
  }
  Detach(top);
  // Parents before children. Each object's children take its place in the
  // list still to free, so no stack is allocated: a tree is freed even when
  // memory has run out (it is what gives memory back).
  for (Object* o = top; o;) {
    // For top A with children B and C, and D under B, the order is A, B, D, C. Freeing B points
    // D's next at C and continues with D. The o == top test keeps the walk off top's siblings.
    Object* rest = o == top ? nullptr : o->next;
    if (o->first) {
      o->last->next = rest;
      rest = o->first;
    }
    DestroyOne(o);
    o = rest;
  }
}

bool IsInside(const Object* o, const Object* ancestor) {
  // An object counts as inside itself, so ObjectInsertUnder also refuses to put an object under
  // itself.
  for (const Object* p = o; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

Matrix GlobalMatrix(const Object* o) {
  Matrix m = o->local;
  // Each parent's local matrix is multiplied on the left, so the result is root · … · parent ·
  // local.
  for (const Object* p = o->parent; p; p = p->parent) m = p->local * m;
  return m;
}

Matrix Inverse(const Matrix& m, bool* ok) {
  // Cross products of the axes give the rows of the adjugate, and the determinant is v1 · (v2 ×
  // v3).
  const Vector r1 = Cross(m.v2, m.v3), r2 = Cross(m.v3, m.v1), r3 = Cross(m.v1, m.v2);
  const double det = Dot(m.v1, r1);
  *ok = std::isfinite(det) && std::fabs(det) > 1e-300;
  // A zero, tiny or non-finite determinant sets *ok false and returns a default Matrix.
  if (!*ok) return Matrix();
  const Vector a = r1 * (1.0 / det), b = r2 * (1.0 / det), c = r3 * (1.0 / det);  // rows of the inverse
  Matrix inv;
  inv.v1 = {a.x, b.x, c.x};
  inv.v2 = {a.y, b.y, c.y};
  inv.v3 = {a.z, b.z, c.z};
  // Inverting p = A·x + off gives x = A⁻¹·p − A⁻¹·off, hence the negated offset.
  inv.off = -Vector(Dot(a, m.off), Dot(b, m.off), Dot(c, m.off));
  return inv;
}

Object* CopyTree(const Object* source, Int32 form, bool withChildren) {
  TreeGuard guard{CopyNode(source, form)};
  // Children of plug-in objects are not copied, at the top or below, because CopyNode already
  // gives such an object a copy of its cache.
  if (withChildren && !source->node) {
    // An explicit stack of (original, copy) pairs replaces recursion. Children are attached as
    // last, so sibling order is kept.
    std::vector<std::pair<const Object*, Object*>> stack{{source, guard.top}};
    while (!stack.empty()) {
      const auto [from, to] = stack.back();
      stack.pop_back();
      for (const Object* child = from->first; child; child = child->next) {
        Object* copy = CopyNode(child, form);
        Attach(copy, to, true);
        if (!child->node) stack.push_back({child, copy});
      }
    }
  }
  Object* top = guard.top;
  guard.top = nullptr;
  return top;
}

}  // namespace detail

using namespace detail;

namespace table {

BaseObject* ObjectAlloc(Int32 type) noexcept {
  return Guarded("objectAlloc", static_cast<BaseObject*>(nullptr), [&]() -> BaseObject* {
    // When ShouldFailFrom says so, the call returns null before anything is built.
    if (ShouldFailFrom(S().failFrom)) return nullptr;
    if (KnownObjectType(type)) return Handle(MakeObject(type));
    Host::Registration registration;
    // Types registered by a plug-in get a plug-in object. Any other type is reported and gets
    // null.
    if (RegistrationOf(type, &registration)) return NewPluginObject(type);
    Say("objectAlloc: unknown object type " + std::to_string(type));
    return nullptr;
  });
}

void ObjectFree(BaseObject* object) noexcept {
  GuardedVoid("objectFree", [&] {
    // The object is freed with its whole subtree and any cache, after leaving its parent.
    if (Object* o = AsObject(object, "objectFree")) DestroyTree(o);
  });
}

Int32 ObjectType(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectType");
  return o ? o->type : 0;
}

bool ObjectIsOfType(const BaseObject* object, Int32 type) noexcept {
  return Guarded("objectIsOfType", false, [&] {
    // Any element may be asked, as the host asks any of its elements.
    Kind kind;
    // A tag handle is answered from the tag's own type.
    if (object && Live().Find(object, &kind) && kind == Kind::Tag) return reinterpret_cast<const Tag*>(object)->type == type;
    const Object* o = AsObject(object, "objectIsOfType");
    if (!o) return false;
    // A line also counts as a spline, and a plug-in node may claim further types.
    if (TypeIs(o->type, type) || (type == Ospline && o->type == Oline)) return true;
    return o->node && o->node->IsInstanceOf(object, type);
  });
}

String ObjectName(const BaseObject* object) noexcept {
  return Guarded("objectName", String(), [&] {
    const Object* o = AsObject(object, "objectName");
    return o ? String(o->name) : String();
  });
}

void ObjectSetName(BaseObject* object, const String& name) noexcept {
  GuardedVoid("objectSetName", [&] {
    if (Object* o = AsObject(object, "objectSetName")) {
      o->name = name.Utf8();
      // A rename counts as a data change.
      RaiseData(o);
    }
  });
}

BaseObject* ObjectFirstChild(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectFirstChild");
  return o ? Handle(o->first) : nullptr;
}

BaseObject* ObjectNextSibling(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectNextSibling");
  return o ? Handle(o->next) : nullptr;
}

void ObjectInsertUnder(BaseObject* child, BaseObject* parent, bool asLast) noexcept {
  GuardedVoid("objectInsertUnder", [&] {
    Object* c = AsObject(child, "objectInsertUnder");
    Object* p = AsObject(parent, "objectInsertUnder");
    if (!c || !p) return;
    // Because IsInside includes p itself, putting an object under itself or under one of its
    // descendants is refused. Either would make a cycle.
    if (IsInside(p, c)) {
      Say("objectInsertUnder: an object cannot go under itself or its own descendant (ignored)");
      return;
    }
    // A cache belongs to its generator and is never moved into a hierarchy.
    if (c->cacheOwner) {
      Say("objectInsertUnder: a generator's cache cannot be inserted (ignored)");
      return;
    }
    Detach(c);
    Attach(c, p, asLast);
  });
}

BaseDocument* ObjectDocument(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectDocument");
  return o ? Handle(o->document) : nullptr;
}

BaseContainer* ObjectContainer(BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectContainer");
  return o ? Handle(o->params) : nullptr;
}

Matrix ObjectGlobalMatrix(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectGlobalMatrix");
  return o ? GlobalMatrix(o) : Matrix();
}

Matrix ObjectLocalMatrix(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectLocalMatrix");
  return o ? o->local : Matrix();
}

void ObjectSetGlobalMatrix(BaseObject* object, const Matrix& matrix) noexcept {
  Object* o = AsObject(object, "objectSetGlobalMatrix");
  if (!o) return;
  bool ok = true;
  // Example: the parent's global matrix moves by (10,0,0) and the wanted global position is
  // (15,0,0). toParent moves by (−10,0,0), so local lands at (5,0,0), and GlobalMatrix gives back
  // (15,0,0).
  const Matrix toParent = o->parent ? Inverse(GlobalMatrix(o->parent), &ok) : Matrix();
  if (!ok) {
    Say("objectSetGlobalMatrix: the parent's matrix cannot be inverted (ignored)");
    return;
  }
  o->local = toParent * matrix;
  RaiseMatrix(o);
}

Vector ObjectVector(const BaseObject* object) noexcept {
  const Object* o = AsObject(object, "objectVector");
  if (!o) return Vector();
  // The lengths of the local axes give the scale on each axis: axes (2,0,0), (0,3,0) and (0,0,4)
  // give (2,3,4).
  return {Length(o->local.v1), Length(o->local.v2), Length(o->local.v3)};
}

void ObjectMessage(BaseObject* object, Int32 message) noexcept {
  GuardedVoid("objectMessage", [&] {
    Object* o = AsObject(object, "objectMessage");
    if (!o) return;
    // LastMessageOf reads this value back. MSG_UPDATE raises the data stamp before the plug-in
    // node hears of the message.
    o->lastMessage = message;
    if (message == MSG_UPDATE) RaiseData(o);
    if (o->node) o->node->Message(object, message, nullptr);
  });
}

}  // namespace table

// --- The C++ side for tests and the runner ---

BaseObject* NewObject(Int32 type, const std::string& name) {
  // Only built-in types are accepted; unlike ObjectAlloc, plug-in types are refused here.
  if (!KnownObjectType(type)) {
    Say("NewObject: unknown object type " + std::to_string(type));
    return nullptr;
  }
  Object* o = MakeObject(type);
  // An empty name keeps the type's default name, such as "Cube".
  if (!name.empty()) o->name = name;
  return Handle(o);
}

namespace {

// Sizes a geometry tag to the elements and copies them in; false when the tag is missing.
template <typename T>
bool FillTag(Object* o, Int32 tagType, const std::vector<T>& elements) {
  Tag* t = FirstTag(o, tagType);
  // ResizeTag takes an Int32 count, so more elements than INT32_MAX fail instead of being cut
  // short.
  if (!t || elements.size() > static_cast<std::size_t>(INT32_MAX) ||
      !ResizeTag(t, static_cast<Int32>(elements.size())))
    return false;
  // The elements go in as raw bytes, count × sizeof(T), into the storage ResizeTag just sized. The
  // copy is skipped for an empty list.
  if (!elements.empty()) std::memcpy(t->bytes.data(), elements.data(), elements.size() * sizeof(T));
  return true;
}

template <typename T>
std::vector<T> TagElements(const BaseObject* object, Int32 tagType, const char* who) {
  const Object* o = AsObject(object, who);
  const Tag* t = o ? FirstTag(o, tagType) : nullptr;
  if (!t || t->count == 0) return {};
  // The tag's bytes are read back as count elements of T.
  const auto* first = reinterpret_cast<const T*>(t->bytes.data());
  return std::vector<T>(first, first + t->count);
}

}  // namespace

BaseObject* NewPolygonObject(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons,
                             const std::string& name) {
  TreeGuard guard{MakeObject(Opolygon)};
  // If a fill fails, the guard frees the half-built object and null is returned. Unlike NewObject,
  // these builders set the name even when it is empty.
  if (!FillTag(guard.top, Tpoint, points) || !FillTag(guard.top, Tpolygon, polygons)) return nullptr;
  guard.top->name = name;
  Object* o = guard.top;
  guard.top = nullptr;
  return Handle(o);
}

BaseObject* NewSplineObject(const std::vector<Vector>& points, const std::vector<Segment>& segments, bool closed,
                            Int32 type, const std::string& name) {
  if (type != Ospline && type != Oline) {
    Say("NewSplineObject: type " + std::to_string(type) + " is not a spline type");
    return nullptr;
  }
  TreeGuard guard{MakeObject(type)};
  if (!FillTag(guard.top, Tpoint, points) || !FillTag(guard.top, Tsegment, segments)) return nullptr;
  // Only Ospline stores the closed flag; a line keeps none.
  if (type == Ospline) {
    HostValue v;
    v.type = HostValue::BOOL;
    v.b = closed;
    SetValue(guard.top->params, kSplineClosed, v);
  }
  guard.top->name = name;
  Object* o = guard.top;
  guard.top = nullptr;
  return Handle(o);
}

BaseObject* NewPointObject(const std::vector<Vector>& points, const std::string& name) {
  TreeGuard guard{MakeObject(Opoint)};
  if (!FillTag(guard.top, Tpoint, points)) return nullptr;
  guard.top->name = name;
  Object* o = guard.top;
  guard.top = nullptr;
  return Handle(o);
}

void FreeObject(BaseObject*& object) {
  table::ObjectFree(object);
  // Clearing the caller's pointer keeps the freed handle from being used again through it.
  object = nullptr;
}

void SetLocalMatrix(BaseObject* object, const Matrix& matrix) {
  if (Object* o = AsObject(object, "SetLocalMatrix")) {
    // The matrix is taken as local as it stands, unlike ObjectSetGlobalMatrix, which converts
    // through the parent.
    o->local = matrix;
    RaiseMatrix(o);
  }
}

void Touch(BaseObject* object) {
  if (Object* o = AsObject(object, "Touch")) RaiseData(o);
}

Int32 TypeOf(const BaseObject* object) { return table::ObjectType(object); }

std::string NameOf(const BaseObject* object) {
  const Object* o = AsObject(object, "NameOf");
  return o ? o->name : std::string();
}

std::vector<BaseObject*> ChildrenOf(const BaseObject* object) {
  std::vector<BaseObject*> out;
  if (const Object* o = AsObject(object, "ChildrenOf"))
    for (Object* c = o->first; c; c = c->next) out.push_back(Handle(c));
  return out;
}

std::vector<Vector> PointsOf(const BaseObject* object) { return TagElements<Vector>(object, Tpoint, "PointsOf"); }

std::vector<CPolygon> PolygonsOf(const BaseObject* object) {
  return TagElements<CPolygon>(object, Tpolygon, "PolygonsOf");
}

std::vector<Segment> SegmentsOf(const BaseObject* object) {
  return TagElements<Segment>(object, Tsegment, "SegmentsOf");
}

BaseObject* InstanceLinkOf(const BaseObject* instance) {
  const Object* o = AsObject(instance, "InstanceLinkOf");
  if (!o || o->type != Oinstance) return nullptr;
  const auto it = o->params->values.find(kInstanceLink);
  // A missing entry, or a value of another type, gives null.
  if (it == o->params->values.end() || it->second.type != HostValue::LINK) return nullptr;
  // A link to a freed object is simply empty.
  return reinterpret_cast<BaseObject*>(table::LinkResolve(it->second.link, nullptr, LINK_ANY_OBJECT));
}

Matrix LocalMatrixOf(const BaseObject* object) { return table::ObjectLocalMatrix(object); }

Matrix GlobalMatrixOf(const BaseObject* object) { return table::ObjectGlobalMatrix(object); }

std::vector<Int32> TagTypesOf(const BaseObject* object) {
  std::vector<Int32> out;
  if (const Object* o = AsObject(object, "TagTypesOf"))
    for (const Tag* t : o->tags) out.push_back(t->type);
  return out;
}

Int32 LastMessageOf(const BaseObject* object) {
  const Object* o = AsObject(object, "LastMessageOf");
  return o ? o->lastMessage : 0;
}

// Counts every object the live registry holds, children and caches included.
Int64 LiveObjectCount() { return static_cast<Int64>(Live().All(Kind::Object).size()); }

}  // namespace standin
