// Reserving a file's space, natively or by writing a byte into each block.
#include "ReserveSpace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace standin {

namespace {

// The step at which the file system gives out space, as the C library's own
// fallback takes it: its block size, within 512 bytes and a page.
off_t BlockSize(int fd) {
  struct statfs system {};
  if (fstatfs(fd, &system) != 0 || system.f_bsize <= 0) return 512;
  return std::clamp<off_t>(system.f_bsize, 512, 4096);
}

// A byte into every block of [0, length) that may hold none. Unlike the C
// library's fallback it needs no read access past the old end, where the
// target of a rewrite is open for writing only. 0, or the system's error code.
int ReserveByWriting(int fd, off_t oldLength, off_t length) {
  const off_t block = BlockSize(fd);
  for (off_t start = 0; start < length; start += block) {
    const off_t at = std::min(start + block, length) - 1;
    if (at < oldLength) {
      unsigned char byte = 0;
      ssize_t n;
      while ((n = pread(fd, &byte, 1, at)) < 0 && errno == EINTR) {
      }
      if (n < 0 && errno != EBADF) return errno;
      if (n != 1 || byte != 0) continue;  // holds data, or cannot be read: its block is there
    }
    ssize_t written;
    while ((written = pwrite(fd, "", 1, at)) < 0 && errno == EINTR) {
    }
    if (written != 1) return written < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace

int ReserveSpace(int fd, off_t length) {
  struct stat before {};
  if (fstat(fd, &before) != 0) return errno;
  if (length <= 0) return 0;
  int code = 0;
  while (fallocate(fd, 0, 0, length) != 0 && (code = errno) == EINTR) code = 0;
  if (code == EOPNOTSUPP) code = ReserveByWriting(fd, before.st_size, length);
  if (code != 0) {
    // A reservation that failed partway may have lengthened the file (ext4 does).
    while (ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
    }
  }
  return code;
}

}  // namespace standin
