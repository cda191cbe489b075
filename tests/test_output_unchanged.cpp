// Whole builds whose output must stay the same, bit for bit, however the
// output stage is reorganised for speed: the objects' names, every point and
// every polygon in their order, as checksums taken from a known-good build.
#include <catch2/catch.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/GeneratorScene.h"

namespace {

// 64-bit FNV-1a over raw bytes.
struct Checksum {
  std::uint64_t value = 1469598103934665603ull;
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

std::string Fingerprint(BaseObject* object) {
  if (!object) return "null";
  const std::vector<Vector> points = standin::PointsOf(object);
  const std::vector<CPolygon> polygons = standin::PolygonsOf(object);
  Checksum sum;
  sum.Add(points.data(), points.size() * sizeof(Vector));
  sum.Add(polygons.data(), polygons.size() * sizeof(CPolygon));
  char text[160];
  std::snprintf(text, sizeof text, "%s %zu %zu %016llx", standin::NameOf(object).c_str(), points.size(),
                polygons.size(), static_cast<unsigned long long>(sum.value));
  return text;
}

struct Case {
  const char* name;
  Int32 outputMode;
  Int32 iterations;
  bool sphereSource;  // a second, non-polygon clone source: shapes differ, the fill is serial
  const char* expected;
};

}  // namespace

TEST_CASE("builds give the same objects, points and polygons in the same order as before", "[output]") {
  const Case cases[] = {
      {"default clones", 0, 0, false, "VoxelClones 112048 84036 5c6bd691af9a58e7"},
      {"clones of two sources", 0, 0, true, "VoxelClones 154084 168108 9289f765d033fc55"},
      {"relaxed surface", 7, 3, false, "Polygonize2Mesh 25632 25632 41c3d96ec9866a63"},
      {"Taubin surface", 10, 3, false, "PolygonizeMesh 25632 25632 e6fabd15a6df3c49"},
      // Adding the offset turns the extractor's -0.0 coordinates into +0.0.
      {"surface unsmoothed", 7, 0, false, "Polygonize2Mesh 25632 25632 33ddf4791f3cbf96"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    fixture::GeneratorScene scene(0, standin::NewObject(Onull, "Tori"));
    for (int k = 0; k < 8; ++k)
      standin::InsertObject(scene.doc,
                            fixture::NewTorus(12, 8, 3.0, 1.2, Vector(10.0 * (k & 1), 10.0 * ((k >> 1) & 1), 10.0 * (k >> 2)) +
                                                          Vector(0.0123, 0.0371, 0.0712)),
                            scene.input);
    if (c.sphereSource) {
      standin::InsertObject(scene.doc, fixture::NewBox(0.2, "Small box"), scene.generator);
      BaseObject* sphere = standin::NewObject(Osphere, "Sphere");
      HostContainer(standin::Parameters(sphere)).SetLong(standin::kSphereSegments, 6);
      HostContainer(standin::Parameters(sphere)).SetReal(standin::kSphereRadius, 0.1);
      standin::InsertObject(scene.doc, sphere, scene.generator);
    }
    HostContainer params = scene.Params();
    params.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0.35));
    params.SetLong(VOLUMECLONER_OUTPUT_MODE, c.outputMode);
    params.SetLong(VOLUMECLONER_RELAX_ITERATIONS, c.iterations);
    CHECK(Fingerprint(scene.Evaluate()) == c.expected);
  }
}
