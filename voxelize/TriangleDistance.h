// Squared distance from a point to a triangle in single precision, on 4-lane
// vectors (x, y, z, z). The terms that depend on the triangle alone are
// computed once into a TriangleDistRecord; each point then costs three dot
// products and the region test of Eberly's method.
//
// All positions are in one frame of the caller's choosing (the voxelizers use
// voxel units relative to a whole voxel near the triangle, so that float keeps
// its precision far from the grid's origin).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

using Lane4 = __m128;

inline Lane4 MakeLane4(float x, float y, float z) { return _mm_setr_ps(x, y, z, z); }

// x*x' + y*y' + z*z'; the fourth lane is ignored.
inline float Dot3(Lane4 u, Lane4 v) {
  const __m128 m = _mm_mul_ps(u, v);
  const __m128 y = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z = _mm_movehl_ps(m, m);
  return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(m, y), z));
}

struct TriangleDistRecord {
  Lane4 A, B, C;
  Lane4 e0, e1;         // B - A and C - A
  float a, b, c;        // e0.e0, e0.e1, e1.e1
  float invA, invC;     // 1/a and 1/c, 0 unless the value exceeds the tolerance
  float largest;        // max(a, c)
  float det;            // |a*c - b*b|
  float invDet;         // 1/det, 0 unless det exceeds the tolerance
  float tolerance;      // 1e-10
  float tiny;           // 1e-20
  float denom;          // a - 2b + c, the squared length of C - B
  float invDenom;       // 1/denom; read only for triangles that are not degenerate
};

// The record of triangle (A, B, C). The scalar terms are formed in double from
// the float corners and stored as float: a sliver's det is a small difference
// of large products and would otherwise lose its leading digits. Kept out of
// line: GCC 12 at -O3, vectorizing it together with a caller's double
// arithmetic, drops the float rounding of the corners.
__attribute__((noinline)) inline TriangleDistRecord MakeTriangleDistRecord(const float A[3], const float B[3],
                                                                           const float C[3]) {
  TriangleDistRecord r;
  r.A = MakeLane4(A[0], A[1], A[2]);
  r.B = MakeLane4(B[0], B[1], B[2]);
  r.C = MakeLane4(C[0], C[1], C[2]);
  r.e0 = _mm_sub_ps(r.B, r.A);
  r.e1 = _mm_sub_ps(r.C, r.A);
  double e0[3], e1[3];  // exact: float differences fit a double
  for (int i = 0; i < 3; ++i) {
    e0[i] = double(B[i]) - double(A[i]);
    e1[i] = double(C[i]) - double(A[i]);
  }
  const double a = e0[0] * e0[0] + e0[1] * e0[1] + e0[2] * e0[2];
  const double b = e0[0] * e1[0] + e0[1] * e1[1] + e0[2] * e1[2];
  const double c = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
  r.tolerance = 1e-10f;
  r.tiny = 1e-20f;
  r.a = float(a);
  r.b = float(b);
  r.c = float(c);
  r.invA = r.a > r.tolerance ? 1.0f / r.a : 0.0f;
  r.invC = r.c > r.tolerance ? 1.0f / r.c : 0.0f;
  r.largest = std::max(r.a, r.c);
  r.det = float(std::abs(a * c - b * b));
  r.invDet = r.det > r.tolerance ? 1.0f / r.det : 0.0f;
  r.denom = float(a - 2.0 * b + c);
  r.invDenom = 1.0f / r.denom;
  return r;
}

// Squared distance from P to segment S->T; a segment shorter than the
// tolerance counts as its nearer endpoint.
inline float PointSegmentDistSq(Lane4 S, Lane4 T, Lane4 P, float tolerance) {
  const Lane4 st = _mm_sub_ps(T, S);
  const Lane4 sp = _mm_sub_ps(P, S);
  const float len2 = Dot3(st, st);
  if (len2 < tolerance) {
    const Lane4 tp = _mm_sub_ps(P, T);
    return std::min(Dot3(sp, sp), Dot3(tp, tp));
  }
  const float t = std::min(std::max(Dot3(sp, st) / len2, 0.0f), 1.0f);
  const Lane4 q = _mm_sub_ps(sp, _mm_mul_ps(_mm_set1_ps(t), st));
  return Dot3(q, q);
}

// Squared distance from P to the triangle of the record. s and t, when asked
// for, receive the weights of B and C of the closest point (unset for a
// degenerate triangle).
inline float PointTriangleDistSq(const TriangleDistRecord& r, Lane4 P, float* sOut = nullptr, float* tOut = nullptr) {
  if ((r.a <= r.tiny && r.c <= r.tiny) || r.det <= r.tolerance * r.largest * r.largest) {
    float best = PointSegmentDistSq(r.A, r.B, P, r.tolerance);
    const float ac = PointSegmentDistSq(r.A, r.C, P, r.tolerance);
    if (ac < best) best = ac;
    const float bc = PointSegmentDistSq(r.B, r.C, P, r.tolerance);
    if (bc < best) best = bc;
    return best;
  }

  const Lane4 D = _mm_sub_ps(r.A, P);
  const float a = r.a, b = r.b, c = r.c;
  const float d = Dot3(r.e0, D);
  const float e = Dot3(r.e1, D);
  float s = b * e - c * d;
  float t = b * d - a * e;

  if (s + t <= r.det) {
    if (s < 0.0f) {
      if (t < 0.0f) {  // corner A, reached from edge AB or edge AC
        if (d < 0.0f) {
          t = 0.0f;
          s = -d >= a ? 1.0f : -d * r.invA;
        } else {
          s = 0.0f;
          t = e >= 0.0f ? 0.0f : (-e >= c ? 1.0f : -e * r.invC);
        }
      } else {  // edge AC
        s = 0.0f;
        t = e >= 0.0f ? 0.0f : (-e >= c ? 1.0f : -e * r.invC);
      }
    } else if (t < 0.0f) {  // edge AB
      t = 0.0f;
      s = d >= 0.0f ? 0.0f : (-d >= a ? 1.0f : -d * r.invA);
    } else {  // inside
      s *= r.invDet;
      t *= r.invDet;
    }
  } else if (s < 0.0f) {  // corner C, reached from edge BC or edge AC
    const float tmp0 = b + d;
    const float tmp1 = c + e;
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0;
      s = numer >= r.denom ? 1.0f : numer * r.invDenom;
      t = 1.0f - s;
    } else {
      s = 0.0f;
      t = tmp1 <= 0.0f ? 1.0f : (e >= 0.0f ? 0.0f : -e * r.invC);
    }
  } else if (t < 0.0f) {  // corner B, reached from edge BC or edge AB
    const float tmp0 = b + e;
    const float tmp1 = a + d;
    if (tmp1 > tmp0) {
      const float numer = tmp1 - tmp0;
      t = numer >= r.denom ? 1.0f : numer * r.invDenom;
      s = 1.0f - t;
    } else {
      t = 0.0f;
      s = tmp1 <= 0.0f ? 1.0f : (d >= 0.0f ? 0.0f : -d * r.invA);
    }
  } else {  // edge BC
    const float numer = c + e - b - d;
    if (numer <= 0.0f) {
      s = 0.0f;
    } else {
      s = numer >= r.denom ? 1.0f : numer * r.invDenom;
    }
    t = 1.0f - s;
  }

  if (sOut) *sOut = s;
  if (tOut) *tOut = t;
  // |D + s e0 + t e1|^2 equals a s^2 + 2b st + c t^2 + 2d s + 2e t + f, but
  // that sum cancels terms of the triangle's squared size: for a triangle of
  // a few hundred voxels it misses by hundredths of a voxel squared, which
  // moves voxels across the band's edge.
  const Lane4 v = _mm_add_ps(D, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(s), r.e0), _mm_mul_ps(_mm_set1_ps(t), r.e1)));
  return Dot3(v, v);
}
