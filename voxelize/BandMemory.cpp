#include "voxelize/BandMemory.h"

#include <algorithm>
#include <cmath>

#include "source/common/Host.h"

namespace {

// The advised size aims at this share of what is free: the estimates are
// measured peaks, which vary with the threads' contention and the load.
constexpr double kAdviceShare = 0.75;

}  // namespace

double FittingVoxelSizeFactor(const BandCost& cost, double freeBytes) {
  if (cost.Total() <= freeBytes) return 1.0;
  // Aimed below what is free now, which moves as the host works.
  const double room = kAdviceShare * freeBytes - cost.fixedBytes;
  if (!(room > 0.0)) return 0.0;
  // At k times the voxel size the cost is A / k^2 + L / k + F: solve
  // A x^2 + L x = room for x = 1 / k.
  const double a = cost.areaBytes, l = cost.lengthBytes;
  const double x = a > 0.0 ? (std::sqrt(l * l + 4.0 * a * room) - l) / (2.0 * a) : room / l;
  if (!(x > 0.0)) return 0.0;
  double k = std::ceil(10.0 / x) / 10.0;
  // Rounding may leave the last tenth short.
  while (a / (k * k) + l / k > room) k += 0.1;
  return std::max(k, 1.1);
}

bool BandFitsFreeMemory(const char* who, const BandCost& cost) {
  const double bytes = cost.Total();
  const double freeBytes = HostGetFreeMemory();
  if (bytes <= freeBytes) return true;
  const double factor = FittingVoxelSizeFactor(cost, freeBytes);
  if (factor > 0.0) {
    HostPrintF("%s: the band needs about %.0f MB, more than the %.0f MB free; nothing voxelized. "
               "Try a voxel size about %.1f times larger",
               who, bytes / 1048576.0, freeBytes / 1048576.0, factor);
  } else {
    HostPrintF("%s: the band needs about %.0f MB, more than the %.0f MB free; nothing voxelized. "
               "No voxel size fits: %.0f MB are needed whatever the size",
               who, bytes / 1048576.0, freeBytes / 1048576.0, cost.fixedBytes / 1048576.0);
  }
  return false;
}
