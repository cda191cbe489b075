// The runner's particle input: particle files become an emitter and an OBJ of
// bare vertices a point object, voxelized by the particle voxelizer; broken
// particle files are refused with the reason and a non-zero exit.
#include <catch2/catch.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ParticleFiles.h"
#include "TextLines.h"
#include "support/RunnerProcess.h"

namespace {

using fixture::RunRunner;

using Folder = fixture::TempFolder;

// A binary little-endian PLY of float x, y, z, radius per vertex.
std::string BinaryPly(const std::vector<std::array<float, 4>>& vertices) {
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices.size()) +
                     "\nproperty float x\nproperty float y\nproperty float z\nproperty float radius\nend_header\n";
  for (const auto& v : vertices) text.append(reinterpret_cast<const char*>(v.data()), sizeof(float) * 4);
  return text;
}

// A binary PLY of int x and float y, z, radius per vertex, its "ply" line
// ended by plyEol and its other header lines by eol; later holds the header
// lines of elements after the vertices, whose bytes after holds. A vertex at
// x = 10 starts the data with the byte 0x0A, an LF.
std::string BinaryPlyEndedBy(const std::string& plyEol, const std::string& eol,
                             const std::vector<std::array<std::int32_t, 4>>& vertices,
                             const std::vector<std::string>& later = {}, const std::string& after = "") {
  std::string text = "ply" + plyEol;
  std::vector<std::string> lines = {"format binary_little_endian 1.0", "element vertex " + std::to_string(vertices.size()),
                                    "property int x", "property float y", "property float z", "property float radius"};
  lines.insert(lines.end(), later.begin(), later.end());
  lines.push_back("end_header");
  for (const std::string& line : lines) text += line + eol;
  for (const auto& v : vertices) {
    const float rest[3] = {float(v[1]), float(v[2]), float(v[3])};
    text.append(reinterpret_cast<const char*>(&v[0]), 4);
    text.append(reinterpret_cast<const char*>(rest), sizeof(rest));
  }
  return text + after;
}

// Bytes as a pipe gives them: a stream that cannot tell its length.
struct UnseekableBytes : std::streambuf {
  explicit UnseekableBytes(std::string from) : bytes(std::move(from)) {
    setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
  }
  std::string bytes;
};

}  // namespace

TEST_CASE("a PLY header's lines each end in LF, CRLF or CR alone; its data starts right after it, or the file is "
          "refused where that cannot be told",
          "[runner][particles]") {
  const std::vector<std::array<std::int32_t, 4>> vertices = {{10, 1, 2, 20}, {60, 0, 0, 30}};
  const std::string mixedAscii =
      "ply\rformat ascii 1.0\r\nelement vertex 2\r\nproperty int x\r\nproperty float y\r\nproperty float z\r\n"
      "property float radius\r\nend_header\r\n10 1 2 20\r\n60 0 0 30\r\n";
  // A later element of one byte: the length after a CR-only header's end is the vertices' and one byte, as after
  // a CRLF with nothing after the vertices.
  const std::vector<std::string> oneByteElement = {"element flag 1", "property uchar f"};
  const struct {
    const char* what;
    std::string bytes;
    bool seekable;
    const char* refused;  // the reason, or null where the vertices are read
  } rows[] = {
      {"binary, LF", BinaryPlyEndedBy("\n", "\n", vertices), true, nullptr},
      {"binary, CRLF", BinaryPlyEndedBy("\r\n", "\r\n", vertices), true, nullptr},
      // The CR of end_header is followed by the data's first byte, an LF: it is no line end.
      {"binary, CR alone", BinaryPlyEndedBy("\r", "\r", vertices), true, nullptr},
      {"ascii, CR alone",
       "ply\rformat ascii 1.0\relement vertex 2\rproperty int x\rproperty float y\rproperty float z\r"
       "property float radius\rend_header\r10 1 2 20\r60 0 0 30\r",
       true, nullptr},
      // Each line's end is its own: a CR-only "ply" line does not make the others' CRLF two ends.
      {"binary, ply line CR, the rest CRLF", BinaryPlyEndedBy("\r", "\r\n", vertices), true, nullptr},
      {"ascii, ply line CR, the rest CRLF", mixedAscii, true, nullptr},
      {"ascii, ply line CR, the rest CRLF, from a pipe", mixedAscii, false, nullptr},
      // Without the length, the other header lines tell where they end alike.
      {"binary, CR alone, from a pipe", BinaryPlyEndedBy("\r", "\r", vertices), false, nullptr},
      {"binary, CRLF, from a pipe", BinaryPlyEndedBy("\r\n", "\r\n", vertices), false, nullptr},
      {"binary, CR alone, a later element", BinaryPlyEndedBy("\r", "\r", vertices, oneByteElement, "\x01"), true,
       nullptr},
      {"binary, ply line CR, the rest CRLF, from a pipe", BinaryPlyEndedBy("\r", "\r\n", vertices), false,
       "p.ply:8: where the binary data begin cannot be told: end_header ends in CR and an LF follows"},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    UnseekableBytes pipe(row.bytes);
    std::istringstream file(row.bytes);
    std::istream unseekable(&pipe);
    std::istream& in = row.seekable ? static_cast<std::istream&>(file) : unseekable;
    std::vector<standin::EmitterParticle> particles;
    std::string error;
    const bool read = standin::ReadParticles(in, "p.ply", &particles, &error);
    INFO(error);
    if (row.refused) {
      CHECK_FALSE(read);
      CHECK(error.find(row.refused) == 0);
      continue;
    }
    REQUIRE(read);
    REQUIRE(particles.size() == vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      CHECK(particles[i].position.x == vertices[i][0]);
      CHECK(particles[i].position.y == vertices[i][1]);
      CHECK(particles[i].position.z == vertices[i][2]);
      CHECK(particles[i].radius == vertices[i][3]);
    }
  }
}

TEST_CASE("particle files become an emitter and points a point object, voxelized as spheres", "[runner][particles]") {
  Folder folder;
  const struct {
    const char* what;
    std::string arguments;
    int code;
    const char* says;
  } rows[] = {
      {"a text list", "--particles " + folder.Write("list.txt", "# x y z radius\n0 0 0 20\n40 0 0\n\n0 40 0 12.5\n"), 0,
       "brickles: emitter of 3 particles"},
      {"an ascii PLY",
       "--particles " + folder.Write("a.ply",
                                     "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                                     "property float z\nproperty uchar red\nend_header\n0 0 0 255\n30 0 0 7\n"
                                     "element face 0\n"),
       0, "brickles: emitter of 2 particles"},
      {"a binary PLY", "--particles " + folder.Write("b.ply", BinaryPly({{0, 0, 0, 15}, {50, 0, 0, 20}})), 0,
       "brickles: emitter of 2 particles"},
      {"particles under an OBJ input",
       folder.Write("q.obj", "v 0 0 0\nv 10 0 0\nv 10 10 0\nf 1 2 3\n") + " --particles " +
           folder.Write("one.txt", "100 0 0 20\n"),
       0, "brickles: emitter of 1 particles"},
      {"an OBJ of bare vertices", folder.Write("p.obj", "v 0 0 0\nv 60 0 0\nv 0 60 0\n"), 0,
       "input \"p\": 1 object, 3 points"},
      {"points too small for the voxels", folder.Write("s.obj", "v 0 0 0\nv 60 0 0\nv 0 60 0\n") + " --set VOXEL_SIZE=20",
       1, "  Ignored Small Points:  3"},
      // Each point object counts its own: the frame line adds them up.
      {"points of two objects too small for the voxels",
       folder.Write("two.obj", "o a\nv 0 0 0\nv 60 0 0\no b\nv 0 60 0\n") + " --set VOXEL_SIZE=20", 1,
       "nothing built: the input gave no voxels: the particle voxelizer ignored 3 points as too small"},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    const fixture::RunnerRun run = RunRunner(row.arguments + " --set VOXELIZER=5 --set OUTPUT_MODE=5");
    INFO(run.output);
    CHECK(run.code == row.code);
    CHECK(run.output.find(row.says) != std::string::npos);
    if (row.code == 0) CHECK(run.output.find("frame 0: built \"PolygonizePoints\"") != std::string::npos);
  }
}

TEST_CASE("broken particle files are refused with the reason", "[runner][particles]") {
  Folder folder;
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } rows[] = {
      {"word.txt", "0 0 0\n1 2 x\n", "word.txt:2: 'x' is not a number"},
      // Bytes of a junk file are shown escaped: a stray byte and a C1 control (CSI) would reach the terminal.
      {"junk.txt", "0 0 \xff\xc2\x9b\n", "junk.txt:1: '\\xff\\xc2\\x9b' is not a number"},
      {"short.txt", "1 2\n", "short.txt:1: fewer than three numbers"},
      {"long.txt", "1 2 3 4 5\n", "long.txt:1: more than four numbers"},
      {"nan.txt", "nan 0 0\n", "nan.txt:1: a coordinate or radius that is not a finite number"},
      {"negative.txt", "0 0 0 -1\n", "negative.txt:1: a coordinate or radius that is not a finite number (or a negative"},
      {"empty.txt", "", "empty.txt: the file is empty"},
      {"comments.txt", "# nothing\n\n", "comments.txt: the file holds no particles"},
      {"noxyz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float a\nend_header\n1\n", "no x, y and z"},
      {"big.ply", "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n",
       "PLY format 'binary_big_endian' is not read"},
      {"cut.ply", BinaryPly({{1, 2, 3, 4}}).substr(0, BinaryPly({{1, 2, 3, 4}}).size() - 3),
       "the file ends before its vertex 1"},
      {"face.ply", "ply\nformat ascii 1.0\nelement face 1\nend_header\n", "first element is not 'vertex'"},
      // A line past the cap is named as such wherever it stands, not as the header or the data it cut short.
      {"longheader.ply", "ply\nformat ascii 1.0\ncomment " + std::string(standin::kMaxLineBytes, 'a') + "\n",
       "longheader.ply:3: line longer than 16 MiB: not a particle file"},
      {"longvertex.ply",
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
       "end_header\n0 0 0\n" + std::string(standin::kMaxLineBytes + 1, '1') + "\n",
       "longvertex.ply:9: line longer than 16 MiB: not a particle file"},
  };
  for (const auto& row : rows) {
    INFO(row.name);
    const fixture::RunnerRun run = RunRunner("--particles " + folder.Write(row.name, row.bytes) + " --set VOXELIZER=5");
    INFO(run.output);
    CHECK(run.code == 1);
    CHECK(run.output.find(row.says) != std::string::npos);
  }
  // What is not a particle file is named as what it is. /dev/zero is one
  // endless line: reading stops at the line cap.
  const struct {
    fixture::RunnerRun run;
    const char* says;
  } others[] = {
      {RunRunner("--particles " + folder.path.string()), "cannot read '"},
      {RunRunner("--particles /dev/zero"), "/dev/zero:1: line longer than 16 MiB: not a particle file"},
  };
  for (const auto& other : others) {
    INFO(other.run.output);
    CHECK(other.run.code == 1);
    CHECK(other.run.output.find(other.says) != std::string::npos);
  }
  CHECK(others[0].run.output.find("': it is a folder") != std::string::npos);
  const fixture::RunnerRun missing = RunRunner("--particles " + (folder.path / "none.txt").string());
  CHECK(missing.code == 1);
  CHECK(missing.output.find("cannot open") != std::string::npos);
  const fixture::RunnerRun help = RunRunner("--help");
  CHECK(help.code == 0);
  CHECK(help.output.find("--particles FILE") != std::string::npos);
}
