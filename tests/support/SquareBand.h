// A small input whose voxels are known without the voxelizer: one square quad
// lying on voxel centres, and the band around it worked out voxel by voxel
// from the exact distance to an axis-aligned square.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "StandinHost.h"
#include "source/common/DistId.h"

namespace fixture {

// The square [x0, x1] x [y0, y1] in the plane z = z0, in voxel index units.
struct IndexSquare {
  int x0, x1, y0, y1, z0;
};

// Every voxel whose centre lies within `radius` voxels of the square, with the
// value the mesh voxelizers store: minus the squared distance in voxel units.
inline std::map<openvdb::Coord, float> SquareBand(const IndexSquare& q, double radius) {
  std::map<openvdb::Coord, float> band;
  const int reach = static_cast<int>(std::ceil(radius));
  for (int x = q.x0 - reach; x <= q.x1 + reach; ++x)
    for (int y = q.y0 - reach; y <= q.y1 + reach; ++y)
      for (int z = q.z0 - reach; z <= q.z0 + reach; ++z) {
        const double dx = std::max({0, q.x0 - x, x - q.x1});
        const double dy = std::max({0, q.y0 - y, y - q.y1});
        const double dz = z - q.z0;
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 <= radius * radius) band[openvdb::Coord(x, y, z)] = static_cast<float>(-d2);
      }
  return band;
}

// The voxels of the band whose value lies in [-t², t²] (t the threshold).
inline std::vector<openvdb::Coord> KeptVoxels(const std::map<openvdb::Coord, float>& band, double t) {
  std::vector<openvdb::Coord> kept;
  for (const auto& v : band)
    if (std::fabs(v.second) <= t * t) kept.push_back(v.first);
  return kept;
}

// The quad of that square in world units: index × voxel size + offset, wound
// counter-clockwise seen from +z.
inline BaseObject* NewSquareQuad(const IndexSquare& q, const Vector& voxelSize, const Vector& offset,
                                 const std::string& name = "Square") {
  auto world = [&](int x, int y) {
    return Vector(x * voxelSize.x + offset.x, y * voxelSize.y + offset.y, q.z0 * voxelSize.z + offset.z);
  };
  return standin::NewPolygonObject({world(q.x0, q.y0), world(q.x1, q.y0), world(q.x1, q.y1), world(q.x0, q.y1)},
                                   {{0, 1, 2, 3}}, name);
}

// Faces between a voxel of the set and one outside it: the polygons that a
// dual surface extractor (no adaptivity) makes around the set.
inline std::size_t ExposedFaces(const std::vector<openvdb::Coord>& voxels) {
  std::map<openvdb::Coord, bool> in;
  for (const auto& c : voxels) in[c] = true;
  std::size_t faces = 0;
  const openvdb::Coord steps[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& c : voxels)
    for (const auto& s : steps) faces += in.count(c + s) == 0;
  return faces;
}

}  // namespace fixture
