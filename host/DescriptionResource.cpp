/*
 * Turns the text of a description resource into a list of ParameterInfo records, reading line by
 * line and stopping at the first error, which it reports with its line number. PARAM lines add
 * parameters. ENTRY lines add cycle choices to the LONG parameter just before them. Once every
 * line is read, each cycle's default is checked against its entries. The result is moved into the
 * caller's vector only when the whole text is valid, so a failure leaves that vector as it was.
 * LoadDescriptionResource reads a file whole and passes its path to the parser as the location for
 * messages.
 */
#include "DescriptionResource.h"

#include <fstream>
#include <set>
#include <sstream>

#include "ParameterText.h"

namespace standin {
namespace {

// The rest of the line after the words already read.
std::string Rest(std::istringstream& words) {
  // Whatever is left on the line, with its surrounding blanks trimmed.
  std::string rest;
  std::getline(words, rest);
  return TrimBlanks(rest);
}

}  // namespace

bool ParseDescriptionResource(const std::string& text, const std::string& where,
                              std::vector<ParameterInfo>* parameters, std::string* error) {
  std::vector<ParameterInfo> result;
  std::set<Int32> ids;
  std::set<std::string> names;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Builds "<where>:<line>: <what>" from the current line number and returns false, so a check can
  // return fail(...) directly.
  const auto fail = [&](const std::string& what) {
    if (error) *error = where + ":" + std::to_string(number) + ": " + what;
    return false;
  };

  while (std::getline(lines, line)) {
    ++number;
    line = TrimBlanks(line);
    // Blank and comment lines are skipped but still counted, so the numbers in messages match the
    // file.
    if (line.empty() || line[0] == '#' || line.rfind("//", 0) == 0) continue;
    std::istringstream words(line);
    std::string keyword, idText;
    words >> keyword >> idText;

    if (keyword == "PARAM") {
      ParameterInfo parameter;
      std::string typeWord;
      words >> parameter.name >> typeWord;
      if (!ParseInt32(idText, &parameter.id)) return fail("'" + idText + "' is not a parameter id");
      if (parameter.name.empty() || typeWord.empty()) return fail("PARAM needs an id, a name, a type and a label");
      if (!ParameterTypeFromWord(typeWord, &parameter.type)) return fail("unknown type '" + typeWord + "'");
      std::string label = Rest(words);
      // The last '=' splits the label from the default, so a label may contain '=' but a default
      // may not. "Radius = 2.5" gives the label "Radius" and the default "2.5". A bare trailing
      // "=" leaves an empty default and fails.
      const std::size_t equals = label.rfind('=');
      if (equals != std::string::npos) {
        parameter.defaultText = TrimBlanks(label.substr(equals + 1));
        label = TrimBlanks(label.substr(0, equals));
        HostValue value;
        std::string why;
        if (parameter.defaultText.empty() || !ParseParameterValue(parameter, parameter.defaultText, &value, &why))
          return fail("default of " + parameter.name + " does not fit its type");
      }
      if (label.empty()) return fail(parameter.name + " has no label");
      parameter.label = label;
      // Ids and names must each be unique across the whole file.
      if (!ids.insert(parameter.id).second) return fail("id " + idText + " is described twice");
      if (!names.insert(parameter.name).second) return fail("name " + parameter.name + " is described twice");
      result.push_back(parameter);
    } else if (keyword == "ENTRY") {
      // An ENTRY always attaches to the most recent PARAM, which must be a LONG.
      if (result.empty() || result.back().type != ParameterType::Long)
        return fail("ENTRY without a LONG parameter before it");
      CycleEntry entry;
      if (!ParseInt32(idText, &entry.value)) return fail("'" + idText + "' is not an entry value");
      entry.name = Rest(words);
      if (entry.name.empty()) return fail("entry " + idText + " has no name");
      // A cycle's default must be one of its entries; checked once all are read.
      result.back().entries.push_back(entry);
    } else {
      return fail("unknown keyword '" + keyword + "'");
    }
  }

  for (const ParameterInfo& parameter : result) {
    HostValue value;
    std::string why;
    if (!parameter.entries.empty() && !parameter.defaultText.empty() &&
        !ParseParameterValue(parameter, parameter.defaultText, &value, &why)) {
      if (error) *error = where + ": default of " + parameter.name + " is none of its entries";
      return false;
    }
  }
  // A text with no PARAM lines is an error too.
  if (result.empty()) {
    if (error) *error = where + ": no parameters";
    return false;
  }
  *parameters = std::move(result);
  return true;
}

bool LoadDescriptionResource(const std::string& path, std::vector<ParameterInfo>* parameters, std::string* error) {
  // Binary mode passes the file's bytes to the parser unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = path + ": cannot read the file";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseDescriptionResource(text.str(), path, parameters, error);
}

}  // namespace standin
