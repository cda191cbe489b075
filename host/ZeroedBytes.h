// The byte array behind a tag's elements. Bytes that a resize adds read as
// zero, as with std::vector, but a large block is not cleared here: it comes
// straight from the kernel as zero pages (huge pages where the system offers
// them), so that the first write to a page, by whichever thread fills it, is
// also its first touch. A geometry of gigabytes is then not cleared on one
// thread before a parallel fill overwrites it.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace standin {
namespace detail {

class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  ~ZeroedBytes() { Release(data_, capacity_); }
  ZeroedBytes(const ZeroedBytes& other) {
    Grow(other.size_);
    if (other.size_) std::memcpy(data_, other.data_, other.size_);
    size_ = written_ = other.size_;
  }
  ZeroedBytes& operator=(const ZeroedBytes& other) {
    ZeroedBytes copy(other);
    swap(copy);
    return *this;
  }
  ZeroedBytes(ZeroedBytes&& other) noexcept { swap(other); }
  ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
    swap(other);
    return *this;
  }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Room for n bytes without a further allocation; throws std::bad_alloc.
  void reserve(std::size_t n) {
    if (n > capacity_) Grow(n);
  }
  // n bytes: the first ones kept, added ones zero; throws std::bad_alloc.
  void resize(std::size_t n) {
    if (n > capacity_) Grow(n);
    // Only bytes that were once in use can hold anything but zero.
    if (n > size_ && written_ > size_) std::memset(data_ + size_, 0, std::min(n, written_) - size_);
    size_ = n;
    written_ = std::max(written_, n);
  }
  void swap(ZeroedBytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(written_, other.written_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Blocks from this size on are mapped pages, zero until first written.
  static constexpr std::size_t kMapped = std::size_t(1) << 20;
  static constexpr std::size_t kHugePage = std::size_t(2) << 20;

  static std::size_t Rounded(std::size_t n) { return n >= kMapped ? (n + kHugePage - 1) / kHugePage * kHugePage : n; }

  // A zeroed block of at least n bytes; throws std::bad_alloc.
  static unsigned char* Acquire(std::size_t n) {
    if (n == 0) return nullptr;
    if (n < kMapped) {
      void* block = std::calloc(1, n);
      if (!block) throw std::bad_alloc();
      return static_cast<unsigned char*>(block);
    }
    void* block = mmap(nullptr, Rounded(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(block, Rounded(n), MADV_HUGEPAGE);  // advice only: refused where huge pages are off
#endif
    return static_cast<unsigned char*>(block);
  }
  static void Release(unsigned char* block, std::size_t capacity) {
    if (!block) return;
    if (capacity < kMapped)
      std::free(block);
    else
      munmap(block, capacity);
  }

  // Moves the bytes in use into a fresh zeroed block of n bytes.
  void Grow(std::size_t n) {
    unsigned char* block = Acquire(n);
    if (size_) std::memcpy(block, data_, size_);
    Release(data_, capacity_);
    data_ = block;
    capacity_ = Rounded(n);
    written_ = size_;
  }

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t written_ = 0;   // high-water mark of size_ in this block: beyond it all bytes are zero
  std::size_t capacity_ = 0;  // bytes of the block
};

}  // namespace detail
}  // namespace standin
