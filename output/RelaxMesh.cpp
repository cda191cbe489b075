#include "output/RelaxMesh.h"

#include <algorithm>
#include <cmath>

#include "KaLib2007/SIMD/MemorySIMD.h"
#include "output/EdgeTable.h"
#include "output/EditableMesh.h"

namespace {

// acc[a] += d, acc[b] -= d with d = p[b] - p[a]; both ends gain weight |d| * lengthFactor.
void AddEdgePull(const EditableMesh& mesh, const EdgeRecord& edge, double lengthFactor,
                 SmoothingAccumulator* acc) {
  const Vector d = mesh.points[edge.b] - mesh.points[edge.a];
  const double l = std::sqrt(Dot(d, d)) * lengthFactor;
  SmoothingAccumulator& a = acc[edge.a];
  SmoothingAccumulator& b = acc[edge.b];
  a.x += d.x, a.y += d.y, a.z += d.z, a.weight += l;
  b.x -= d.x, b.y -= d.y, b.z -= d.z, b.weight += l;
}

}  // namespace

bool RelaxMesh(BaseObject* object, double strength, double borderFactor, Int32 iterations) {
  EditableMesh mesh;
  if (!OpenEditableMesh(object, &mesh)) return false;
  SimdArray<SmoothingAccumulator> acc;
  if (!AllocMem(acc, mesh.pointCount)) return false;
  acc.count = mesh.pointCount;
  EdgeTable table;
  if (!table.Build(mesh.pointCount, mesh.points, mesh.polygonCount, mesh.polygons, false)) return false;

  const SmoothingAccumulator zero{0.0, 0.0, 0.0, 0.0};
  SmoothingAccumulator* sums = acc.Data();
  const Int32 edgeCount = table.EdgeCount();
  for (Int32 it = 0; it < iterations; ++it) {
    std::fill(sums, sums + mesh.pointCount, zero);
    for (Int32 e = 0; e < edgeCount; ++e)
      if (table.Edge(e).polygon2 >= 0) AddEdgePull(mesh, table.Edge(e), 1.0, sums);
    // A border point is pulled by its border edges alone, so it slides along the border.
    for (Int32 e = 0; e < edgeCount; ++e) {
      const EdgeRecord& edge = table.Edge(e);
      if (edge.polygon2 < 0) sums[edge.a] = sums[edge.b] = zero;
    }
    for (Int32 e = 0; e < edgeCount; ++e)
      if (table.Edge(e).polygon2 < 0) AddEdgePull(mesh, table.Edge(e), borderFactor, sums);
    for (Int32 i = 0; i < mesh.pointCount; ++i) {
      const double w = sums[i].weight;
      if (!(w > 0.0)) continue;
      Vector& p = mesh.points[i];
      p.x += sums[i].x / w * strength;
      p.y += sums[i].y / w * strength;
      p.z += sums[i].z / w * strength;
    }
  }
  return true;
}
