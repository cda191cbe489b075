// The console lines by which the plug-in says that a build failed, stopped
// short or built nothing. Whoever reads the console (the runner, a test)
// tells them from the report lines by IsFailureLine alone, so every message
// that reports a failure takes one of these forms, and a reworded message
// stays a failure as long as it keeps its form:
//   "Error: <what> !!!"                the build's own errors
//   "!<name> ..." or "... <name>!"    a missing piece, by its name ("!grid_ptr")
//   "< User Break !!! >"              the user's break
//   "<who>: <why>; nothing voxelized" a voxelizer that refused its input
//   "<who>: out of memory ..."        memory that ran out on the way
//   "Nothing built: <why>"            a build that made nothing: its volume holds no
//                                     voxel, or its output mode cannot read the volume
// A message site writes its failure line through BRICKLES_FAILURE_LINE, which
// refuses to compile a text of no form. Plain header: the plug-in and the
// stand-in host's runner both include it.
#pragma once

#include <string_view>

namespace failure_lines {

inline constexpr std::string_view kError = "Error: ";
inline constexpr std::string_view kAlarm = "!!!";
inline constexpr char kMissing = '!';
inline constexpr std::string_view kNothingVoxelized = "; nothing voxelized";
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kNothingBuilt = "Nothing built: ";

constexpr bool IsFailureLine(std::string_view line) {
  if (line.empty()) return false;
  if (line.front() == kMissing || line.back() == kMissing) return true;
  for (std::string_view mark : {kError, kAlarm, kNothingVoxelized, kOutOfMemory})
    if (line.find(mark) != std::string_view::npos) return true;
  return line.substr(0, kNothingBuilt.size()) == kNothingBuilt;
}

// The reason of a "Nothing built: " line, or the whole line of any other form.
constexpr std::string_view Reason(std::string_view line) {
  return line.substr(0, kNothingBuilt.size()) == kNothingBuilt ? line.substr(kNothingBuilt.size()) : line;
}

}  // namespace failure_lines

// A failure line's text (a literal), checked against the forms above where it is written.
#define BRICKLES_FAILURE_LINE(text)                                                                \
  ([]() constexpr {                                                                                \
    static_assert(::failure_lines::IsFailureLine(text), "not a failure line: " text);              \
    return text;                                                                                   \
  }())

namespace failure_lines {

// A build whose volume holds no voxel although something was voxelized: the
// runner, which knows the scene, may add why. Checked where it is literal: a
// sanitizer build does not take the array's address as a constant.
inline constexpr const char* kNoVoxels = BRICKLES_FAILURE_LINE("Nothing built: the input gave no voxels");

}  // namespace failure_lines
