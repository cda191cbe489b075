// A list of spheres in voxel space, read both by our sphere band and by the
// grid library's particle rasterizer, so the two can be compared and timed on
// the same input.
#pragma once

#include <openvdb/openvdb.h>

#include <cstdint>
#include <vector>

#include "voxelize/SphereBand.h"

namespace fixture {

struct SphereCloud {
  using PosType = openvdb::Vec3R;
  std::vector<SphereBand::Sphere> spheres;
  std::size_t size() const { return spheres.size(); }
  void getPos(std::size_t n, PosType& p) const { p = spheres[n].centre; }
  void getPosRad(std::size_t n, PosType& p, openvdb::Real& r) const {
    p = spheres[n].centre;
    r = spheres[n].radius;
  }
  void getAtt(std::size_t n, std::uint32_t& id) const { id = spheres[n].id; }
};

}  // namespace fixture
