#include "voxelize/VoxelizeShader.h"

#include <algorithm>
#include <cmath>

#include "output/OPSampler.h"
#include "source/common/Stopwatch.h"

namespace {

constexpr int kLatticeEnd = 64;

// A lattice step of one axis: the voxel size truncated, at least 1, so that
// every axis reaches the lattice's end.
int LatticeStep(double size) { return size >= 2.0 ? static_cast<int>(std::min(size, 128.0)) : 1; }

// What a lattice coordinate is divided by to give the sample's voxel
// coordinate: the voxel size, but at least 1. Below size 1 the samples stay
// one voxel apart, on the voxels -64 to 63 as at size 1: a sample per lattice
// point spread wider would each take a tree node of its own.
double LatticeDivisor(double size) { return size < 1.0 ? 1.0 : size; }

}  // namespace

bool VoxelizeShader(BaseList2D* link, bool log, BaseDocument* document, const VoxelizeRequest& request,
                    DistIdTree::Ptr& tree) {
  if (!tree) return true;
  if (!link) {
    HostPrint(String("!texture_link"));
    return false;
  }
  const double seconds = HostGetDocumentTime(document).Seconds();

  OPSampler sampler;
  const Int32 code = BindSampler(sampler, link, seconds, document);
  if (code != 0) {
    HostPrint(HostStringFromLong(code));
    return false;
  }
  Stopwatch stopwatch;
  stopwatch.Start();

  const double band = request.band;
  const Vector& voxelSize = request.voxelSize;
  BaseThreadInterrupter* interrupter = request.interrupter;
  const int dx = LatticeStep(voxelSize.x), dy = LatticeStep(voxelSize.y), dz = LatticeStep(voxelSize.z);
  const Vector divisor(LatticeDivisor(voxelSize.x), LatticeDivisor(voxelSize.y), LatticeDivisor(voxelSize.z));
  const double third = 1.0 / 3.0;
  openvdb::tree::ValueAccessor<DistIdTree> voxels(*tree);
  for (int z = -kLatticeEnd; z < kLatticeEnd; z += dz) {
    if (interrupter && interrupter->wasInterrupted()) return false;
    for (int y = -kLatticeEnd; y < kLatticeEnd; y += dy) {
      for (int x = -kLatticeEnd; x < kLatticeEnd; x += dx) {
        const Vector p(x / divisor.x, y / divisor.y, z / divisor.z);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;  // a size that is no number
        const Vector c = sampler.ShadeAt(p, Vector());
        const double brightness = (c.x + c.y + c.z) * third;
        if (!(band > brightness)) continue;
        const openvdb::Coord ijk(static_cast<Int32>(p.x), static_cast<Int32>(p.y), static_cast<Int32>(p.z));
        voxels.setValueOn(ijk, DistIdF(static_cast<float>(brightness - 0.5 * band), INVALID_IDX));
      }
    }
  }
  if (log) stopwatch.Report(String("  ShaderVox "));
  return true;
}
