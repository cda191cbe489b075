// Taking the disk space a file will need before any of its bytes change, so
// that a full disk or a quota refuses a rewrite at once instead of stopping
// it halfway.
#pragma once

#include <sys/types.h>

namespace standin {

// Takes the space of the first length bytes of the file open as fd, blocks
// it holds already included. Where the file system reserves no space of
// itself (ramfs, ext2, some network file systems), a byte is written into
// every block that may hold none: a zero past the old end, and a zero over a
// zero within it (a hole reads as zeros), so that no byte of the file
// changes. A file open for writing only has its blocks within the old end
// taken as they are. On failure the file gets back the length it had.
// 0, or the system's error code.
int ReserveSpace(int fd, off_t length);

}  // namespace standin
