// Ids used with the host's particle library (library id 1001428, its table
// ParticleLibrary in HostTable.h). The particle system is the document's
// particle scene element; particles are named by their index in it.
#pragma once

#include "HostTable.h"

// Ids of a channel description container handed to findChannel.
enum : Int32 {
  PARTICLE_CHANNEL_NAME = 101,  // STRING
  PARTICLE_CHANNEL_TYPE = 102,  // LONG: a DA_... data-type id
};

// Value type ids of setParticleData: what the value pointer points at.
enum : Int32 {
  PARTICLE_VALUE_LONG = 400007002,    // Int32
  PARTICLE_VALUE_REAL = 400007003,    // double
  PARTICLE_VALUE_VECTOR = 400007004,  // Vector
  PARTICLE_VALUE_STRING = 400007008,  // String
};

// The table's name for code where the plug-in's ParticleLibrary() function
// (main.h) hides the struct's own name.
using ParticleLibraryTable = ParticleLibrary;
