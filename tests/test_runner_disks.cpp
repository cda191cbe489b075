// The runner's output files on disks of their own, each mounted for one run
// in a mount namespace that ends with it: a full tmpfs; ramfs and ext2, which
// reserve no space themselves; ext4, whose reservation may lengthen a file
// before it fails. tmpfs and ramfs mount in a user namespace; an image needs
// root and a loop device. A row skips, with the reason, where they cannot.
#include <catch2/catch.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/RunnerProcess.h"
#include "support/Skips.h"

namespace {

namespace fs = std::filesystem;
using Folder = fixture::TempFolder;
using Run = fixture::RunnerRun;

const char* kQuad = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3 4\n";
const std::string kHeader = "# Brickles output\n";

// A file system that shell lines mount at "disk" in the test's folder.
struct Disk {
  std::string what;
  std::string mount;
  bool root;  // for a loop device
};

Disk Tmpfs(long kilobytes) {
  return {"tmpfs", "mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs disk", false};
}

// An image of 16 MiB in blocks of 4 KiB, none kept for root.
Disk Image(const std::string& type) {
  return {type + " image",
          "truncate -s 16M disk.img\nmkfs." + type + " -q -F -b 4096 -m 0 disk.img\nmount -o loop disk.img disk", true};
}

const Disk kRamfs{"ramfs", "mount -t ramfs ramfs disk", false};

// Runs the lines on the disk, in a mount namespace of their own.
Run OnDisk(const Folder& folder, const Disk& disk, const std::string& lines) {
  folder.Write("script.sh", "set -e\nmkdir -p disk\n" + disk.mount + "\ncd disk\n" + lines);
  return fixture::RunShell("cd '" + folder.path.string() + "' && unshare " + (disk.root ? "-m" : "-rm") +
                           " sh script.sh");
}

// Whether the disk can be mounted here; warns why not.
bool Mountable(const Folder& folder, const Disk& disk) {
  if (disk.root && geteuid() != 0) {
    SKIP_BECAUSE("the " << disk.what << " needs root to mount a loop device");
    return false;
  }
  const Run run = OnDisk(folder, disk, "echo disk ready\n");
  if (run.output.find("disk ready") != std::string::npos) return true;
  SKIP_BECAUSE("no " << disk.what << " can be mounted here: " << run.output);
  return false;
}

// The runner on the disk after the setup lines, writing t.obj; what is left
// on the disk is copied to "after" in the folder.
Run RunOnDisk(const Folder& folder, const Disk& disk, const std::string& setup, const std::string& arguments) {
  return OnDisk(folder, disk,
                setup + "\nset +e\n\"$BRICKLES_RUNNER\" " + arguments + " -o t.obj\necho \"exit $?\"\ncp -a . ../after\n");
}

// The names in "after", without the file system's own and the filler.
std::vector<std::string> NamesAfter(const Folder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path / "after"))
    if (entry.path().filename() != "lost+found" && entry.path().filename() != "filler")
      names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file's text where it is short, else its length: a failure never prints megabytes.
std::string Short(const std::string& text) {
  return text.size() <= 64 ? text : "(" + std::to_string(text.size()) + " bytes)";
}

// Where a file's text differs from the one it should have, in a few words;
// empty when it does not.
std::string Difference(const std::string& text, const std::string& should) {
  if (text == should) return std::string();
  const auto differ = std::mismatch(text.begin(), text.end(), should.begin(), should.end());
  return std::to_string(text.size()) + " bytes instead of " + std::to_string(should.size()) +
         ", differing from byte " + std::to_string(differ.first - text.begin());
}

// The sizes of the files a run writes, from a run on /tmp.
std::uintmax_t WrittenSize(const Folder& folder, const std::string& arguments, const std::string& name) {
  fs::create_directory(folder / "measure");
  REQUIRE(fixture::RunRunner(arguments + " -o " + folder / "measure/t.obj").code == 0);
  const std::uintmax_t size = fs::file_size(folder.path / "measure" / name);
  fs::remove_all(folder / "measure");
  return size;
}

}  // namespace

// On a disk with room for the temporary files but not for the rewrite of a
// hard-linked target, the write fails before any target changes: the links
// keep the old text, and mode 4's OBJ is not put in place without its table.
TEST_CASE("a full disk under a hard-linked target leaves every target as it was", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  if (!Mountable(folder, Tmpfs(64))) return;
  struct Row {
    const char* what;
    std::string settings;
    const char* setup;                  // shell lines on the empty disk
    std::vector<std::string> written;   // what the run writes, "t.obj" first
    std::vector<std::string> reserved;  // rewritten in place, with room for the whole
    const char* rewritten;              // rewritten in place, with room for half of it
    std::vector<std::string> names;     // on the disk afterwards
  };
  const Row rows[] = {
      {"a hard-linked OBJ", "--set voxel_size=0.3", "echo old > t.obj && ln t.obj t2.obj", {"t.obj"}, {}, "t.obj",
       {"t.obj", "t2.obj"}},
      {"mode 4 with a hard-linked table", "--set voxel_size=0.2 --set output_mode=4",
       "echo old > t.obj && echo old > t.obj.particles.tsv && ln t.obj.particles.tsv t2.tsv",
       {"t.obj", "t.obj.particles.tsv"}, {}, "t.obj.particles.tsv", {"t.obj", "t.obj.particles.tsv", "t2.tsv"}},
      // The OBJ's reservation lengthens it; the table's failure must undo that.
      {"mode 4 with a hard-linked OBJ and table", "--set voxel_size=0.2 --set output_mode=4",
       "echo old > t.obj && ln t.obj t2.obj && echo old > t.obj.particles.tsv && ln t.obj.particles.tsv t2.tsv",
       {"t.obj", "t.obj.particles.tsv"}, {"t.obj"}, "t.obj.particles.tsv",
       {"t.obj", "t.obj.particles.tsv", "t2.obj", "t2.tsv"}},
  };
  const long page = sysconf(_SC_PAGESIZE);
  auto pages = [&](const Row& row, const std::string& name) {
    return static_cast<long>((WrittenSize(folder, input + " " + row.settings, name) + page - 1) / page);
  };
  for (const Row& row : rows) {
    INFO(row.what);
    // Room for the old files, every temporary file and each whole
    // reservation, and for half the last rewrite.
    long size = 3 + pages(row, row.rewritten) / 2;
    for (const std::string& name : row.written) size += pages(row, name);
    for (const std::string& name : row.reserved) size += pages(row, name);
    const Run run = RunOnDisk(folder, Tmpfs(size * page / 1024), row.setup, input + " " + row.settings);
    INFO(run.output);
    CHECK_THAT(run.output, Catch::Contains("exit 1") && Catch::Contains("No space left on device"));
    CHECK(NamesAfter(folder) == row.names);
    for (const std::string& name : row.names) CHECK(Short(folder.Read("after/" + name)) == "old\n");
    CHECK(fs::hard_link_count(folder.path / "after" / row.rewritten) == 2);
    fs::remove_all(folder.path / "after");
  }
}

// ramfs and ext2 have no space reservation of their own: the C library's
// stand-in for it reads the blocks within the old length, which the rewrite
// must not need. ext4's reservation, where it fails for want of space, may
// leave the file longer.
TEST_CASE("a hard-linked target is rewritten in place on any file system, and a full one leaves it as it was",
          "[runner][files]") {
  Folder folder;
  const std::string arguments = folder.Write("quad.obj", kQuad) + " --set voxel_size=0.3";
  const std::uintmax_t size = WrittenSize(folder, arguments, "t.obj");
  std::string old;  // a target of several blocks
  for (int i = 0; old.size() < 50000; ++i) old += "old " + std::to_string(i) + "\n";
  folder.Write("old.obj", old);
  // On a full disk: room for the temporary file and half the rewrite.
  const std::string fill = "head -c $(( $(stat -f -c '%a*%S' .) - " + std::to_string(size + size / 2 + 32768) +
                           " )) /dev/zero > filler\n";
  struct Row {
    Disk disk;
    bool full;
  };
  const Row rows[] = {{kRamfs, false}, {Image("ext2"), false}, {Image("ext2"), true}, {Image("ext4"), true}};
  for (const Row& row : rows) {
    INFO(row.disk.what << (row.full ? ", full" : ""));
    if (!Mountable(folder, row.disk)) continue;
    const std::string setup = (row.full ? fill : "") + "cp ../old.obj t.obj\nln t.obj t2.obj";
    const Run run = RunOnDisk(folder, row.disk, setup, arguments);
    INFO(run.output);
    CHECK(NamesAfter(folder) == std::vector<std::string>{"t.obj", "t2.obj"});
    CHECK(fs::hard_link_count(folder.path / "after/t.obj") == 2);
    if (row.full) {
      CHECK_THAT(run.output, Catch::Contains("exit 1") && Catch::Contains("No space left on device"));
      CHECK(Difference(folder.Read("after/t2.obj"), old) == "");
    } else {
      CHECK_THAT(run.output, Catch::Contains("exit 0"));
      CHECK(fs::file_size(folder.path / "after/t2.obj") == size);
      CHECK(folder.Read("after/t2.obj").rfind(kHeader, 0) == 0);
    }
    fs::remove_all(folder.path / "after");
  }
}

// A file mounted over the table's name cannot be renamed over (EBUSY): it is
// rewritten in place, as the shell would write it, and the OBJ beside it is
// put in place with it.
TEST_CASE("a target mounted over its name is rewritten in place", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  if (!Mountable(folder, Tmpfs(4096))) return;
  const Run run = RunOnDisk(folder, Tmpfs(4096),
                            "echo old > t.obj && echo old > t.obj.particles.tsv && echo mounted > mounted.tsv && "
                            "mount --bind mounted.tsv t.obj.particles.tsv",
                            input + " --set output_mode=4");
  INFO(run.output);
  CHECK_THAT(run.output, Catch::Contains("exit 0"));
  CHECK(folder.Read("after/t.obj").rfind(kHeader, 0) == 0);
  const std::string table = folder.Read("after/mounted.tsv");
  CHECK(table != "mounted\n");
  CHECK(table == folder.Read("after/t.obj.particles.tsv"));
  CHECK(NamesAfter(folder) == std::vector<std::string>{"mounted.tsv", "t.obj", "t.obj.particles.tsv"});
}
