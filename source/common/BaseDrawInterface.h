// The stroke sink that puts laid-out text into a host view, and the frame that
// turns text towards a viewer.
//
// In 3D mode a stroke point (x, y) lands at worldMatrix.off + v1 x + v2 y +
// v3 depth, in the coordinates of the matrix the view draws with; in 2D mode
// at screenMatrix.off + v1 x - v2 y + v3 depth, in screen pixels (y down).
#pragma once

#include "source/common/Host.h"
#include "source/common/VectorFont.h"

namespace VECTOR_FONT {

class BaseDrawInterface final : public VectorFontInterface {
 public:
  BaseDrawInterface();   // identity matrices, 3D mode, depth 0, and a font of its own (null without memory)
  ~BaseDrawInterface();  // deletes the font it still owns
  BaseDrawInterface(const BaseDrawInterface&) = delete;
  BaseDrawInterface& operator=(const BaseDrawInterface&) = delete;

  void DrawLine(float x0, float y0, float x1, float y1) override;
  void DrawLines(const float* points, Int32 count) override;

  // Deletes the font now; the sink then owns none and its destructor frees nothing.
  void ReleaseFont();

  BaseDraw* view = nullptr;  // while null, strokes are dropped
  BaseDrawHelp* drawHelp = nullptr;
  Matrix cameraMatrix;  // the camera the text faces; its offset is the eye
  Matrix screenMatrix;
  Matrix worldMatrix;
  bool use3D = true;
  double depth = 0.0;
  Int32 lineFlags = 0;
  MyVectorFont* font = nullptr;

 private:
  Vector Place(float x, float y) const;
};

// An orthonormal frame whose third axis is direction (normalised), with zero
// offset: up is (0, 1, 0), or (0, 0, 1) when the direction runs along y. A
// zero direction gives the identity.
Matrix FrameFromDirection(const Vector& direction);

}  // namespace VECTOR_FONT
