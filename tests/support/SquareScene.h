// A generator over the square input of SquareBand.h, set up so that the
// default voxelizer's band around it is known voxel by voxel.
#pragma once

#include "support/GeneratorScene.h"
#include "support/SquareBand.h"

namespace fixture {

// The square input of the builds on real voxels: its corners sit on voxel
// centres, so the band of the default voxelizer is known voxel by voxel.
const IndexSquare kSquare{0, 4, 0, 4, 0};
const Vector kVoxel(2, 2, 2);
const Vector kOffset(6, -4, 2);
constexpr double kRadius = 1.5;  // reaches the diagonal neighbours (distance √2), not √3

inline BaseObject* NewSquare(const IndexSquare& q = kSquare) { return NewSquareQuad(q, kVoxel, kOffset); }

// The default voxelizer on the square scene.
inline void OnSquare(const GeneratorScene& s, Int32 out, double threshold = 0.8) {
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, kVoxel);
  p.SetVector(VOLUMECLONER_OFFSET, kOffset);
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, out);
  p.SetLong(VOLUMECLONER_VOXELIZER, 4);
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, 1);
  p.SetReal(VOLUMECLONER_THRESHOLD, threshold);
  p.SetReal(VOLUMECLONER_RADIUS, kRadius);
}

}  // namespace fixture
