/*
 * Walks the input hierarchy in pre-order and turns every emitter, point object and particle group
 * it meets, and the object an instance links to, into a list of spheres for one shared SphereBand.
 * The finished band is then handed to the held tree. A walk context carries the band, the break
 * test and the voxel mapping to every visit. It also gathers the unusable particles and the
 * exceeded reach, which are reported once after the walk. A list that cannot be built throws
 * std::bad_alloc, which ends the whole call with false and a console line.
 */
#include "voxelize/VoxelizeParticles.h"

#include <cmath>
#include <new>

#include "InstancePlacement.h"
#include "source/common/PassedOverLines.h"
#include "voxelize/ObjectWalk.h"
#include "voxelize/ParticleLists.h"
#include "voxelize/ParticleSources.h"
#include "voxelize/SphereBand.h"

namespace {

constexpr Int32 INSTANCE_LINK = 1001;

// Shared by every visit of one call, so that unusable and reach add up over all lists and are
// reported only once at the end.
struct WalkContext {
  BaseDocument* document;
  SphereBand* band;
  BaseThreadInterrupter* interrupter;
  Vector offset, invVoxelSize;
  Int64 unusable = 0;
  SkippedReach reach;
};

// The particles of one list that the rasterizer passed over for their size.
struct Ignored {
  Int64 small = 0, large = 0;
};

// Rasterizes one list; answers how many of its particles were too small or too large.
// After a break nothing more is rasterized, so no partial count is reported.
template <typename ListT>
Ignored Rasterize(WalkContext& context, const ListT& list) {
  // An empty list, or a break seen before it, returns zero counts without touching the band.
  if (list.size() == 0 || (context.interrupter && context.interrupter->Stopped())) return {};
  SphereBand::Counts counts;
  if (!context.band->Add(list, &counts)) return {};  // a break inside the list: its count is partial
  context.unusable += counts.unusable;
  context.reach.Join(counts.reach);
  return {counts.small, counts.large};
}

// A sphere above the rasterizer's largest radius vanishes like a small one, so it is counted aloud too.
void ReportIgnored(const char* small, const char* large, const Ignored& ignored) {
  if (ignored.small > 0) HostPrint(MakeCountMessage(small, ignored.small));
  if (ignored.large > 0) HostPrint(MakeCountMessage(large, ignored.large));
}

// Emitters and groups are read as they are, while a point object is placed by the matrix passed
// in. For an instance's target, that matrix is the instance's placement combined with the target's
// local matrix.
void RasterizeParticleObject(WalkContext& context, BaseObject* object, const Matrix& placement) {
  const Int32 type = HostGetType(object);
  if (type == Oemitter) {
    const XpParticleList list(object, context.offset, context.invVoxelSize);
    // A list that could not be built means memory ran out. Throwing ends the voxelizer rather than
    // letting one object go missing unnoticed.
    if (!list.Built()) throw std::bad_alloc();
    ReportIgnored(passed_over::kSmallParticles, passed_over::kLargeParticles, Rasterize(context, list));
  } else if (HostIsOfType(object, Oinstance)) {
    BaseObject* linked = HostGetParameterContainer(object).GetLinkedObject(INSTANCE_LINK, HostGetDocument(object));
    // Only one level of instancing is followed: a link to another instance is dropped, so chains
    // of instances never recurse.
    if (linked && !HostIsOfType(linked, Oinstance))
      RasterizeParticleObject(context, linked, InstancePlacement(placement, HostGetLocalMatrix(linked)));
  } else if (HostIsOfType(object, Opoint)) {
    const PointsList list(object, placement, context.offset, context.invVoxelSize);
    ReportIgnored(passed_over::kSmallPoints, passed_over::kLargePoints, Rasterize(context, list));
  } else if (type == Otpgroup || type == Otpgrouplink) {
    const TpParticleList list(context.document, object, context.offset, context.invVoxelSize);
    if (!list.Built()) throw std::bad_alloc();
    // The small and large counts of group particles are not printed.
    Rasterize(context, list);
  }
}

}  // namespace

XpParticleList::XpParticleList(BaseObject* emitter, const Vector& offset, const Vector& invVoxelSize)
    : map_{offset, invVoxelSize} {
  if (!emitter) {
    HostPrint(String("!mTp"));
    return;
  }
  const Int32 count = HostXpParticleCount(emitter);
  // Reserving the full count first means a failed allocation shows before any handle is copied. A
  // false built_ then tells the caller that memory ran out.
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

PointsList::PointsList(BaseObject* object, const Matrix& placement, const Vector& offset, const Vector& invVoxelSize)
    : matrix_(placement), map_{offset, invVoxelSize} {
  if (!object) return;
  if (!HostIsOfType(object, Opoint)) {
    HostPrint(String(" ! PointObject"));
    return;
  }
  points_ = static_cast<const Vector*>(HostTagDataRead(object, Tpoint));
  // A null data pointer gives no points, and a negative element count from the host is clamped to
  // zero.
  count_ = points_ ? std::max(0, HostTagElementCount(object, Tpoint)) : 0;
}

TpParticleList::TpParticleList(BaseDocument* document, BaseObject* object, const Vector& offset,
                               const Vector& invVoxelSize)
    : map_{offset, invVoxelSize} {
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
  // built_ is true only when every alive particle's id was appended.
  built_ = ForEachAliveParticle(system_, group, [&](Int32 id) { return ids_.Append(id); });
}

bool VoxelizeParticles(BaseDocument* document, BaseObject* input, const VoxelizeRequest& request,
                       DistIdTree::Ptr& tree) {
  // With no holder there is nothing to fill, and that counts as success.
  if (!tree) return true;
  BaseThreadInterrupter* interrupter = request.interrupter;
  try {
    SphereBand band(interrupter);
    WalkContext context{document, &band, interrupter, request.offset, request.invVoxelSize, 0, {}};
    if (input) {
      auto visit = [&context](BaseObject* object) {
        RasterizeParticleObject(context, object, HostGetGlobalMatrix(object));
        return true;
      };
      // A failed walk is treated as running out of memory.
      if (!WalkObjectHierarchy(input, ObjectCallback(visit), true)) throw std::bad_alloc();
    }
    const bool stopped = interrupter && interrupter->Stopped();
    // After a break Finish is skipped, so the held tree stays as it was.
    if (!stopped) band.Finish(&tree);
    // An exceeded reach fails the call only when nothing at all was written. Otherwise the
    // particles out of reach are simply left out.
    if (!stopped && tree->empty() && context.reach.Beyond()) {
      context.reach.Print("Particle voxelizer");
      return false;
    }
    if (context.unusable > 0)
      HostPrintF("Particle voxelizer: skipped %lld particles whose position or radius is not finite, or that lie "
                 "too far from the origin for the voxel size",
                 static_cast<long long>(context.unusable));
  } catch (const std::bad_alloc&) {
    HostPrint(String("Particle voxelizer: out of memory; nothing voxelized"));
    return false;
  }
  return true;
}
