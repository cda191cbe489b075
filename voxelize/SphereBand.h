// Spheres as a narrow-band level set written straight into a DistId tree,
// with the grid library's particle rasterizer's rule and arithmetic: a voxel
// within R + 2 of a sphere's centre takes (its distance to the centre) - R,
// in voxel units, with the sphere's id when that is below the value it holds
// (2 where nothing was written); a voxel within R - 2 is inside, inactive,
// and no later sphere writes it. Spheres below 1.5 or above 100 voxels are
// passed over. The result has the voxels, values, ids and inside and outside
// of the library's rasterizer followed by its finishing step, with one tree
// in place of the library's private grids and its per-thread copies: memory
// follows the voxels written. Among equal distances the earlier sphere keeps
// the voxel.
//
// Spheres are taken a batch at a time: each batch lists the leaves its spheres
// reach, sorts them by leaf, and writes every leaf once, leaves shared out over
// the threads; then the new leaves go into the tree on the calling thread.
#pragma once

#include <openvdb/Types.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/PassedOverLines.h"
#include "voxelize/BeyondReach.h"

class SphereBand {
 public:
  static constexpr double kMinRadius = passed_over::kSmallestSphere;  // voxels
  static constexpr double kMaxRadius = passed_over::kLargestSphere;
  static constexpr float kHalfWidth = 2.0f;                      // voxels

  struct Sphere {
    openvdb::Vec3d centre;  // voxel units
    double radius;          // voxel units
    std::uint32_t id;
  };
  struct Counts {
    std::int64_t small = 0, large = 0, unusable = 0;
    SkippedReach reach;  // the box of the unusable centres, and whether one lies beyond the reach
  };

  // interrupter: asked between batches and while leaves are written; may be null.
  explicit SphereBand(BaseThreadInterrupter* interrupter);
  ~SphereBand();  // frees the working tree without allocating
  SphereBand(const SphereBand&) = delete;
  SphereBand& operator=(const SphereBand&) = delete;

  // Writes the list's particles in list order (size, getPosRad(n, Vec3R&,
  // Real&), getAtt(n, uint32&), called from worker threads) and counts those
  // passed over: too small, too large, or not placeable (a coordinate beyond
  // 2^29 voxels, or a radius that is NaN). False after a break, which leaves
  // the counts partial. Throws std::bad_alloc.
  template <typename ListT>
  bool Add(const ListT& list, Counts* counts);

  // Gives inactive values their side (the library's signed flood fill from the
  // band) and the background (FLT_MAX, invalid id), and hands the tree over to
  // *holder, releasing the tree it held. Throws std::bad_alloc.
  void Finish(DistIdTree::Ptr* holder);

 private:
  bool AddBatch(const std::vector<Sphere>& spheres);
  bool Stopped() const { return interrupter_ && interrupter_->wasInterrupted(); }

  DistIdTree::Ptr tree_;
  BaseThreadInterrupter* interrupter_;
};

template <typename ListT>
bool SphereBand::Add(const ListT& list, Counts* counts) {
  constexpr std::size_t kChunk = std::size_t(1) << 16;
  enum : std::uint8_t { kKept, kSmall, kLarge, kUnusable };
  std::vector<Sphere> read, kept;
  std::vector<std::uint8_t> verdict;
  const std::size_t n = list.size();
  for (std::size_t first = 0; first < n; first += kChunk) {
    if (Stopped()) return false;
    const std::size_t count = std::min(kChunk, n - first);
    read.resize(count);
    verdict.resize(count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) {
        Sphere& s = read[k];
        openvdb::Real radius;
        list.getPosRad(first + k, s.centre, radius);
        s.radius = radius;
        bool placeable = !std::isnan(radius);
        // Beyond this a sphere of at most 100 voxels would leave the 32-bit index space.
        for (int i = 0; i < 3; ++i) placeable = placeable && std::fabs(s.centre[i]) <= kMaxVoxelCoord;
        if (!placeable) {
          verdict[k] = kUnusable;
        } else if (radius < kMinRadius) {
          verdict[k] = kSmall;
        } else if (radius > kMaxRadius) {
          verdict[k] = kLarge;
        } else {
          verdict[k] = kKept;
          list.getAtt(first + k, s.id);
        }
      }
    });
    kept.clear();
    for (std::size_t k = 0; k < count; ++k) {
      switch (verdict[k]) {
        case kKept: kept.push_back(read[k]); break;
        case kSmall: ++counts->small; break;
        case kLarge: ++counts->large; break;
        default:
          ++counts->unusable;
          counts->reach.Add(read[k].centre[0], read[k].centre[1], read[k].centre[2]);
          break;
      }
    }
    if (!AddBatch(kept)) return false;
  }
  return true;
}
