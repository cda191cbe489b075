// Voxelizes a shader: samples it on a fixed lattice around the origin of voxel
// space and sets every sampled voxel whose brightness (the mean of the colour's
// three channels) lies below the band value, to the brightness minus half the
// band, with the invalid id.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "voxelize/VoxelizeRequest.h"

// link: the texture tag, material or shader to sample. log: report the time
// taken on the console. Of the request: band, the band value; voxelSize, the
// build's voxel size per axis (world units, each at least 0.01); the break
// test. The samples go into the tree held by tree (none held: nothing to do). Lattice coordinates run from -64 below
// 64 in steps of the voxel size truncated to an integer, at least 1; the
// sample at lattice point (x, y, z) is taken at (x, y, z) / voxelSize and
// written to the voxel that this point truncates to. On an axis whose voxel
// size is below 1 the sample is taken at the lattice coordinate itself, so the
// samples stay one voxel apart and the voxels written stay a block of at most
// 128 per axis. False with a console line
// when the link is missing ("!texture_link") or the shader cannot be bound (its
// code), and false after a user break, tested before every z slice: the tree
// then holds a partial lattice that the caller drops.
bool VoxelizeShader(BaseList2D* link, bool log, BaseDocument* document, const VoxelizeRequest& request,
                    DistIdTree::Ptr& tree);
