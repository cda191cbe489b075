#include "voxelize/BandMemory.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "source/common/DistId.h"
#include "source/common/Host.h"

namespace {

// The advised size aims at this share of what is free: the estimates are
// measured peaks, which vary with the threads' contention and the load.
constexpr double kAdviceShare = 0.75;
// No count goes past these bytes: beyond, the rest is estimated from the
// pieces' sizes (BandCells), so that no count takes long (some tenths of a
// second) or much memory (a few MB over surfaces and lines).
constexpr double kMostCounted = 4.0 * 1024.0 * 1048576.0;
// Voxel sizes this many times larger are not tried: the input's corners lie
// within 2^29 voxel units of the origin, so the whole input is then a voxel.
constexpr double kLargestFactor = 1e9;
// A cost that falls by less than this share when the voxel size doubles
// follows no voxel size any more.
constexpr double kLevelShare = 0.99;

double Tenths(double k) { return std::round(k * 10.0) / 10.0; }

// The bytes at the asked voxel size, counted as far whatever is free, so that
// the figure does not move with it; where memory is too short for that count,
// only as far as what is free.
bool BytesAsAsked(const BandEstimate& estimate, double freeBytes, double* bytes) {
  try {
    return estimate.Bytes(1.0, kMostCounted, bytes);
  } catch (const std::bad_alloc&) {
  }
  return estimate.Bytes(1.0, std::min(freeBytes, kMostCounted), bytes);
}

// The factor for a band that takes `bytes` at the asked voxel size, more than is free.
bool AdvisedFactor(const BandEstimate& estimate, double freeBytes, double bytes, double* factor) {
  // Aimed below what is free now, which moves as the host works.
  const double room = kAdviceShare * freeBytes;
  auto fits = [&](double k, bool* fit) {
    if (!estimate.Bytes(k, std::min(room, kMostCounted), &bytes)) return false;
    *fit = bytes <= room;
    return true;
  };
  // Doubling until it fits (or stops following the size), then halving the
  // gap down to a tenth.
  double lo = 1.0, hi = 2.0, last = bytes;
  for (bool fit = false;; lo = hi, hi *= 2.0, last = bytes) {
    if (!fits(hi, &fit)) return false;
    if (fit) break;
    if (bytes > kLevelShare * last || hi >= kLargestFactor) {
      *factor = 0.0;
      return true;
    }
  }
  while (hi - lo > 0.1 + 1e-9) {
    const double middle = Tenths(0.5 * (lo + hi));
    if (middle <= lo || middle >= hi) break;
    bool fit = false;
    if (!fits(middle, &fit)) return false;
    (fit ? hi : lo) = middle;
  }
  *factor = std::max(Tenths(hi), 1.1);
  return true;
}

}  // namespace

bool FittingVoxelSizeFactor(const BandEstimate& estimate, double freeBytes, double* factor) {
  double bytes = 0.0;
  if (!BytesAsAsked(estimate, freeBytes, &bytes)) return false;
  *factor = 1.0;
  return bytes <= freeBytes || AdvisedFactor(estimate, freeBytes, bytes, factor);
}

BandFit BandFitsFreeMemory(const char* who, const BandEstimate& estimate, bool outputBuildsGeometry) {
  const double freeBytes = HostGetFreeMemory();
  double bytes = 0.0;
  if (!BytesAsAsked(estimate, freeBytes, &bytes)) return BandFit::kStopped;
  if (bytes <= freeBytes) return BandFit::kFits;
  double factor = 0.0;
  if (!AdvisedFactor(estimate, freeBytes, bytes, &factor)) return BandFit::kStopped;
  if (factor > 0.0) {
    HostPrintF("%s: the band needs about %.0f MB, more than the %.0f MB free; nothing voxelized. "
               "Try a voxel size about %.1f times larger%s",
               who, bytes / 1048576.0, freeBytes / 1048576.0, factor,
               outputBuildsGeometry ? " for the voxelizer alone; the output needs memory of its own" : "");
  } else {
    double least = 0.0;
    if (!estimate.Bytes(kLargestFactor, std::min(freeBytes, kMostCounted), &least)) return BandFit::kStopped;
    HostPrintF("%s: the band needs about %.0f MB, more than the %.0f MB free; nothing voxelized. "
               "No voxel size fits: %.0f MB are needed whatever the size",
               who, bytes / 1048576.0, freeBytes / 1048576.0, least / 1048576.0);
  }
  return BandFit::kRefused;
}

double ReductionTreesBytes(const BandCells& band, int threads) {
  if (threads <= 1 || !(band.Count(0) > 0.0)) return band.Bytes();
  // The reduction splits its range into more bodies than threads, each with
  // a tree and scratch of its own: measured 13 MB more on 2 threads than on
  // one over a sphere of 327,680 triangles, 20 to 30 MB more on 8.
  constexpr double kScheduler = 4.0 * 1048576.0;
  return band.SharedBytes() + double(threads - 1) * kScheduler;
}

void AddRecord(BandCells& cells, const RecordCorners& record, bool edgesOnly) {
  const openvdb::Vec3d* c = record.corner;
  const int n = int(record.kind);
  if (record.kind == RecordKind::Segment) {
    cells.AddSegment(c[0], c[1]);
  } else if (edgesOnly) {
    for (int k = 0; k < n; ++k) cells.AddSegment(c[k], c[(k + 1) % n]);
  } else {
    cells.AddTriangle(c[0], c[1], c[2]);
    if (record.kind == RecordKind::Quad) cells.AddTriangle(c[0], c[3], c[2]);
  }
}
