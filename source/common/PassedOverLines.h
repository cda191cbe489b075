// The console lines by which a voxelizer says what it passed over of its
// input while it built the rest. They are no failure lines (the build goes
// on); whoever reads the console (the runner, a test) tells them by these
// forms, to say that an output lacks part of its input, or why there is none:
//   "<who>: skipped <count> <what> ..."     input it could not place: a corner
//                                           index out of range, a corner that
//                                           is not finite or lies beyond the
//                                           reach of 32-bit voxel indices
//   "  Ignored Small Particles:  <count>"   spheres below or above the particle
//   "  Ignored Large Particles:  <count>"   voxelizer's radii, counted per
//   "  Ignored Small Points:  <count>"      emitter or point object (the count
//   "  Ignored Large Points:  <count>"      after a blank of its own)
// Plain header: the plug-in and the stand-in host's runner both include it.
#pragma once

#include <string_view>

namespace passed_over {

inline constexpr std::string_view kSkipped = ": skipped ";

// The particle voxelizer makes spheres of these radii, in voxels, and counts the rest aloud.
inline constexpr double kSmallestSphere = 1.5, kLargestSphere = 100.0;
inline constexpr const char* kSmallParticles = "  Ignored Small Particles: ";
inline constexpr const char* kLargeParticles = "  Ignored Large Particles: ";
inline constexpr const char* kSmallPoints = "  Ignored Small Points: ";
inline constexpr const char* kLargePoints = "  Ignored Large Points: ";

constexpr bool IsSkipLine(std::string_view line) {
  const std::size_t at = line.find(kSkipped);
  if (at == std::string_view::npos) return false;
  const std::size_t count = at + kSkipped.size();
  return count < line.size() && line[count] >= '0' && line[count] <= '9';
}

}  // namespace passed_over
