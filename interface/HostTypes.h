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
#include <cstdlib>
#include <cstring>
#include <new>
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
constexpr Vector Cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// An affine placement: a point p maps to off + v1 * p.x + v2 * p.y + v3 * p.z.
struct Matrix {
  Vector off{0, 0, 0};
  Vector v1{1, 0, 0};
  Vector v2{0, 1, 0};
  Vector v3{0, 0, 1};
  constexpr Matrix() = default;
  constexpr Matrix(const Vector& offset, const Vector& axis1 = Vector(1, 0, 0), const Vector& axis2 = Vector(0, 1, 0),
                   const Vector& axis3 = Vector(0, 0, 1))
      : off(offset), v1(axis1), v2(axis2), v3(axis3) {}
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
  constexpr BaseTime() = default;
  constexpr BaseTime(double n, double d) : numerator(n), denominator(d) {}
  double Seconds() const { return denominator != 0.0 ? numerator / denominator : 0.0; }
  // Equal fractions name the same time (1/2 == 2/4); without a denominator
  // only the same numerator and denominator are equal.
  bool operator==(const BaseTime& o) const {
    if (denominator != 0.0 && o.denominator != 0.0) return numerator * o.denominator == o.numerator * denominator;
    return numerator == o.numerator && denominator == o.denominator;
  }
  bool operator!=(const BaseTime& o) const { return !(*this == o); }
};

// A text, stored as UTF-8. It holds only a pointer to its own block (null
// while empty) and its length: small enough to sit in place inside a value
// slot, and free of pointers into itself, so that containers may move it by
// its bytes.
class String {
 public:
  String() noexcept = default;
  String(const char* text) { Assign(text, text ? std::strlen(text) : 0); }  // NOLINT: implicit like the host's
  explicit String(const std::string& text) { Assign(text.data(), text.size()); }
  String(const String& o) { Assign(o.data_, o.size_); }
  String(String&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  String& operator=(const String& o) {
    if (this != &o) *this = String(o);
    return *this;
  }
  String& operator=(String&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~String() { std::free(data_); }

  std::string Utf8() const { return std::string(CStr(), size_); }
  const char* CStr() const { return data_ ? data_ : ""; }
  Int64 Length() const { return static_cast<Int64>(size_); }
  bool Empty() const { return size_ == 0; }
  String operator+(const String& o) const { return String(Utf8() + o.Utf8()); }
  String& operator+=(const String& o) { return *this = *this + o; }
  bool operator==(const String& o) const { return size_ == o.size_ && std::memcmp(CStr(), o.CStr(), size_) == 0; }
  bool operator!=(const String& o) const { return !(*this == o); }

 private:
  void Assign(const char* text, std::size_t size) {
    if (size == 0) return;
    data_ = static_cast<char*>(std::malloc(size + 1));
    if (!data_) throw std::bad_alloc();
    std::memcpy(data_, text, size);
    data_[size] = '\0';
    size_ = size;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A file path.
class Filename {
 public:
  Filename() = default;
  explicit Filename(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  bool Empty() const { return path_.empty(); }
  bool operator==(const Filename& o) const { return path_ == o.path_; }
  bool operator!=(const Filename& o) const { return !(*this == o); }
  // Appends one path component.
  Filename operator+(const std::string& part) const {
    if (path_.empty()) return Filename(part);
    return Filename(path_.back() == '/' ? path_ + part : path_ + "/" + part);
  }

 private:
  std::string path_;
};
