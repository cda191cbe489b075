// Texture coordinates of a point under a texture tag's projection.
//
// The point is in world units; the projection's inverse matrix takes it into
// the texture's own space, where the projection shapes (sphere, cylinder,
// plane, cube, ...) have unit size. The result is a UVW point whose u and v
// the caller hands to the shader.
#pragma once

#include "source/common/Host.h"

struct TextureProjection {
  Matrix inverse;          // world space -> texture space
  Int32 type = PROJECTION_UVW;
  bool tile = true;        // coordinates outside the unit square still count
  double offsetU = 0.0, offsetV = 0.0;
  double lengthU = 1.0, lengthV = 1.0;  // tile lengths
};

// Writes u and v of the projection of point (world units) into uvw, whose u
// and v come in as the surface's own UVW for the UVW projections; the texture
// space projection writes all three. direction (world space, without offset)
// picks the side of a cubic projection. True when tiling is on or the
// coordinates lie in the unit square.
bool ProjectTextureUV(const TextureProjection& projection, const Vector& point, const Vector& direction, Vector& uvw);

// The inverse of an affine placement; the identity when its axes span no volume.
Matrix InverseOrIdentity(const Matrix& m);
