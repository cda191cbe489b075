// Reading the records of the flat input record as the mesh voxelizers measure
// them: the kind of each record and its corners in double, and the squared
// distance from a voxel centre to it. A record whose corner index lies outside
// the points array, or whose corner has no finite voxel position the grid can
// index, is not usable: the voxelizers skip it.
#pragma once

#include <openvdb/math/Vec3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "source/common/MeshInput.h"
#include "voxelize/BeyondReach.h"
#include "voxelize/TriangleDistance.h"

// a, b: a segment (third index missing); a, b, c: a triangle (fourth index
// missing); a, b, c, d: a quad, measured as the triangles (a, b, c) and (a, d, c).
enum class RecordKind { Segment = 2, Triangle = 3, Quad = 4 };

struct RecordCorners {
  RecordKind kind;
  openvdb::Vec3d corner[4];  // voxel units; only the first int(kind) are set
};

// The record's kind and corners; false when the record is not usable, its
// corners then going into *reach when one is given.
inline bool ReadRecordCorners(const MeshPoint* points, std::int64_t pointCount, const MeshPolygon& record,
                              RecordCorners* out, SkippedReach* reach = nullptr) {
  const std::uint32_t index[4] = {record.a, record.b, record.c, record.d};
  out->kind = record.c == INVALID_IDX ? RecordKind::Segment
                                      : (record.d == INVALID_IDX ? RecordKind::Triangle : RecordKind::Quad);
  const int count = int(out->kind);
  for (int k = 0; k < count; ++k) {
    if (std::int64_t(index[k]) >= pointCount) return false;
    const MeshPoint& p = points[index[k]];
    const openvdb::Vec3d q(p.x, p.y, p.z);
    for (int axis = 0; axis < 3; ++axis) {
      if (std::fabs(q[axis]) <= kMaxVoxelCoord) continue;  // NaN fails too
      for (int j = 0; reach && j < count; ++j)
        if (std::int64_t(index[j]) < pointCount) reach->Add(points[index[j]].x, points[index[j]].y, points[index[j]].z);
      return false;
    }
    out->corner[k] = q;
  }
  return true;
}

// Squared distance from p to the record, in voxel units squared. With
// edgesOnly a triangle or quad counts as its sides alone (not the diagonal);
// a segment is a segment either way.
inline double RecordDistSq(const RecordCorners& r, const openvdb::Vec3d& p, bool edgesOnly) {
  using namespace closest_point;
  const openvdb::Vec3d* c = r.corner;
  switch (r.kind) {
    case RecordKind::Segment:
      return SegmentDistSq(p, c[0], c[1]);
    case RecordKind::Triangle:
      if (edgesOnly) return SidesDistSq(p, c[0], c[1], c[2]);
      return TriangleDistSq(p, c[0], c[1], c[2]);
    case RecordKind::Quad:
      if (edgesOnly) return std::min({SegmentDistSq(p, c[0], c[1]), SegmentDistSq(p, c[1], c[2]),
                                      SegmentDistSq(p, c[2], c[3]), SegmentDistSq(p, c[3], c[0])});
      return std::min(TriangleDistSq(p, c[0], c[1], c[2]), TriangleDistSq(p, c[0], c[3], c[2]));
  }
  return std::numeric_limits<double>::infinity();
}
