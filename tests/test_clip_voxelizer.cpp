// The clip voxelizer: its polygon split, its placement and block pattern on
// boxes, and its inside fractions against an exact or finely sampled oracle on
// convex solids; its failures (memory, breaks, extents) and its run through
// the build.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include "support/GeneratorScene.h"
#include "ObjFiles.h"
#include "support/PluginFixture.h"
#include "support/RunnerProcess.h"
#include "support/TestMeshes.h"
#include "voxelize/VoxelizeClip.h"

namespace {

// --- Meshes -------------------------------------------------------------------------
struct D3 {
  double x, y, z;
};
// Double-precision vector helpers for the oracle's planes and volumes; float MeshPoint corners are
// widened into D3 before any product is taken.
D3 operator-(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Points and polygons in the voxelizer's own input layout. A polygon ends early at INVALID_IDX: c
// invalid means a segment or a single corner, and d invalid means a triangle.
struct Mesh {
  std::vector<MeshPoint> points;  // voxel units
  std::vector<MeshPolygon> polygons;

  // Appends another mesh. Its polygon corners are shifted by the current point count so they still
  // name the copied points. For example, adding a second Box to a Box turns its corner 0 into 8.
  // INVALID_IDX corners stay invalid, so triangles and segments keep their shape.
  void Add(const Mesh& other) {
    // Taken before the insert, because the offset must be the count of points already held.
    const auto first = std::uint32_t(points.size());
    points.insert(points.end(), other.points.begin(), other.points.end());
    for (MeshPolygon p : other.polygons) {
      for (std::uint32_t* i : {&p.a, &p.b, &p.c, &p.d})
        if (*i != INVALID_IDX) *i += first;
      polygons.push_back(p);
    }
  }
  // Flips the winding of every triangle and quad by reversing its corner order after the first
  // corner. Segments and single corners (c invalid) have no winding and are left unchanged.
  Mesh Reversed() const {
    Mesh m = *this;
    for (MeshPolygon& p : m.polygons) {
      if (p.c == INVALID_IDX) continue;
      // A triangle a, b, c becomes a, c, b and a quad a, b, c, d becomes a, d, c, b, so each face
      // normal points the other way.
      p = p.d == INVALID_IDX ? MeshPolygon{p.a, p.c, p.b, INVALID_IDX} : MeshPolygon{p.a, p.d, p.c, p.b};
    }
    return m;
  }
};

// Outward-wound box: corner i has the upper bound on the axes of its bits (x = 1, y = 2, z = 4).
Mesh Box(D3 lo, D3 hi) {
  Mesh m;
  for (int i = 0; i < 8; ++i)
    m.points.push_back({float(i & 1 ? hi.x : lo.x), float(i & 2 ? hi.y : lo.y), float(i & 4 ? hi.z : lo.z)});
  // Each quad is wound so its right-hand normal points away from the box. For example, face 0, 2,
  // 3, 1 lies at z = lo, and (corner 2 - corner 0) x (corner 3 - corner 0) = (0, 1, 0) x (1, 1, 0)
  // = (0, 0, -1) for a unit box.
  m.polygons = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return m;
}

// Turns every point about the axis (1, 1, 1) by the angle, about the centre c.
Mesh Turned(Mesh m, double angle, D3 c) {
  // Rodrigues' rotation with the unit axis k(1, 1, 1), k = 1 / sqrt(3). kxv is the cross product
  // of that axis with v, kv is its dot product, and each new point is v cos + (axis x v) sin +
  // axis (axis . v)(1 - cos). Results are rounded back to float.
  const double k = 1.0 / std::sqrt(3.0), cs = std::cos(angle), sn = std::sin(angle);
  for (MeshPoint& p : m.points) {
    const D3 v{p.x - c.x, p.y - c.y, p.z - c.z};
    const D3 kxv{k * (v.z - v.y), k * (v.x - v.z), k * (v.y - v.x)};
    const double kv = k * (v.x + v.y + v.z);
    p = {float(c.x + v.x * cs + kxv.x * sn + k * kv * (1 - cs)), float(c.y + v.y * cs + kxv.y * sn + k * kv * (1 - cs)),
         float(c.z + v.z * cs + kxv.z * sn + k * kv * (1 - cs))};
  }
  return m;
}

// A closed, outward-wound polyhedron inscribed in a sphere: rings of latitude
// with poles.
Mesh Sphere(D3 c, double r, int rings, int segments) {
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  // The fixture's sphere marks a triangle by repeating its third corner (c == d). Below it is
  // turned into the INVALID_IDX form that MeshPolygon uses.
  fixture::MakeSphere(rings, segments, r, Vector(c.x, c.y, c.z), &points, &polygons);
  Mesh m;
  for (const Vector& p : points) m.points.push_back({float(p.x), float(p.y), float(p.z)});
  double volume = 0;
  for (const CPolygon& p : polygons) {
    const bool triangle = p.c == p.d;
    m.polygons.push_back({std::uint32_t(p.a), std::uint32_t(p.b), std::uint32_t(p.c),
                          triangle ? INVALID_IDX : std::uint32_t(p.d)});
    auto P = [&](Int32 i) { return D3{points[i].x, points[i].y, points[i].z}; };
    // Six times the signed volume: the triple product of each triangle, with a quad fanned into a,
    // b, c and c, d, a. For a closed mesh the sum does not depend on the origin, so its sign alone
    // tells whether the faces are wound outward.
    volume += Dot(P(p.a), Cross(P(p.b), P(p.c))) + (triangle ? 0.0 : Dot(P(p.c), Cross(P(p.d), P(p.a))));
  }
  // A negative sum means the fixture's winding points inward, so the mesh is reversed to keep
  // every mesh here outward-wound.
  return volume > 0 ? m : m.Reversed();
}

// A prism over a regular n-gon in the xy plane, its caps fanned into triangles.
Mesh Prism(D3 c, double r, double height, int n) {
  Mesh m;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < n; ++j)
      m.points.push_back({float(c.x + r * std::cos(2 * M_PI * j / n)), float(c.y + r * std::sin(2 * M_PI * j / n)),
                          float(c.z + k * height)});
  // Bottom ring corners are 0 to n - 1 and the top ring corners are n to 2n - 1.
  const auto N = std::uint32_t(n);
  for (std::uint32_t j = 0; j < N; ++j) {
    const std::uint32_t k = (j + 1) % N;
    // Side quad between ring corners j and the next one. Going counterclockwise along the bottom
    // and then up gives an outward normal: at j = 0 the edge runs along +y, and y x z = +x.
    m.polygons.push_back({j, k, N + k, N + j});
    if (j >= 1 && j + 1 < N) {
      // Caps are fanned from corner 0 and corner N, which gives n - 2 triangles per cap. For n =
      // 4, j = 1 and 2 give bottom triangles 0, 2, 1 and 0, 3, 2, wound clockwise from above so
      // they face -z. The top triangles use the opposite order and face +z.
      m.polygons.push_back({0, j + 1, j, INVALID_IDX});
      m.polygons.push_back({N, N + j, N + j + 1, INVALID_IDX});
    }
  }
  return m;
}

// A thin tetrahedron from a to b, its base a triangle of the given width.
Mesh Needle(D3 a, D3 b, double width) {
  Mesh m;
  // Apex region at a with two base corners offset by width along y and z, and the tip at b.
  m.points = {{float(a.x), float(a.y), float(a.z)},
              {float(a.x), float(a.y + width), float(a.z)},
              {float(a.x), float(a.y), float(a.z + width)},
              {float(b.x), float(b.y), float(b.z)}};
  m.polygons = {{0, 1, 2, INVALID_IDX}, {0, 3, 1, INVALID_IDX}, {0, 2, 3, INVALID_IDX}, {1, 3, 2, INVALID_IDX}};
  D3 g{0, 0, 0};
  for (const MeshPoint& p : m.points) g = {g.x + p.x / 4, g.y + p.y / 4, g.z + p.z / 4};
  auto P = [&](std::uint32_t i) { return D3{m.points[i].x, m.points[i].y, m.points[i].z}; };
  // The centroid lies inside a tetrahedron. A face whose normal points toward it is inward-wound,
  // and swapping b and c flips it. This holds for any a, b and width that give a non-flat
  // tetrahedron.
  for (MeshPolygon& f : m.polygons)  // each face outward from the centroid
    if (Dot(Cross(P(f.b) - P(f.a), P(f.c) - P(f.a)), P(f.a) - g) < 0) std::swap(f.b, f.c);
  return m;
}

// A mesh paired with the label that INFO prints for its row.
struct NamedMesh {
  const char* what;
  Mesh mesh;
};

// --- Running it ---------------------------------------------------------------------
template <typename T>
void Fill(HostArray<T>* array, const std::vector<T>& values) {
  // REQUIRE on each Append stops the test at the first refused value instead of running on a short
  // array.
  for (const T& v : values) REQUIRE(array->Append(v));
}

// The mesh in the host arrays that the input record holds.
struct MeshArrays {
  HostArray<MeshPoint> points;
  HostArray<MeshPolygon> polygons;
  // The arrays live as long as this object. RunClip keeps one on its stack for the whole
  // VoxelizeClip call.
  explicit MeshArrays(const Mesh& mesh) {
    Fill(&points, mesh.points);
    Fill(&polygons, mesh.polygons);
  }
};

struct ClipRun {
  bool result = false;
  // Output tree, handed to VoxelizeClip empty with the fresh background.
  DistIdTree::Ptr tree;
};

// Runs the free VoxelizeClip on a fresh tree with a default request. Only the interrupter is set;
// a null interrupter is passed as is.
ClipRun RunClip(const Mesh& mesh, BaseThreadInterrupter* interrupter = nullptr) {
  const MeshArrays arrays(mesh);
  ClipRun run;
  run.tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  VoxelizeRequest request;
  request.interrupter = interrupter;
  run.result = VoxelizeClip(arrays.points, arrays.polygons, request, run.tree);
  return run;
}

// Where the voxelizer puts the mesh: output voxel position w (continuous)
// shows the input point centre + (w - trunc(centre)) * E / t.
struct Placement {
  D3 centre;
  D3 base;  // trunc(centre)
  double extent = 0;
  std::int32_t t = 0;

  // Reads only the float points, never the polygons, so extra points move the placement and extra
  // polygons do not. A NaN coordinate leaves lo and hi as they were, because std::min and std::max
  // return their first argument when comparing with NaN.
  explicit Placement(const Mesh& mesh) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const MeshPoint& p : mesh.points) {
      const float c[3] = {p.x, p.y, p.z};
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
    }
    // E is the longest side of the bounding box, not the diagonal.
    const float e = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    extent = e;
    // Truncation: E = 10 gives t = 12, E = 7 gives t = 9, E = 2 gives t = 4, and E = 0.3 gives t =
    // 2.
    t = std::int32_t(e + 2.0f);
    centre = {(hi[0] + lo[0]) * 0.5f, (hi[1] + lo[1]) * 0.5f, (hi[2] + lo[2]) * 0.5f};
    // Truncation rounds toward zero, so a centre of -2.5 gives base -2.
    base = {std::trunc(centre.x), std::trunc(centre.y), std::trunc(centre.z)};
  }
  // For example, E = 10 and t = 12 give K = 0.8333. The mesh therefore spans 12 output voxels, one
  // more on each side than E.
  double K() const { return extent / t; }  // input voxels per output voxel
};

// The exact share of the unit cube where n . u <= d.
double CubeBelowPlane(D3 n, double d) {
  // Volume of the unit cube below a plane, by inclusion and exclusion over cube corners: the sum
  // of (-1)^bits * max(0, d - n . corner)^dims, divided by dims! times the product of the used
  // components.
  double c[3] = {n.x, n.y, n.z};
  const double len = std::sqrt(Dot(n, n));
  std::vector<double> used;  // components too small to matter (error below 1e-5) are left out
  for (double& v : c) {
    // A negative component is mirrored by substituting u = 1 - u, which adds its size to d. All
    // components are then positive, which the corner sum needs.
    if (v < 0) d -= v, v = -v;
    // A component under 1e-5 of the normal's length is treated as zero, so the plane counts as
    // parallel to that axis and the cube extends freely along it.
    if (v > 1e-5 * len) used.push_back(v);
  }
  const int dims = int(used.size());
  double sum = 0, norm = 1;
  for (int corner = 0; corner < (1 << dims); ++corner) {
    double dot = 0;
    for (int i = 0; i < dims; ++i) dot += corner >> i & 1 ? used[i] : 0;
    // Example: n = (1, 1, 0), d = 1. Corner 0 gives 1^2, the two one-axis corners give max(0, 0)^2
    // = 0, and corner 3 gives 0. The sum is 1, the norm is 1 * 1 * 2, and the share is 0.5.
    sum += (__builtin_popcount(corner) & 1 ? -1 : 1) * std::pow(std::max(0.0, d - dot), dims);
  }
  for (int i = 0; i < dims; ++i) norm *= used[i] * (i + 1);
  // Clamped because rounding in the alternating sum can stray just outside 0 to 1.
  return std::clamp(sum / norm, 0.0, 1.0);
}

// Inside shares of the voxels of a convex, closed, outward-wound mesh.
struct ConvexOracle {
  // A face plane in output voxel space, with the unnormalized face normal as n.
  struct Plane {
    D3 n;
    double d;  // n . w <= d inside, w in output voxel space
  };
  std::vector<Plane> planes;
  double volume = 0;  // in output voxels

  // Maps every corner into output voxel space with the inverse of the Placement mapping, w = base
  // + (p - centre) / K. Planes and volume are then in the same units as the voxelizer's output.
  ConvexOracle(const Mesh& mesh, const Placement& at) {
    const double k = at.K();
    auto W = [&](std::uint32_t i) {
      const MeshPoint& p = mesh.points[i];
      return D3{at.base.x + (p.x - at.centre.x) / k, at.base.y + (p.y - at.centre.y) / k,
                at.base.z + (p.z - at.centre.z) / k};
    };
    auto addTriangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
      const D3 A = W(a), B = W(b), C = W(c);
      const D3 n = Cross(B - A, C - A);
      // Signed volume of the tetrahedron from the origin to each triangle. For an outward-wound
      // closed mesh the sum is the enclosed volume in output voxels.
      volume += Dot(A, Cross(B, C)) / 6;
      // Degenerate triangles, such as a repeated corner, give no plane. An empty normal would
      // otherwise make every voxel look cut.
      if (Dot(n, n) > 1e-18) planes.push_back({n, Dot(n, A)});
    };
    for (const MeshPolygon& p : mesh.polygons) {
      // Segments and single corners enclose nothing and add no face.
      if (p.c == INVALID_IDX) continue;
      addTriangle(p.a, p.b, p.c);
      // A quad is split along c to a into two triangles, each with its own plane, so a slightly
      // bent quad still gives planes through its corners.
      if (p.d != INVALID_IDX) addTriangle(p.c, p.d, p.a);
    }
  }

  // The planes that cut voxel xyz; false when one leaves it wholly outside.
  bool Cutting(const openvdb::Coord& xyz, std::vector<const Plane*>* cutting) const {
    // Voxel xyz spans lo to lo + 1 on each axis.
    const D3 lo{double(xyz.x()), double(xyz.y()), double(xyz.z())};
    for (const Plane& p : planes) {
      const double at = Dot(p.n, lo);
      // The smallest and largest of n . w over the voxel come from adding each negative, or each
      // positive, normal component to the value at the low corner.
      const double lowest = at + std::min(0.0, p.n.x) + std::min(0.0, p.n.y) + std::min(0.0, p.n.z);
      const double highest = at + std::max(0.0, p.n.x) + std::max(0.0, p.n.y) + std::max(0.0, p.n.z);
      // A convex solid is the intersection of its half-spaces, so one plane that has the whole
      // voxel beyond it puts the voxel fully outside. The cutting list may be partial when this
      // returns early.
      if (lowest >= p.d) return false;
      if (highest > p.d) cutting->push_back(&p);
    }
    return true;
  }

  // The share of voxel xyz inside: exact where at most one face plane cuts
  // it, else sampled; *exact tells which.
  double Fraction(const openvdb::Coord& xyz, bool* exact = nullptr) const {
    std::vector<const Plane*> cutting;
    const bool reached = Cutting(xyz, &cutting);
    // Outside voxels and voxels with no or one cutting plane have closed-form shares. Two or more
    // cutting planes need sampling.
    if (exact) *exact = !reached || cutting.size() <= 1;
    if (!reached) return 0.0;
    if (cutting.empty()) return 1.0;
    const D3 lo{double(xyz.x()), double(xyz.y()), double(xyz.z())};
    // d is shifted by n . lo so the voxel sits at the unit cube's origin, as CubeBelowPlane
    // expects.
    if (cutting.size() == 1) return CubeBelowPlane(cutting[0]->n, cutting[0]->d - Dot(cutting[0]->n, lo));
    // 24^3 = 13824 sample points at the centres of sub-cells. Each sample counts as inside only
    // when it is on the inside of every cutting plane.
    constexpr int kSamples = 24;
    int inside = 0;
    for (int i = 0; i < kSamples; ++i)
      for (int j = 0; j < kSamples; ++j)
        for (int k = 0; k < kSamples; ++k) {
          const D3 w{lo.x + (i + 0.5) / kSamples, lo.y + (j + 0.5) / kSamples, lo.z + (k + 0.5) / kSamples};
          inside += std::all_of(cutting.begin(), cutting.end(), [&](const Plane* p) { return Dot(p->n, w) <= p->d; });
        }
    return double(inside) / (kSamples * kSamples * kSamples);
  }
};

// Checks every voxel around the written ones: written voxels hold their inside
// share (exact ones within 1e-5, sampled ones within the sampling's error),
// unwritten ones are wholly inside or outside, and the written shares plus
// the unwritten inside voxels add up to the solid's volume.
void CheckAgainstOracle(const Mesh& mesh, const DistIdTree& tree) {
  // The oracle is built from the mesh and its own Placement. This holds only if the voxelizer
  // places the mesh by the rule Placement describes.
  const Placement at(mesh);
  const ConvexOracle oracle(mesh, at);
  openvdb::CoordBBox box;
  tree.evalActiveVoxelBoundingBox(box);
  INFO("active box " << box);
  REQUIRE(tree.activeVoxelCount() > 0);
  // Two extra voxels on every side, so the voxels just outside the written region are also checked
  // for being fully outside.
  box.expand(2);
  double volume = 0, worstExact = 0, worstSampled = 0;
  std::int64_t wrongUnwritten = 0;
  std::string worst;
  for (auto it = box.begin(); it; ++it) {
    const openvdb::Coord xyz = *it;
    bool exact = false;
    const double expected = oracle.Fraction(xyz, &exact);
    DistIdF value;
    if (tree.probeValue(xyz, value)) {
      // A written value is the voxel's inside share, and the shares are summed directly into the
      // volume.
      volume += value.distance;
      const double error = std::fabs(value.distance - expected);
      // Exact and sampled voxels each keep their own largest error. worst describes whichever
      // voxel last raised either bound.
      double& bound = exact ? worstExact : worstSampled;
      if (error > bound) {
        bound = error;
        worst = "voxel " + std::to_string(xyz.x()) + "," + std::to_string(xyz.y()) + "," + std::to_string(xyz.z()) +
                ": " + std::to_string(value.distance) + " for " + std::to_string(expected);
      }
    } else {
      // An unwritten voxel counts as fully inside or fully outside by the oracle's majority. Any
      // share between 1% and 99% is counted as wrong.
      volume += expected > 0.5 ? 1.0 : 0.0;
      if (expected > 0.01 && expected < 0.99) ++wrongUnwritten;
    }
  }
  INFO("worst: " << worst);
  CHECK(worstExact < 1e-5);
  // 0.03 allows for the 24-sample grid, where each sample row stands for 1/24 of the voxel.
  CHECK(worstSampled < 0.03);
  CHECK(wrongUnwritten == 0);
  // The relative error of 5e-4 covers the sampled voxels' errors spread over the total volume.
  CHECK(volume == Approx(oracle.volume).epsilon(5e-4));
}

// Written values along the x line through (y, z), from x0 to x1; NaN where none.
std::vector<float> Line(const DistIdTree& tree, int y, int z, int x0, int x1) {
  // The x range is inclusive, so the vector holds x1 - x0 + 1 values.
  std::vector<float> out;
  for (int x = x0; x <= x1; ++x) {
    DistIdF v;
    out.push_back(tree.probeValue(openvdb::Coord(x, y, z), v) ? v.distance : std::nanf(""));
  }
  return out;
}

// Marks an unwritten voxel in the expected lines. Those entries are compared with isnan, since NaN
// never equals NaN.
const float kNone = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// --- The split ------------------------------------------------------------------------

TEST_CASE("a polygon splits at the middle plane into the part below and the shifted part above", "[clip]") {
  // Builds a ClipPolygon from corner rows, each a float triple passed as a pointer.
  auto polygon = [](std::vector<std::vector<float>> corners) {
    ClipPolygon p;
    for (const auto& c : corners) p.Append(c.data());
    return p;
  };
  struct Row {
    const char* what;
    ClipPolygon in;
    int below, above;  // corner counts
    float firstAboveX;
  };
  // Going by these rows, the split plane is x = 1 and the part above is shifted down by 1. For
  // example, the wholly-above corner at x = 1.5 comes out at 0.5, and a crossing point at x = 1
  // becomes the above part's first corner at x = 0.
  const Row rows[] = {
      {"crossing triangle", polygon({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}), 4, 3, 0.0f},
      {"corner on the plane: the part above is that corner alone", polygon({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}}), 3, 1,
       0.0f},
      {"edge on the plane", polygon({{1, 0, 0}, {1, 2, 0}, {0, 1, 0}}), 3, 2, 0.0f},
      {"wholly below", polygon({{0, 0, 0}, {0.5f, 0, 0}, {0, 2, 0}}), 3, 0, 0.0f},
      {"wholly above", polygon({{1.5f, 0, 0}, {2, 0, 0}, {2, 2, 0}}), 0, 3, 0.5f},
      {"face on the plane counts as above", polygon({{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}), 0, 3, 0.0f},
      {"empty", ClipPolygon(), 0, 0, 0.0f},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    ClipPolygon below, above;
    ClipPolygonX(row.in, &below, &above);
    // Corner counts: a triangle crossing the plane leaves a quad below (two corners and two
    // crossing points) and a triangle above.
    CHECK(below.count == row.below);
    CHECK(above.count == row.above);
    for (int i = 0; i < below.count; ++i) CHECK(below.v[i][0] <= 1.0f);
    for (int i = 0; i < above.count; ++i) CHECK(above.v[i][0] >= 0.0f);
    // Checks which corner the above part starts from, as well as its shift.
    if (above.count) CHECK(above.v[0][0] == row.firstAboveX);
  }
}

TEST_CASE("corners on the split planes never overflow the piece buffers", "[clip]") {
  // Every corner on a middle plane of many levels: the split repeats them and
  // must drop the repeats. Split again and again, the pieces stay in bounds.
  ClipPolygon p;
  // Every corner has whole coordinates, so after each split and doubling they keep landing on the
  // split planes.
  const float corners[][3] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 1}, {1, 2, 2}, {0, 1, 2}};
  for (const auto& c : corners) p.Append(c);
  for (int round = 0; round < 20; ++round) {
    ClipPolygon parts[2], quarters[2];
    ClipPolygonX(p, &parts[0], &parts[1]);
    for (const ClipPolygon& part : parts) {
      // Nine corners is the largest piece the checks allow. A split adds at most the crossing
      // points, so repeated corners left in would push past it.
      CHECK(part.count <= 9);
      ClipPolygonY(part, &quarters[0], &quarters[1]);
      for (const ClipPolygon& q : quarters) CHECK(q.count <= 9);
    }
    // Alternates between the lower and upper half, falling back to the other half when the chosen
    // one is empty, so both sides of the split are exercised.
    p = parts[round % 2].count ? parts[round % 2] : parts[1 - round % 2];
    // Doubling stretches a half back to the 0 to 2 width that the split rows use, as one level
    // deeper in the tree would.
    for (int i = 0; i < p.count; ++i)
      for (float& c : p.v[i]) c *= 2.0f;
  }
}

// --- Placement and the block pattern ------------------------------------------------------

TEST_CASE("boxes: the root size, the placement and the values along a line through them", "[clip]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* what;
    Mesh mesh;
    // Root size in output voxels, as Size reports it.
    std::int32_t size;
    int y, z, x0, x1;
    std::vector<float> line;
  };
  // A short name for kNone so the expected lines below stay readable.
  const float _ = kNone;
  const Row rows[] = {
      // E = 10: t = 12, root 16 at -3; the faces fall on block boundaries at
      // -1 and 11: the block inside the low face and the block outside the high one.
      {"cube 10 wide", Box({0, 0, 0}, {10, 10, 10}), 16, 5, 5, -4, 13,
       {_, _, _, 1, 1, _, _, _, _, _, _, _, _, _, _, 0, 0, _}},
      // E = 7: t = 9, root 16 at -5; the faces cut voxels -2 and 7 in half.
      {"cube 7 wide", Box({0, 0, 0}, {7, 7, 7}), 16, 3, 3, -4, 9, {_, 0, 0.5f, _, _, _, _, _, _, _, _, 0.5f, 0, _}},
      // E below 3: root 4, whose children are leaf blocks at once; scaled by
      // 4 / 2 the cube fills the root.
      {"cube 2 wide", Box({0, 0, 0}, {2, 2, 2}), 4, 1, 1, -2, 3, {_, 1, 1, 1, 1, _}},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    // The mesh is voxelized twice: once through the free function, then through the record's
    // Build, which exposes the root size and volume.
    const ClipRun run = RunClip(row.mesh);
    CHECK(run.result);
    const std::vector<float> line = Line(*run.tree, row.y, row.z, row.x0, row.x1);
    REQUIRE(line.size() == row.line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
      INFO("x = " << row.x0 + int(i));
      // An expected NaN means the voxel must be unwritten, such as a block fully inside or outside
      // the solid.
      if (std::isnan(row.line[i]))
        CHECK(std::isnan(line[i]));
      else
        CHECK(line[i] == Approx(row.line[i]).margin(1e-5));
    }
    // Checks the whole grid as well as the one line.
    CheckAgainstOracle(row.mesh, *run.tree);

    ClipVoxelizer* record = ClipVoxelizer::Create(nullptr);
    REQUIRE(record);
    const MeshArrays arrays(row.mesh);
    CHECK(record->Build(arrays.points, arrays.polygons));
    CHECK(record->Size() == row.size);
    // Volume is compared with the oracle volume divided by size^3, which is the share of the root
    // cube inside. Cube 2 wide: K = 0.5, so the oracle volume is 4^3 = 64, and 64 / 4^3 = 1. Cube
    // 10 wide: 12^3 / 16^3 = 0.42.
    CHECK(record->Volume() == Approx(ConvexOracle(row.mesh, Placement(row.mesh)).volume / std::pow(row.size, 3)));
    // The record comes from Create and is handed back to Destroy.
    ClipVoxelizer::Destroy(record);
  }
}

TEST_CASE("winding, overlap, segments and degenerate input", "[clip]") {
  fixture::StartedPlugin plugin;
  // Corners are off whole numbers on every axis, so faces cut voxels rather than lying on their
  // boundaries.
  const Mesh box = Box({0.3, 1.7, -2.2}, {9.1, 7.4, 6.6});

  SECTION("reversed winding negates every value") {
    const ClipRun outward = RunClip(box);
    const ClipRun inward = RunClip(box.Reversed());
    // Reversing keeps the placement and the voxel pattern, so the active voxel counts must match
    // exactly before values are compared.
    CHECK(outward.tree->activeVoxelCount() == inward.tree->activeVoxelCount());
    for (auto it = outward.tree->cbeginValueOn(); it; ++it) {
      DistIdF v;
      REQUIRE(inward.tree->probeValue(it.getCoord(), v));
      CHECK(v.distance == Approx(-it->distance).margin(1e-5));
    }
  }
  SECTION("overlapping solids add up: inside both is 2") {
    // Scaled by 12 / 10 about 5, the inner box's faces fall on voxel boundaries.
    Mesh two = Box({0, 0, 0}, {10, 10, 10});
    // The inner box's corners map to whole numbers: 2.5 goes to 5 + (2.5 - 5) * 1.2 = 2 and 10
    // goes to 11. Voxels inside both boxes are then whole and sum to exactly 2.
    two.Add(Box({5, 2.5, 2.5}, {10, 7.5, 7.5}));
    const ClipRun run = RunClip(two);
    float highest = 0;
    std::int64_t twos = 0;
    for (auto it = run.tree->cbeginValueOn(); it; ++it) {
      highest = std::max(highest, it->distance);
      // A bool adds as 0 or 1, so this counts the voxels holding 2.
      twos += std::fabs(it->distance - 2.0f) < 1e-4f;
    }
    CHECK(highest == Approx(2.0f).margin(1e-4));
    CHECK(twos > 0);
  }
  SECTION("segments enclose nothing but their blocks are written; degenerate triangles add nothing") {
    Mesh extras = box;
    const auto n = std::uint32_t(box.points.size());
    // These are copies of the box's lowest and highest corners, so the bounding box, and with it
    // E, t and the placement, stays as it is for the plain box.
    extras.points.push_back({0.3f, 1.7f, -2.2f});  // the box's own corners: same placement
    extras.points.push_back({9.1f, 7.4f, 6.6f});
    extras.polygons.push_back({n, n + 1, INVALID_IDX, INVALID_IDX});            // a segment through the box
    extras.polygons.push_back({0, 0, 1, INVALID_IDX});                          // repeated corners
    extras.polygons.push_back({0, 1, 1, INVALID_IDX});
    extras.polygons.push_back({0, INVALID_IDX, INVALID_IDX, INVALID_IDX});  // no second corner: skipped
    // Cleared so the check at the end shows that none of these inputs printed a line.
    standin::Host::Get().ClearLines();
    const ClipRun plain = RunClip(box);
    const ClipRun extra = RunClip(extras);
    REQUIRE(extra.result);
    // The segment writes blocks of its own along its path, so more voxels are active than for the
    // plain box.
    CHECK(extra.tree->activeVoxelCount() > plain.tree->activeVoxelCount());
    // Every voxel the box wrote is unchanged; the segment's own blocks hold their inside shares.
    for (auto it = plain.tree->cbeginValueOn(); it; ++it) {
      DistIdF v;
      REQUIRE(extra.tree->probeValue(it.getCoord(), v));
      CHECK(v.distance == Approx(it->distance).margin(1e-5));
    }
    // The voxels the segment added must still hold the box's shares, since the oracle only knows
    // the box.
    CheckAgainstOracle(box, *extra.tree);
    CHECK(fixture::Lines().empty());
  }
  SECTION("all points in one place: nothing to write, true") {
    Mesh dot;
    // E = 0 here, so t = 2 and every corner maps to one point. No voxel is written, yet the run
    // counts as a success.
    dot.points = {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}};
    dot.polygons = {{0, 1, 2, INVALID_IDX}};
    const ClipRun run = RunClip(dot);
    CHECK(run.result);
    CHECK(run.tree->empty());
  }
  SECTION("no points: false; no polygons: true, nothing written") {
    // An empty point list is the one input here that yields false without any refusal line.
    CHECK_FALSE(RunClip(Mesh()).result);
    Mesh bare = box;
    bare.polygons.clear();
    const ClipRun run = RunClip(bare);
    CHECK(run.result);
    CHECK(run.tree->empty());
  }
  SECTION("bad corners are skipped and counted") {
    Mesh bad = box;
    // The NaN point adds nothing to this file's Placement, so the plain box's oracle still
    // applies.
    bad.points.push_back({std::nanf(""), 0, 0});
    bad.polygons.push_back({0, 1, std::uint32_t(bad.points.size() - 1), INVALID_IDX});
    // Index 999 lies past the last point. Together with the NaN corner, that makes two skipped
    // polygons, reported on one line.
    bad.polygons.push_back({0, 1, 999, INVALID_IDX});
    const ClipRun run = RunClip(bad);
    CHECK(run.result);
    CHECK(fixture::CountLines("Clip voxelizer: skipped 2 polygons with a corner index out of range or a corner that "
                              "is not finite") == 1);
    CheckAgainstOracle(box, *run.tree);
  }
}

TEST_CASE("inside fractions of convex solids match the oracle", "[clip]") {
  fixture::StartedPlugin plugin;
  const NamedMesh rows[] = {
      {"box off the grid", Box({0.3, 1.7, -2.2}, {9.1, 7.4, 6.6})},
      {"turned box", Turned(Box({-6, -4, -3}, {6, 4, 3}), 0.7, {0, 0, 0})},
      {"turned box far from the origin",
       Turned(Box({50000, -70000, 1000}, {50012, -69992, 1006}), 1.1, {50006, -69996, 1003})},
      {"sphere", Sphere({2.5, -1.25, 0.75}, 11.0, 16, 32)},
      {"prism over a fanned 64-gon", Prism({0, 0, 0}, 9.0, 3.5, 64)},
      {"needle under a voxel wide", Needle({0, 0, 0}, {60, 7, 3}, 0.6)},
      {"tiny tetrahedron", Needle({0.2, 0.2, 0.2}, {0.5, 0.4, 0.3}, 0.1)},
  };
  for (const NamedMesh& row : rows) {
    INFO(row.what);
    const ClipRun run = RunClip(row.mesh);
    REQUIRE(run.result);
    CheckAgainstOracle(row.mesh, *run.tree);
  }
}

TEST_CASE("the enclosed volume follows from the fractions: cube and sphere", "[clip]") {
  // Written shares plus the unwritten voxels inside, scaled back by E / t,
  // against the solid's own volume.
  fixture::StartedPlugin plugin;
  struct Row {
    const char* what;
    Mesh mesh;
    double volume;  // input voxel units
  };
  // The 24-ring polyhedron lies inside the true sphere and has a little less volume, which the 3%
  // tolerance absorbs.
  const double r = 14.0;
  const Row rows[] = {
      {"cube", Box({0.25, 0.25, 0.25}, {20.75, 20.75, 20.75}), 20.5 * 20.5 * 20.5},
      {"sphere", Sphere({0, 0, 0}, r, 24, 48), 4.0 / 3.0 * M_PI * r * r * r},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    const ClipRun run = RunClip(row.mesh);
    REQUIRE(run.result);
    const Placement at(row.mesh);
    const ConvexOracle oracle(row.mesh, at);
    openvdb::CoordBBox box;
    run.tree->evalActiveVoxelBoundingBox(box);
    double voxels = 0;
    // Only the active bounding box is summed. Unwritten voxels inside it count by the oracle's
    // majority, as in CheckAgainstOracle.
    for (auto it = box.begin(); it; ++it) {
      DistIdF v;
      voxels += run.tree->probeValue(*it, v) ? v.distance : (oracle.Fraction(*it) > 0.5 ? 1.0 : 0.0);
    }
    // voxels * K^3 converts output voxels back to input voxel units.
    CHECK(voxels * std::pow(at.K(), 3) == Approx(row.volume).epsilon(0.03));
  }
}

// --- Failures ------------------------------------------------------------------------

TEST_CASE("out of memory at any chunk: one line, pools freed, nothing written, false", "[clip]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  // A wide plate: more leaf blocks than one chunk holds (65536).
  const Mesh plate = Box({0, 0, 0}, {700, 700, 1});
  struct Row {
    Int64 from;  // allocations that succeed
    const char* line;
  };
  // Each row lets a given number of allocations succeed before all later ones fail, so the failure
  // falls on a different allocation each time.
  const Row rows[] = {
      {0, "!init "},  // the working record
      {1, "!init "},  // the first node chunk
      {2, "!init "},  // the first leaf chunk
      {3, "Clip voxelizer: out of memory for the octree; nothing voxelized"},
  };
  const MeshArrays arrays(plate);
  for (const Row& row : rows) {
    INFO("allocations before the failure: " << row.from);
    host.ClearLines();
    const Int64 live = host.LiveBlocks();
    auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
    // Reset to -1 right after the call, so the next row's setup and the record below allocate
    // normally.
    host.FailAllocationsFrom(row.from);
    const bool result = VoxelizeClip(arrays.points, arrays.polygons, VoxelizeRequest(), tree);
    host.FailAllocationsFrom(-1);
    CHECK_FALSE(result);
    CHECK(tree->empty());
    CHECK(fixture::Lines() == std::vector<std::string>{row.line});
    // The count of live host blocks must return to its value from before the call, so every
    // allocation made before the failure was released.
    CHECK(host.LiveBlocks() == live);
  }
  // With memory, the plate takes a second leaf chunk.
  ClipVoxelizer* record = ClipVoxelizer::Create(nullptr);
  REQUIRE(record);
  CHECK(record->Build(arrays.points, arrays.polygons));
  CHECK(record->LeafChunks() > 1);
  ClipVoxelizer::Destroy(record);
}

TEST_CASE("extents beyond 32-bit voxel indices are refused with a line", "[clip]") {
  fixture::StartedPlugin plugin;
  const NamedMesh rows[] = {
      {"wider than 2^31 voxels", Box({0, 0, 0}, {3e9, 10, 10})},
      {"2^31 voxels from the origin", Box({2.2e9, 0, 0}, {2.2e9 + 1000, 10, 10})},
      {"root cell past the lowest index", Box({-2147483000.0, 0, 0}, {-2147482000.0, 10, 10})},
  };
  for (const NamedMesh& row : rows) {
    INFO(row.what);
    standin::Host::Get().ClearLines();
    const Int64 live = standin::Host::Get().LiveBlocks();
    const ClipRun run = RunClip(row.mesh);
    CHECK_FALSE(run.result);
    CHECK(run.tree->empty());
    const auto lines = fixture::Lines();
    REQUIRE(lines.size() == 1);
    CHECK_THAT(lines[0], Catch::StartsWith("Clip voxelizer: the input spans ") &&
                             Catch::EndsWith("beyond the reach of 32-bit voxel indices; nothing voxelized"));
    CHECK(standin::Host::Get().LiveBlocks() == live);
  }
}

TEST_CASE("a user break is found while the octree grows and leaves nothing", "[clip]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  const Mesh sphere = Sphere({0, 0, 0}, 40.0, 32, 64);
  const MeshArrays arrays(sphere);

  SECTION("the octree build itself stops") {
    // Zero here makes the first poll find the stop.
    host.StopAfterPolls(0);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    ClipVoxelizer* record = ClipVoxelizer::Create(&interrupter);
    REQUIRE(record);
    CHECK_FALSE(record->Build(arrays.points, arrays.polygons));
    // The build polls once and stops there.
    CHECK(host.StopPolls() == 1);
    ClipVoxelizer::Destroy(record);
    host.StopAfterPolls(-1);
  }
  SECTION("writing the voxels tests the break as well, and a stop leaves the tree empty") {
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    ClipVoxelizer* record = ClipVoxelizer::Create(&interrupter);
    REQUIRE(record);
    REQUIRE(record->Build(arrays.points, arrays.polygons));
    host.StopAfterPolls(0);
    auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
    // Build already succeeded, so this stop is found only by FillTree's own polls.
    CHECK_FALSE(record->FillTree(tree));
    CHECK(tree->empty());
    host.StopAfterPolls(-1);
    ClipVoxelizer::Destroy(record);
  }
  SECTION("a stop after the first test: false, no voxels, one break line, pools freed") {
    const Int64 live = host.LiveBlocks();
    // The first poll passes and the second finds the stop.
    host.StopAfterPolls(1);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    const ClipRun run = RunClip(sphere, &interrupter);
    host.StopAfterPolls(-1);
    CHECK_FALSE(run.result);
    CHECK(run.tree->empty());
    CHECK(interrupter.Stopped());
    // Exactly one break line, however many stages notice the stop.
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
    CHECK(host.LiveBlocks() == live);
  }
  SECTION("writing the voxels tests the break itself") {
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    ClipVoxelizer* record = ClipVoxelizer::Create(&interrupter);
    REQUIRE(record);
    REQUIRE(record->Build(arrays.points, arrays.polygons));
    auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
    host.StopAfterPolls(0);  // the first test while writing finds the stop
    CHECK_FALSE(record->FillTree(tree));
    host.StopAfterPolls(-1);
    CHECK(tree->empty());
    CHECK(interrupter.Stopped());
    ClipVoxelizer::Destroy(record);
  }
  SECTION("a stop while the voxels are written leaves the tree empty") {
    // A limit no run reaches, so the run completes while StopPolls counts its polls.
    host.StopAfterPolls(Int64(1) << 40);  // counts the polls of a whole run
    {
      BaseThreadInterrupter counting(standin::ThreadRecord());
      REQUIRE(RunClip(sphere, &counting).result);
    }
    const Int64 polls = host.StopPolls();
    REQUIRE(polls > 3);  // before, during and after the build, and while writing
    // The stop falls on the last poll of the run, and the tree must still end up empty.
    host.StopAfterPolls(polls - 1);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    const ClipRun run = RunClip(sphere, &interrupter);
    host.StopAfterPolls(-1);
    CHECK_FALSE(run.result);
    CHECK(run.tree->empty());
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
  }
}

// --- Through the build ----------------------------------------------------------------

TEST_CASE("voxelizer 3 in the build: the radius and edges-only settings change nothing", "[clip][pipeline]") {
  fixture::GeneratorScene s;
  HostContainer p = s.Params();
  // A voxel size of 1.5 in every axis, with voxelizer 3 and output mode 8, which names a null
  // after the voxel count.
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.5, 1.5, 1.5));
  p.SetLong(VOLUMECLONER_VOXELIZER, 3);
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, 8);
  struct Row {
    double radius;
    bool edgesOnly;
  };
  // Two radii and both edges-only settings. Voxelizer 3 must ignore both and give the same voxels
  // in every row.
  const Row rows[] = {{0.0, false}, {3.0, false}, {0.0, true}, {7.5, true}};
  std::vector<std::pair<openvdb::Coord, float>> first;
  for (const Row& row : rows) {
    INFO("radius " << row.radius << ", edges only " << row.edgesOnly);
    p.SetReal(VOLUMECLONER_RADIUS, row.radius);
    p.SetBool(VOLUMECLONER_EDGES_ONLY, row.edgesOnly);
    BaseObject* result = s.Evaluate();
    REQUIRE(result);
    REQUIRE(s.Data().grid);
    std::vector<std::pair<openvdb::Coord, float>> voxels;
    // Both coordinates and values are collected in iteration order, so the comparison covers
    // position and value together.
    for (auto it = s.Data().grid->tree().cbeginValueOn(); it; ++it) voxels.emplace_back(it.getCoord(), it->distance);
    CHECK(s.Data().voxelCount == Int64(voxels.size()));
    CHECK(standin::NameOf(result) == standin::NameOf(s.generator) + "_" + std::to_string(voxels.size()));
    // The first row becomes the reference and must not be empty. Every later row must match it
    // exactly.
    if (first.empty()) {
      REQUIRE_FALSE(voxels.empty());
      first = voxels;
    }
    CHECK(voxels == first);
  }
}

TEST_CASE("voxelizer 3 in the build: an input without points goes on empty, a refusal ends it", "[clip][pipeline]") {
  // False from the voxelizer means two things: nothing to read (no points
  // gathered, as of a point object) and a real refusal. Only the refusal
  // ends the build; the empty input is built and reported like any other.
  const struct {
    const char* what;
    BaseObject* (*input)();
    bool built;
    const char* line;  // the line that tells why the output is empty
  } rows[] = {
      {"a point object", [] { return standin::NewPointObject({Vector(0, 0, 0), Vector(10, 0, 0), Vector(0, 10, 0)}); },
       true, "Nothing built: the input gave no voxels"},
      {"a triangle beyond 32-bit voxel indices",
       [] {
         // Coordinates of 1e10 give an extent no 32-bit voxel index can hold, which is a refusal.
         return standin::NewPolygonObject({Vector(-1e10, 0, 0), Vector(1e10, 0, 0), Vector(0, 1e10, 0)},
                                          {CPolygon{0, 1, 2, 2}}, "Huge");
       },
       false, nullptr},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    fixture::GeneratorScene s(0, row.input());
    HostContainer p = s.Params();
    p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.0));
    p.SetLong(VOLUMECLONER_VOXELIZER, 3);
    p.SetLong(VOLUMECLONER_OUTPUT_MODE, 8);
    p.SetBool(VOLUMECLONER_CONSOLE_LOG, true);
    standin::Host::Get().ClearLines();
    BaseObject* result = s.Evaluate();
    const std::vector<std::string> lines = fixture::Lines();
    INFO(Catch::Detail::stringify(lines));
    const bool voxelized = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      // rfind from position 0 only matches at the start, so this is a prefix test for the
      // voxelizer's summary line.
      return l.rfind(" Voxelizer: ", 0) == 0;
    });
    CHECK(voxelized == row.built);
    CHECK(bool(result) == row.built);
    CHECK(bool(s.Data().grid) == row.built);
    if (row.built) {
      // The empty build still reports a zero voxel count and names its result with _0.
      CHECK(fixture::CountLines("  Voxels:  0") == 1);
      CHECK(fixture::CountLines(row.line) == 1);
      CHECK(standin::NameOf(result) == standin::NameOf(s.generator) + "_0");
    } else {
      // The refusal must leave its reason in the log.
      CHECK(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("beyond the reach of 32-bit voxel indices; nothing voxelized") != std::string::npos;
      }));
    }
  }
}

TEST_CASE("voxelizer 3 end to end through the runner: a closed cube", "[clip][runner]") {
  // mkdtemp replaces the X characters in place, so the array must be writable.
  char folderName[] = "/tmp/brickles-clip-XXXXXX";
  REQUIRE(mkdtemp(folderName));
  const std::string folder = folderName;
  const Mesh cube = Box({0, 0, 0}, {10, 10, 10});
  {
    std::ofstream obj(folder + "/cube.obj");
    for (const MeshPoint& p : cube.points) obj << "v " << p.x << ' ' << p.y << ' ' << p.z << "\n";
    for (const MeshPolygon& f : cube.polygons)
      obj << "f " << f.a + 1 << ' ' << f.b + 1 << ' ' << f.c + 1 << ' ' << f.d + 1 << "\n";
  }
  Int64 expected = 0;
  {
    // A scoped plugin counts the voxels in-process; the runner then runs as its own process.
    fixture::StartedPlugin plugin;
    expected = RunClip(cube).tree->activeVoxelCount();
  }
  REQUIRE(expected > 0);
  // Both runs share the input, the voxelizer choice, the voxel size and the output folder; each
  // one appends its own file name and output mode.
  const std::string common = folder + "/cube.obj --set VOXELIZER=3 --set voxel_size=1 --tree -o " + folder;

  // Output mode 8: a null named after the voxel count, which is the voxelizer's own.
  const fixture::RunnerRun count = fixture::RunRunner(common + "/count.obj --set output_mode=8");
  INFO(count.output);
  CHECK(count.code == 0);
  CHECK_THAT(count.output, Catch::Contains("built \"Brickles_" + std::to_string(expected) + "\""));

  // Output mode 10: a closed surface around the cube, scaled by 12 / 10 about its centre.
  const fixture::RunnerRun surface = fixture::RunRunner(common + "/surface.obj --set output_mode=10");
  INFO(surface.output);
  CHECK(surface.code == 0);
  std::vector<standin::ObjObject> objects;
  std::string error;
  REQUIRE(standin::ReadObjFile(folder + "/surface.obj", &objects, &error));
  REQUIRE(objects.size() == 1);
  const standin::ObjObject& mesh = objects[0];
  REQUIRE_FALSE(mesh.polygons.empty());
  std::map<std::pair<Int32, Int32>, int> edges;
  for (const CPolygon& p : mesh.polygons) {
    const Int32 corners[] = {p.a, p.b, p.c, p.d};
    // The runner's polygons mark triangles by c == d, as the fixture's sphere does.
    const int n = p.c == p.d ? 3 : 4;
    for (int i = 0; i < n; ++i) {
      const Int32 u = corners[i], v = corners[(i + 1) % n];
      ++edges[{std::min(u, v), std::max(u, v)}];
    }
  }
  // A closed, manifold surface uses each edge in exactly two polygons.
  CHECK(std::all_of(edges.begin(), edges.end(), [](const auto& e) { return e.second == 2; }));
  double lo = 1e30, hi = -1e30;
  for (const Vector& p : mesh.points) lo = std::min({lo, p.x, p.y, p.z}), hi = std::max({hi, p.x, p.y, p.z});
  // The cube scaled by 12 / 10 about 5 spans -1 to 11. The bounds leave one more voxel of room on
  // each side.
  CHECK(lo >= -2.0);
  CHECK(hi <= 13.0);
  // Removes the temporary folder and the OBJ files written into it.
  std::filesystem::remove_all(folder);
}
