// The voxelizers and output modes by name: the values of the voxelizer and
// output-mode parameters, shared by the build, the output builders and the
// runner. Plain ints, so that the runner can read them without the plug-in's
// types.
#pragma once

namespace modes {

// VOLUMECLONER_VOXELIZER values. Any value outside -1 to 6 voxelizes nothing,
// as kVoxelizeNothing does by design.
enum : int {
  kVoxelizeShader = -1,    // the shader linked in the parameters; input kind 3 always uses it
  kVoxelizeDual = 0,       // dual voxelizer over the gathered mesh
  kVoxelizeScan = 1,       // scan voxelizer over the input clone
  kVoxelizeLevelSet = 2,   // level set with ids over the gathered mesh
  kVoxelizeClip = 3,       // clip voxelizer over the gathered mesh
  kVoxelizeNdScan = 4,     // nd-scan voxelizer over the input clone
  kVoxelizeParticles = 5,  // particles and points
  kVoxelizeNothing = 6,
};

// VOLUMECLONER_OUTPUT_MODE values. Every value above kOutputNone (12) already
// picks the per-voxel builder with its clones merged into one mesh
// (kOutputMerged names the first), and a negative value the per-voxel
// builder making nothing.
enum : int {
  kOutputVoxelCloner = 0,   // clones onto the voxels
  kOutputCopies = 1,        // per voxel: copies of the source under one null
  kOutputInstances = 2,     // per voxel: instances of the source under one null
  kOutputSplinePoints = 3,  // per voxel: spline points
  kOutputParticles = 4,     // per voxel: particles of the document's particle system
  kOutputPoints = 5,
  kOutputVoxelCubes = 6,
  kOutputRelaxedSurface = 7,
  kOutputNull = 8,  // a null object named after the voxel count; no builder
  kOutputTetrahedra = 9,
  kOutputSmoothedSurface = 10,
  kOutputSpheres = 11,
  kOutputNone = 12,  // no output; no builder
  kOutputMerged = 13,
};

}  // namespace modes
