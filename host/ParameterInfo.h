// A generator parameter as its description resource declares it: what the
// runner lists with --params and checks --set values against.
#pragma once

#include <string>
#include <vector>

#include "HostTypes.h"

namespace standin {

enum class ParameterType { Bool, Long, Real, Vector, String, Link, Button, InExclude };

// The resource's word for a type ("BOOL", "LONG", ...); false for an unknown word.
bool ParameterTypeFromWord(const std::string& word, ParameterType* type);
const char* ParameterTypeWord(ParameterType type);

// One choice of a cycle parameter.
struct CycleEntry {
  Int32 value = 0;
  std::string name;
};

struct ParameterInfo {
  Int32 id = 0;
  std::string name;          // VOLUMECLONER_...
  ParameterType type = ParameterType::Long;
  std::string label;         // as the user sees it
  std::string defaultText;   // in the --set value form; empty: the object writes no default
  std::vector<CycleEntry> entries;  // the choices of a cycle parameter, in order
};

}  // namespace standin
