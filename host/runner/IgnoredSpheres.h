// Why the particle voxelizer made no sphere, as its console lines count the
// particles and points it ignored for their size. The plug-in itself can
// only say that the input gave no voxels.
#pragma once

#include <string>
#include <vector>

namespace standin {

// "the particle voxelizer ignored 2 particles as too small and 1 particle as
// too large: it makes spheres of 1.5 to 100 voxels in radius (...)", from the
// counts of every "Ignored" line among lines; empty when there is none.
std::string WhySpheresIgnored(const std::vector<std::string>& lines);

}  // namespace standin
