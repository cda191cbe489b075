// The text form of a description resource (res/description/<name>.res):
//
//   # comment (or // comment)
//   PARAM <id> <NAME> <TYPE> <label...> [= <default>]
//   ENTRY <value> <name...>
//
// One PARAM line per parameter; TYPE is BOOL, LONG, REAL, VECTOR, STRING, LINK,
// BUTTON or INEXCLUDE; the default is written as the runner's --set takes it
// and is left out where the object writes none. ENTRY lines right after a
// LONG parameter name its choices (a cycle).
#pragma once

#include <string>
#include <vector>

#include "ParameterInfo.h"

namespace standin {

// False with a message ("<where>:<line>: <what>") for a malformed text: an
// unknown keyword or type, a missing field, a repeated id or name, a default
// that does not fit its type, an ENTRY without a LONG parameter before it.
bool ParseDescriptionResource(const std::string& text, const std::string& where,
                              std::vector<ParameterInfo>* parameters, std::string* error);

// Reads and parses the file; a missing file is an error too.
bool LoadDescriptionResource(const std::string& path, std::vector<ParameterInfo>* parameters, std::string* error);

}  // namespace standin
