// The nd-scan voxelizer's road for an object whose triangles' bands overlap
// many times over: wide bands around fanned n-gons and other large, thin
// triangles. Walking each triangle's band visits a voxel once per triangle
// near it; here each leaf (8 x 8 x 8 voxels) that a band reaches is visited
// once, and each of its voxels tries the triangles near the leaf from the
// smallest lower bound over the leaf on, until no triangle left can come
// closer than the value the voxel holds. Over a fan, the triangle under a
// voxel settles it and the others fall to their lower bounds.
//
// The result is the scan's: a voxel whose centre lies within the band of a
// triangle holds minus the smallest squared distance (voxel units squared,
// exact double distance, compared as the stored float) and that triangle's
// id. Of equal stored distances the smaller id keeps the voxel, and the value
// the tree already holds keeps it against every triangle added here (it comes
// from earlier polygons). Voxels beyond the band are left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "voxelize/TriangleDistance.h"

class NdScanLeafSearch {
 public:
  // (leaf, triangle) pairs held before Full() asks for an Apply: 16 bytes each.
  static constexpr std::size_t kMaxPairs = std::size_t(1) << 22;

  // band: radius in voxel units.
  explicit NdScanLeafSearch(double band, std::size_t maxPairs = kMaxPairs);

  // Adds triangle (A, B, C), in voxel units, corners finite and within the
  // grid's reach. Ids must not decrease from one call to the next.
  void Add(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id);
  // True when the triangles held take enough memory to be applied before more are added.
  bool Full() const;
  // Writes the triangles held into tree (through accessor, its only one) and
  // forgets them. A user break ends it early; the leaves done are kept.
  // threaded shares the leaves out over worker threads: the same result.
  // On bad_alloc the tree keeps what it had and what was applied.
  void Apply(DistIdTree& tree, openvdb::tree::ValueAccessor<DistIdTree>& accessor, BaseThreadInterrupter* interrupter,
             bool threaded);

 private:
  struct Triangle {
    openvdb::Coord origin;  // the whole voxel the record is relative to
    TriangleDistRecord record;
    std::uint32_t id;
  };
  // A triangle whose band reaches a leaf (given by the leaf's origin).
  struct LeafPair {
    openvdb::Coord leaf;
    std::uint32_t triangle;  // index into triangles_
  };
  struct Candidate;

  void SearchLeaf(const openvdb::Coord& leafOrigin, const LeafPair* first, const LeafPair* last,
                  DistIdTree::LeafNodeType* leaf, DistIdTree::LeafNodeType** created, const DistIdF& background,
                  std::vector<Candidate>& candidates) const;

  double band_, bandSq_;
  std::size_t maxPairs_;
  std::vector<Triangle> triangles_;
  std::vector<LeafPair> pairs_;
};
