// Why a build made nothing of what the scene holds: an input of which the
// chosen voxelizer reads no object, or clone sources of which output mode 13
// merges none. The runner knows the scene and says so plainly, where the
// plug-in can only say that the input gave no voxels.
#pragma once

#include <string>
#include <vector>

#include "StandinHost.h"

namespace standin {

// The objects of an input hierarchy by what the voxelizers read.
struct InputKinds {
  Int64 polygonObjects = 0;   // polygon objects that hold a polygon
  Int64 lineObjects = 0;      // splines and line objects that hold an edge
  Int64 pointObjects = 0;     // point objects that hold a point
  Int64 particleSources = 0;  // emitters, particle groups and group links
  Int64 instances = 0;        // followed by some voxelizers to what they show
};
InputKinds KindsOf(const BaseObject* input);

// "<voxelizerName> reads polygon objects, and the input holds none: it holds
// 2 point objects (read by voxelizer 5)"; empty when the voxelizer reads an
// object of the input, follows its instances, or is no mesh or particle
// voxelizer (0 to 5).
std::string WhyNothingRead(Int32 voxelizer, const std::string& voxelizerName, const InputKinds& kinds);

// Output mode 13 and above merge the clone sources that are polygon objects,
// each with its direct polygon children. Empty when one of them holds a
// polygon; else "none of the clone sources is a polygon object that holds
// polygons: "cl" is a null".
std::string WhyNoSourceMerges(const std::vector<const BaseObject*>& sources);

}  // namespace standin
