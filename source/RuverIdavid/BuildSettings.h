// The generator's settings as one build reads them, with the fallbacks for
// absent entries and the clamps that keep every later step well defined.
#pragma once

#include "output/OutputParam.h"
#include "source/common/Host.h"

struct BuildSettings {
  bool log = false;
  bool uniform = false;
  Vector voxelSize;     // world units per voxel, each component at least 0.01
  Vector invVoxelSize;  // voxels per world unit
  Vector offset;        // world position of voxel (0, 0, 0); finite
  Vector scale;         // piece scale
  bool edgesOnly = false;
  Int32 voxelizer = 0;
  double band = 0.0;  // band radius of the voxelizers, in voxels (the radius parameter)
  double threshold = 0.5;
  double adaptivity = 0.0;
  bool flip = false;
  Int32 threads = 1;
  Int32 combineFrames = 1;  // N, at least 1
};

// kind: the input kind; the shader input always uses voxelizer -1.
BuildSettings ReadBuildSettings(const HostContainer& parameters, Int32 kind);

// The per-voxel builders' settings that the parameters give; the build adds
// the document, thread, generator, mode, input, interrupter and piece scale.
// fps: the document's frames per second, above 0.
OutputParam ReadOutputParam(const HostContainer& parameters, BaseDocument* document, double fps,
                            const BuildSettings& settings);

// The surface builders' settings; the build adds the interrupter.
PolygonizeParam ReadPolygonizeParam(const HostContainer& parameters, const BuildSettings& settings);
