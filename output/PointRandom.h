// The point cloud's own random sequence: a 31-bit linear congruential
// generator, so equal grids and settings give equal clouds on every host.
#pragma once

#include <cstdint>

class PointRandom {
 public:
  explicit PointRandom(std::uint32_t seed = 100) : seed_(seed) {}

  // The next value in [-1, 1).
  double Signed() {
    seed_ = (seed_ * 69069u + 69069u) & 0x7fffffffu;
    return 2.0 * seed_ / 2147483649.0 - 1.0;
  }

 private:
  std::uint32_t seed_;
};
