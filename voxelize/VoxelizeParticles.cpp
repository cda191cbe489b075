#include "voxelize/VoxelizeParticles.h"

#include <openvdb/tools/ParticlesToLevelSet.h>
#include <tbb/enumerable_thread_specific.h>

#include <cmath>
#include <new>

#include "InstancePlacement.h"
#include "voxelize/BuildDistIdTree.h"
#include "voxelize/ObjectWalk.h"
#include "voxelize/ParticleLists.h"
#include "voxelize/ParticleSources.h"

namespace {

constexpr Int32 INSTANCE_LINK = 1001;
// Voxel coordinates beyond this (plus a sphere of at most 100 voxels) would
// leave the grid's 32-bit index space.
constexpr double kMaxVoxelCoord = double(1 << 29);

using Rasterizer = openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid, std::uint32_t, openvdb::util::NullInterrupter>;

bool Usable(const openvdb::Vec3R& p, double r) {
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(p[i]) <= kMaxVoxelCoord)) return false;  // NaN fails too
  return !std::isnan(r);
}

// Stands between a list and the rasterizer. It counts the particles that the
// rasterizer passes over for their size itself, because the library's own
// count is overwritten by whichever of its tasks finishes last; and it hands
// over a particle whose position or radius cannot be placed in the grid as a
// sphere of radius 0 at the origin, which the rasterizer passes over as well.
template <typename ListT>
class CountedParticles {
 public:
  using PosType = openvdb::Vec3R;
  struct Counts {
    Int64 small = 0, large = 0, unusable = 0;
  };

  CountedParticles(const ListT& list, double minRadius, double maxRadius)
      : list_(list), minRadius_(minRadius), maxRadius_(maxRadius) {}

  std::size_t size() const { return list_.size(); }
  void getPos(std::size_t n, PosType& p) const {
    openvdb::Real r;
    list_.getPosRad(n, p, r);
    if (!Usable(p, r)) p = PosType(0.0);
  }
  void getPosRad(std::size_t n, PosType& p, openvdb::Real& r) const {
    list_.getPosRad(n, p, r);
    Counts& counts = counts_.local();
    if (!Usable(p, r)) {
      ++counts.unusable;
      p = PosType(0.0);
      r = 0.0;
    } else if (r < minRadius_) {
      ++counts.small;
    } else if (r > maxRadius_) {
      ++counts.large;
    }
  }
  void getAtt(std::size_t n, std::uint32_t& id) const { list_.getAtt(n, id); }

  Counts Totals() const {
    Counts total;
    for (const Counts& c : counts_) {
      total.small += c.small;
      total.large += c.large;
      total.unusable += c.unusable;
    }
    return total;
  }

 private:
  const ListT& list_;
  double minRadius_, maxRadius_;
  mutable tbb::enumerable_thread_specific<Counts> counts_;
};

struct WalkContext {
  BaseDocument* document;
  Rasterizer* rasterizer;
  BaseThreadInterrupter* interrupter;
  Vector offset, scale;
  Int64 unusable = 0;
};

// The particles of one list that the rasterizer passed over for their size.
struct Ignored {
  Int64 small = 0, large = 0;
};

// Rasterizes one list; answers how many of its particles were too small or too large.
// After a break nothing more is rasterized, so no partial count is reported.
template <typename ListT>
Ignored Rasterize(WalkContext& context, const ListT& list) {
  if (list.size() == 0 || (context.interrupter && context.interrupter->Stopped())) return {};
  CountedParticles<ListT> counted(list, context.rasterizer->getRmin(), context.rasterizer->getRmax());
  context.rasterizer->rasterizeSpheres(counted);
  if (context.interrupter && context.interrupter->Stopped()) return {};  // a break inside the list: its count is partial
  const auto counts = counted.Totals();
  context.unusable += counts.unusable;
  return {counts.small, counts.large};
}

// A sphere above the rasterizer's largest radius vanishes like a small one, so it is counted aloud too.
void ReportIgnored(const char* small, const char* large, const Ignored& ignored) {
  if (ignored.small > 0) HostPrint(MakeCountMessage(small, ignored.small));
  if (ignored.large > 0) HostPrint(MakeCountMessage(large, ignored.large));
}

void RasterizeParticleObject(WalkContext& context, BaseObject* object, const Matrix& placement) {
  const Int32 type = HostGetType(object);
  if (type == Oemitter) {
    const XpParticleList list(object, context.offset, context.scale);
    if (!list.Built()) throw std::bad_alloc();
    ReportIgnored("  Ignored Small Particles: ", "  Ignored Large Particles: ", Rasterize(context, list));
  } else if (HostIsOfType(object, Oinstance)) {
    BaseObject* linked = HostGetParameterContainer(object).GetLinkedObject(INSTANCE_LINK, HostGetDocument(object));
    if (linked && !HostIsOfType(linked, Oinstance))
      RasterizeParticleObject(context, linked, InstancePlacement(placement, HostGetLocalMatrix(linked)));
  } else if (HostIsOfType(object, Opoint)) {
    const PointsList list(object, placement, context.offset, context.scale);
    ReportIgnored("  Ignored Small Points: ", "  Ignored Large Points: ", Rasterize(context, list));
  } else if (type == Otpgroup || type == Otpgrouplink) {
    const TpParticleList list(context.document, object, context.offset, context.scale);
    if (!list.Built()) throw std::bad_alloc();
    Rasterize(context, list);
  }
}

}  // namespace

XpParticleList::XpParticleList(BaseObject* emitter, const Vector& offset, const Vector& scale)
    : map_{offset, scale} {
  if (!emitter) {
    HostPrint(String("!mTp"));
    return;
  }
  const Int32 count = HostXpParticleCount(emitter);
  if (count > 0 && !particles_.Reserve(count)) {
    built_ = false;
    return;
  }
  for (XpParticle p = HostXpFirstParticle(emitter); p; p = HostXpNextParticle(p))
    if (!particles_.Append(p)) {
      built_ = false;
      return;
    }
}

PointsList::PointsList(BaseObject* object, const Matrix& placement, const Vector& offset, const Vector& scale)
    : matrix_(placement), map_{offset, scale} {
  if (!object) return;
  if (!HostIsOfType(object, Opoint)) {
    HostPrint(String(" ! PointObject"));
    return;
  }
  points_ = static_cast<const Vector*>(HostTagDataRead(object, Tpoint));
  count_ = points_ ? std::max(0, HostTagElementCount(object, Tpoint)) : 0;
}

TpParticleList::TpParticleList(BaseDocument* document, BaseObject* object, const Vector& offset, const Vector& scale)
    : map_{offset, scale} {
  if (!document) {
    HostPrint(String("!doc"));
    return;
  }
  if (!object) {
    HostPrint(String("!mTp"));
    return;
  }
  system_ = DocumentParticleSystem(document);
  BaseObject* group = system_ ? ParticleGroupOf(object, document) : nullptr;
  if (!group) return;
  const Int32 count = HostTpGroupParticleCount(group);
  if (count > 0 && !ids_.Reserve(count)) {
    built_ = false;
    return;
  }
  built_ = ForEachAliveParticle(system_, group, [&](Int32 id) { return ids_.Append(id); });
}

bool VoxelizeParticles(BaseDocument* document, BaseObject* input, DistIdTree::Ptr* freshTree,
                       BaseThreadInterrupter* interrupter, const Vector& offset, const Vector& scale) {
  if (!freshTree || !*freshTree) return true;
  try {
    openvdb::FloatGrid::Ptr distances = openvdb::FloatGrid::create(2.0f);
    distances->setTransform(openvdb::math::Transform::createLinearTransform(1.0));
    distances->setGridClass(openvdb::GRID_LEVEL_SET);
    Rasterizer rasterizer(*distances, interrupter);

    WalkContext context{document, &rasterizer, interrupter, offset, scale};
    if (input) {
      auto visit = [&context](BaseObject* object) {
        RasterizeParticleObject(context, object, HostGetGlobalMatrix(object));
        return true;
      };
      if (!WalkObjectHierarchy(input, ObjectCallback(visit), true)) throw std::bad_alloc();
    }
    if (context.unusable > 0)
      HostPrintF("Particle voxelizer: skipped %lld particles whose position or radius is not finite, or that lie "
                 "too far from the origin for the voxel size",
                 static_cast<long long>(context.unusable));
    if (interrupter && interrupter->Stopped()) return true;

    rasterizer.finalize();
    if (interrupter && interrupter->Stopped()) return true;
    if (const Rasterizer::AttGridType::Ptr ids = rasterizer.attributeGrid())
      BuildDistIdTree(freshTree, distances->tree(), ids->tree());
  } catch (const std::bad_alloc&) {
    HostPrint(String("Particle voxelizer: out of memory; nothing voxelized"));
    return false;
  }
  return true;
}
