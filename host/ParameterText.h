// Parameters as a user writes them on the command line: a name (with or
// without the VOLUMECLONER_ prefix, in any case) or an id, and a value in the
// text form of the parameter's type. The description resource writes its
// defaults in the same form.
#pragma once

#include <string>
#include <vector>

#include "HostTable.h"
#include "ParameterInfo.h"

namespace standin {

// The text without leading and trailing blanks (spaces, tabs, carriage returns).
std::string TrimBlanks(const std::string& text);
// A whole decimal 32-bit integer; false for anything else.
bool ParseInt32(const std::string& text, Int32* value);

// The parameter named by a name or an id; null when none matches.
const ParameterInfo* FindParameter(const std::vector<ParameterInfo>& parameters, const std::string& nameOrId);

// A value for the parameter's type: bool 0/1/true/false; long an integer (for a
// cycle, one of its entries' values or names); real a finite number; vector
// "x,y,z" or one number for all three; string any text. Links, buttons and
// lists have no text form. False with a message naming the parameter.
bool ParseParameterValue(const ParameterInfo& parameter, const std::string& text, HostValue* value,
                         std::string* error);

struct ParameterSetting {
  Int32 id = 0;
  HostValue value;
};

// "NAME=VALUE"; false with a message naming the parameter (or the bad name).
bool ParseParameterSetting(const std::vector<ParameterInfo>& parameters, const std::string& setting,
                           ParameterSetting* result, std::string* error);

// A value in the text form that ParseParameterValue reads (a cycle's value
// followed by its entry's name in brackets).
std::string FormatParameterValue(const ParameterInfo& parameter, const HostValue& value);

// The listing of --params: one line per parameter (name, id, type, default,
// label), its cycle entries on indented lines below it.
std::string FormatParameterList(const std::vector<ParameterInfo>& parameters);

}  // namespace standin
