/*
 * Turns parameters as written on the command line into values and back. FindParameter matches a
 * name or an id. ParseParameterValue reads text by the parameter's type, and ParseParameterSetting
 * splits "NAME=VALUE" and chains the two. The format functions write single values and the
 * --params listing. TYPE_WORDS serves both directions between a type and its resource word. Each
 * failure goes through Fail, and the value or setting passed in is written only after every check
 * has passed.
 */
#include "ParameterText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>

namespace standin {
namespace {

// FindParameter compares it with the upper-cased user text, so it must stay in upper case.
constexpr const char* PREFIX = "VOLUMECLONER_";

struct TypeWord {
  ParameterType type;
  const char* word;
};
// Words are matched exactly, so "bool" is an unknown word; a type missing from the table would
// read back as "?".
constexpr TypeWord TYPE_WORDS[] = {
    {ParameterType::Bool, "BOOL"},     {ParameterType::Long, "LONG"},     {ParameterType::Real, "REAL"},
    {ParameterType::Vector, "VECTOR"}, {ParameterType::String, "STRING"}, {ParameterType::Link, "LINK"},
    {ParameterType::Button, "BUTTON"}, {ParameterType::InExclude, "INEXCLUDE"},
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Letters and digits only, upper case: "Voxel Cloner", "voxel_cloner" and
// "VOXELCLONER" name the same entry.
std::string Key(const std::string& text) {
  std::string key;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

bool ParseFiniteNumber(const std::string& text, double* value) {
  const std::string trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  // strtod skips leading blanks itself, but trailing text such as "1.5x" leaves end on 'x' and is
  // refused. Overflow to infinity and "nan" are refused by isfinite, so errno is not needed.
  const double v = std::strtod(trimmed.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string Describe(const ParameterInfo& parameter) {
  std::ostringstream text;
  text << "parameter " << parameter.name << " (" << parameter.id << ", "
       << ParameterTypeWord(parameter.type) << ")";
  return text.str();
}

// Entries as "value name" pairs joined by ", ", for the messages that list a cycle's choices.
std::string EntryList(const ParameterInfo& parameter) {
  std::ostringstream text;
  for (std::size_t i = 0; i < parameter.entries.size(); ++i)
    text << (i ? ", " : "") << parameter.entries[i].value << " " << parameter.entries[i].name;
  return text.str();
}

// Returns false always, so callers can return it directly; the message is kept only when an error
// string was given.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  // Once a first non-blank exists, so does a last one; for "  ab " first is 2, last is 3, length
  // 2.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool ParseInt32(const std::string& text, Int32* value) {
  if (text.empty()) return false;
  // strtoll sets errno only on a range error, so a stale value must be cleared, or valid text
  // would be refused. ParseInt32 does not trim; its callers do.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // "3000000000" fits a long long but is refused by the Int32 bounds.
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<Int32>::min() || v > std::numeric_limits<Int32>::max())
    return false;
  *value = static_cast<Int32>(v);
  return true;
}

bool ParameterTypeFromWord(const std::string& word, ParameterType* type) {
  for (const TypeWord& t : TYPE_WORDS)
    if (word == t.word) {
      *type = t.type;
      return true;
    }
  return false;
}

const char* ParameterTypeWord(ParameterType type) {
  for (const TypeWord& t : TYPE_WORDS)
    if (t.type == type) return t.word;
  return "?";
}

const ParameterInfo* FindParameter(const std::vector<ParameterInfo>& parameters, const std::string& nameOrId) {
  const std::string wanted = Upper(TrimBlanks(nameOrId));
  if (wanted.empty()) return nullptr;
  Int32 id = 0;
  // Text that reads as a whole number is matched by id only, never against names.
  const bool byId = ParseInt32(wanted, &id);
  for (const ParameterInfo& parameter : parameters) {
    if (byId) {
      if (parameter.id == id) return &parameter;
      continue;
    }
    const std::string name = Upper(parameter.name);
    // Accepts the name with or without the prefix: "COUNT" matches "VOLUMECLONER_COUNT".
    if (name == wanted || name == PREFIX + wanted) return &parameter;
  }
  return nullptr;
}

bool ParseParameterValue(const ParameterInfo& parameter, const std::string& rawText, HostValue* value,
                         std::string* error) {
  // The trimmed text is parsed; rawText is kept for messages and for string values.
  const std::string text = TrimBlanks(rawText);
  HostValue v;
  switch (parameter.type) {
    case ParameterType::Bool: {
      const std::string word = Upper(text);
      if (word == "1" || word == "TRUE") v.b = true;
      else if (word == "0" || word == "FALSE") v.b = false;
      else return Fail(error, Describe(parameter) + ": '" + rawText + "' is not 0, 1, true or false");
      v.type = HostValue::BOOL;
      break;
    }
    case ParameterType::Long: {
      Int32 number = 0;
      const bool isNumber = ParseInt32(text, &number);
      if (!parameter.entries.empty()) {
        const CycleEntry* chosen = nullptr;
        for (const CycleEntry& entry : parameter.entries)
          if (isNumber ? entry.value == number : Key(entry.name) == Key(text)) chosen = &entry;
        // Empty text would match an entry whose name has no letters or digits, since both keys are
        // empty, so it is refused here.
        if (!chosen || text.empty())
          return Fail(error, Describe(parameter) + ": '" + rawText + "' is none of " + EntryList(parameter));
        number = chosen->value;
      } else if (!isNumber) {
        return Fail(error, Describe(parameter) + ": '" + rawText + "' is not a 32-bit integer");
      }
      v.type = HostValue::LONG;
      v.l = number;
      break;
    }
    case ParameterType::Real:
      if (!ParseFiniteNumber(text, &v.r))
        return Fail(error, Describe(parameter) + ": '" + rawText + "' is not a finite number");
      v.type = HostValue::REAL;
      break;
    case ParameterType::Vector: {
      double xyz[3] = {0, 0, 0};
      std::size_t count = 0, begin = 0;
      bool good = true;
      // Each comma-separated part must be a finite number. A fourth part fails the count < 3 test.
      // "1,2" ends with count 2 and is refused; "1,2,3" ends with count 3. Empty text gives one
      // empty part and fails.
      while (good) {
        const std::size_t comma = text.find(',', begin);
        const std::string part = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        good = count < 3 && ParseFiniteNumber(part, &xyz[count]);
        ++count;
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
      if (!good || (count != 1 && count != 3))
        return Fail(error, Describe(parameter) + ": '" + rawText + "' is not x,y,z or one number");
      v.type = HostValue::VECTOR;
      v.v = count == 1 ? Vector(xyz[0]) : Vector(xyz[0], xyz[1], xyz[2]);
      break;
    }
    case ParameterType::String:
      v.type = HostValue::STRING;
      // Untrimmed, so blanks around a string value are kept.
      v.s = String(rawText);
      break;
    case ParameterType::Link:
    case ParameterType::Button:
    case ParameterType::InExclude:
      return Fail(error, Describe(parameter) + " has no value that can be written as text");
  }
  *value = v;
  return true;
}

bool ParseParameterSetting(const std::vector<ParameterInfo>& parameters, const std::string& setting,
                           ParameterSetting* result, std::string* error) {
  // Splits at the first '=', so "A=b=c" sets A to "b=c". The name is trimmed inside FindParameter.
  const std::size_t equals = setting.find('=');
  if (equals == std::string::npos)
    return Fail(error, "'" + setting + "' is not NAME=VALUE");
  const std::string name = setting.substr(0, equals);
  const ParameterInfo* parameter = FindParameter(parameters, name);
  if (!parameter) return Fail(error, "unknown parameter '" + TrimBlanks(name) + "' (see --params)");
  HostValue value;
  // The error has already been written by ParseParameterValue.
  if (!ParseParameterValue(*parameter, setting.substr(equals + 1), &value, error)) return false;
  result->id = parameter->id;
  result->value = value;
  return true;
}

std::string FormatParameterValue(const ParameterInfo& parameter, const HostValue& value) {
  std::ostringstream text;
  // Applies to reals and vector components: 15 significant digits, so 0.1 prints as "0.1".
  text.precision(15);
  switch (value.type) {
    case HostValue::BOOL: text << (value.b ? "true" : "false"); break;
    case HostValue::LONG:
      text << value.l;
      // Each entry with this value adds its name in brackets, e.g. "2 (Grid)".
      for (const CycleEntry& entry : parameter.entries)
        if (entry.value == value.l) text << " (" << entry.name << ")";
      break;
    case HostValue::REAL: text << value.r; break;
    case HostValue::VECTOR: text << value.v.x << "," << value.v.y << "," << value.v.z; break;
    case HostValue::STRING: text << value.s.Utf8(); break;
    case HostValue::NONE: text << "-"; break;
    // Other value types show the parameter's type word in brackets.
    default: text << "(" << ParameterTypeWord(parameter.type) << ")"; break;
  }
  return text.str();
}

std::string FormatParameterList(const std::vector<ParameterInfo>& parameters) {
  // Columns: names padded to the longest name plus two, types to ten, defaults to at least
  // fourteen. A longer default pushes the label right rather than being cut.
  std::size_t nameWidth = 0;
  for (const ParameterInfo& p : parameters) nameWidth = std::max(nameWidth, p.name.size());
  std::ostringstream text;
  for (const ParameterInfo& p : parameters) {
    std::string name = p.name;
    name.resize(nameWidth + 2, ' ');
    std::string type = ParameterTypeWord(p.type);
    type.resize(10, ' ');
    std::string defaultText = p.defaultText.empty() ? "-" : p.defaultText;
    if (defaultText.size() < 14) defaultText.resize(14, ' ');
    text << name << p.id << "  " << type << defaultText << "  " << p.label << "\n";
    // Entry values are right-aligned in four columns under their parameter.
    for (const CycleEntry& entry : p.entries) text << "    " << std::setw(4) << entry.value << "  " << entry.name << "\n";
  }
  return text.str();
}

}  // namespace standin
