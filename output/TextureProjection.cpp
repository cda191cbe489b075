/*
 * Maps a world point to texture coordinates. The point goes through the projection's inverse
 * matrix into texture space, and ProjectTextureUV then picks a formula by type: cylindrical,
 * spherical, flat, cubic, shrink-wrap, folded-octahedron or pass-through. It subtracts the offsets
 * and scales by the reciprocal tile lengths. Around and AroundU supply the angle around the y axis
 * for the spherical and cylindrical cases. InverseOrIdentity builds the inverse matrix that a
 * caller stores in the projection.
 */
#include "output/TextureProjection.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounding can push q.x / r just past ±1, where std::acos gives NaN, so the two ends are answered
// directly.
double ClampedAcos(double x) { return x >= 1.0 ? 0.0 : (x <= -1.0 ? kPi : std::acos(x)); }

// Turns around the texture's y axis, 0 to 1, counted from +x towards +z.
double Around(const Vector& q, double r) {
  // Example: q = (0, 0, 1) with r = 1 gives acos(0) / 2π = 0.25, and q = (0, 0, -1) gives 1 - 0.25
  // = 0.75.
  const double alpha = ClampedAcos(q.x / r) / (2.0 * kPi);
  return q.z < 0.0 ? 1.0 - alpha : alpha;
}

// u of the spherical and cylindrical projections; r is the distance from the y axis.
double AroundU(const TextureProjection& p, const Vector& q, double r, double iU) {
  // A point on the y axis has no angle, so u is 0 there.
  if (r == 0.0) return 0.0;
  double u = Around(q, r) - p.offsetU;
  // Example: an angle of 0.1 with offsetU 0.3 and lengthU 1 gives -0.2, which wraps to 0.8. A
  // negative lengthU wraps into (-1, 0] instead, and the negative iU then lands u back in the
  // non-negative range.
  if (p.lengthU > 0.0 && u < 0.0) u += 1.0;
  if (p.lengthU < 0.0 && u > 0.0) u -= 1.0;
  return u * iU;
}

// Zero counts as positive, so a direction with no component along a face axis takes the positive
// side.
double Sign(double x) { return x >= 0.0 ? 1.0 : -1.0; }

// The unfolded-octahedron map of types 8 and 11, in single precision; the
// tile lengths wrap the result, offsets are not used.
void FoldedUV(const TextureProjection& p, const Vector& q, double& u, double& v) {
  const float qx = float(q.x), qy = float(q.y), qz = float(q.z);
  const float length = std::sqrt(qx * qx + qy * qy + qz * qz);
  const float nx = length != 0.0f ? qx / length : 0.0f;
  const float ny = length != 0.0f ? qy / length : 0.0f;
  const float nz = length != 0.0f ? qz / length : 0.0f;
  float a = std::atan2(-ny, nx != 0.0f ? nx : 1e-7f) * 0.6366198f;
  if (a <= 0.0f) a += 4.0f;
  // Points with |nz| below 2/3 take the band formula. The rest take the cap formula, where s falls
  // from 1 at the band edge to 0 at the poles.
  if (3.0f * std::fabs(nz) < 2.0f) {
    u = std::fmod(a + 0.5f + 0.75f * nz, float(p.lengthU));
    v = std::fmod(a + 0.5f - 0.75f * nz, float(p.lengthV));
  } else {
    const float s = std::sqrt(3.0f - 3.0f * std::fabs(nz));
    const float f = std::fmod(a, 2.0f) * s;
    const float k = nz < 0.0f ? 1.0f - s : 0.0f;
    u = f - k + 1.0f - s;
    v = f + k;
  }
}

}  // namespace

// Inverts the 3×3 part by the adjugate: each row is the cross product of the other two axes
// divided by the triple product v1 · (v2 × v3), and the rows are then written into the columns.
// Example: v1 = (2, 0, 0), unit v2 and v3, off = (4, 0, 0) gives det 2, inverse.v1 = (0.5, 0, 0)
// and off = (-2, 0, 0).
Matrix InverseOrIdentity(const Matrix& m) {
  const Vector r0 = Cross(m.v2, m.v3);
  const double det = Dot(m.v1, r0);
  // A zero, infinite or NaN determinant returns the default Matrix.
  if (det == 0.0 || !std::isfinite(det)) return Matrix();
  const Vector row0 = r0 * (1.0 / det);
  const Vector row1 = Cross(m.v3, m.v1) * (1.0 / det);
  const Vector row2 = Cross(m.v1, m.v2) * (1.0 / det);
  Matrix inverse;
  inverse.v1 = Vector(row0.x, row1.x, row2.x);
  inverse.v2 = Vector(row0.y, row1.y, row2.y);
  inverse.v3 = Vector(row0.z, row1.z, row2.z);
  inverse.off = -inverse.Rotate(m.off);
  return inverse;
}

bool ProjectTextureUV(const TextureProjection& p, const Vector& point, const Vector& direction, Vector& uvw) {
  const Vector q = p.inverse * point;
  const Vector dN = p.inverse.Rotate(direction);
  // A zero tile length gives a zero scale instead of a division by zero, which collapses that
  // coordinate to 0.
  const double iU = p.lengthU != 0.0 ? 1.0 / p.lengthU : 0.0;
  const double iV = p.lengthV != 0.0 ? 1.0 / p.lengthV : 0.0;
  const double oU = p.offsetU, oV = p.offsetV;
  // u and v start from the incoming uvw, but only the frontal and UVW cases read them. uvw.z is
  // left untouched by every case except texture space.
  double u = uvw.x, v = uvw.y;

  switch (p.type) {
    case PROJECTION_CYLINDRICAL: {
      const double r = std::sqrt(q.x * q.x + q.z * q.z);
      u = AroundU(p, q, r, iU);
      v = -(q.y * 0.5 + oV) * iV;
      break;
    }
    case PROJECTION_FLAT:
    case PROJECTION_SPATIAL:
      // Texture space runs from -1 to 1, so x = -1 maps to u 0 and x = 1 maps to u 1 before the
      // offset. Likewise y = 1 maps to v 0 and y = -1 maps to v 1.
      u = ((q.x + 1.0) * 0.5 - oU) * iU;
      v = -((q.y - 1.0) * 0.5 + oV) * iV;
      break;
    case PROJECTION_CUBIC: {
      // The direction's dominant axis picks the face. Ties fall through to later branches, so (1,
      // 1, 1) takes the z branch.
      const double ax = std::fabs(dN.x), ay = std::fabs(dN.y), az = std::fabs(dN.z);
      if (ax > ay && az < ax) {
        u = (Sign(dN.x) * q.z * 0.5 - oU) * iU;
        v = -(q.y * 0.5 + oV) * iV;
      } else if (ax <= ay && az < ay) {
        u = (q.x * 0.5 - oU) * iU;
        v = (-Sign(dN.y) * q.z * 0.5 - oV) * iV;
      } else {
        u = (-Sign(dN.z) * q.x * 0.5 - oU) * iU;
        v = -(q.y * 0.5 + oV) * iV;
      }
      break;
    }
    case PROJECTION_FRONTAL:
    case PROJECTION_UVW:
      u = (u - oU) * iU;
      v = (v - oV) * iV;
      break;
    case PROJECTION_SHRINKWRAP: {
      const double r = std::sqrt(q.x * q.x + q.z * q.z);
      const double alpha = r == 0.0 ? 0.0 : Around(q, r);
      // b runs from 0 at the top pole, through 0.5 at the equator, to 1 at the bottom, and half of
      // it is the radius around (0.5, 0.5). Example: q = (1, 0, 0) gives alpha 0, b 0.5 and u =
      // 0.75 - oU before scaling.
      const double b = r == 0.0 ? (q.y > 0.0 ? 0.0 : 1.0) : 0.5 - std::atan(q.y / r) / kPi;
      u = (0.5 - oU + 0.5 * b * std::cos(2.0 * kPi * alpha)) * iU;
      v = (0.5 - oV + 0.5 * b * std::sin(2.0 * kPi * alpha)) * iV;
      break;
    }
    case PROJECTION_CUBIC_2:
    case PROJECTION_CUBIC_3:
      FoldedUV(p, q, u, v);
      break;
    case PROJECTION_TEXTURE_SPACE:
      // This case answers true whatever tile says.
      uvw = q;
      return true;
    default: {  // spherical: 0, 9 and every type above 11
      const double r = std::sqrt(q.x * q.x + q.z * q.z);
      // h lies in [-0.5, 0.5]. The poles are answered directly because q.y / r has no value there.
      const double h = r == 0.0 ? (q.y > 0.0 ? 0.5 : -0.5) : std::atan(q.y / r) / kPi;
      u = AroundU(p, q, r, iU);
      v = -(h + oV) * iV;
      break;
    }
  }
  uvw.x = u;
  uvw.y = v;
  // With tiling off, only the closed unit square counts, and a NaN coordinate fails every
  // comparison.
  return p.tile || (u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0);
}
