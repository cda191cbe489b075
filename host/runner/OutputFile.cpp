// Writing a file whole or not at all, and putting several in place as one.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "KeepOwnership.h"
#include "ReserveSpace.h"
#include "TargetPath.h"

namespace standin {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The temporary file's name: ".NAME.XXXXXX" beside the target, with NAME cut
// so that the whole stays within the folder's longest name; a target whose
// own name is as long as allowed is legal.
std::string TemporaryPattern(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t room = static_cast<std::size_t>(longest > 16 ? longest : 255) - std::strlen("..XXXXXX");
  std::string name = target.filename().string();
  if (name.size() > room) name.resize(room);
  return (folder / ("." + name + ".XXXXXX")).string();
}

// Copies all of in to the start of out; 0, or the system's error code.
int CopyAll(int in, int out) {
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(in, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(out, buffer + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
    at += n;
  }
}

// Keeps the file at target aside, for a later failure to put back: swapped
// with the temporary file where the file system can (which puts the new file
// in place at once: *swapped), else renamed to a hidden name beside it for
// the moment until the temporary file takes its place. *aside stays empty
// where there is no file to keep. 0, or the system's error code.
int KeepAside(const std::string& temporary, const std::string& target, std::string* aside, bool* swapped) {
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    *aside = temporary;
    *swapped = true;
    return 0;
  }
  if (errno == ENOENT) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  std::string name = TemporaryPattern(target);
  const int placeholder = mkostemp(name.data(), O_CLOEXEC);
  if (placeholder < 0) return errno;
  close(placeholder);
  if (rename(target.c_str(), name.c_str()) == 0) {
    *aside = name;
    return 0;
  }
  const int code = errno;
  unlink(name.c_str());
  return code == ENOENT ? 0 : code;
}

}  // namespace

bool SameDestination(const std::string& a, const std::string& b) {
  struct stat fileA {}, fileB {};
  const bool existsA = stat(a.c_str(), &fileA) == 0, existsB = stat(b.c_str(), &fileB) == 0;
  if (existsA || existsB) return existsA && existsB && SameFile(fileA, fileB);
  std::string endA, endB;
  if (FollowLinks(a, &endA) != 0 || FollowLinks(b, &endB) != 0) return false;
  std::error_code errorA, errorB;
  const std::filesystem::path placeA = std::filesystem::weakly_canonical(std::filesystem::absolute(endA), errorA);
  const std::filesystem::path placeB = std::filesystem::weakly_canonical(std::filesystem::absolute(endB), errorB);
  return !errorA && !errorB && placeA == placeB;
}

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Failure(int code) {
  Discard();
  return "cannot write '" + path_ + "': " + std::strerror(code);
}

bool OutputFile::OpenDirect(int fd, bool standardOutput, std::string* error) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return *error = Failure(flags < 0 ? errno : EBADF), false;
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return *error = Failure(errno), false;
  direct_ = true;
  standardOutput_ = standardOutput;
  return true;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  IgnoreFileSizeSignal();
  path_ = target_ = path;
  direct_ = standardOutput_ = inPlace_ = replacing_ = false;
  warning_.clear();
  // The kernel follows the links as it would for the shell's '>', refusing
  // those it protects (fs.protected_symlinks: another user's link in a sticky
  // world-writable folder), also where a link leads to a file not made yet;
  // a refusal is the answer, not a sign of a new file. "No such file" comes
  // only from the end of links it followed.
  struct stat target {};
  const int found = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found < 0 && errno != ENOENT) return *error = Failure(errno), false;
  const bool exists = found >= 0;
  if (exists) {
    const int code = fstat(found, &target) == 0 ? 0 : errno;
    close(found);
    if (code != 0) return *error = Failure(code), false;
  }
  if (exists && S_ISDIR(target.st_mode)) {
    *error = "cannot write '" + path + "': it is a folder";
    return false;
  }
  // The standard output, or a descriptor named as a file, is written through
  // that descriptor, so that what the shell opened (a file it truncated, an
  // append, a pipe) gets the text at its own position: reopened or replaced,
  // an append's earlier lines would be lost.
  struct stat standardOutput {};
  const bool toStandardOutput = exists && fstat(STDOUT_FILENO, &standardOutput) == 0 && SameFile(standardOutput, target);
  const int descriptor = DescriptorNamed(path);
  if (descriptor >= 0 || toStandardOutput)
    return OpenDirect(descriptor >= 0 ? descriptor : STDOUT_FILENO, descriptor == STDOUT_FILENO || toStandardOutput,
                      error);
  if (exists && !S_ISREG(target.st_mode)) {
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return *error = Failure(errno), false;
    direct_ = true;
    return true;
  }
  // Where the links the kernel just followed lead.
  if (const int code = FollowLinks(path, &target_)) return *error = Failure(code), false;
  if (exists) {
    struct stat followed {};
    if (stat(target_.c_str(), &followed) != 0 || !SameFile(followed, target)) {
      *error = "cannot write '" + path + "': the file its links lead to cannot be named";
      return false;
    }
    // Opened and closed unchanged: says now what the system would refuse at
    // the end (a read-only file, a running program). Opened as the shell's
    // `>` opens it, with O_CREAT, so that the kernel refuses what it refuses
    // the shell: another user's file in a sticky folder under
    // fs.protected_regular.
    const int probe = open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (probe < 0) return *error = Failure(errno), false;
    close(probe);
    replacing_ = true;
    was_ = target;
    inPlace_ = target.st_nlink > 1 || !RenameCanReplace(target_, target);
  }
  const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
  std::string pattern = TemporaryPattern(target_);
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int code = errno;
    struct stat place {};
    if (stat(folder.empty() ? "." : folder.c_str(), &place) != 0 || !S_ISDIR(place.st_mode))
      return *error = Failure(code), false;
    // The folder is there but takes no new file (/proc, a read-only folder):
    // the system's "no such file" would only puzzle.
    Discard();
    const std::string where = folder.empty() ? std::string(".") : folder.string();
    *error = "cannot write '" + path + "': no temporary file can be made beside it: " +
             (code == ENOENT ? "'" + where + "' takes no new files" : "'" + where + "': " + std::strerror(code));
    return false;
  }
  temporary_ = pattern;
  slot_ = ArmPending(temporary_);
  if (slot_ < 0) {
    Discard();
    *error = "cannot write '" + path + "': too many files are being written at once";
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  newMode_ = 0666 & ~mask;
  // Where the file system takes no permissions, the file is written all the
  // same; the commit says so.
  PrepareForWriting(fd_, replacing_ ? target.st_mode : newMode_, replacing_);
  return true;
}

bool OutputFile::Write(const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t n = direct_ ? WriteWithoutPipeSignal(fd_, data, size) : write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return *error = Failure(n < 0 ? errno : EIO), false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* error) { return CommitTogether({this}, error); }

// Everything that can fail before a target changes: the file closed (which
// reports a deferred write error) and, for a rewrite in place, the target
// opened and its new length reserved. A renamed file gets its owner and
// permissions here, once every byte of it is written.
bool OutputFile::Ready(std::string* error) {
  if (fd_ < 0) return *error = Failure(EBADF), false;
  const bool inPlace = inPlace_ && !temporary_.empty();
  struct stat written {};
  if (inPlace && fstat(fd_, &written) != 0) return *error = Failure(errno), false;
  length_ = written.st_size;
  // The copy reads through a second descriptor: the file's mode, the
  // target's, need not let its owner open it for reading again.
  if (inPlace && (sourceFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0)) < 0) return *error = Failure(errno), false;
  if (!temporary_.empty() && !inPlace) GiveOwnership(fd_, target_, replacing_ ? &was_ : nullptr, newMode_, &warning_);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return *error = Failure(errno), false;
  if (!inPlace) return true;
  // Read access lets a reservation without the file system's help find the
  // holes of a sparse target; a target the process may only write goes without.
  targetFd_ = open(target_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (targetFd_ < 0 && errno == EACCES)
    targetFd_ = open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat before {};
  if (targetFd_ < 0 || fstat(targetFd_, &before) != 0) return *error = Failure(errno), false;
  if (const int code = ReserveSpace(targetFd_, length_)) return *error = Failure(code), false;
  oldLength_ = before.st_size;
  targetMode_ = before.st_mode & 07777;
  return true;
}

// The temporary file is the target now, or was never needed.
void OutputFile::Placed() {
  temporary_.clear();
  DisarmPending(slot_);
  slot_ = -1;
}

// A target that cannot be renamed over is rewritten in place. Its space is
// reserved and signals wait, so only a failure of the system can stop the
// copy; from its first byte on the temporary file may be the only whole
// copy, so it is then kept, as the target would be, and named.
bool OutputFile::CopyInPlace(std::string* error) {
  DisarmPending(slot_);
  slot_ = -1;
  int code = CopyAll(sourceFd_, targetFd_);
  while (code == 0 && ftruncate(targetFd_, length_) != 0) code = errno == EINTR ? 0 : errno;
  // The copy cleared the set-id bits unless the process has the privilege;
  // their owner gives them back (no one else may).
  struct stat copied {};
  if (code == 0 && fstat(targetFd_, &copied) == 0 && (copied.st_mode & 07777) != targetMode_ &&
      fchmod(targetFd_, targetMode_) != 0) {
    // The target goes without them, as a plain write would leave it.
  }
  if (code != 0) {
    std::string ignored;
    GiveOwnership(sourceFd_, target_, &was_, newMode_, &ignored);
  }
  close(sourceFd_);
  sourceFd_ = -1;
  const int out = targetFd_;
  targetFd_ = -1;
  oldLength_ = -1;
  if (close(out) != 0 && code == 0) code = errno;
  if (code != 0) {
    *error = "cannot write '" + path_ + "': " + std::strerror(code) + "; the whole output is kept in '" +
             temporary_ + "'";
    temporary_.clear();
    return false;
  }
  unlink(temporary_.c_str());
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  // A target reserved but not copied into: a later file of the same commit
  // failed, and this one must not keep the longer length either.
  if (targetFd_ >= 0 && oldLength_ >= 0) {
    while (ftruncate(targetFd_, oldLength_) != 0 && errno == EINTR) {
    }
  }
  oldLength_ = -1;
  for (int* fd : {&fd_, &sourceFd_, &targetFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  DisarmPending(slot_);
  slot_ = -1;
}

bool RenameTogether(const std::vector<OutputFile*>& all, std::string* error) {
  std::vector<OutputFile*> files;
  for (OutputFile* file : all)
    if (file->Renamed()) files.push_back(file);
  struct Step {
    OutputFile* file;
    std::string aside;  // the earlier target; empty where the target was new
  };
  std::vector<Step> done;
  for (std::size_t i = 0; i < files.size(); ++i) {
    OutputFile& file = *files[i];
    Step step{&file, {}};
    bool swapped = false;
    // The last rename leaves nothing to undo after it: its target needs no keeping.
    int code = i + 1 < files.size() ? KeepAside(file.temporary_, file.target_, &step.aside, &swapped) : 0;
    if (code == 0 && !swapped && rename(file.temporary_.c_str(), file.target_.c_str()) != 0) {
      code = errno;
      if (!step.aside.empty()) done.push_back(step);  // its own earlier file goes back with the others'
    }
    if (code != 0) {
      *error = "cannot write '" + file.path_ + "': " + std::strerror(code);
      // Every target renamed over so far gets its earlier file back; a new one goes.
      for (auto back = done.rbegin(); back != done.rend(); ++back) {
        const std::string& target = back->file->target_;
        if (back->aside.empty() ? unlink(target.c_str()) == 0 : rename(back->aside.c_str(), target.c_str()) == 0)
          continue;
        *error += back->aside.empty() ? "; '" + back->file->path_ + "' is written all the same"
                                      : "; the earlier '" + back->file->path_ + "' is kept in '" + back->aside + "'";
      }
      return false;
    }
    file.Placed();
    done.push_back(step);
  }
  for (const Step& step : done)
    if (!step.aside.empty()) unlink(step.aside.c_str());
  return true;
}

bool CommitTogether(std::initializer_list<OutputFile*> files, std::string* error) {
  HoldEndingSignals();
  bool placed = true;
  for (OutputFile* file : files) placed = placed && file->Ready(error);
  placed = placed && RenameTogether(std::vector<OutputFile*>(files), error);
  for (OutputFile* file : files)
    if (file->inPlace_ && !file->temporary_.empty()) placed = placed && file->CopyInPlace(error);
  for (OutputFile* file : files) {
    if (!placed) file->Discard();
    if (file->direct_) file->Placed();
  }
  ReleaseEndingSignals();
  return placed;
}

}  // namespace standin
