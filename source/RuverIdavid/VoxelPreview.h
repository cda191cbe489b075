// The viewport's point preview of a grid: one coloured point per active leaf
// voxel, gathered once after a build and drawn on every redraw.
//
// Positions are voxel indices times the voxel size plus the offset (world
// units, in the generator's frame), where the point output puts its first
// point of each voxel; no half-voxel shift. Colours follow the
// voxel's distance d: red ((d / -3) * 0.5) below -0.5, blue ((d / 3) * 0.5)
// above 0.5, green in between (and for NaN); components are not clamped.
#pragma once

#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "source/common/HostArray.h"

struct PreviewPoint {
  float x, y, z;
};
static_assert(sizeof(PreviewPoint) == 3 * sizeof(float), "the host reads the preview as float triples");

struct VoxelPreview {
  HostArray<PreviewPoint> positions;
  HostArray<PreviewPoint> colours;

  // Gathers the grid's voxels (voxelSize in world units per voxel, offset the
  // world position of voxel (0, 0, 0)), testing the
  // view's break request before each leaf. False without a grid (the previous
  // preview stays) and when the break cut the gathering short (the points so
  // far stay, and the preview still needs a rebuild).
  bool Rebuild(DistIdGrid::Ptr grid, BaseDraw* view, const Vector& voxelSize, const Vector& offset);
  // One point call at point size 2; false when the view asks to stop first.
  bool Draw(BaseDraw* view);
};
