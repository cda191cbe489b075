/*
 * Builds a sentence on why the particle voxelizer made no spheres, from its console lines. It sums
 * the numbers that follow each of four known line prefixes. It then lists each positive sum with a
 * singular or plural noun and its size, joined with commas and a final "and". The sphere radius
 * range from the passed_over constants is appended. Returns an empty string when no sum is
 * positive.
 */
#include "IgnoredSpheres.h"

#include <cstdlib>
#include <cstdio>

#include "source/common/PassedOverLines.h"

namespace standin {

std::string WhySpheresIgnored(const std::vector<std::string>& lines) {
  const struct {
    const char* line;
    const char* one;
    const char* many;
    const char* size;
  } kinds[] = {{passed_over::kSmallParticles, "particle", "particles", "small"},
               {passed_over::kLargeParticles, "particle", "particles", "large"},
               {passed_over::kSmallPoints, "point", "points", "small"},
               {passed_over::kLargePoints, "point", "points", "large"}};
  // One line per emitter or point object: the counts add up.
  long long counts[4] = {0, 0, 0, 0};
  for (const std::string& line : lines)
    for (int k = 0; k < 4; ++k) {
      const std::string head = kinds[k].line;
      // Matches the prefix only at the start of a line; strtoll reads the number right after it,
      // and gives 0 when none follows. For example, two small-particle lines carrying 2 and 3 add
      // up to 5 particles.
      if (line.compare(0, head.size(), head) == 0) counts[k] += std::strtoll(line.c_str() + head.size(), nullptr, 10);
    }
  std::vector<std::string> ignored;
  for (int k = 0; k < 4; ++k)
    if (counts[k] > 0)
      ignored.push_back(std::to_string(counts[k]) + " " + (counts[k] == 1 ? kinds[k].one : kinds[k].many) +
                        " as too " + kinds[k].size);
  if (ignored.empty()) return std::string();
  std::string why = "the particle voxelizer ignored ";
  for (std::size_t i = 0; i < ignored.size(); ++i)
    why += (i == 0 ? "" : i + 1 == ignored.size() ? " and " : ", ") + ignored[i];
  char radii[128];
  std::snprintf(radii, sizeof(radii), ": it makes spheres of %g to %g voxels in radius", passed_over::kSmallestSphere,
                passed_over::kLargestSphere);
  return why + radii + " (a radius in world units over the x voxel size)";
}

}  // namespace standin
