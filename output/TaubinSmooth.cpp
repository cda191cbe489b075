#include "output/TaubinSmooth.h"

#include <algorithm>

#include "KaLib2007/SIMD/MemorySIMD.h"
#include "output/EditableMesh.h"
#include "output/PointLists.h"

namespace {

// Keys of a point's umbrella terms in the order a serial pass over the
// polygons adds them: polygon, then edge k, then its first end (which gains
// the second end's position) before its second end.
constexpr Int64 kMaxPolygons = Int64(1) << 29;  // polygon << 3 | k << 1 | end fits in 32 bits

struct Umbrella {
  const EditableMesh& mesh;

  // Calls emit(point, key) for every term that polygon i adds.
  template <typename EmitT>
  void operator()(Int64 i, EmitT&& emit) const {
    const CPolygon& poly = mesh.polygons[i];
    if (!CornersInRange(poly, mesh.pointCount)) return;
    const Int32 corners[4] = {poly.a, poly.b, poly.c, poly.d};
    const int n = poly.c == poly.d ? 3 : 4;
    for (int k = 0; k < n; ++k) {
      const UInt32 key = UInt32(i) << 3 | UInt32(k) << 1;
      emit(corners[k], key);
      emit(corners[(k + 1) % n], key | 1);
    }
  }
  // The point whose position the term of key adds.
  Int32 Neighbour(UInt32 key) const {
    const CPolygon& poly = mesh.polygons[key >> 3];
    const Int32 corners[4] = {poly.a, poly.b, poly.c, poly.d};
    const int n = poly.c == poly.d ? 3 : 4;
    const int k = (key >> 1) & 3;
    return (key & 1) ? corners[k] : corners[(k + 1) % n];
  }
};

// One umbrella step: p <- p + (mean of the edge neighbours - p) * factor, the
// sums of every point taken from the positions before the step.
bool UmbrellaStep(const EditableMesh& mesh, const PointLists& neighbours, SmoothingAccumulator* acc, double factor,
                  BaseThreadInterrupter* interrupter) {
  const Vector* points = mesh.points;
  const bool summed = PointLists::ForRanges(mesh.pointCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i) {
      SmoothingAccumulator sum{0.0, 0.0, 0.0, 0.0};
      for (Int64 j = neighbours.Begin(Int32(i)), last = neighbours.End(Int32(i)); j < last; ++j) {
        const Vector& q = points[neighbours.Key(j)];
        sum.x += q.x, sum.y += q.y, sum.z += q.z, sum.weight += 1.0;
      }
      acc[i] = sum;
    }
  });
  if (!summed) return false;
  return PointLists::ForRanges(mesh.pointCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i) {
      const double w = acc[i].weight;
      if (!(w > 0.0)) continue;
      Vector& p = mesh.points[i];
      p.x += (acc[i].x / w - p.x) * factor;
      p.y += (acc[i].y / w - p.y) * factor;
      p.z += (acc[i].z / w - p.z) * factor;
    }
  });
}

}  // namespace

bool TaubinSmooth(BaseObject* object, double strength, double passBand, Int32 iterations,
                  BaseThreadInterrupter* interrupter) {
  EditableMesh mesh;
  if (!OpenEditableMesh(object, &mesh)) return false;
  // min before max: a NaN setting takes the upper bound instead of spreading.
  const double lambda = std::max(0.01, std::min(0.7, strength));
  const double k = std::max(0.01, std::min(0.99, passBand));
  const double mu = 1.0 / (k - 1.0 / lambda);

  SimdArray<SmoothingAccumulator> acc;
  if (!AllocMem(acc, mesh.pointCount)) return false;
  acc.count = mesh.pointCount;
  if (iterations <= 0) return true;
  if (mesh.polygonCount >= kMaxPolygons) {
    HostPrintF("Error: too many polygons to smooth (%d) !!!", mesh.polygonCount);
    return false;
  }
  const Umbrella umbrella{mesh};
  PointLists neighbours;
  if (!neighbours.Build(mesh.pointCount, mesh.polygonCount, umbrella, interrupter)) return false;
  // From keys to the neighbours' indices, once for all steps.
  const bool resolved = PointLists::ForRanges(neighbours.End(mesh.pointCount - 1), interrupter, [&](Int64 b, Int64 e) {
    for (Int64 j = b; j < e; ++j) neighbours.Key(j) = UInt32(umbrella.Neighbour(neighbours.Key(j)));
  });
  if (!resolved) return false;

  for (Int32 it = 0; it < iterations; ++it) {
    if (!UmbrellaStep(mesh, neighbours, acc.Data(), lambda, interrupter)) return false;
    if (!UmbrellaStep(mesh, neighbours, acc.Data(), mu, interrupter)) return false;
  }
  return true;
}
