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

// One umbrella step: p <- p + (mean of the edge neighbours - p) * factor,
// every point's sums taken from the positions `from` held before the step, the
// moved positions written to `to`.
template <typename FromT, typename ToT>
bool UmbrellaStep(Int32 pointCount, const PointLists& neighbours, const FromT* from, ToT* to, double factor,
                  BaseThreadInterrupter* interrupter) {
  return PointLists::ForRanges(pointCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i) {
      double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
      for (Int64 j = neighbours.Begin(Int32(i)), last = neighbours.End(Int32(i)); j < last; ++j) {
        const FromT& q = from[neighbours.Key(j)];
        x += q.x, y += q.y, z += q.z, w += 1.0;
      }
      double px = from[i].x, py = from[i].y, pz = from[i].z;
      if (w > 0.0) {
        px += (x / w - px) * factor;
        py += (y / w - py) * factor;
        pz += (z / w - pz) * factor;
      }
      to[i].x = px, to[i].y = py, to[i].z = pz;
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

  // The accumulators hold the positions between the two steps of a pair, so
  // that every pair ends with the points in the object.
  SmoothingAccumulator* between = acc.Data();
  for (Int32 it = 0; it < iterations; ++it) {
    if (!UmbrellaStep(mesh.pointCount, neighbours, mesh.points, between, lambda, interrupter)) return false;
    if (!UmbrellaStep(mesh.pointCount, neighbours, between, mesh.points, mu, interrupter)) return false;
  }
  return true;
}
