// The plug-in's entry as the host drives it: actions, start/end counting,
// messages, start-up lines and registration, and the module's exports.
#include <catch2/catch.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/PluginFixture.h"

namespace {

// Packs a message number into the pointer-sized second argument of c4d_main; a start passes the
// host's function table in the same slot.
void* Msg(Int32 id) { return reinterpret_cast<void*>(std::intptr_t(id)); }
// Strips const from the host's function table so it can be passed to c4d_main; the same address is
// later compared with HostGetTable after a valid start.
HostFunctionTable* Table() { return const_cast<HostFunctionTable*>(standin::Host::Get().Table()); }
// The pointer aims into p's own buffer, so p must outlive the call that receives it.
char* Path(const std::string& p) { return const_cast<char*>(p.c_str()); }

// Compared exactly against the first start-up line; kLoaded is compared against the line that
// follows it.
const char* kBanner = "Brickles 2013 Nov 25 2013 API=14000...";
const char* kLoaded = "// Ostrand: Brickles 2013  (Nov 25 2013)  loaded. ;)";

}  // namespace

TEST_CASE("the entry answers each action and message", "[entry]") {
  fixture::StartedPlugin plugin;
  struct Row {
    Int32 action;
    Int32 message;
    Int32 answer;
  };
  // Each row is action, message, expected answer. Action 6 answers 1 for messages 0, 1000, 1001
  // and 1002 and -1 for 999 and 2, while actions 4, 5, 7 and -1 answer the same for message 0 as
  // listed.
  const Row rows[] = {
      {4, 0, 5},       {5, 0, -1},      {7, 0, -1},    {-1, 0, -1},  {6, 0, 1},
      {6, 1001, 1},    {6, 1002, 1},    {6, 999, -1},  {6, 1000, 1}, {6, 2, -1},
  };
  for (const Row& row : rows) {
    INFO("action " << row.action << " message " << row.message);
    CHECK(c4d_main(row.action, Msg(row.message), nullptr, nullptr) == row.answer);
  }
}

TEST_CASE("system start is refused without a usable host, and leaves no trace", "[entry]") {
  standin::Host::Get().Reset();
  // A copy of the host table with apiVersion set to 13999 gives the first refusal; the next two
  // refuse a null table and a null plug-in path.
  HostFunctionTable old = *Table();
  old.apiVersion = 13999;
  const std::string dir = fixture::PluginDir();

  CHECK(c4d_main(1, &old, nullptr, Path(dir)) == -3);
  CHECK(c4d_main(1, nullptr, nullptr, Path(dir)) == -3);
  CHECK(c4d_main(1, Table(), nullptr, nullptr) == -3);
  // None of the refusals stored a table, so the rejected copy never becomes the one HostGetTable
  // returns.
  CHECK(HostGetTable() != &old);

  // The refusals raised no counter: one valid start and one end make a full cycle.
  CHECK(c4d_main(1, Table(), nullptr, Path(dir)) == 1);
  CHECK(HostGetTable() == Table());
  // Action 6 with message 1 loads the resources; action 3 then releases them, which shows this
  // start and end were counted as one pair.
  CHECK(c4d_main(6, Msg(1), nullptr, nullptr) == 1);
  CHECK(standin::Host::Get().ResourceLoaded());
  CHECK(c4d_main(3, nullptr, nullptr, nullptr) == 1);
  CHECK_FALSE(standin::Host::Get().ResourceLoaded());
}

TEST_CASE("nested system starts and ends: only the first stores, only the last releases", "[entry]") {
  standin::Host::Get().Reset();
  const std::string dir = fixture::PluginDir();
  HostFunctionTable other = *Table();

  REQUIRE(c4d_main(1, Table(), nullptr, Path(dir)) == 1);
  REQUIRE(c4d_main(6, Msg(1), nullptr, nullptr) == 1);
  // A nested start answers 1 even with a path that does not exist, and it leaves the first stored
  // table in place.
  CHECK(c4d_main(1, &other, nullptr, Path("/nowhere")) == 1);
  CHECK(HostGetTable() == Table());

  // The first end only lowers the count, so the resources stay loaded until the second end.
  CHECK(c4d_main(3, nullptr, nullptr, nullptr) == 1);
  CHECK(standin::Host::Get().ResourceLoaded());
  CHECK(c4d_main(3, nullptr, nullptr, nullptr) == 1);
  CHECK_FALSE(standin::Host::Get().ResourceLoaded());
  // An end without a start does nothing harmful.
  CHECK(c4d_main(3, nullptr, nullptr, nullptr) == 1);
}

TEST_CASE("start prints the banner and registers the generator", "[entry]") {
  fixture::StartedPlugin plugin;
  const auto lines = fixture::Lines();
  REQUIRE(lines.size() == 3);
  CHECK(lines[0] == kBanner);
  CHECK(lines[1] == kLoaded);
  // rfind at position 0 works as a starts-with test, so only the prefix of the third line is
  // checked.
  CHECK(lines[2].rfind("// http", 0) == 0);

  const auto* registration = standin::Host::Get().FindRegistration(1025914);
  REQUIRE(registration);
  CHECK(registration->name == "Brickles");
  CHECK(registration->flags == 0x40C);
  CHECK(registration->description == "oVolumeCloner");
  CHECK(registration->hasIcon);
  CHECK(registration->diskLevel == 0);
  CHECK(registration->allocator != nullptr);
}

TEST_CASE("a refused registration is reported and start goes on", "[entry]") {
  standin::Host::Get().Reset();
  // The host refuses every registration here, so start adds a failure line between the banner and
  // the loaded line, giving four lines, and still completes.
  standin::Host::Get().RefuseRegistrations(true);
  {
    fixture::StartedPlugin plugin;
    const auto lines = fixture::Lines();
    REQUIRE(lines.size() == 4);
    CHECK(lines[0] == kBanner);
    CHECK(lines[1] == "FAILED:  RegisterBrickleObject ! ");
    CHECK(lines[2] == kLoaded);
  }
  // The host is one shared object, so acceptance must be restored for later tests in the same
  // process.
  standin::Host::Get().RefuseRegistrations(false);
}

TEST_CASE("without the resource folder the object registers without an icon", "[entry]") {
  // A fresh directory with no res folder, passed to StartedPlugin in place of the plug-in
  // directory.
  const auto empty = std::filesystem::temp_directory_path() / "brickles-no-resources";
  std::filesystem::create_directories(empty);
  fixture::StartedPlugin plugin(empty.string());
  const auto* registration = standin::Host::Get().FindRegistration(1025914);
  REQUIRE(registration);
  CHECK_FALSE(registration->hasIcon);
  // With no resource folder, action 6 with message 1 answers -1.
  CHECK(c4d_main(6, Msg(1), nullptr, nullptr) == -1);  // no resources to load
}

TEST_CASE("the module exports c4d_main and nothing else", "[entry]") {
  // nm lists only the defined dynamic symbols of the built library; the path is single-quoted for
  // the shell.
  const std::string command = "nm -D --defined-only '" + fixture::PluginDir() + "/Brickles.so'";
  // Pairing popen with pclose in a unique_ptr closes the pipe on every way out of the test,
  // including a failed REQUIRE.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  REQUIRE(pipe);
  std::vector<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // In nm's output the symbol name follows the last space; line endings are stripped first so
    // they do not end up in the name.
    symbols.push_back(text.substr(text.rfind(' ') + 1));
  }
  CHECK(symbols == std::vector<std::string>{"c4d_main"});
}

TEST_CASE("the loader drives the built module as the host does", "[entry]") {
  // The shared host is reset because this test loads the built library as a module instead of
  // calling the linked entry.
  standin::Host::Get().Reset();
  {
    standin::PluginModule module;
    REQUIRE(module.Open(fixture::PluginDir() + "/Brickles.so"));
    REQUIRE(module.Start());
    const auto lines = fixture::Lines();
    REQUIRE(lines.size() >= 2);
    CHECK(lines[0] == kBanner);
    CHECK(lines[1] == kLoaded);

    // The block count is taken before the object is made through the loaded module: making it
    // raises the count and freeing it must bring the count back exactly.
    const Int64 blocks = standin::Host::Get().LiveBlocks();
    BaseObject* generator = standin::NewPluginObject(1025914);
    REQUIRE(generator);
    CHECK(standin::NameOf(generator) == "Brickles");
    CHECK(standin::Host::Get().LiveBlocks() > blocks);
    standin::FreeObject(generator);
    CHECK(standin::Host::Get().LiveBlocks() == blocks);
    module.End();
  }
  standin::PluginModule missing;
  // Opening a path that does not exist fails and leaves a message in Error.
  CHECK_FALSE(missing.Open("/nowhere/Brickles.so"));
  CHECK_FALSE(missing.Error().empty());
}
