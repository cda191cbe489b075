// Counting, before a voxelizer starts, the cells of a grid of cubes that the
// band about its triangles and segments reaches: each cell once, however many
// pieces reach it, so that neighbouring triangles whose bands overlap are not
// counted twice and a thin sliver's band counts the cells its length crosses.
// With cells the size of a tree's leaves, the count is the leaves the tree
// will hold, and the groups of cells counted beside it are its internal nodes.
//
// The walk halves the range of cells about each piece, dropping the halves
// the piece's band cannot reach, down to single cells, which it marks in a
// tree of one bit per cell. Its time follows the cells reached, whatever the
// piece's shape; its memory is about a kilobyte for every 16 x 16 x 16 cells
// that hold one. Past a given count it stops marking and counts the rest from
// each piece's area, side lengths and corners instead (the mean number of
// cells a piece's band reaches), scaled by how much the marked pieces shared.
#pragma once

#include <openvdb/math/Coord.h>
#include <openvdb/math/Vec3.h>

#include <cstdint>
#include <memory>

#include "source/common/BaseThreadInterrupter.h"

class BandCells {
 public:
  // Cells of 8 x 8 x 8 voxels: a tree's leaves. Groups of 16^3 of them are
  // the tree's lower internal nodes, groups of 512^3 its upper ones.
  static constexpr int kLeafEdge = 8;
  static constexpr int kGroupLevels = 3;  // cells, groups of 16^3, groups of 512^3

  // cellEdge  voxels along a cell's edge; cell k holds voxels k * cellEdge to
  //           (k + 1) * cellEdge - 1 along each axis
  // radius    the band's radius, in voxel units: a cell is reached when a
  //           piece comes within it of the box of the cell's voxel centres
  //           (near that box's edges and corners, a little farther)
  // weight    bytes for each cell, each group of 16^3 cells and each group of
  //           512^3 cells that holds one (a tree's leaf and internal nodes)
  // walkLimit the bytes (by the weights) past which the count stops marking
  BandCells(int cellEdge, double radius, double scale, const double (&weight)[3], double walkLimit,
            BaseThreadInterrupter* interrupter);
  ~BandCells();
  BandCells(const BandCells&) = delete;
  BandCells& operator=(const BandCells&) = delete;

  // Pieces in voxel units (at scale 1). Throw std::bad_alloc when the marks
  // cannot grow; nothing is counted once the user has broken off.
  void AddTriangle(const openvdb::math::Vec3d& a, const openvdb::math::Vec3d& b, const openvdb::math::Vec3d& c);
  void AddSegment(const openvdb::math::Vec3d& a, const openvdb::math::Vec3d& b);

  // The pieces from here on are one worker thread's share: the count keeps,
  // beside the distinct cells of all pieces, the sum over shares of the
  // distinct cells of each, as the threads' own trees hold them until joined.
  void BeginShare();

  // True once the build's break test answered true during the walk.
  bool Stopped() const { return stopped_; }
  // The distinct cells the pieces' band reaches (level 0), or the groups of
  // 16^3 (level 1) and 512^3 cells (level 2) that hold one: marked, plus what
  // the pieces past the walk's limit add; never more than the box of all
  // pieces holds.
  double Count(int level) const;
  // The counts by their weights.
  double Bytes() const;
  // The same summed over the shares (Count when no share was begun).
  double SharedCount(int level) const;
  double SharedBytes() const;

 private:
  struct MarkSet;
  struct Marks;
  class TriangleReach;
  struct CellRange {
    std::int32_t from[3], to[3];  // inclusive
  };
  // What the mean counts read of a piece: twice its area, the runs of its
  // normal (as long as twice the area) and of its sides along the axes, and
  // its sides' lengths.
  struct PieceSize {
    double twiceArea = 0.0, normalRun = 0.0, sideLength = 0.0, sideRun = 0.0;
  };
  static PieceSize SizeOf(const openvdb::math::Vec3d* corner);
  // Pieces are triangles; a segment is the triangle a, b, b.
  void Add(const openvdb::math::Vec3d* corner);
  void Walk(const openvdb::math::Vec3d* corner);
  void WalkCells(const TriangleReach& reach, const CellRange& cells);
  void Mark(const openvdb::math::Coord& cell);
  // Voxels along the edge of a cell (level 0) or of a group of cells.
  double GroupEdge(int level) const;
  // The cells (or groups) of this edge, along one axis, within the radius of
  // [lo, hi] (voxel units at the scale): from *from to *to, inclusive.
  void CellsWithin(double lo, double hi, double edge, double* from, double* to) const;
  // The mean number of cells (or groups) the band of a piece reaches.
  double MeanCells(const PieceSize& size, double edge) const;
  double Weighed(const double* counts) const;

  const double edge_, radius_, invScale_, walkLimit_;
  double weight_[kGroupLevels];
  BaseThreadInterrupter* interrupter_;
  std::unique_ptr<Marks> marks_;
  bool walking_ = true, stopped_ = false;
  std::uint64_t boxes_ = 0;  // ranges walked, for the break test
  double marked_[kGroupLevels] = {0, 0, 0};   // distinct, as marked
  double shareMarked_[kGroupLevels] = {0, 0, 0};  // distinct within each share, summed
  double walkedMean_[kGroupLevels] = {0, 0, 0};  // the marked pieces' mean counts
  double largeMean_[kGroupLevels] = {0, 0, 0};   // pieces too large to mark, counted alone
  double restMean_[kGroupLevels] = {0, 0, 0};    // pieces past the limit, scaled by the sharing
  openvdb::math::Vec3d lo_, hi_;  // the pieces' box, in voxel units at the scale
};
