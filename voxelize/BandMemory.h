// Refusing, before a voxelizer starts, a band that cannot fit in the memory
// the host has free, with one console line that says how much larger a voxel
// size would fit; and the count of voxels a band holds, which every mesh
// voxelizer's estimate starts from.
#pragma once

#include <openvdb/math/Vec3.h>

#include <cstddef>

#include "source/common/HostArray.h"
#include "source/common/MeshInput.h"
#include "voxelize/MeshRecords.h"

// What a band costs, in bytes, split by how each part follows the voxel
// size: the band over the surface grows with its inverse square, the tubes
// along edges and segments with its inverse, and the rest not at all.
struct BandCost {
  double areaBytes = 0.0;
  double lengthBytes = 0.0;
  double fixedBytes = 0.0;
  double Total() const { return areaBytes + lengthBytes + fixedBytes; }
};

// The factor, rounded up to a tenth, by which the voxel size must grow so that
// the cost fits in three quarters of freeBytes; 1 when it fits in freeBytes
// already, 0 when no voxel size makes it fit (the fixed part alone does not).
double FittingVoxelSizeFactor(const BandCost& cost, double freeBytes);

// True when the cost fits in the memory the host has free. Otherwise prints
// "<who>: the band needs about N MB, more than the F MB free; nothing
// voxelized." with the voxel-size advice, and answers false. The advice
// counts the voxelizer alone: with outputBuildsGeometry (an output that
// builds more than the volume) the line says so, since the output then needs
// memory of its own. Throws std::bad_alloc when the host has no memory even
// to report its memory.
bool BandFitsFreeMemory(const char* who, const BandCost& cost, bool outputBuildsGeometry);

// The surface a band lies around, in voxel units, gathered piece by piece.
// The voxels within a band radius r of it number about 2 r for each unit of
// face area; along the faces' edges, a quarter of a tube of radius r for
// each unit of length and face it bounds (a mesh's edges are shared, and the
// slabs over the faces hold the rest of their tubes); along lines that stand
// alone, half a tube for a side measured alone (shared likewise) and a whole
// one for a segment.
struct BandSurface {
  double area = 0.0;   // voxel units squared
  double edges = 0.0;  // voxel units, once per quarter tube
  double lines = 0.0;  // voxel units, once per quarter tube

  void AddTriangle(const openvdb::Vec3d& a, const openvdb::Vec3d& b, const openvdb::Vec3d& c) {
    area += 0.5 * (b - a).cross(c - a).length();
    edges += (b - a).length() + (c - b).length() + (a - c).length();
  }
  void AddSide(const openvdb::Vec3d& a, const openvdb::Vec3d& b) { lines += 2.0 * (b - a).length(); }
  void AddSegment(const openvdb::Vec3d& a, const openvdb::Vec3d& b) { lines += 4.0 * (b - a).length(); }
  // A record of the flat input record: a triangle or quad by its face (a
  // quad as the triangles (a, b, c) and (a, d, c), its edges without the
  // diagonal), or with edgesOnly by its sides alone; a segment as itself.
  void AddRecord(const RecordCorners& record, bool edgesOnly);

  double FaceVoxels(double r) const { return 2.0 * r * area; }
  double EdgeVoxels(double r) const { return kQuarterTube * r * r * edges; }
  double LineVoxels(double r) const { return kQuarterTube * r * r * lines; }

 private:
  static constexpr double kQuarterTube = 0.25 * 3.14159265358979323846;
};

// The usable records of the flat input record as the surface they lie around.
BandSurface RecordSurface(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly);

// What a band voxel takes in a tree whose leaves of 8 x 8 x 8 voxels take
// leafBytes each, over faces: a band of radius r (voxel units) around a
// surface crossing a leaf fills about 64 columns of it, 2 r voxels deep and
// at least one.
double LeafBytesPerBandVoxel(std::size_t leafBytes, double r);
// The same along a line that stands alone, whose tube fills the leaves it
// crosses far less: a line crosses about 1.5 (8 + 2 r)^2 / 512 leaves (within
// r of it) for each voxel of its length, a fraction of each.
double LeafBytesPerTubeVoxel(std::size_t leafBytes, double r);
