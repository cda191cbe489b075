// The surface outputs: the build grid's isosurface as one polygon mesh, in
// world units, optionally smoothed.
#pragma once

#include "output/OutputParam.h"
#include "source/common/DistId.h"

// Output mode 10: the surface at isoValue + 0.0001, Taubin-smoothed when
// param.iterations > 0. `ignored` is not used; voxelSize is the world edge
// length of a voxel per axis. A new object named "PolygonizeMesh", or null
// (also after a user break seen on param.interrupter: nothing half-built).
BaseObject* PolygonizeMesh(DistIdGrid::Ptr& grid, BaseObject* ignored, const Vector& voxelSize,
                           const PolygonizeParam& param);

// Output mode 7: the surface at isoValue, relaxed when param.iterations > 0.
// A new object named "Polygonize2Mesh", or null.
BaseObject* Polygonize2Mesh(DistIdGrid::Ptr& grid, BaseObject* ignored, const Vector& voxelSize,
                            const PolygonizeParam& param);
