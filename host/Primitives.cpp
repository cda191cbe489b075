// Primitive objects in polygon form, and the "current state to object" command.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "HostInternal.h"

namespace standin {

namespace detail {

namespace {

// π to double precision, used for the sphere's ring and segment angles.
constexpr double kPi = 3.14159265358979323846;

// A null container is treated like a missing value.
const HostValue* Find(const Container* c, Int32 id) {
  if (!c) return nullptr;
  const auto it = c->values.find(id);
  return it == c->values.end() ? nullptr : &it->second;
}

// Accepts REAL values, and LONG values widened to double; a value of any other type falls back,
// just as a missing one does.
double Real(const Container* c, Int32 id, double fallback) {
  const HostValue* v = Find(c, id);
  if (!v) return fallback;
  if (v->type == HostValue::REAL) return v->r;
  if (v->type == HostValue::LONG) return v->l;
  return fallback;
}

// Accepts LONG values, and finite REAL values clamped to ±1e9 (inside the Int32 range) before
// truncation toward zero, so 24.9 gives 24. NaN, infinities and other types give the fallback.
Int32 Long(const Container* c, Int32 id, Int32 fallback) {
  const HostValue* v = Find(c, id);
  if (!v) return fallback;
  if (v->type == HostValue::LONG) return v->l;
  if (v->type == HostValue::REAL && std::isfinite(v->r)) return static_cast<Int32>(std::clamp(v->r, -1e9, 1e9));
  return fallback;
}

// Sizes the point and polygon tags, then copies the vectors' raw bytes into them. This relies on
// the tags' byte buffers having room for `Vector` and `CPolygon` elements. If a step throws, the
// half-built object is destroyed before rethrowing, so it does not leak.
Object* PolygonObject(const char* name, const std::vector<Vector>& points, const std::vector<CPolygon>& polygons) {
  Object* o = MakeObject(Opolygon);
  try {
    Tag* p = FirstTag(o, Tpoint);
    Tag* q = FirstTag(o, Tpolygon);
    ResizeTag(p, static_cast<Int32>(points.size()));
    ResizeTag(q, static_cast<Int32>(polygons.size()));
    std::memcpy(p->bytes.data(), points.data(), points.size() * sizeof(Vector));
    std::memcpy(q->bytes.data(), polygons.data(), polygons.size() * sizeof(CPolygon));
  } catch (...) {
    DestroyTree(o);
    throw;
  }
  o->name = name;
  return o;
}

// Winding: a polygon's normal is cross(b - a, c - a); it points out of the solid.
Object* Cube(const Vector& size) {
  // Half extents, centred on the origin; `fabs` makes a negative size build the same cube. The
  // default size 200 puts the corners at ±100.
  const double x = std::fabs(size.x) / 2, y = std::fabs(size.y) / 2, z = std::fabs(size.z) / 2;
  const std::vector<Vector> points = {{-x, -y, -z}, {-x, y, -z}, {x, -y, -z}, {x, y, -z},
                                      {x, -y, z},   {x, y, z},   {-x, -y, z}, {-x, y, z}};
  // The first face, {0,1,3,2}, lies at z = -z: cross((0,2y,0),(2x,2y,0)) = (0,0,-4xy) points
  // toward -z, out of the solid. The other faces follow the same rule.
  const std::vector<CPolygon> polygons = {{0, 1, 3, 2}, {2, 3, 5, 4}, {4, 5, 7, 6},
                                          {6, 7, 1, 0}, {1, 7, 5, 3}, {6, 0, 2, 4}};
  return PolygonObject("Cube", points, polygons);
}

// A UV sphere around the y axis: poles as triangle fans (d repeats c), quads between.
Object* Sphere(double radius, Int32 segments) {
  // `around` is kept within 3..1024, with at least two rings. Segments 24 gives 24 points per ring
  // and 12 rings: 11 inner rings plus two poles make 266 points, and 24 + 10·24 + 24 = 288
  // polygons, which is exactly `rings * around`.
  const Int32 around = std::clamp(segments, 3, 1024);
  const Int32 rings = std::max(2, around / 2);
  std::vector<Vector> points;
  points.reserve(2 + (rings - 1) * around);
  // The north pole is point 0; every top fan refers to it.
  points.push_back({0, radius, 0});
  for (Int32 i = 1; i < rings; ++i) {
    // Theta runs from π/rings to π(rings-1)/rings, leaving out the poles, which are added
    // separately.
    const double theta = kPi * i / rings;
    const double rho = radius * std::sin(theta), y = radius * std::cos(theta);
    for (Int32 j = 0; j < around; ++j) {
      const double phi = 2 * kPi * j / around;
      points.push_back({rho * std::cos(phi), y, rho * std::sin(phi)});
    }
  }
  points.push_back({0, -radius, 0});
  const Int32 south = static_cast<Int32>(points.size()) - 1;
  // Maps a ring (1-based) and a column to a point index. `j % around` closes the seam: with 24
  // columns, at(1,24) equals at(1,0), which is 1.
  auto at = [&](Int32 ring, Int32 j) { return 1 + (ring - 1) * around + (j % around); };

  std::vector<CPolygon> polygons;
  polygons.reserve(rings * around);
  // Top triangles are stored as quads whose last index repeats the third.
  for (Int32 j = 0; j < around; ++j) polygons.push_back({0, at(1, j + 1), at(1, j), at(1, j)});
  // Quads between each inner ring and the next; with two rings, this loop adds nothing.
  for (Int32 i = 1; i + 1 < rings; ++i)
    for (Int32 j = 0; j < around; ++j) polygons.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
  // Bottom triangles repeat the south pole as the last two indices.
  for (Int32 j = 0; j < around; ++j)
    polygons.push_back({at(rings - 1, j), at(rings - 1, j + 1), south, south});
  return PolygonObject("Sphere", points, polygons);
}

}  // namespace

// Null settings give the defaults, because `Find` treats null as missing. The cube size is used
// only when it is a VECTOR, else 200 on each axis. The sphere radius is made non-negative, and
// defaults to 100 with 24 segments. Types other than cube and sphere give null.
Object* BuildPrimitive(Int32 type, const Container* settings) {
  switch (type) {
    case Ocube: {
      const HostValue* size = Find(settings, PRIM_CUBE_LEN);
      return Cube(size && size->type == HostValue::VECTOR ? size->v : Vector(200.0));
    }
    case Osphere:
      return Sphere(std::fabs(Real(settings, kSphereRadius, 100.0)), Long(settings, kSphereSegments, 24));
    default:
      return nullptr;
  }
}

}  // namespace detail

using namespace detail;

namespace table {

// The document, LOD, isoparm flag and thread are ignored. A non-null settings pointer that is not
// a live container gives null rather than the defaults.
BaseObject* MakePrimitive(BaseDocument* /*document*/, Int32 type, const BaseContainer* settings, double /*lod*/,
                          bool /*isoparm*/, BaseThread* /*thread*/) noexcept {
  return Guarded("makePrimitive", static_cast<BaseObject*>(nullptr), [&]() -> BaseObject* {
    const Container* c = settings ? AsContainer(settings, "makePrimitive") : nullptr;
    if (settings && !c) return nullptr;
    return Handle(BuildPrimitive(type, c));
  });
}

// The result is always a single, free-standing polygon object with an identity
// matrix: the caller places it with the source object's matrix.
CommandResult* RunObjectCommand(Int32 command, BaseDocument* /*document*/, BaseObject* object) noexcept {
  // Counted before the guard runs, so every call is counted, including rejected ones.
  S().commandRuns.fetch_add(1);
  return Guarded("runObjectCommand", static_cast<CommandResult*>(nullptr), [&]() -> CommandResult* {
    if (command != MCOMMAND_CURRENTSTATETOOBJECT) {
      Say("runObjectCommand: unknown command " + std::to_string(command));
      return nullptr;
    }
    const Object* o = AsObject(object, "runObjectCommand");
    if (!o) return nullptr;
    Object* copy = nullptr;
    // A polygon object without a node is copied as it is, and a cube or sphere is converted to
    // polygons; any other object gives null.
    if (o->type == Opolygon && !o->node) {
      copy = CopyTree(o, FORM_AS_IS, false);
    } else if (o->type == Ocube || o->type == Osphere) {
      copy = CopyTree(o, FORM_POLYGONS, false);
    } else {
      return nullptr;
    }
    copy->local = Matrix();
    auto result = std::make_unique<CommandResultRecord>();
    // If the push or the registration throws, the copy is destroyed here and the `unique_ptr`
    // frees the result, so nothing leaks.
    try {
      result->objects.push_back(copy);
      Live().Add(result.get(), Kind::CommandResult);
    } catch (...) {
      DestroyTree(copy);
      throw;
    }
    return reinterpret_cast<CommandResult*>(result.release());
  });
}

// The caller owns the answered object, so it leaves the result.
BaseObject* CommandResultAt(CommandResult* result, Int32 index) noexcept {
  // Hands the object over and clears its slot, so `FreeCommandResult` will not destroy what the
  // caller took.
  auto* r = static_cast<CommandResultRecord*>(Lookup(result, Kind::CommandResult, "commandResultAt"));
  if (!r || index < 0 || index >= static_cast<Int32>(r->objects.size())) return nullptr;
  Object* o = r->objects[index];
  r->objects[index] = nullptr;
  return Handle(o);
}

void FreeCommandResult(CommandResult* result) noexcept {
  GuardedVoid("freeCommandResult", [&] {
    auto* r = static_cast<CommandResultRecord*>(Lookup(result, Kind::CommandResult, "freeCommandResult"));
    if (!r) return;
    Live().Remove(r);
    // Destroys only objects still held in a slot and still live.
    for (Object* o : r->objects)
      if (o && Live().Is(o, Kind::Object)) DestroyTree(o);
    delete r;
  });
}

}  // namespace table

// The number of `RunObjectCommand` calls so far, rejected ones included.
Int64 CommandRuns() { return detail::S().commandRuns.load(); }

}  // namespace standin
