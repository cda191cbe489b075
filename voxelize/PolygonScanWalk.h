// The walk of the polygon-scanning voxelizers: the input object, then its
// descendants in pre-order; every object with polygons is handed to the
// reduction body, whole on the calling thread when it is small or threads are
// off, else split over the task scheduler. Ids number the polygons across
// objects in that order: polygon i of an object has the id i plus the polygon
// count of the objects scanned before it; objects without polygons add none.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <new>

#include "source/common/Host.h"
#include "voxelize/ObjectWalk.h"

// Objects of at least this many polygons go to worker threads.
constexpr std::int32_t kThreadedPolygonCount = 2048;

// Body: a reduction body over tbb::blocked_range<int32_t> with
// SetCurrentObject(object, polygon offset) and OutOfMemory() (a join that
// ran out). Partitioner: made fresh for each object. grain: the range's grain
// size. False when the walk found no memory for its callback (nothing was
// scanned); std::bad_alloc when memory ran out in a join.
template <typename Partitioner, typename Body>
bool ScanPolygonObjects(BaseObject* input, Body& root, bool threaded, std::int32_t grain) {
  if (!input) return true;
  std::uint32_t polygonOffset = 0;
  bool visited = false;
  const bool walked = WalkObjectHierarchy(input, [&root, &polygonOffset, &visited, threaded, grain](BaseObject* object) {
    visited = true;
    const std::int32_t count = HostTagElementCount(object, Tpolygon);
    if (count <= 0) return true;
    root.SetCurrentObject(object, polygonOffset);
    const tbb::blocked_range<std::int32_t> polygons(0, count, grain);
    if (!threaded || count < kThreadedPolygonCount) {
      root(polygons);
    } else {
      Partitioner partitioner;
      tbb::task_group_context context;
      tbb::parallel_reduce(polygons, root, partitioner, context);
      if (root.OutOfMemory()) throw std::bad_alloc();
    }
    polygonOffset += std::uint32_t(count);
    return true;
  }, true);
  return walked && visited;
}
