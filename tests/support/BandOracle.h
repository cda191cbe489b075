// A brute-force answer for the mesh voxelizers: every voxel near the triangles
// measured against every triangle in double, compared with a scan's tree.
#pragma once

#include <cstdint>
#include <vector>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "voxelize/VoxelizeRequest.h"

namespace fixture {

struct OracleTriangle {
  Vector a, b, c;  // voxel units
  std::uint32_t id;
};

// Squared distance from p to triangle abc: inside the prism over it the
// plane's, else the nearest edge's. A triangle without area is its edges.
// The exact reference of RecordOracle.h, on the host's vectors.
double TriangleDistSq(const Vector& p, const Vector& a, const Vector& b, const Vector& c);
// Squared distance from p to the nearest of the segments ab, bc and ca.
double EdgesDistSq(const Vector& p, const Vector& a, const Vector& b, const Vector& c);

// The triangles a polygon object stands for, as the voxelizers read them:
// (a, b, c), and (c, d, a) unless c == d, both with the polygon's id.
void AppendTriangles(std::vector<OracleTriangle>* out, const std::vector<Vector>& points,
                     const std::vector<CPolygon>& polygons, const Matrix& global, const Vector& offset,
                     const Vector& invVoxelSize, std::uint32_t firstId);

// Checks every voxel within each triangle's box widened by the band (a voxel
// outside all of them is farther than the band from every triangle): active
// exactly when the nearest triangle lies within the band, with its squared
// distance and id. Voxels whose squared distance lies within tol of the
// band's may go either way; ids may differ only where two ids tie within tol.
// edgesOnly measures to the triangles' edges.
void CheckAgainstOracle(const DistIdTree& tree, const std::vector<OracleTriangle>& triangles, double band,
                        double tol, bool edgesOnly = false);

// The signature the polygon-scanning voxelizers share.
using MeshVoxelizer = bool (*)(BaseObject* input, const VoxelizeRequest& request, DistIdTree::Ptr& tree);

// Runs voxelize on object (band in voxel units, threaded) with the host's
// memory failing from each of the first `tries` allocations on: every run
// either completes with the full result or throws bad_alloc with an empty
// tree, and none leaks a host block. Both outcomes must occur.
void CheckOutOfMemory(MeshVoxelizer voxelize, BaseObject* object, double band, int tries);

// Runs voxelize on top (band 0.8), serial and threaded, with the host asking
// to stop from its 501st poll on: the break is reported once, and what was
// written stays, a part of the full result under half its size whose every
// voxel holds the full result's value or a farther one.
void CheckBreakKeepsPart(MeshVoxelizer voxelize, BaseObject* top);

// Same active voxels with the same values and ids.
bool SameTrees(const DistIdTree& a, const DistIdTree& b);

}  // namespace fixture
