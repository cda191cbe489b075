#include "voxelize/VoxelizeShader.h"

#include <algorithm>
#include <cmath>

#include "output/OPSampler.h"
#include "source/common/Stopwatch.h"

namespace {

constexpr Int32 kNoMaterial = -3;
constexpr Int32 kNotAShader = -10;
constexpr int kLatticeEnd = 64;

// Binds the sampler to a texture tag (its material's first channel under the
// tag's projection), a material (its first channel) or a shader.
Int32 BindShader(OPSampler& sampler, BaseList2D* link, double seconds, BaseDocument* document) {
  const Int32 type = HostGetElementType(link);
  if (type == Ttexture) {
    BaseTag* tag = reinterpret_cast<BaseTag*>(link);
    BaseList2D* material = HostTextureTagGetMaterial(tag);
    if (!material) return kNoMaterial;
    if (sampler.Texture()) sampler.SetProjection(tag);
    return sampler.Init(material, 0, seconds, document);
  }
  if (type == Mmaterial) return sampler.Init(link, 0, seconds, document);
  if (type == Xbase) return sampler.InitShader(link, seconds, document);
  return kNotAShader;
}

// A lattice step of one axis: the voxel size truncated, at least 1, so that
// every axis reaches the lattice's end.
int LatticeStep(double size) { return size >= 2.0 ? static_cast<int>(std::min(size, 128.0)) : 1; }

}  // namespace

bool VoxelizeShader(BaseList2D* link, double band, bool log, BaseDocument* document, const Vector& voxelSize,
                    DistIdTree& tree, BaseThreadInterrupter* interrupter) {
  if (!link) {
    HostPrint(String("!texture_link"));
    return false;
  }
  const double seconds = HostGetDocumentTime(document).Seconds();

  OPSampler sampler;
  const Int32 code = BindShader(sampler, link, seconds, document);
  if (code != 0) {
    HostPrint(HostStringFromLong(code));
    return false;
  }
  Stopwatch stopwatch;
  stopwatch.Start();

  const int dx = LatticeStep(voxelSize.x), dy = LatticeStep(voxelSize.y), dz = LatticeStep(voxelSize.z);
  const double third = 1.0 / 3.0;
  openvdb::tree::ValueAccessor<DistIdTree> voxels(tree);
  for (int z = -kLatticeEnd; z < kLatticeEnd; z += dz) {
    if (interrupter && interrupter->wasInterrupted()) return false;
    for (int y = -kLatticeEnd; y < kLatticeEnd; y += dy) {
      for (int x = -kLatticeEnd; x < kLatticeEnd; x += dx) {
        const Vector p(x / voxelSize.x, y / voxelSize.y, z / voxelSize.z);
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
