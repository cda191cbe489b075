#include "voxelize/BandMemory.h"

#include <algorithm>
#include <cmath>

#include "source/common/Host.h"

namespace {

// The advised size aims at this share of what is free: the estimates are
// measured peaks, which vary with the threads' contention and the load.
constexpr double kAdviceShare = 0.75;

}  // namespace

double FittingVoxelSizeFactor(const BandCost& cost, double freeBytes) {
  if (cost.Total() <= freeBytes) return 1.0;
  // Aimed below what is free now, which moves as the host works.
  const double room = kAdviceShare * freeBytes - cost.fixedBytes;
  if (!(room > 0.0)) return 0.0;
  // At k times the voxel size the cost is A / k^2 + L / k + F: solve
  // A x^2 + L x = room for x = 1 / k.
  const double a = cost.areaBytes, l = cost.lengthBytes;
  const double x = a > 0.0 ? (std::sqrt(l * l + 4.0 * a * room) - l) / (2.0 * a) : room / l;
  if (!(x > 0.0)) return 0.0;
  double k = std::ceil(10.0 / x) / 10.0;
  // Rounding may leave the last tenth short.
  while (a / (k * k) + l / k > room) k += 0.1;
  return std::max(k, 1.1);
}

bool BandFitsFreeMemory(const char* who, const BandCost& cost, bool outputBuildsGeometry) {
  const double bytes = cost.Total();
  const double freeBytes = HostGetFreeMemory();
  if (bytes <= freeBytes) return true;
  const double factor = FittingVoxelSizeFactor(cost, freeBytes);
  if (factor > 0.0) {
    HostPrintF("%s: the band needs about %.0f MB, more than the %.0f MB free; nothing voxelized. "
               "Try a voxel size about %.1f times larger%s",
               who, bytes / 1048576.0, freeBytes / 1048576.0, factor,
               outputBuildsGeometry ? " for the voxelizer alone; the output needs memory of its own" : "");
  } else {
    HostPrintF("%s: the band needs about %.0f MB, more than the %.0f MB free; nothing voxelized. "
               "No voxel size fits: %.0f MB are needed whatever the size",
               who, bytes / 1048576.0, freeBytes / 1048576.0, cost.fixedBytes / 1048576.0);
  }
  return false;
}

void BandSurface::AddRecord(const RecordCorners& record, bool edgesOnly) {
  const openvdb::Vec3d* c = record.corner;
  const int n = int(record.kind);
  if (record.kind == RecordKind::Segment) {
    AddSegment(c[0], c[1]);
  } else if (edgesOnly) {
    for (int k = 0; k < n; ++k) AddSide(c[k], c[(k + 1) % n]);
  } else if (record.kind == RecordKind::Triangle) {
    AddTriangle(c[0], c[1], c[2]);
  } else {
    // A quad's diagonal bounds no face of the mesh: its sides alone.
    area += 0.5 * ((c[1] - c[0]).cross(c[2] - c[0]).length() + (c[3] - c[0]).cross(c[2] - c[0]).length());
    for (int k = 0; k < 4; ++k) edges += (c[(k + 1) % 4] - c[k]).length();
  }
}

BandSurface RecordSurface(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly) {
  BandSurface surface;
  RecordCorners corners;
  for (const MeshPolygon& record : records)
    if (ReadRecordCorners(points.Data(), points.Count(), record, &corners)) surface.AddRecord(corners, edgesOnly);
  return surface;
}

double LeafBytesPerBandVoxel(std::size_t leafBytes, double r) {
  const double voxelsPerLeaf = std::min(512.0, 64.0 * std::max(1.0, 2.0 * r));
  return double(leafBytes) / voxelsPerLeaf;
}

double LeafBytesPerTubeVoxel(std::size_t leafBytes, double r) {
  const double tubeVoxels = 3.14159265358979323846 * r * r;  // for each voxel of length
  const double leaves = 1.5 * (8.0 + 2.0 * r) * (8.0 + 2.0 * r) / 512.0;
  const double voxelsPerLeaf = std::max(1.0, std::min(512.0, tubeVoxels / leaves));
  return double(leafBytes) / voxelsPerLeaf;
}
