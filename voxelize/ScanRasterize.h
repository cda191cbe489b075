// The integer walks of the scan voxelizer: the voxels of a 3D line between two
// voxels, and the shell of voxels at about a radius around a centre. Each
// hands every voxel it reaches to a callback and knows nothing of triangles or
// trees, so the walks can be checked on their own. All in voxel index space.
//
// The walks are approximate on purpose: the scan voxelizer visits the voxels
// near a triangle by fans of lines, widened by a 3x3x3 block (thin band) or by
// a sphere shell (thick band) around every line voxel, and measures only what
// it visits.
#pragma once

#include <openvdb/Types.h>  // openvdb::Coord
#include <openvdb/math/Coord.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace scan_walk {

using Voxel = openvdb::Coord;

// Visits the voxels of the line from p0 to p1, both ends included: one voxel
// per step along the driving axis (the one of the largest delta; ties go to x,
// then y, then z), the other two axes stepping whenever their error term is
// not negative. visit(voxel) returns false to stop the walk; the walk then
// returns false, else true.
template <typename Visit>
bool WalkLine(const Voxel& p0, const Voxel& p1, Visit&& visit) {
  // Deltas reach twice the grid's reach: 64 bits.
  std::int64_t twice[3];
  std::int32_t step[3];
  for (int k = 0; k < 3; ++k) {
    const std::int64_t delta = std::int64_t(p1[k]) - std::int64_t(p0[k]);
    twice[k] = 2 * std::llabs(delta);
    step[k] = delta > 0 ? 1 : (delta < 0 ? -1 : 0);
  }
  const int m = twice[0] >= std::max(twice[1], twice[2]) ? 0 : (twice[1] >= std::max(twice[0], twice[2]) ? 1 : 2);
  const int s = (m + 1) % 3, t = (m + 2) % 3;
  std::int64_t errorS = twice[s] - twice[m] / 2, errorT = twice[t] - twice[m] / 2;
  Voxel p = p0;
  for (;;) {
    if (!visit(static_cast<const Voxel&>(p))) return false;
    if (p[m] == p1[m]) return true;
    if (errorS >= 0) {
      p[s] += step[s];
      errorS -= twice[m];
    }
    if (errorT >= 0) {
      p[t] += step[t];
      errorT -= twice[m];
    }
    errorS += twice[s];
    errorT += twice[t];
    p[m] += step[m];
  }
}

// Visits centre + o for every signed ordering o of (a, b, c): every placement
// of the three numbers on the x, y and z axes, each with either sign. Equal
// numbers and zeros give each distinct offset once.
template <typename Visit>
void VisitSignedOrderings(const Voxel& centre, std::int32_t a, std::int32_t b, std::int32_t c, Visit& visit) {
  std::int32_t v[3] = {a, b, c};
  std::sort(v, v + 3);
  do {
    for (const std::int32_t sx : {1, -1}) {
      if (sx < 0 && v[0] == 0) continue;
      for (const std::int32_t sy : {1, -1}) {
        if (sy < 0 && v[1] == 0) continue;
        for (const std::int32_t sz : {1, -1}) {
          if (sz < 0 && v[2] == 0) continue;
          visit(centre.offsetBy(sx * v[0], sy * v[1], sz * v[2]));
        }
      }
    }
  } while (std::next_permutation(v, v + 3));
}

// One step of a midpoint circle walk from (along, *across), before along
// grows by one: *across shrinks by one when the decision term says the
// circle has passed inside the next point.
inline void MidpointStep(std::int32_t along, std::int32_t* across, std::int32_t* decision) {
  if (*decision < 0) {
    *decision += 2 * along + 3;
  } else {
    *decision += 2 * (along - *across) + 5;
    --*across;
  }
}

// Visits a shell of voxels at about radius r (voxels) around centre by two
// nested midpoint-circle walks and their mirror images: the six axis points,
// then per outer step x the inner walk (u, v) of the circle of radius r, whose
// points (x, u, v) lie near the sphere. The centre itself is never visited;
// radius 0 visits nothing. Distinct voxels for r = 1 to 10: 6, 54, 90, 170,
// 278, 354, 546, 654, 830, 1074. A voxel may be visited more than once.
template <typename Visit>
void WalkSphereShell(const Voxel& centre, std::int32_t r, Visit&& visit) {
  if (r <= 0) return;
  VisitSignedOrderings(centre, 0, 0, r, visit);
  std::int32_t x = 0, y = r, outer = 1 - r;
  while (x < y) {
    // Every inner walk follows the full radius from its start, not y's circle.
    std::int32_t u = 0, v = y, inner = 1 - r;
    for (;;) {
      MidpointStep(u, &v, &inner);
      ++u;
      if (v < u) break;
      if (x == u) {
        VisitSignedOrderings(centre, x, x, v, visit);
      } else if (x < u) {
        // x == 0 gives (0, u, v); 0 < x < u <= v gives (x, u, v), u == v included.
        VisitSignedOrderings(centre, x, u, v, visit);
      }
      if (u >= v) break;
    }
    MidpointStep(x, &y, &outer);
    ++x;
  }
}

}  // namespace scan_walk
