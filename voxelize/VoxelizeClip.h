// The clip voxelizer: writes, for the voxels near a closed triangle mesh, the
// fraction of each voxel that lies inside it, by Haar wavelet rasterization.
//
// Every triangle is clipped to the cells of a sparse octree and adds its exact
// boundary integrals to the seven Haar detail coefficients of each cell it
// crosses; the enclosed volume is the root's average, and a synthesis from the
// root down gives every voxel of each 2 x 2 x 2 block that the surface reaches
// its average. Voxels deeper inside or farther outside stay inactive; those
// across a face of a written block hold their side's whole value (the winding
// count: 1 inside, 0 outside) while inactive, so that readers of the band see
// on which side of the surface it ends, as a flood-filled level set's sign
// tells them.
//
// Values: 1 fully inside, 0 fully outside, in between for a cut voxel, for
// triangles wound so that (b - a) x (c - a) points out of the solid; the
// opposite winding negates them, overlapping solids add up, and an open
// surface writes values that mean no fraction. Values are not clamped and
// carry INVALID_IDX as id.
//
// Placement: the mesh is scaled by t / E about the centre of its bounding box,
// where E is the box's largest extent in voxels and t = trunc(E + 2), so that a
// point at p on an axis falls in the voxel i with
// i <= trunc(centre) + (p - centre) * t / E < i + 1.
#pragma once

#include <cstdint>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"
#include "voxelize/BandMemory.h"
#include "voxelize/ChunkPool.h"
#include "voxelize/ClipPolygon.h"
#include "source/common/MeshInput.h"
#include "voxelize/VoxelizeRequest.h"

// Fills the tree held by tree (fresh: empty) with the inside fractions of the
// mesh.
//  points       corners, in voxel units
//  polygons     quads (c, d, a after a, b, c), triangles (d invalid) and
//               segments (c and d invalid: blocks along them are written, but
//               they enclose nothing); records without a second corner, with a
//               corner out of range or not finite are skipped
//  request      only its break test is read: the band, edges-only and threads
//               of the other mesh voxelizers have no effect here
// False when there are no points, on a user break, when what the octree and
// the voxels are estimated to take would not fit in the memory the host
// reports free (a console line gives the estimate and a voxel size that
// fits), when the octree cannot be had (out of memory) and when the input
// spans more voxels than 32-bit indices reach; nothing is written then. Otherwise true, also when there is nothing
// to write (no polygons, all points in one place, no output tree).
bool VoxelizeClip(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                  const VoxelizeRequest& request, DistIdTree::Ptr& tree);

// What a run is expected to take at its peak: the tree's leaves and nodes
// over the voxels it writes, the octree's blocks and cells, and the working
// record.
class ClipBandEstimate final : public BandEstimate {
 public:
  ClipBandEstimate(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons,
                   BaseThreadInterrupter* interrupter)
      : points_(points), polygons_(polygons), interrupter_(interrupter) {}
  bool Bytes(double scale, double enough, double* bytes) const override;

 private:
  const HostArray<MeshPoint>& points_;
  const HostArray<MeshPolygon>& polygons_;
  BaseThreadInterrupter* interrupter_;
};

// The working record of one run. Large (its chunk tables are over a megabyte):
// make it with Create, never on the stack.
class ClipVoxelizer {
 public:
  // Cells of the levels above the leaf blocks: children by octant
  // q = x + 2y + 4z (bit 1: upper half), 0 for none, then the detail
  // coefficients x, y, xy, z, xz, yz, xyz.
  struct Node {
    std::uint32_t child[8];
    float coef[7];
    std::uint32_t unused;
  };
  // The cells of 2 x 2 x 2 voxels: only their coefficients.
  struct Leaf {
    float coef[7];
    std::uint32_t unused;
  };
  static_assert(sizeof(Node) == 64 && sizeof(Leaf) == 32, "one node per 64-byte slot, two leaves");

  // In host memory, with the first chunk of each pool; null when there is no
  // memory for either.
  static ClipVoxelizer* Create(BaseThreadInterrupter* interrupter);
  static void Destroy(ClipVoxelizer* record);

  // Sets up the octree and adds every triangle. False, printing why, when the
  // octree cannot grow or the input is too wide, and on a user break; true
  // otherwise, without a root when there is nothing to add.
  bool Build(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& polygons);
  // Writes the voxels of every leaf block. False, leaving the tree empty, when
  // the tree runs out of memory or the user breaks; true otherwise (also
  // without a root or a tree).
  bool FillTree(const DistIdTree::Ptr& tree);
  // Gives both pools' chunks back.
  void FreeChunks() {
    nodes_.FreeChunks();
    leaves_.FreeChunks();
  }

  std::int32_t Size() const { return size_; }
  float Volume() const { return volume_; }
  openvdb::Coord Origin() const { return openvdb::Coord(origin_[0], origin_[1], origin_[2]); }
  std::int32_t NodeChunks() const { return nodes_.Chunks(); }
  std::int32_t LeafChunks() const { return leaves_.Chunks(); }

 private:
  explicit ClipVoxelizer(BaseThreadInterrupter* interrupter) : interrupter_(interrupter) {}
  ~ClipVoxelizer() = default;

  // Carries a triangle, or any piece of one, given in the local coordinates of
  // node at level: adds its contributions along its path down to a leaf block.
  bool AddTriangle(std::uint32_t node, const ClipPolygon& triangle, std::int32_t level);
  // Splits a polygon at the node's middle planes and carries each piece.
  bool SplitPolygon(std::uint32_t node, ClipPolygon polygon, std::int32_t level);
  // Adds the polygon's contributions to a leaf block, piece by octant.
  void SplitLeafPolygon(std::uint32_t leaf, ClipPolygon polygon);
  // The child of node in octant q, made when missing; 0 when it cannot be had.
  std::uint32_t ChildNode(std::uint32_t node, int q);
  std::uint32_t ChildLeaf(std::uint32_t node, int q);
  bool FillNode(std::uint32_t node, float average, const openvdb::Coord& origin, std::int32_t edge,
                openvdb::tree::ValueAccessor<DistIdTree>& accessor);
  // Gives the voxels across each face of a written block, where the surface
  // reaches no block, the whole value of their side as inactive values.
  void FillSides(const openvdb::Coord& block, openvdb::tree::ValueAccessor<DistIdTree>& accessor);
  // The value of every voxel of the 2 x 2 x 2 block at that corner, false when
  // the surface reaches the block.
  bool UnreachedBlockValue(const openvdb::Coord& block, float* value) const;
  // Counts work; asks the interrupter now and then. False once a stop is seen.
  bool Tick();
  bool OutOfMemory();

  BaseThreadInterrupter* interrupter_;
  std::uint32_t root_ = 0;
  std::int32_t levels_ = 0;  // depth - 1
  std::int32_t size_ = 0;    // the root's edge in voxels
  float volume_ = 0.0f;      // enclosed volume, the root cell being 1
  std::int32_t origin_[3] = {0, 0, 0};
  std::int64_t work_ = 0;
  bool stopped_ = false;
  bool failed_ = false;
  ChunkPool<Node> nodes_;
  ChunkPool<Leaf> leaves_;
  // While the voxels are written: the cells from the root to the node being
  // filled, by level (the root's edge is at most 2^31).
  struct PathStep {
    std::uint32_t node;
    float average;
    openvdb::Coord origin;
    std::int32_t edge;
  };
  PathStep path_[32];
  int pathDepth_ = 0;
};

// Adds a piece's contributions to the seven coefficients of the cell in whose
// octant q it lies; the piece is in that child's local coordinates.
void AddPieceContributions(float* coef, const ClipPolygon& piece, int q);
