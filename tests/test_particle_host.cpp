// The stand-in host's particles as the plug-in reads them: emitters through
// the emitter library, the document's particle system and its groups through
// the particle library, from the building thread and from worker threads.
#include <catch2/catch.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "source/common/Host.h"
#include "support/PluginFixture.h"

namespace {

using standin::EmitterParticle;
using standin::SystemParticle;

// Takes a library away for the scope's life.
struct WithoutLibrary {
  // Removes the library now. The destructor restores it by re-adding every built-in library, not
  // only the removed one.
  explicit WithoutLibrary(Int32 id) { standin::Host::Get().RemoveLibrary(id); }
  ~WithoutLibrary() { standin::Host::Get().AddBuiltinLibraries(); }
};

// Particle i sits at (i, 2i, 0) with velocity (0, 0, i), radius 0.5 + i and id 100 + i. It is
// alive unless i is a multiple of 3, so particles 0 and 3 carry flags 0.
std::vector<EmitterParticle> Chain(int n) {
  std::vector<EmitterParticle> particles;
  for (int i = 0; i < n; ++i)
    particles.push_back({Vector(i, 2 * i, 0), Vector(0, 0, i), 0.5 + i, UInt32(100 + i), i % 3 ? XP_PARTICLE_ALIVE : 0});
  return particles;
}

}  // namespace

TEST_CASE("an emitter's chain reads back through the emitter library", "[host][particles]") {
  fixture::StartedPlugin plugin;
  fixture::OwnedObject emitter(standin::NewEmitter(Chain(4)));
  REQUIRE(HostGetType(emitter.object) == Oemitter);
  CHECK(HostXpParticleCount(emitter.object) == 4);
  int k = 0;
  // The walk stops when the next handle is null, and k advances in step with each handle.
  for (XpParticle p = HostXpFirstParticle(emitter.object); p; p = HostXpNextParticle(p), ++k) {
    INFO("particle " << k);
    CHECK(HostXpParticlePosition(p) == Vector(k, 2 * k, 0));
    CHECK(HostXpParticleVelocity(p) == Vector(0, 0, k));
    CHECK(HostXpParticleRadius(p) == 0.5 + k);
    CHECK(HostXpParticleId(p) == UInt32(100 + k));
    CHECK(HostXpParticleFlags(p) == (k % 3 ? XP_PARTICLE_ALIVE : 0));
  }
  // All four particles are visited, the one with flags 0 included: the walk does not skip by
  // flags.
  CHECK(k == 4);
  // Handles past the chain, of a freed emitter, or without the library name nothing.
  CHECK_FALSE(HostXpNextParticle(XpParticle{emitter.object, 3}));
  CHECK(HostXpParticleRadius(XpParticle{emitter.object, 4}) == 0.0);
  CHECK(HostXpParticleRadius(XpParticle{emitter.object, -1}) == 0.0);
  {
    // With the emitter library gone, the emitter reads as empty, and reads through handles return
    // zero values.
    WithoutLibrary gone(ID_EMITTER_LIBRARY);
    CHECK(HostXpParticleCount(emitter.object) == 0);
    CHECK_FALSE(HostXpFirstParticle(emitter.object));
    CHECK(HostXpParticlePosition(XpParticle{emitter.object, 1}) == Vector());
  }
  BaseObject* freed = standin::NewEmitter(Chain(2));
  BaseObject* stale = freed;
  standin::FreeObject(freed);
  // The test expects the host to answer 0 for a pointer to an emitter it has freed.
  CHECK(HostXpParticleCount(stale) == 0);
}

TEST_CASE("a document's particle system holds groups that the particle library walks", "[host][particles]") {
  fixture::StartedPlugin plugin;
  BaseDocument* doc = standin::NewDocument();
  // The document has no particle system until ParticleSystemOf is called. After that, the hook
  // lookup returns that same object.
  CHECK(HostFindDocumentHook(doc, ID_PARTICLE_SYSTEM) == nullptr);
  BaseObject* system = standin::ParticleSystemOf(doc);
  CHECK(HostFindDocumentHook(doc, ID_PARTICLE_SYSTEM) == system);
  CHECK(HostGetType(system) == ID_PARTICLE_SYSTEM);
  CHECK(HostFindDocumentHook(doc, 12345) == nullptr);

  fixture::OwnedObject a(standin::NewParticleGroup(doc, "A"));
  fixture::OwnedObject b(standin::NewParticleGroup(doc, "B"));
  fixture::OwnedObject link(standin::NewParticleGroupLink(b.object));
  // Particles 0, 2 and 4 go to group A, and 1 and 3 to group B. Particle i has velocity scale
  // 0.5·i and size 1 + i, and only particle 3 is dead. So particle 4 reads scale 2.0 and size 5.0.
  for (int i = 0; i < 5; ++i)
    standin::AddParticle(doc, i % 2 ? b.object : a.object,
                         SystemParticle{Vector(i, 0, 0), Vector(1, 0, 0), 0.5 * i, 1.0 + i, i != 3});
  // Members are indices into the system's shared particle array, not positions within the group.
  CHECK(standin::GroupMembersOf(a.object) == std::vector<Int32>{0, 2, 4});
  CHECK(HostTpGroupParticleCount(b.object) == 2);
  CHECK(HostGetParameterContainer(link.object).GetLinkedElement(TP_GROUP_LINK, doc, Otpgroup) ==
        HostAsElement(b.object));

  std::vector<Int32> walked;
  for (TpGroupMember m = HostTpGroupFirstParticle(b.object); m; m = HostTpNextParticle(m))
    walked.push_back(HostTpParticleIndex(m));
  // Walking B yields system indices 1 and 3, dead particle 3 included.
  CHECK(walked == std::vector<Int32>{1, 3});
  CHECK_FALSE(HostTpParticleAlive(system, 3));
  CHECK(HostTpParticleAlive(system, 4));
  CHECK(HostTpParticlePosition(system, 4) == Vector(4, 0, 0));
  CHECK(HostTpParticleVelocityScale(system, 4) == 2.0);
  CHECK(HostTpParticleSize(system, 4) == 5.0);
  // Indices outside the system and a group object without a group name nothing.
  CHECK_FALSE(HostTpParticleAlive(system, 5));
  CHECK_FALSE(HostTpParticleAlive(system, -1));
  // B has two members, so member 2 is past its end and reads index -1.
  CHECK(HostTpParticleIndex(TpGroupMember{b.object, 2}) == -1);
  // A group object allocated straight from the host, not through NewParticleGroup, holds no group
  // and counts 0.
  fixture::OwnedObject bare(HostAllocObject(Otpgroup));
  CHECK(HostTpGroupParticleCount(bare.object) == 0);
  {
    WithoutLibrary gone(ID_PARTICLE_SYSTEM);
    CHECK(HostTpGroupParticleCount(a.object) == 0);
    CHECK_FALSE(HostTpParticleAlive(system, 0));
  }
  standin::FreeDocument(doc);
}

TEST_CASE("particles read from many worker threads at once read the same values", "[host][particles][thread]") {
  fixture::StartedPlugin plugin;
  constexpr int kCount = 20000;
  std::vector<EmitterParticle> chain(kCount);
  // Radius i on the emitter and size i in the system, so the expected total is twice 0 + 1 + … +
  // 19999.
  for (int i = 0; i < kCount; ++i) chain[i].radius = i;
  fixture::OwnedObject emitter(standin::NewEmitter(chain));
  BaseDocument* doc = standin::NewDocument();
  fixture::OwnedObject group(standin::NewParticleGroup(doc));
  for (int i = 0; i < kCount; ++i) standin::AddParticle(doc, group.object, SystemParticle{Vector(), Vector(), 1.0, double(i), true});
  const BaseObject* system = HostFindDocumentHook(doc, ID_PARTICLE_SYSTEM);

  // Grain 16 splits the 20000 reads into many small chunks, so worker threads read both particle
  // sources at once.
  const double sum = tbb::parallel_reduce(
      tbb::blocked_range<int>(0, kCount, 16), 0.0,
      [&](const tbb::blocked_range<int>& r, double s) {
        for (int i = r.begin(); i != r.end(); ++i)
          s += HostXpParticleRadius(XpParticle{emitter.object, i}) + HostTpParticleSize(system, i);
        return s;
      },
      [](double x, double y) { return x + y; });
  // Every partial sum is an integer below 2^53, so the doubles add exactly in any order, and exact
  // equality holds: 2 × 199990000 = 399980000.
  CHECK(sum == 2.0 * (double(kCount) * (kCount - 1) / 2));
  standin::FreeDocument(doc);
}
