// Mode 4 of the clone collector: one particle of the document's particle
// system per clone.
#include "output/CloneCollector.h"

void CloneCollector::InitParticles(BaseList2D* /*group*/) { error = kNoParticleSystem; }

void CloneCollector::EmitParticle(const Matrix& /*m*/, AttributePack* /*pack*/) {}
