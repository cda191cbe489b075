// The polygons of one host object with their corners in voxel units, as the
// polygon-scanning voxelizers read them: arrays and matrix read once, corners
// checked before use.
#pragma once

#include <cmath>
#include <cstdint>

#include "source/common/Host.h"
#include "voxelize/BeyondReach.h"

class VoxelPolygons {
 public:
  // offset: world position of voxel (0, 0, 0), in world units; invVoxelSize:
  // voxels per world unit, per axis.
  VoxelPolygons(BaseObject* object, const Vector& offset, const Vector& invVoxelSize)
      : polygonCount_(HostTagElementCount(object, Tpolygon)),
        pointCount_(HostTagElementCount(object, Tpoint)),
        polygons_(static_cast<const CPolygon*>(HostTagDataRead(object, Tpolygon))),
        points_(static_cast<const Vector*>(HostTagDataRead(object, Tpoint))),
        matrix_(HostGetGlobalMatrix(object)),
        offset_(offset),
        invVoxelSize_(invVoxelSize) {
    if (!polygons_) polygonCount_ = 0;
  }

  std::int32_t Count() const { return polygonCount_; }

  // The corners a, b, c, d of polygon i in voxel units; *triangle when c == d
  // (d then equals c). False for an index out of range, or a corner that is
  // not finite or lies beyond the grid's reach; the corners of such a polygon
  // go into *reach when one is given.
  bool Corners(std::int32_t i, Vector corners[4], bool* triangle, SkippedReach* reach = nullptr) const {
    const CPolygon& polygon = polygons_[i];
    *triangle = polygon.c == polygon.d;
    const Int32 indices[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
    const int count = *triangle ? 3 : 4;
    for (int k = 0; k < count; ++k) {
      if (!points_ || indices[k] < 0 || indices[k] >= pointCount_) return false;
      corners[k] = Mul(matrix_ * points_[indices[k]] - offset_, invVoxelSize_);
      if (!Usable(corners[k])) {
        for (int j = 0; reach && j < count; ++j) {
          if (indices[j] < 0 || indices[j] >= pointCount_) continue;
          const Vector q = Mul(matrix_ * points_[indices[j]] - offset_, invVoxelSize_);
          reach->Add(q.x, q.y, q.z);
        }
        return false;
      }
    }
    if (*triangle) corners[3] = corners[2];
    return true;
  }

 private:
  static bool Usable(const Vector& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::fabs(q.x) <= kMaxVoxelCoord &&
           std::fabs(q.y) <= kMaxVoxelCoord && std::fabs(q.z) <= kMaxVoxelCoord;
  }

  std::int32_t polygonCount_;
  std::int32_t pointCount_;
  const CPolygon* polygons_;
  const Vector* points_;
  Matrix matrix_;
  Vector offset_;
  Vector invVoxelSize_;
};
