// What every voxelizer is asked, as one record: where the voxels stand in the
// world, how far from the input a voxel is written, what is measured, whether
// worker threads may help and how the user breaks off. The build makes one per
// frame, and that is the one place that decides whether a voxelizer may go
// parallel; a voxelizer that may still keeps small work on the calling thread.
//
// Every voxelizer takes its output the same way, as the holder of the build's
// fresh tree (DistIdTree::Ptr&): it fills the tree held there, or puts a
// complete new tree in its place.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/Host.h"

struct VoxelizeRequest {
  Vector offset;                      // world position of voxel (0, 0, 0), world units
  Vector voxelSize = Vector(1.0);     // world units per voxel, per axis
  Vector invVoxelSize = Vector(1.0);  // voxels per world unit, per axis (1 / voxelSize)
  double band = 0.0;                  // band radius, voxel units
  bool edgesOnly = false;             // measure polygons by their sides
  bool threaded = false;              // worker threads may help
  bool outputBuildsGeometry = true;   // the output builds more than the volume (all but the null object and none)
  BaseThreadInterrupter* interrupter = nullptr;  // the build's break test; null: never broken off

  double BandSq() const { return band * band; }
};
