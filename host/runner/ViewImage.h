// A picture of what a view was asked to draw: the recorded lines and points
// seen through a perspective camera, written as a PNG image.
#pragma once

#include <string>
#include <vector>

#include "OutputFile.h"
#include "StandinHost.h"

namespace standin {

struct ViewCamera {
  Matrix placement;            // world placement: offset the eye, v3 the viewing direction, v2 up
  double fieldOfView = 45.0;   // vertical, in degrees
  int width = 960;
  int height = 720;
};

// The world-space points of the recorded 3D lines and points (each placed by
// the matrix in force when it was drawn).
std::vector<Vector> RecordedPoints(const std::vector<DrawCall>& calls);

// A camera at the given viewing direction that shows every point (world units).
ViewCamera CameraFraming(const std::vector<Vector>& points, const Vector& direction);

// Renders the calls (3D lines in their pen, points in their own colours and
// size, 2D lines in pixels; draw parameter 1000 widens the lines that follow)
// and writes the image to file; false with the reason.
bool WriteViewImage(const std::vector<DrawCall>& calls, const ViewCamera& camera, OutputFile& file,
                    std::string* error);

}  // namespace standin
