// The particle lists that the particle rasterizer reads: an emitter's alive
// particles, a point object's points and a particle group's alive particles,
// each as position and radius in voxel units and a 32-bit id per particle.
//
// A list is built once per object on the building thread; the rasterizer then
// calls size, getPos, getPosRad and getAtt from many worker threads at once,
// which only read the list and ask the host's libraries.
#pragma once

#include <openvdb/Types.h>

#include <cstdint>

#include "source/common/DistId.h"
#include "source/common/HostArray.h"

// World position to voxel units: (p - offset) * invVoxelSize per component.
struct VoxelMapping {
  Vector offset;  // world position of voxel (0, 0, 0)
  Vector invVoxelSize;  // voxels per world unit, per axis
  openvdb::Vec3R ToVoxels(const Vector& p) const {
    return {(p.x - offset.x) * invVoxelSize.x, (p.y - offset.y) * invVoxelSize.y, (p.z - offset.z) * invVoxelSize.z};
  }
  // Radii scale with the x axis.
  double Radius(double worldRadius) const { return worldRadius * invVoxelSize.x; }
};

// Every particle of the emitter, alive or not, in chain order; id: the
// emitter's own particle id. A dead particle is a sphere of radius 0 at the
// origin with the invalid id, so the rasterizer counts it as small.
class XpParticleList {
 public:
  using PosType = openvdb::Vec3R;
  // False when the host had no memory for the list (it is then empty).
  XpParticleList(BaseObject* emitter, const Vector& offset, const Vector& invVoxelSize);
  bool Built() const { return built_; }

  std::size_t size() const { return static_cast<std::size_t>(particles_.Count()); }
  void getPos(std::size_t n, PosType& p) const {
    openvdb::Real r;
    getPosRad(n, p, r);
  }
  void getPosRad(std::size_t n, PosType& p, openvdb::Real& r) const {
    const XpParticle h = particles_[Int64(n)];
    if (!Alive(h)) {
      p = PosType(0.0);
      r = 0.0;
      return;
    }
    p = map_.ToVoxels(HostXpParticlePosition(h));
    r = map_.Radius(HostXpParticleRadius(h));
  }
  void getAtt(std::size_t n, std::uint32_t& id) const {
    const XpParticle h = particles_[Int64(n)];
    id = Alive(h) ? HostXpParticleId(h) : INVALID_IDX;
  }

 private:
  static bool Alive(XpParticle h) { return h && (HostXpParticleFlags(h) & XP_PARTICLE_ALIVE); }

  HostArray<XpParticle> particles_;
  VoxelMapping map_;
  bool built_ = true;
};

// The points of a point object where the object stands (placement: its
// global matrix, or the instance's that shows it), each a sphere of 20 world
// units; id: the point's index. The host's point array is read in place.
class PointsList {
 public:
  using PosType = openvdb::Vec3R;
  static constexpr double kPointRadius = 20.0;  // world units
  PointsList(BaseObject* object, const Matrix& placement, const Vector& offset, const Vector& invVoxelSize);

  std::size_t size() const { return static_cast<std::size_t>(count_); }
  void getPos(std::size_t n, PosType& p) const { p = map_.ToVoxels(matrix_ * points_[n]); }
  void getPosRad(std::size_t n, PosType& p, openvdb::Real& r) const {
    getPos(n, p);
    r = map_.Radius(kPointRadius);
  }
  void getAtt(std::size_t n, std::uint32_t& id) const { id = static_cast<std::uint32_t>(n); }

 private:
  const Vector* points_ = nullptr;
  Int32 count_ = 0;
  Matrix matrix_;
  VoxelMapping map_;
};

// The particles of a particle group (the object itself, or the group that a
// group link names) that are alive when the list is built, in group order;
// id: the particle's index in the document's particle system.
class TpParticleList {
 public:
  using PosType = openvdb::Vec3R;
  TpParticleList(BaseDocument* document, BaseObject* object, const Vector& offset, const Vector& invVoxelSize);
  bool Built() const { return built_; }

  std::size_t size() const { return static_cast<std::size_t>(ids_.Count()); }
  void getPos(std::size_t n, PosType& p) const { p = map_.ToVoxels(HostTpParticlePosition(system_, ids_[Int64(n)])); }
  void getPosRad(std::size_t n, PosType& p, openvdb::Real& r) const {
    const Int32 id = ids_[Int64(n)];
    p = map_.ToVoxels(HostTpParticlePosition(system_, id));
    r = map_.Radius(HostTpParticleSize(system_, id));
  }
  void getAtt(std::size_t n, std::uint32_t& id) const { id = static_cast<std::uint32_t>(ids_[Int64(n)]); }

 private:
  HostArray<Int32> ids_;
  BaseObject* system_ = nullptr;
  VoxelMapping map_;
  bool built_ = true;
};
