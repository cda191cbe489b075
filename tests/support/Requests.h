// Voxelizer requests for tests, in voxel units unless a test moves the
// voxels: offset 0, one voxel per world unit.
#pragma once

#include "voxelize/VoxelizeRequest.h"

namespace fixture {

inline VoxelizeRequest Request(double band, bool edgesOnly = false, bool threaded = false,
                               const Vector& offset = Vector(), const Vector& invVoxelSize = Vector(1.0),
                               BaseThreadInterrupter* interrupter = nullptr) {
  VoxelizeRequest request;
  request.offset = offset;
  request.invVoxelSize = invVoxelSize;
  request.band = band;
  request.edgesOnly = edgesOnly;
  request.threaded = threaded;
  request.interrupter = interrupter;
  return request;
}

}  // namespace fixture
