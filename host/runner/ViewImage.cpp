/*
 * Draws recorded draw calls into an RGB picture with a pinhole camera, encodes it as a PNG in
 * memory and writes it through an OutputFile. RecordedPoints and CameraFraming choose a camera
 * that frames everything the calls draw. WriteViewImage then replays the calls in order, so a line
 * width or point size set by one call applies to the calls after it. Canvas clips lines at a near
 * plane in front of the eye, projects them, and stamps squares of pixels that are cut off at the
 * picture's edges.
 */
#include "ViewImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>

namespace standin {

namespace {

constexpr std::uint8_t kBackground[3] = {61, 61, 61};  // a viewport's grey
// Anything nearer the eye than this is cut away, which keeps the division by z in Project away
// from zero and from negative depths.
constexpr double kNear = 1e-3;

Vector Unit(const Vector& v) {
  const double length = std::sqrt(Dot(v, v));
  // A zero vector stays zero rather than dividing by zero.
  return length > 0 ? v * (1.0 / length) : Vector();
}
std::uint8_t Channel(double c) {
  // NaN and negative values give 0, and values above 1 give 255; for example, 0.5 gives
  // lround(127.5) = 128.
  if (!(c > 0)) return 0;
  return static_cast<std::uint8_t>(std::lround(std::min(c, 1.0) * 255.0));
}

class Canvas {
 public:
  explicit Canvas(const ViewCamera& camera)
      : camera_(camera), rgb_(std::size_t(camera.width) * camera.height * 3) {
    for (std::size_t i = 0; i < rgb_.size(); i += 3) std::copy(kBackground, kBackground + 3, &rgb_[i]);
    // The focal length in pixels comes from the vertical field of view: a height of 480 at 60°
    // gives 240 / tan 30° ≈ 415.7.
    focal_ = 0.5 * camera.height / std::tan(camera.fieldOfView * M_PI / 360.0);
  }
  const std::vector<std::uint8_t>& Pixels() const { return rgb_; }

  // In the camera's frame: x right, y up, z away from the eye.
  Vector ToCamera(const Vector& world) const {
    const Vector d = world - camera_.placement.off;
    // The placement's v1, v2 and v3 serve as the camera's axes, so each dot product is one camera
    // coordinate; CameraFraming builds them at unit length and at right angles.
    return {Dot(d, camera_.placement.v1), Dot(d, camera_.placement.v2), Dot(d, camera_.placement.v3)};
  }
  // The picture's rows run downward, so y is subtracted.
  void Project(const Vector& c, double* x, double* y) const {
    *x = 0.5 * camera_.width + focal_ * c.x / c.z;
    *y = 0.5 * camera_.height - focal_ * c.y / c.z;
  }

  void Line3D(const Vector& a, const Vector& b, const Vector& colour, double width) {
    Vector p = ToCamera(a), q = ToCamera(b);
    if (p.z < kNear && q.z < kNear) return;
    // Cut the part behind the eye away.
    if (p.z < kNear) p = p + (q - p) * ((kNear - p.z) / (q.z - p.z));
    if (q.z < kNear) q = q + (p - q) * ((kNear - q.z) / (p.z - q.z));
    double x0, y0, x1, y1;
    Project(p, &x0, &y0);
    Project(q, &x1, &y1);
    Line2D(x0, y0, x1, y1, colour, width);
  }

  void Line2D(double x0, double y0, double x1, double y1, const Vector& colour, double width) {
    const double span = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    // Skips lines whose projection is not finite or spans more than a million pixels, which would
    // otherwise take millions of dots.
    if (!std::isfinite(span) || span > 1e6) return;
    // One dot per pixel along the longer axis: from (0,0) to (10,3) the span is 10, giving 11
    // dots.
    const int steps = std::max(1, static_cast<int>(std::ceil(span)));
    for (int i = 0; i <= steps; ++i) {
      const double t = double(i) / steps;
      Dot2(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, colour, width);
    }
  }

  void Point(const Vector& world, const Vector& colour, double size) {
    const Vector c = ToCamera(world);
    if (c.z < kNear) return;
    double x, y;
    Project(c, &x, &y);
    Dot2(x, y, colour, size);
  }

 private:
  void Dot2(double x, double y, const Vector& colour, double size) {
    // Stamps an n×n square centred on the point: a size of 3 at x = 10.2 gives left = floor(9.2) =
    // 9 and covers pixels 9 to 11.
    const int n = std::max(1, static_cast<int>(std::lround(size)));
    const int left = static_cast<int>(std::floor(x - 0.5 * (n - 1))), top = static_cast<int>(std::floor(y - 0.5 * (n - 1)));
    for (int j = top; j < top + n; ++j)
      for (int i = left; i < left + n; ++i) Set(i, j, colour);
  }
  void Set(int x, int y, const Vector& colour) {
    // Each pixel outside the picture is dropped on its own, so a square at the edge is drawn in
    // part.
    if (x < 0 || y < 0 || x >= camera_.width || y >= camera_.height) return;
    std::uint8_t* p = &rgb_[(std::size_t(y) * camera_.width + x) * 3];
    p[0] = Channel(colour.x);
    p[1] = Channel(colour.y);
    p[2] = Channel(colour.z);
  }

  ViewCamera camera_;
  std::vector<std::uint8_t> rgb_;
  double focal_ = 1.0;
};

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  // The output vector is the I/O pointer handed to png_set_write_fn.
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void NoFlush(png_structp) {}

// libpng reports errors by a long jump: nothing with a destructor lives in this frame past setjmp.
bool EncodePng(const std::uint8_t* rgb, int width, int height, png_bytep* rows, std::vector<unsigned char>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns non-zero when libpng reports an error, which frees the structures and fails.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Each row points into the canvas pixels without a copy; the caller provides rows with room for
  // height entries.
  for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgb + std::size_t(y) * width * 3);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<Vector> RecordedPoints(const std::vector<DrawCall>& calls) {
  std::vector<Vector> points;
  for (const DrawCall& call : calls) {
    if (call.kind == DrawCall::Line3D) {
      points.push_back(call.matrix * call.start);
      points.push_back(call.matrix * call.end);
    } else if (call.kind == DrawCall::Points) {
      // Positions are flat x, y, z triples, and a last, incomplete triple is ignored.
      for (std::size_t i = 0; i + 2 < call.positions.size(); i += 3)
        points.push_back(call.matrix * Vector(call.positions[i], call.positions[i + 1], call.positions[i + 2]));
    }
  }
  return points;
}

ViewCamera CameraFraming(const std::vector<Vector>& points, const Vector& direction) {
  ViewCamera camera;
  Vector low(0.0), high(0.0);
  bool any = false;
  for (const Vector& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    // The first finite point starts the bounds. With no finite point the centre stays at the
    // origin.
    if (!any) low = high = p, any = true;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  const Vector centre = (low + high) * 0.5;
  // The radius is never below 1, so an empty or single-point drawing still gets a usable distance.
  const double radius = std::max(1.0, 0.5 * std::sqrt(Dot(high - low, high - low)));
  const Vector z = Unit(direction);
  // Near a vertical view direction the up vector becomes z, which keeps the cross product from
  // nearly vanishing.
  const Vector up = std::fabs(z.y) > 0.99 ? Vector(0, 0, 1) : Vector(0, 1, 0);
  const Vector x = Unit(Cross(up, z));
  const Vector y = Unit(Cross(z, x));
  // The distance lets a sphere 1.1 times the radius fill half the field of view: at 60°, sin 30° =
  // 0.5, so the distance is 2.2 × radius.
  const double distance = 1.1 * radius / std::sin(camera.fieldOfView * M_PI / 360.0);
  // The eye sits that far behind the centre, looking along z.
  camera.placement = Matrix(centre - z * distance, x, y, z);
  return camera;
}

bool WriteViewImage(const std::vector<DrawCall>& calls, const ViewCamera& camera, OutputFile& file,
                    std::string* error) {
  Canvas canvas(camera);
  double lineWidth = 1.0, pointSize = 1.0;
  for (const DrawCall& call : calls) {
    switch (call.kind) {
      case DrawCall::SetParameter:
        // Only parameter 1000 with a REAL value changes the line width, kept between 1 and 8.
        if (call.id == 1000 && call.value.type == HostValue::REAL) lineWidth = std::clamp(call.value.r, 1.0, 8.0);
        break;
      case DrawCall::SetPointSize:
        pointSize = std::clamp(call.size, 1.0, 16.0);
        break;
      case DrawCall::Line3D:
        canvas.Line3D(call.matrix * call.start, call.matrix * call.end, call.colour, lineWidth);
        break;
      case DrawCall::Line2D:
        canvas.Line2D(call.start.x, call.start.y, call.end.x, call.end.y, call.colour, lineWidth);
        break;
      case DrawCall::Points: {
        // flags gives the number of colour components stored for each point. A point takes its own
        // colour only when there are at least 3 components and its entries exist; for example,
        // with 4 components the third point (i = 6) reads colours[8] to colours[10].
        const std::size_t components = call.flags > 0 ? std::size_t(call.flags) : 0;
        for (std::size_t i = 0; i + 2 < call.positions.size(); i += 3) {
          const std::size_t c = i / 3 * components;
          const Vector colour = components >= 3 && c + 2 < call.colours.size()
                                    ? Vector(call.colours[c], call.colours[c + 1], call.colours[c + 2])
                                    : call.colour;
          canvas.Point(call.matrix * Vector(call.positions[i], call.positions[i + 1], call.positions[i + 2]), colour,
                       pointSize);
        }
        break;
      }
      default:
        break;
    }
  }
  std::vector<unsigned char> png;
  std::vector<png_bytep> rows(std::size_t(camera.height));
  // If encoding fails, the file is discarded and nothing is written.
  if (!EncodePng(canvas.Pixels().data(), camera.width, camera.height, rows.data(), &png)) {
    *error = "the PNG image could not be encoded";
    file.Discard();
    return false;
  }
  // Commit runs only after the whole PNG has been written.
  return file.Write(reinterpret_cast<const char*>(png.data()), png.size(), error) && file.Commit(error);
}

}  // namespace standin
