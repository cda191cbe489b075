#include "output/TaubinSmooth.h"

#include <algorithm>

#include "KaLib2007/SIMD/MemorySIMD.h"
#include "output/EditableMesh.h"

namespace {

// One umbrella step: p <- p + (mean of the edge neighbours - p) * factor.
void UmbrellaStep(const EditableMesh& mesh, SmoothingAccumulator* acc, double factor) {
  std::fill(acc, acc + mesh.pointCount, SmoothingAccumulator{0.0, 0.0, 0.0, 0.0});
  for (Int32 i = 0; i < mesh.polygonCount; ++i) {
    const CPolygon& poly = mesh.polygons[i];
    if (!CornersInRange(poly, mesh.pointCount)) continue;
    const Int32 corners[4] = {poly.a, poly.b, poly.c, poly.d};
    const int n = poly.c == poly.d ? 3 : 4;
    for (int k = 0; k < n; ++k) {
      const Int32 a = corners[k];
      const Int32 b = corners[(k + 1) % n];
      const Vector& pa = mesh.points[a];
      const Vector& pb = mesh.points[b];
      acc[a].x += pb.x, acc[a].y += pb.y, acc[a].z += pb.z, acc[a].weight += 1.0;
      acc[b].x += pa.x, acc[b].y += pa.y, acc[b].z += pa.z, acc[b].weight += 1.0;
    }
  }
  for (Int32 i = 0; i < mesh.pointCount; ++i) {
    const double w = acc[i].weight;
    if (!(w > 0.0)) continue;
    Vector& p = mesh.points[i];
    p.x += (acc[i].x / w - p.x) * factor;
    p.y += (acc[i].y / w - p.y) * factor;
    p.z += (acc[i].z / w - p.z) * factor;
  }
}

}  // namespace

bool TaubinSmooth(BaseObject* object, double strength, double passBand, Int32 iterations) {
  EditableMesh mesh;
  if (!OpenEditableMesh(object, &mesh)) return false;
  // min before max: a NaN setting takes the upper bound instead of spreading.
  const double lambda = std::max(0.01, std::min(0.7, strength));
  const double k = std::max(0.01, std::min(0.99, passBand));
  const double mu = 1.0 / (k - 1.0 / lambda);

  SimdArray<SmoothingAccumulator> acc;
  if (!AllocMem(acc, mesh.pointCount)) return false;
  acc.count = mesh.pointCount;
  for (Int32 it = 0; it < iterations; ++it) {
    UmbrellaStep(mesh, acc.Data(), lambda);
    UmbrellaStep(mesh, acc.Data(), mu);
  }
  return true;
}
