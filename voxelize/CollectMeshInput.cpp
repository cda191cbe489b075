// Gathering the input hierarchy into the flat input record.
#include <algorithm>
#include <cmath>
#include <limits>

#include "InstancePlacement.h"
#include "source/common/MeshInput.h"
#include "voxelize/ObjectWalk.h"
#include "voxelize/ParticleSources.h"

namespace {

constexpr Int32 INSTANCE_LINK = 1001;

// Appends the object's points mapped by its matrix into voxel space; false
// when the host has no memory left.
bool AppendPoints(MeshInput& record, const BaseObject* object, const Matrix& matrix) {
  const Int32 count = HostTagElementCount(object, Tpoint);
  const auto* points = static_cast<const Vector*>(HostTagDataRead(object, Tpoint));
  if (count <= 0 || !points) return true;
  if (!record.points.Reserve(record.points.Count() + count)) return false;
  for (Int32 i = 0; i < count; ++i) record.points.Append(record.ToVoxelSpace(matrix * points[i]));
  return true;
}

std::uint32_t Index(Int64 first, Int32 local) { return static_cast<std::uint32_t>(first + local); }

// Polygons whose corners all lie on the object's own points, [first, end);
// any other polygon would read another object's points and is counted in
// *skipped instead.
bool AppendPolygons(MeshInput& record, const BaseObject* object, Int64 first, Int64* skipped) {
  const Int32 count = HostTagElementCount(object, Tpolygon);
  const auto* polygons = static_cast<const CPolygon*>(HostTagDataRead(object, Tpolygon));
  if (count <= 0 || !polygons) return true;
  if (!record.polygons.Reserve(record.polygons.Count() + count)) return false;
  const Int64 own = record.points.Count() - first;
  auto inside = [own](Int32 corner) { return corner >= 0 && corner < own; };
  for (Int32 i = 0; i < count; ++i) {
    const CPolygon& p = polygons[i];
    if (!inside(p.a) || !inside(p.b) || !inside(p.c) || !inside(p.d)) {
      ++*skipped;
      continue;
    }
    const std::uint32_t d = p.c == p.d ? INVALID_IDX : Index(first, p.d);
    record.polygons.Append({Index(first, p.a), Index(first, p.b), Index(first, p.c), d});
  }
  return true;
}

// The edges of a spline's or line object's segments as line-segment records.
bool AppendSegments(MeshInput& record, const BaseObject* object, Int64 first, bool closed) {
  const Int32 pointCount = HostTagElementCount(object, Tpoint);
  Int32 segmentCount = HostTagElementCount(object, Tsegment);
  const auto* segments = static_cast<const Segment*>(HostTagDataRead(object, Tsegment));
  const Segment whole{pointCount, closed};
  if (segmentCount <= 0 || !segments) {
    segments = &whole;
    segmentCount = 1;
  }
  Int64 start = 0;
  for (Int32 s = 0; s < segmentCount; ++s) {
    // Segments past the object's points would index points of other objects.
    if (start >= pointCount) break;
    const Int64 k = std::min<Int64>(segments[s].count, pointCount - start);
    if (k <= 0) continue;  // an empty segment takes no points: the next one starts here
    const bool hasEdges = closed ? k >= 3 : k >= 2;
    for (Int64 i = 0; hasEdges && i + 1 < k; ++i) {
      if (!record.polygons.Append({Index(first, Int32(start + i)), Index(first, Int32(start + i + 1)), INVALID_IDX,
                                   INVALID_IDX}))
        return false;
    }
    if (closed && hasEdges &&
        !record.polygons.Append({Index(first, Int32(start + k - 1)), Index(first, Int32(start)), INVALID_IDX, INVALID_IDX}))
      return false;
    start += k;
  }
  return true;
}

bool HoldsParticles(const BaseObject* object) {
  const Int32 type = HostGetType(object);
  return type == Oemitter || type == Otpgroup || type == Otpgrouplink;
}

// One particle's trail over the last frame: from where it is (world p) back
// to where its velocity says it was (p - v * step), as a line segment record.
bool AppendTrail(MeshInput& record, const Vector& p, const Vector& backStep) {
  const auto first = static_cast<std::uint32_t>(record.points.Count());
  return record.points.Append(record.ToVoxelSpace(p)) && record.points.Append(record.ToVoxelSpace(p - backStep)) &&
         record.polygons.Append({first, first + 1, INVALID_IDX, INVALID_IDX});
}

struct Gatherer {
  MeshInput* record;
  BaseDocument* document;
  bool* ok;
  Int64* skippedPolygons;

  // The alive particles of an emitter or particle group as trails, under an
  // entry of their own, so that their ids never read as the polygons of the
  // object gathered before them. Objects without particles add no entry.
  bool GatherParticles(BaseObject* object) const {
    const Int32 fps = HostGetDocumentFps(document);
    const double step = fps > 0 ? 1.0 / fps : 0.0;
    const Int64 firstPoint = record->points.Count();
    const Int64 firstPolygon = record->polygons.Count();
    bool done = true;
    if (HostGetType(object) == Oemitter) {
      const Int32 count = HostXpParticleCount(object);
      done = count <= 0 || (record->points.Reserve(firstPoint + 2 * Int64(count)) &&
                            record->polygons.Reserve(firstPolygon + count));
      done = done && ForEachAliveParticle(object, [&](XpParticle p) {
               return AppendTrail(*record, HostXpParticlePosition(p), HostXpParticleVelocity(p) * step);
             });
    } else if (BaseObject* system = DocumentParticleSystem(document)) {
      if (BaseObject* group = ParticleGroupOf(object, document)) {
        const Int32 count = HostTpGroupParticleCount(group);
        done = count <= 0 || (record->points.Reserve(firstPoint + 2 * Int64(count)) &&
                              record->polygons.Reserve(firstPolygon + count));
        done = done && ForEachAliveParticle(system, group, [&](Int32 id) {
                 const double back = HostTpParticleVelocityScale(system, id) * step;
                 return AppendTrail(*record, HostTpParticlePosition(system, id), HostTpParticleVelocity(system, id) * back);
               });
      }
    }
    const Int64 trails = record->polygons.Count() - firstPolygon;
    if (done && trails > 0) {
      MeshInputSource entry{object, static_cast<Int32>(firstPoint), static_cast<Int32>(firstPolygon)};
      entry.polygonCount = static_cast<Int32>(trails);
      entry.particles = true;
      done = record->sources.Append(entry);
    }
    if (!done) *ok = false;
    return true;
  }

  // Gathers one object placed by matrix; answers true so the walk visits everything.
  bool Gather(BaseObject* object, const Matrix& matrix, BaseObject* sourceObject) const {
    const Int64 first = record->points.Count();
    const Int32 firstPolygon = static_cast<Int32>(record->polygons.Count());
    bool done = true;
    if (HostIsOfType(object, Opolygon)) {
      done = AppendPoints(*record, object, matrix) && AppendPolygons(*record, object, first, skippedPolygons);
    } else if (HostIsOfType(object, Ospline) || HostIsOfType(object, Oline)) {
      const bool closed = HostIsOfType(object, Ospline) && HostSplineIsClosed(object);
      done = AppendPoints(*record, object, matrix) && AppendSegments(*record, object, first, closed);
    } else {
      return true;
    }
    const auto own = static_cast<Int32>(record->polygons.Count() - firstPolygon);
    done = done && record->sources.Append({sourceObject, static_cast<Int32>(first), firstPolygon, own});
    if (!done) *ok = false;
    return true;
  }

  bool operator()(BaseObject* object) const {
    if (HoldsParticles(object)) return GatherParticles(object);
    if (HostIsOfType(object, Oinstance)) {
      BaseObject* linked = HostGetParameterContainer(object).GetLinkedObject(INSTANCE_LINK, HostGetDocument(object));
      if (!linked || HostIsOfType(linked, Oinstance)) return true;
      // Particles stand where they are in the world, whatever shows them.
      if (HoldsParticles(linked)) return GatherParticles(linked);
      return Gather(linked, InstancePlacement(HostGetGlobalMatrix(object), HostGetLocalMatrix(linked)), linked);
    }
    return Gather(object, HostGetGlobalMatrix(object), object);
  }
};

}  // namespace

bool WalkObjectHierarchy(BaseObject* object, ObjectCallback callback, bool callOnRoot) {
  if (!object || !callback) return false;  // an empty holder: its state could not be allocated
  if (callOnRoot) callback(object);
  for (BaseObject* child = HostFirstChild(object); child; child = HostNextSibling(child)) {
    if (!callback(child)) return false;
    // A subtree that could not be walked (no memory for the copy) means the
    // walk missed objects: the caller must know. A leaf needs no copy.
    if (HostFirstChild(child) && !WalkObjectHierarchy(child, callback, false)) return false;
  }
  return true;
}

bool CollectMeshInput(MeshInput& record, BaseObject* object, BaseDocument* document, const Vector& offset,
                      const Vector& invVoxelSize) {
  if (!object) return false;
  if (!document) return true;
  record.offset = offset;
  record.scale = invVoxelSize;
  bool ok = true;
  Int64 skipped = 0;
  const Gatherer gatherer{&record, document, &ok, &skipped};
  const bool walked = WalkObjectHierarchy(object, ObjectCallback(gatherer), true);
  if (skipped > 0)
    HostPrintF("Input: skipped %lld polygons with a corner outside their object's points",
               static_cast<long long>(skipped));
  return walked && ok;
}

bool CollectMeshSources(MeshInput& record, BaseObject* object, BaseDocument* /*document*/, const Vector& offset,
                        const Vector& invVoxelSize) {
  if (!object) return false;
  record.offset = offset;
  record.scale = invVoxelSize;
  Int64 points = 0, polygons = 0;
  bool ok = true;
  auto visit = [&](BaseObject* o) {
    const bool isPolygon = HostIsOfType(o, Opolygon);
    if (!isPolygon && !HostIsOfType(o, Ospline) && !HostIsOfType(o, Oline)) return true;
    const Int32 own = isPolygon ? std::max(0, HostTagElementCount(o, Tpolygon)) : 0;
    ok = record.sources.Append({o, static_cast<Int32>(points), static_cast<Int32>(polygons), own}) && ok;
    points += HostTagElementCount(o, Tpoint);
    polygons += own;
    return true;
  };
  const bool walked = WalkObjectHierarchy(object, ObjectCallback(visit), true);
  return walked && ok;
}

Int32 MeshInput::FindPolygonSource(Int32 idx, MeshInputSource* out, Int32* local) const {
  MeshInputSource entry;
  const Int32 found = FindSource(idx, &entry);
  if (found < 0 || entry.particles) return -1;
  const Int64 own = Int64(idx) - entry.firstPolygon;
  if (own < 0 || own >= entry.polygonCount) return -1;
  if (out) *out = entry;
  if (local) *local = static_cast<Int32>(own);
  return found;
}

Int32 MeshInput::FindSource(Int32 idx, MeshInputSource* out) const {
  // The entries' first polygons never decrease (each counts the records
  // gathered before it): the entry is the last one that starts at or before
  // idx, which also passes over entries whose range is empty.
  const Int64 n = sources.Count();
  Int64 lo = 0, hi = n;  // entries [0, lo) start at or before idx, [hi, n) after it
  while (lo < hi) {
    const Int64 mid = lo + (hi - lo) / 2;
    if (sources[mid].firstPolygon <= idx)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return -1;
  if (out) *out = sources[lo - 1];
  return static_cast<Int32>(lo - 1);
}
