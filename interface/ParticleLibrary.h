// The host's particle library (library id 1001428), found through the
// function table's findLibrary. The particle system is the document's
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

struct ParticleLibraryTable {
  // The index of the channel that the description names, or a negative number.
  Int32 (*findChannel)(BaseList2D* system, const BaseContainer* description);
  Int32 (*channelCount)(BaseList2D* system);
  // Appends a channel; false when it cannot.
  bool (*addChannel)(BaseList2D* system, Int32 type, const String& name);
  void (*setParticleData)(BaseList2D* system, Int32 particle, Int32 channel, const void* value, Int32 valueType);
};
