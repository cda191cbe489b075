// Particle files as the runner's emitter input: a text list of particles, one
// "x y z [radius]" per line, or the vertices of a PLY file (ASCII or binary
// little-endian; properties x, y, z and an optional radius).
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "StandinHost.h"

namespace standin {

// World units; a particle without a radius of its own gets this one.
constexpr double kDefaultParticleRadius = 10.0;

// Reads the particles of a file: ids number them from 0 in file order, all
// are alive and at rest. False with *error ("file:line: why") when the file
// cannot be read (a folder), holds no particle, has a line longer than 16 MiB
// (a binary file, /dev/zero), or holds a value that is not a finite number
// (or a negative radius).
bool ReadParticleFile(const std::string& path, std::vector<EmitterParticle>* particles, std::string* error);
// The same from a stream; name is used in the error text.
bool ReadParticles(std::istream& in, const std::string& name, std::vector<EmitterParticle>* particles,
                   std::string* error);

}  // namespace standin
