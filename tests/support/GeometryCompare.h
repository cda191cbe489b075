// Comparing merged geometry in tests: a mismatch names its first index
// instead of printing whole arrays.
#pragma once

#include <catch2/catch.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "HostTable.h"

namespace Catch {
template <>
struct StringMaker<::Vector> {
  static std::string convert(const ::Vector& v) {
    std::ostringstream out;
    out << '(' << v.x << ", " << v.y << ", " << v.z << ')';
    return out.str();
  }
};
}  // namespace Catch

namespace fixture {

inline bool operator==(const CPolygon& a, const CPolygon& b) {
  return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d;
}

// "same" or where the two arrays first part.
template <typename T>
std::string Difference(const std::vector<T>& got, const std::vector<T>& expected) {
  if (got.size() != expected.size())
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(got[i] == expected[i])) return "first difference at " + std::to_string(i);
  return "same";
}

}  // namespace fixture
