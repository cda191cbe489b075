/*
 * Turns the grid's isosurface into a host polygon object. ExtractSurfaceObject first checks
 * memory, then runs the grid library's volume-to-mesh on a float level-set copy of the distances
 * and counts its quads and triangles. It renumbers the extracted points so that only those a
 * polygon uses are kept, in their original order. It then writes world-space points and host-wound
 * polygons, testing for a break every 65536 elements. WindPolygon separates triangles from quads
 * and sets their winding, and FinishSurfaceObject names and tags the result, or frees it after a
 * stop.
 */
#include "output/SurfaceExtraction.h"

#include <openvdb/tools/VolumeToMesh.h>

#include <exception>
#include <limits>

#include "output/DistanceLevelSet.h"
#include "output/OutputParam.h"
#include "source/common/HostArray.h"

namespace {

// Points or polygons written between two user-break tests.
constexpr Int64 kBreakTestElements = 1 << 16;
// Marks an extracted point that no polygon uses.
constexpr UInt32 kNoPoint = ~UInt32(0);

// Lets the failure paths free the object and return null in one expression.
BaseObject* Freed(BaseObject* object) {
  HostFreeObject(object);
  return nullptr;
}

// The object sized for the surface, or null after a console line.
BaseObject* AllocSurfaceObject(Int64 pointCount, Int64 polygonCount) {
  BaseObject* object = HostAllocPolygonObject(0, 0);
  if (!object) {
    HostPrintF("!new_poly");
    return nullptr;
  }
  const Int64 limit = std::numeric_limits<Int32>::max();
  // Counts above Int32 max are refused before the narrowing casts, e.g. 3×10^9 points.
  if (pointCount > limit || polygonCount > limit ||
      !HostResizeGeometry(object, static_cast<Int32>(pointCount), static_cast<Int32>(polygonCount))) {
    HostPrintF("!resize_poly %lld %lld", static_cast<long long>(pointCount), static_cast<long long>(polygonCount));
    HostFreeObject(object);
    return nullptr;
  }
  return object;
}

}  // namespace

// A fourth index at or above pointCount marks a triangle. Without flip the order is reversed: quad
// (w0,w1,w2,w3) becomes (w3,w2,w1,w0) and triangle (w0,w1,w2) becomes (w2,w1,w0,w0). With flip the
// order is kept, and a triangle's fourth index repeats w2.
CPolygon WindPolygon(UInt32 w0, UInt32 w1, UInt32 w2, UInt32 w3, UInt32 pointCount, Int32 flip) {
  // Index values at or above 2^31 are negative as Int32 and name no point either.
  const bool triangle = w3 >= pointCount;
  CPolygon p;
  if (flip) {
    p.a = Int32(w0), p.b = Int32(w1), p.c = Int32(w2), p.d = Int32(triangle ? w2 : w3);
  } else if (triangle) {
    p.a = Int32(w2), p.b = Int32(w1), p.c = Int32(w0), p.d = Int32(w0);
  } else {
    p.a = Int32(w3), p.b = Int32(w2), p.c = Int32(w1), p.d = Int32(w0);
  }
  return p;
}

BaseObject* ExtractSurfaceObject(const DistIdGrid::Ptr& grid, const Vector& voxelSize, const Vector& offset,
                                 double isoValue, double adaptivity, Int32 flip, BaseThreadInterrupter* interrupter) {
  auto stopped = [interrupter] { return interrupter && interrupter->wasInterrupted(); };
  // The extractor's own trees are freed by destructors that allocate: it runs
  // only where its peak, and the object made of it, fit.
  if (grid && RefusedForMemory("Surface output", *grid, isoValue, kSurfaceToolCost)) return nullptr;
  // adaptivity lets the mesher merge polygons in flat regions, so the counts come from the pools
  // and not from the voxels.
  openvdb::tools::VolumeToMesh mesher(isoValue, adaptivity);
  openvdb::FloatGrid::Ptr copy;
  try {
    if (grid) {
      copy = CopyDistancesAsLevelSet(*grid);
      mesher(*copy);
    }
  } catch (const std::exception& e) {
    ReleaseLevelSetCopy(copy);
    HostPrintF("!volume_to_mesh %s", e.what());
    return nullptr;
  }
  // The copy is released before the object is allocated, so the two are not held at the same time.
  ReleaseLevelSetCopy(copy);

  const openvdb::tools::PolygonPoolList& pools = mesher.polygonPoolList();
  const size_t poolCount = mesher.polygonPoolListSize();
  Int64 polygonCount = 0;
  // The polygon total over all pools sizes the object's polygon array.
  for (size_t n = 0; n < poolCount; ++n) polygonCount += Int64(pools[n].numQuads() + pools[n].numTriangles());
  const Int64 extractedCount = Int64(mesher.pointListSize());
  if (stopped()) return nullptr;

  // The extractor also places points in cells that none of its polygons
  // reaches (where a band's inactive neighbours cross the iso value beside
  // the background); they are left out, the others keep their order.
  HostArray<UInt32> renumbered;
  if (!renumbered.Resize(extractedCount)) {
    HostPrintF("Surface output: out of memory for %lld points; nothing built", static_cast<long long>(extractedCount));
    return nullptr;
  }
  // Indices at or above the extracted count name no point and are not marked.
  const UInt32 pointLimit = static_cast<UInt32>(extractedCount);
  for (size_t n = 0; n < poolCount; ++n) {
    if (stopped()) return nullptr;
    const openvdb::tools::PolygonPool& pool = pools[n];
    for (size_t q = 0; q < pool.numQuads(); ++q)
      for (int k = 0; k < 4; ++k)
        if (pool.quad(q)[k] < pointLimit) renumbered[pool.quad(q)[k]] = 1;
    for (size_t t = 0; t < pool.numTriangles(); ++t)
      for (int k = 0; k < 3; ++k)
        if (pool.triangle(t)[k] < pointLimit) renumbered[pool.triangle(t)[k]] = 1;
  }
  Int64 pointCount = 0;
  // Turns the marks into new indices in one pass; e.g. marks 1, 0, 1, 1 become 0, kNoPoint, 1, 2,
  // and pointCount ends at 3.
  for (UInt32& used : renumbered) used = used ? static_cast<UInt32>(pointCount++) : kNoPoint;
  if (stopped()) return nullptr;

  BaseObject* object = AllocSurfaceObject(pointCount, polygonCount);
  if (!object) return nullptr;
  // Either array may be null; the loops below test for that and leave the part unwritten.
  Vector* points = static_cast<Vector*>(HostTagDataWrite(object, Tpoint));
  CPolygon* polygons = static_cast<CPolygon*>(HostTagDataWrite(object, Tpolygon));

  const openvdb::tools::PointList& extracted = mesher.pointList();
  for (Int64 i = 0; points && i < extractedCount; ++i) {
    if (i % kBreakTestElements == 0 && stopped()) return Freed(object);
    if (renumbered[i] == kNoPoint) continue;
    const openvdb::Vec3s& p = extracted[i];
    // Extracted points are in index space and are scaled per axis, then offset into world units.
    points[renumbered[i]] = Vector(double(p.x()) * voxelSize.x + offset.x, double(p.y()) * voxelSize.y + offset.y,
                                   double(p.z()) * voxelSize.z + offset.z);
  }
  // Maps each corner to its new index; a triangle's repeated corner maps like its twin.
  auto renumber = [&renumbered](CPolygon p) {
    return CPolygon{Int32(renumbered[p.a]), Int32(renumbered[p.b]), Int32(renumbered[p.c]), Int32(renumbered[p.d])};
  };

  Int64 written = 0;
  for (size_t n = 0; polygons && n < poolCount; ++n) {
    const openvdb::tools::PolygonPool& pool = pools[n];
    const size_t quads = pool.numQuads();
    const size_t total = quads + pool.numTriangles();
    for (size_t q = 0; q < total; ++q) {
      if (written % kBreakTestElements == 0 && stopped()) return Freed(object);
      // A guard against writing past the array sized from the pool counts.
      if (written >= polygonCount) {
        HostPrintF(" too many quads !!! ");
        break;
      }
      if (q < quads) {
        const openvdb::Vec4I& w = pool.quad(q);
        polygons[written++] = renumber(WindPolygon(w[0], w[1], w[2], w[3], pointLimit, flip));
      } else {
        const openvdb::Vec3I& w = pool.triangle(q - quads);
        // INVALID_IDX as the fourth index marks the polygon as a triangle for WindPolygon.
        polygons[written++] = renumber(WindPolygon(w[0], w[1], w[2], INVALID_IDX, pointLimit, flip));
      }
    }
  }
  return object;
}

// After Stopped() reports a break the object is freed and null is returned; otherwise it gets the
// name, a Phong tag at kPhongAngle and an update message.
BaseObject* FinishSurfaceObject(BaseObject* object, const char* name, BaseThreadInterrupter* interrupter) {
  if (interrupter && interrupter->Stopped()) return Freed(object);
  HostSetName(object, HostStringFromCString(name));
  HostSetSmoothingTag(object, true, kPhongAngle);
  HostSendMessage(object, MSG_UPDATE);
  return object;
}
