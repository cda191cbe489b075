// Refusing, before a voxelizer starts, a band that cannot fit in the memory
// the host has free, with one console line that says how much larger a voxel
// size would fit.
#pragma once

// What a band costs, in bytes, split by how each part follows the voxel
// size: the band over the surface grows with its inverse square, the tubes
// along edges and segments with its inverse, and the rest not at all.
struct BandCost {
  double areaBytes = 0.0;
  double lengthBytes = 0.0;
  double fixedBytes = 0.0;
  double Total() const { return areaBytes + lengthBytes + fixedBytes; }
};

// The factor, rounded up to a tenth, by which the voxel size must grow so that
// the cost fits in three quarters of freeBytes; 1 when it fits in freeBytes
// already, 0 when no voxel size makes it fit (the fixed part alone does not).
double FittingVoxelSizeFactor(const BandCost& cost, double freeBytes);

// True when the cost fits in the memory the host has free. Otherwise prints
// "<who>: the band needs about N MB, more than the F MB free; nothing
// voxelized." with the voxel-size advice, and answers false. Throws
// std::bad_alloc when the host has no memory even to report its memory.
bool BandFitsFreeMemory(const char* who, const BandCost& cost);
