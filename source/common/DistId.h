// The voxel value of every tree the build makes: a distance and the id of the
// polygon, segment, particle or point that produced it.
//
// Comparisons look at the distance alone, and arithmetic acts on the distance
// and keeps the id of the left operand, so the grid library's tools that
// compare, negate or interpolate values carry an id along unchanged.
#pragma once

#include <openvdb/openvdb.h>

#include <cstdint>
#include <limits>
#include <ostream>

// Marks a missing source in a DistId and a missing polygon corner.
constexpr std::uint32_t INVALID_IDX = 0xFFFFFFFFu;

template <typename T>
struct DistId {
  T distance;
  std::uint32_t id;

  DistId() : distance(std::numeric_limits<T>::max()), id(INVALID_IDX) {}
  DistId(T d) : distance(d), id(INVALID_IDX) {}  // NOLINT: the library converts scalars to values
  DistId(T d, std::uint32_t i) : distance(d), id(i) {}

  bool operator==(const DistId& o) const { return distance == o.distance; }
  bool operator!=(const DistId& o) const { return distance != o.distance; }
  bool operator<(const DistId& o) const { return distance < o.distance; }
  bool operator>(const DistId& o) const { return distance > o.distance; }
  bool operator<=(const DistId& o) const { return distance <= o.distance; }
  bool operator>=(const DistId& o) const { return distance >= o.distance; }

  DistId operator-() const { return {-distance, id}; }
  DistId operator+(const DistId& o) const { return {distance + o.distance, id}; }
  DistId operator-(const DistId& o) const { return {distance - o.distance, id}; }
  DistId operator*(const DistId& o) const { return {distance * o.distance, id}; }
  DistId operator/(const DistId& o) const { return {distance / o.distance, id}; }
  template <typename S>
  DistId operator+(S s) const { return {T(distance + s), id}; }
  template <typename S>
  DistId operator-(S s) const { return {T(distance - s), id}; }
  template <typename S>
  DistId operator*(S s) const { return {T(distance * s), id}; }
  template <typename S>
  DistId operator/(S s) const { return {T(distance / s), id}; }
  DistId& operator+=(const DistId& o) { distance += o.distance; return *this; }
  DistId& operator-=(const DistId& o) { distance -= o.distance; return *this; }
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const DistId<T>& v) {
  return out << '(' << v.distance << ", " << v.id << ')';
}

using DistIdF = DistId<float>;

// What the grid library asks of a value type beyond the operators above.
namespace openvdb {
OPENVDB_USE_VERSION_NAMESPACE
namespace OPENVDB_VERSION_NAME {
template <>
inline DistIdF zeroVal<DistIdF>() { return DistIdF(0.0f); }
template <>
inline const char* typeNameAsString<DistIdF>() { return "DistId"; }
namespace math {
template <>
inline DistIdF negative(const DistIdF& v) { return -v; }
inline DistIdF Abs(const DistIdF& v) { return {std::abs(v.distance), v.id}; }
template <>
inline bool isApproxEqual(const DistIdF& a, const DistIdF& b) { return isApproxEqual(a.distance, b.distance); }
template <>
inline bool isApproxEqual(const DistIdF& a, const DistIdF& b, const DistIdF& tolerance) {
  return isApproxEqual(a.distance, b.distance, tolerance.distance);
}
}  // namespace math
}  // namespace OPENVDB_VERSION_NAME
}  // namespace openvdb

// Sparse trees of DistId in the library's standard layout (root, internal
// nodes of 32^3 and 16^3 children, leaves of 8^3 voxels), and their grid.
using DistIdTree = openvdb::tree::Tree4<DistIdF, 5, 4, 3>::Type;
using DistIdGrid = openvdb::Grid<DistIdTree>;

// Background of the build's grid: +infinity, made directly as a float.
inline DistIdF GridBackground() { return DistIdF(std::numeric_limits<float>::infinity()); }
// Background of a fresh tree that a voxelizer fills: the largest finite float.
inline DistIdF FreshTreeBackground() { return DistIdF(); }
