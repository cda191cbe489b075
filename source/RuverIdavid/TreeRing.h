// The trees of the last N frames, kept so that a build can combine them.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"

// How the kept trees of combined frames come together in the grid.
enum class FrameCombine {
  kJoin,                 // each active voxel from the tree whose element is closest (the unsigned band)
  kSignedDistanceUnion,  // the union of the solids of signed distances (level set, particles)
  kInsideFractionUnion,  // the union of the solids of inside fractions (the clip voxelizer)
};

// What the voxels of a kept tree mean: the voxelizer that wrote their values
// and the mapping that places them in the world. Trees built on other voxels
// than a build's are no frames of its volume.
struct RingVoxels {
  Int32 voxelizer = 0;
  Vector voxelSize;  // world units per voxel
  Vector offset;     // world position of voxel (0, 0, 0)
  bool operator==(const RingVoxels& o) const {
    return voxelizer == o.voxelizer && voxelSize == o.voxelSize && offset == o.offset;
  }
  bool operator!=(const RingVoxels& o) const { return !(*this == o); }
};

struct TreeRing {
  HostArray<DistIdTree::Ptr> trees;  // one slot per kept frame; an empty pointer is a free slot
  Int32 cursor = 0;                  // slot that the next new frame's tree goes into
  Int32 lastFrame = 0;               // frame of the last build that reached the combine step
  Int32 lastFilled = -1;             // slot the last build filled; -1: none
  RingVoxels voxels;                 // what the kept trees were built on

  // Makes the ring hold n slots (n >= 1); dropped slots release their trees.
  // False, with the ring unchanged, when the host has no memory for it.
  bool Resize(Int32 n);
  // Releases every slot's tree; the slots stay.
  void Clear();
  // Readies the ring for a tree built on built: releases the kept trees when
  // they were built with another voxelizer or voxel mapping, as frame 0 does.
  void KeepVoxelsOf(const RingVoxels& built);
  // Keeps the tree of a build at frame: the same frame as the last build
  // replaces the tree that build kept, so one frame never holds two slots.
  void Store(DistIdTree::Ptr tree, Int32 frame);
  // Combines every kept tree, in slot order, into target (the build's fresh
  // grid tree) as rule says; the kept trees stay as they are. False on a user
  // break seen on interrupter (when given), with target partly combined.
  bool CombineInto(DistIdTree& target, FrameCombine rule, BaseThreadInterrupter* interrupter = nullptr) const;
  // The bytes the kept trees use.
  Int64 Bytes() const;
};
