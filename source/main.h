// The plug-in's process-wide state, kept between the host's entry calls.
#pragma once

#include "source/common/Host.h"
#include "source/common/Product.h"

constexpr Int32 ID_PARTICLE_LIBRARY = 1001428;

// The host's particle library, looked up once the host has started its
// activity (message 1000); null while it is missing.
void* ParticleLibrary();

bool PluginStart();
void PluginEnd();
bool PluginMessage(Int32 id, void* data);
bool RegisterBrickleObject();

extern "C" __attribute__((visibility("default"))) Int32 c4d_main(Int32 action, void* p1, void* p2, void* p3);
