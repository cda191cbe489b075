// The particle voxelizer: every alive particle of the emitters and particle
// groups of the input hierarchy, and every point of its point objects, becomes
// a sphere of a narrow-band level set (signed distance in voxel units,
// negative inside, band half-width 2 voxels) that carries the particle's id.
// Where spheres overlap, the nearer surface keeps the voxel and its id.
//
// Sphere radii: an emitter particle's radius, a group particle's size, 20
// world units for a point; each times the x scale. Spheres below 1.5 voxels
// or above 100 voxels are skipped; the skipped small ones of each emitter and
// point object are counted on the console ("  Ignored Small Particles: ",
// "  Ignored Small Points: "). Ids: the emitter's particle id, the particle's
// index in the document's particle system, the point's index in its object.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "voxelize/VoxelizeRequest.h"

// Replaces the tree held by tree with the particles' DistId tree.
//  document  the build's document (its particle system and frame rate)
//  input     top of the hierarchy, walked in pre-order; null: an empty tree
//  request   its voxel mapping and break test (after a break the held tree is
//            left as it was); the band, edges-only and threads are not read
// False, leaving the held tree as it was, when memory ran out (a console line
// says so); false with an empty tree when the particles lie beyond the reach
// of 32-bit voxel indices (a console line says so); true otherwise, also
// after a break.
bool VoxelizeParticles(BaseDocument* document, BaseObject* input, const VoxelizeRequest& request,
                       DistIdTree::Ptr& tree);
