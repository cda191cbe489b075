/*
 * Fills each kept voxel with tetrahedra cut from the host's cube primitive sized to one voxel.
 * Tetrahedra() builds, once, the corner and face tables for two alternating five-tetrahedron
 * splits. TetrahedronPieces turns these into ten small polygon objects, each centred on its own
 * centroid and scaled about it. PolygonizeTetrahedra walks the kept voxels and picks the split by
 * coordinate parity. It samples the distance near each piece and hands the pieces that pass,
 * placed in world units, to a merger that builds the result. The cube and the pieces are freed
 * before it returns.
 */
#include "output/PolygonizeTetrahedra.h"

#include <cmath>

#include "OrnLib/Merger/PolyMerger.h"
#include "output/VoxelWalk.h"

// The function-local static is built on the first call; C++ makes that initialisation happen once,
// even across threads.
const TetrahedronTables& Tetrahedra() {
  static const TetrahedronTables tables = [] {
    TetrahedronTables t{{{{0, 1, 2, 6}, {1, 3, 2, 5}, {6, 7, 5, 1}, {6, 5, 4, 2}, {1, 2, 5, 6}},
                         {{0, 4, 6, 7}, {3, 7, 4, 5}, {0, 1, 3, 7}, {0, 3, 2, 4}, {0, 3, 7, 4}}},
                        {}};
    // A triangle is stored as a polygon whose fourth index repeats its third.
    const CPolygon windingA[4] = {{0, 1, 2, 2}, {0, 2, 3, 3}, {1, 0, 3, 3}, {1, 3, 2, 2}};
    const CPolygon windingB[4] = {{2, 1, 0, 0}, {3, 2, 0, 0}, {3, 0, 1, 1}, {2, 3, 1, 1}};
    // For each tetrahedron, useA picks winding A or the same four faces reversed (B), to match the
    // handedness of that tetrahedron's corner order in the table.
    const bool useA[2][5] = {{true, true, false, false, false}, {true, false, true, true, false}};
    for (int set = 0; set < 2; ++set)
      for (int k = 0; k < 5; ++k)
        for (int f = 0; f < 4; ++f) t.faces[set][k][f] = useA[set][k] ? windingA[f] : windingB[f];
    return t;
  }();
  return tables;
}

// Trilinear interpolation: floor gives the lower corner even for negative coordinates, and the
// fractions weight x, then y, then z. E.g. p.x = −0.25 gives base −1 and fx = 0.75, so x = 0
// weighs 0.75 and x = −1 weighs 0.25.
float DistanceSampler::operator()(const openvdb::Vec3d& p) {
  const openvdb::Coord base(static_cast<Int32>(std::floor(p.x())), static_cast<Int32>(std::floor(p.y())),
                            static_cast<Int32>(std::floor(p.z())));
  const double fx = p.x() - base.x(), fy = p.y() - base.y(), fz = p.z() - base.z();
  auto at = [&](int dx, int dy, int dz) {
    return static_cast<double>(accessor_.getValue(base.offsetBy(dx, dy, dz)).distance);
  };
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  const double x00 = lerp(at(0, 0, 0), at(1, 0, 0), fx), x10 = lerp(at(0, 1, 0), at(1, 1, 0), fx);
  const double x01 = lerp(at(0, 0, 1), at(1, 0, 1), fx), x11 = lerp(at(0, 1, 1), at(1, 1, 1), fx);
  return static_cast<float>(lerp(lerp(x00, x10, fy), lerp(x01, x11, fy), fz));
}

namespace {

// One tetrahedron ready to be copied: its object centred on the origin, where it goes in the voxel
// and where to sample the grid.
struct Piece {
  BaseObject* object = nullptr;
  Vector centroid;      // world units, relative to the voxel's position
  Vector sampleOffset;  // 2 * centroid / voxelSize, voxel units
};

// The ten pieces, set by set; null pieces where the host had no memory.
class TetrahedronPieces {
 public:
  // Runs when the block in PolygonizeTetrahedra ends, after the merger declared inside that block
  // is already gone.
  ~TetrahedronPieces() {
    for (auto& set : pieces_)
      for (Piece& piece : set) HostFreeObject(piece.object);
  }
  const Piece& At(int set, int k) const { return pieces_[set][k]; }

  // False after "!Even" or "!Odd".
  bool Make(const Vector* cube, const OutputParam& param) {
    const TetrahedronTables& t = Tetrahedra();
    for (int set = 0; set < 2; ++set) {
      for (int k = 0; k < 5; ++k) {
        Piece& piece = pieces_[set][k];
        piece.object = HostAllocPolygonObject(4, 4);
        Vector* points = piece.object ? static_cast<Vector*>(HostTagDataWrite(piece.object, Tpoint)) : nullptr;
        CPolygon* faces = piece.object ? static_cast<CPolygon*>(HostTagDataWrite(piece.object, Tpolygon)) : nullptr;
        if (!points || !faces) {
          HostPrintF(set == 0 ? "!Even" : "!Odd");
          // Pieces made so far, and this one if allocated, stay in pieces_ and are freed by the
          // destructor.
          return false;
        }
        Vector c;
        for (int j = 0; j < 4; ++j) c += cube[t.corners[set][k][j]];
        // The centroid is the mean of the tetrahedron's four cube corners.
        c = c * 0.25;
        for (int j = 0; j < 4; ++j) {
          const Vector d = cube[t.corners[set][k][j]] - c;
          // The points are taken relative to the centroid and scaled per axis; e.g. a corner 0.4
          // from the centroid in x, with scale.x = 0.5, ends up 0.2 away.
          points[j] = Vector(d.x * param.scale.x, d.y * param.scale.y, d.z * param.scale.z);
          faces[j] = t.faces[set][k][j];
        }
        piece.centroid = c;
        // Converts the world-unit centroid into a voxel-unit offset; e.g. c.x = voxelSize.x / 4
        // gives 0.5.
        piece.sampleOffset = Vector(2 * c.x / param.voxelSize.x, 2 * c.y / param.voxelSize.y,
                                    2 * c.z / param.voxelSize.z);
      }
    }
    return true;
  }

 private:
  Piece pieces_[2][5];
};

}  // namespace

BaseObject* PolygonizeTetrahedra(DistIdGrid::Ptr& grid, BaseObject* existing, const OutputParam& param) {
  if (!grid || grid->tree().empty()) return nullptr;

  // A cube of one voxel's size per axis, whose eight corners feed the tables.
  HostContainer cubeSettings = HostContainer::Alloc();
  if (!cubeSettings) return nullptr;
  cubeSettings.SetVector(PRIM_CUBE_LEN, param.voxelSize);
  BaseObject* cube = HostMakePrimitive(nullptr, Ocube, cubeSettings, 1.0, false, nullptr);
  cubeSettings.Free();
  const Vector* cubePoints = cube ? static_cast<const Vector*>(HostTagDataRead(cube, Tpoint)) : nullptr;
  // The tables index corners 0..7, so any other point count is refused.
  if (!cubePoints || HostTagElementCount(cube, Tpoint) != 8) {
    HostFreeObject(cube);
    return nullptr;
  }
  BaseObject* result = nullptr;
  {
    // This block ends the lifetimes of the pieces and the merger before the cube is freed.
    TetrahedronPieces pieces;
    if (pieces.Make(cubePoints, param)) {
      PolyMerger merger;
      DistanceSampler sample(grid->tree());
      bool allAdded = true;
      const bool walked = WalkKeptVoxels(
          grid->tree().cbeginLeaf(), param, RowOffsets::None,
          [&](const openvdb::Coord& ijk, const Vector& position, const auto&) {
            // Neighbouring voxels alternate between the two splits by the parity of x + y + z.
            const int set = TetrahedronSet(ijk.x(), ijk.y(), ijk.z());
            for (int k = 0; k < 5; ++k) {
              const Piece& piece = pieces.At(set, k);
              // The sample point in index space; e.g. voxel (10, 4, 7) with sampleOffset.x = 0.5
              // samples at x = 10.5.
              const openvdb::Vec3d at(ijk.x() + piece.sampleOffset.x, ijk.y() + piece.sampleOffset.y,
                                      ijk.z() + piece.sampleOffset.z);
              // A NaN fails the test.
              if (!(std::fabs(sample(at)) <= 0.9f)) continue;
              Matrix placement;
              // The piece's points are relative to its centroid, so moving it by position + C puts
              // it in its voxel.
              placement.off = position + piece.centroid;
              if (!merger.AddObject(piece.object, placement)) {
                allAdded = false;
                // Returning false ends the walk at the first piece the merger cannot take.
                return false;
              }
            }
            return true;
          });
      // Set after the walk, so a break can also end CreatePolygonObject.
      merger.interrupter = param.interrupter;
      // A piece the merger had no memory for would leave a hole, and a break
      // leaves the mesh unfinished: build nothing.
      if (!allAdded) {
        HostPrintF("Error: Can not Alloc PolygonObject !!!");
      } else if (walked && merger.PieceCount() > 0) {
        result = merger.CreatePolygonObject(existing, true);
      }
    }
  }
  HostFreeObject(cube);
  return result;
}
