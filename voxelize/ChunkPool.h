// A pool of fixed-size slots carved from large 64-byte-aligned chunks of host
// memory, for octrees that only grow and are released all at once.
//
// A slot is named by a 32-bit reference: the chunk index in the low 16 bits,
// the slot in that chunk in the high 16 bits. Slot 0 of chunk 0 is never handed
// out, so a reference of 0 can mean "none".
#pragma once

#include <cstdint>
#include <cstring>

#include "source/common/Host.h"

template <typename Slot>
class ChunkPool {
 public:
  static constexpr std::int32_t kSlotsPerChunk = 65536;
  static constexpr std::int32_t kMaxChunks = 65536;
  static constexpr std::size_t kChunkBytes = sizeof(Slot) * kSlotsPerChunk;
  static constexpr std::size_t kAlignment = 64;

  ChunkPool() = default;
  ~ChunkPool() { FreeChunks(); }
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Makes the first chunk; false when there is no memory for it.
  bool Init() {
    FreeChunks();
    if (!AllocChunk(0)) return false;
    chunk_ = 0;
    used_ = 1;
    return true;
  }

  // A cleared slot; 0 when the pool needs a chunk that cannot be had (no
  // memory, or every chunk of the table in use).
  std::uint32_t HandOut() {
    if (chunk_ < 0) return 0;
    if (used_ == kSlotsPerChunk) {
      if (chunk_ + 1 == kMaxChunks || !AllocChunk(chunk_ + 1)) return 0;
      ++chunk_;
      used_ = 0;
    }
    const std::uint32_t ref = std::uint32_t(chunk_) | (std::uint32_t(used_) << 16);
    std::memset(static_cast<void*>(&chunks_[chunk_][used_]), 0, sizeof(Slot));
    ++used_;
    return ref;
  }

  Slot& operator[](std::uint32_t ref) { return chunks_[ref & 0xFFFFu][ref >> 16]; }
  const Slot& operator[](std::uint32_t ref) const { return chunks_[ref & 0xFFFFu][ref >> 16]; }

  // Gives every chunk back; the pool then hands out nothing until Init.
  void FreeChunks() {
    for (std::int32_t i = 0; i <= chunk_; ++i) {
      HostFree(reinterpret_cast<char*>(chunks_[i]) - shift_[i]);
      chunks_[i] = nullptr;
    }
    chunk_ = -1;
    used_ = 0;
  }

  std::int32_t Chunks() const { return chunk_ + 1; }

 private:
  bool AllocChunk(std::int32_t index) {
    char* block = static_cast<char*>(HostAlloc(kChunkBytes + kAlignment));
    if (!block) return false;
    const std::size_t shift = kAlignment - reinterpret_cast<std::uintptr_t>(block) % kAlignment;
    chunks_[index] = reinterpret_cast<Slot*>(block + shift);
    shift_[index] = std::uint8_t(shift);  // 1 to 64
    return true;
  }

  std::int32_t chunk_ = -1;  // the chunk being handed out; -1: none made
  std::int32_t used_ = 0;    // slots handed out of it
  Slot* chunks_[kMaxChunks] = {};
  std::uint8_t shift_[kMaxChunks] = {};  // from the host block to the aligned chunk
};
