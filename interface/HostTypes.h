// Value types and opaque handles shared by the host and the plug-in.
//
// Value types (Vector, Matrix, BaseTime, String, Filename) are plain data that
// either side may create and copy. Everything behind an opaque handle
// (objects, tags, documents, containers, threads, ...) lives in the host and is
// reached only through the host's function table.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;

// Opaque host things.
struct BaseList2D;      // any host element that a link can name
struct BaseObject;      // an object of a scene (also a BaseList2D)
struct BaseTag;         // a tag on an object
struct BaseDocument;    // a scene
struct BaseContainer;   // typed values under Int32 ids
struct BaseThread;      // a thread record whose stop request can be asked
struct HierarchyHelp;   // the host's context of one generator evaluation
struct Description;     // a parameter description being built
struct BaseBitmap;      // an icon
struct CustomData;      // a value of a host custom data type (in/exclude list, ...)
struct CommandResult;   // the result list of a modelling command
struct BaseDraw;        // a viewport
struct BaseDrawHelp;    // drawing context of one object

struct Vector {
  double x = 0.0, y = 0.0, z = 0.0;
  constexpr Vector() = default;
  constexpr Vector(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  constexpr explicit Vector(double all) : x(all), y(all), z(all) {}
  constexpr Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector operator*(double s) const { return {x * s, y * s, z * s}; }
  constexpr Vector operator-() const { return {-x, -y, -z}; }
  Vector& operator+=(const Vector& o) { x += o.x; y += o.y; z += o.z; return *this; }
  constexpr bool operator==(const Vector& o) const { return x == o.x && y == o.y && z == o.z; }
  constexpr bool operator!=(const Vector& o) const { return !(*this == o); }
};

// Component-wise product.
constexpr Vector Mul(const Vector& a, const Vector& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr double Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// An affine placement: a point p maps to off + v1 * p.x + v2 * p.y + v3 * p.z.
struct Matrix {
  Vector off{0, 0, 0};
  Vector v1{1, 0, 0};
  Vector v2{0, 1, 0};
  Vector v3{0, 0, 1};
  constexpr Vector operator*(const Vector& p) const { return off + v1 * p.x + v2 * p.y + v3 * p.z; }
  // Composition: (a * b) * p == a * (b * p).
  constexpr Matrix operator*(const Matrix& b) const {
    return {(*this) * b.off, Rotate(b.v1), Rotate(b.v2), Rotate(b.v3)};
  }
  constexpr Vector Rotate(const Vector& d) const { return v1 * d.x + v2 * d.y + v3 * d.z; }
  constexpr bool operator==(const Matrix& o) const { return off == o.off && v1 == o.v1 && v2 == o.v2 && v3 == o.v3; }
};

// A time as a fraction of seconds.
struct BaseTime {
  double numerator = 0.0;
  double denominator = 1.0;
  double Seconds() const { return denominator != 0.0 ? numerator / denominator : 0.0; }
};

// A text, stored as UTF-8.
class String {
 public:
  String() = default;
  String(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit like the host's
  explicit String(std::string text) : text_(std::move(text)) {}
  const std::string& Utf8() const { return text_; }
  const char* CStr() const { return text_.c_str(); }
  Int64 Length() const { return static_cast<Int64>(text_.size()); }
  bool Empty() const { return text_.empty(); }
  String operator+(const String& o) const { return String(text_ + o.text_); }
  String& operator+=(const String& o) { text_ += o.text_; return *this; }
  bool operator==(const String& o) const { return text_ == o.text_; }
  bool operator!=(const String& o) const { return text_ != o.text_; }

 private:
  std::string text_;
};

// A file path.
class Filename {
 public:
  Filename() = default;
  explicit Filename(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  // Appends one path component.
  Filename operator+(const std::string& part) const {
    if (path_.empty()) return Filename(part);
    return Filename(path_.back() == '/' ? path_ + part : path_ + "/" + part);
  }

 private:
  std::string path_;
};
