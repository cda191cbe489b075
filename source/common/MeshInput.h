// The flat input record of a build: every gathered point already in voxel
// index space, every polygon and line segment as four point indices, and one
// source entry per gathered object telling where its points and polygons begin.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "source/common/DistId.h"
#include "source/common/HostArray.h"

struct MeshPoint {
  float x, y, z;  // voxel index space
};

// a, b, c, d: a quad; d == INVALID_IDX: a triangle; c == d == INVALID_IDX: a line segment.
struct MeshPolygon {
  std::uint32_t a, b, c, d;
};

struct MeshInputSource {
  BaseObject* object = nullptr;  // the gathered object (for an instance: the object it links)
  Int32 firstPoint = 0;          // points gathered before this object
  Int32 firstPolygon = 0;        // polygon records gathered before this object
  Int32 polygonCount = 0;        // its own records (sources only: its polygons)
  bool particles = false;        // an emitter or particle group: its records are particle trails
};

struct MeshInput {
  HostArray<MeshPoint> points;
  HostArray<MeshPolygon> polygons;
  HostArray<MeshInputSource> sources;
  Vector offset;  // world position of voxel (0, 0, 0)
  Vector scale;   // the inverse voxel size: voxels per world unit, per axis

  // The entry whose polygon range holds polygon index idx, copied to out;
  // -1 (out untouched) when there is none. Indices compare as signed 32-bit,
  // so the invalid id finds nothing. A binary search: the entries' first
  // polygons never decrease, as the gatherers make them.
  Int32 FindSource(Int32 idx, MeshInputSource* out) const;

  // The entry of the object whose own polygon or segment the id names, with
  // the index of that polygon within the object in *local: -1 (nothing
  // written) when FindSource finds no entry, when the entry holds particles,
  // or when the id lies past the entry's own records.
  Int32 FindPolygonSource(Int32 idx, MeshInputSource* out, Int32* local) const;

  // Maps a world position into voxel index space.
  MeshPoint ToVoxelSpace(const Vector& world) const {
    return {VoxelCoordinate((world.x - offset.x) * scale.x), VoxelCoordinate((world.y - offset.y) * scale.y),
            VoxelCoordinate((world.z - offset.z) * scale.z)};
  }
  // A finite coordinate past the largest float stays finite, at the largest
  // float: still beyond every voxel index, so that a voxelizer refuses it as
  // too far instead of passing it over as not finite (a plain cast would make
  // it infinite, and is undefined besides).
  static float VoxelCoordinate(double voxels) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    return static_cast<float>(std::isfinite(voxels) ? std::clamp(voxels, -kLargest, kLargest) : voxels);
  }
};

// Gathers the object and its whole hierarchy into the record: points in voxel
// space, polygons and segments, one source per polygon object, spline and line
// object; every alive particle of an emitter or particle group as the segment
// from its position to where it was one frame before (position minus velocity
// over the document's frame rate), under a source entry of its own marked as
// particles. False for a null object; with no document it gathers nothing. False
// also when the host has no memory left, for the walk or for the record (the
// record then holds what fit and must not be voxelized). A polygon with a
// corner outside its object's points is skipped and counted on the console.
bool CollectMeshInput(MeshInput& record, BaseObject* object, BaseDocument* document, const Vector& offset,
                      const Vector& invVoxelSize);

// Only the source entries, numbered as the voxelizers that walk the hierarchy
// themselves number their ids: polygons of the polygon objects before an entry.
// False for a null object or when the host has no memory left for the walk or
// an entry.
bool CollectMeshSources(MeshInput& record, BaseObject* object, BaseDocument* document, const Vector& offset,
                        const Vector& invVoxelSize);
