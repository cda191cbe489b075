/*
 * Puts a vector font's strokes into a host view and builds a frame that turns text along a
 * direction. Place maps each stroke end through the world or screen matrix, and the result goes to
 * the host's 3D or 2D line call. The font is made in the constructor with this sink and deleted by
 * ReleaseFont, which the destructor also calls.
 */
#include "source/common/BaseDrawInterface.h"

#include <cmath>

namespace VECTOR_FONT {

namespace {


Vector Normalised(const Vector& v) {
  const double length = std::sqrt(Dot(v, v));
  return length > 0.0 ? v * (1.0 / length) : Vector();
}

}  // namespace

BaseDrawInterface::BaseDrawInterface() : font(CreateVectorFont(this)) {}

BaseDrawInterface::~BaseDrawInterface() { ReleaseFont(); }

void BaseDrawInterface::ReleaseFont() {
  DeleteVectorFont(font);
  font = nullptr;
}

Vector BaseDrawInterface::Place(float x, float y) const {
  if (use3D) return worldMatrix.off + worldMatrix.v1 * x + worldMatrix.v2 * y + worldMatrix.v3 * depth;
  // Screen y runs downwards, so y is negated: with an identity screenMatrix, (3, 4) lands at (3,
  // -4, depth).
  return screenMatrix.off + screenMatrix.v1 * x + screenMatrix.v2 * (-double(y)) + screenMatrix.v3 * depth;
}

void BaseDrawInterface::DrawLine(float x0, float y0, float x1, float y1) {
  if (!view) return;
  const Vector start = Place(x0, y0), end = Place(x1, y1);
  if (use3D)
    HostDrawLine3D(view, start, end, lineFlags);
  else
    HostDrawLine2D(view, start, end);
}

void BaseDrawInterface::DrawLines(const float* points, Int32 count) {
  if (!view || !points) return;
  // Points are (x, y) pairs used two at a time. A count of 5 draws point 0 to 1 and point 2 to 3,
  // and the fifth point is ignored.
  for (Int32 k = 0; k + 1 < count; k += 2)
    DrawLine(points[2 * k], points[2 * k + 1], points[2 * k + 2], points[2 * k + 3]);
}

Matrix FrameFromDirection(const Vector& direction) {
  const Vector z = Normalised(direction);
  Vector up(0, 1, 0);
  if (z.x == 0.0 && z.z == 0.0) {
    if (z.y == 0.0) return Matrix();
    up = Vector(0, 0, 1);
  }
  // Direction (0, 0, 5) gives z (0, 0, 1), v1 = up × z = (1, 0, 0) and v2 = z × v1 = (0, 1, 0).
  const Vector v1 = Normalised(Cross(up, z));
  const Vector v2 = Normalised(Cross(z, v1));
  return Matrix(Vector(), v1, v2, z);
}

}  // namespace VECTOR_FONT
