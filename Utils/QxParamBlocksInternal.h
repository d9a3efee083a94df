// The storage of parameter packs as the packs take and give it: a small cache of blocks per
// thread in front of the heap. The fast paths are inline so that a pack's allocation and release
// cost a few instructions; the rest lives in QxParamBlocks.cpp, which explains the cache.
#pragma once

#include "Utils/QxUtils.h"

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qx::internal {

// Every pack of up to kParamBlockSize bytes (the plain and the notification pack, rounded up to
// 64 bytes) takes a whole block, so any cached block fits any of them. Blocks come from the
// heap's plain allocation: an over-aligned one costs several times as much.
inline constexpr std::size_t kParamBlockSize = (sizeof(TQxNotifyParams) + 63) / 64 * 64;
inline constexpr int kCachedParamBlocks = 8;
static_assert(alignof(TQxNotifyParams) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// One thread's cache. Trivially destructible, so reaching it costs a thread-pointer offset and no
// guard; the thread's exit hook empties it.
struct TParamBlockCache {
  void* Blocks[kCachedParamBlocks];
  int Count;
  // Whether the exit hook is registered (by the first block cached), and whether it has run:
  // from then on the thread caches nothing.
  bool Armed;
  bool Closed;
};
extern constinit thread_local TParamBlockCache t_ParamBlocks __attribute__((tls_model("initial-exec")));

// A cached block is no pack's storage: under AddressSanitizer any access to it is reported as a
// use after the end.
inline void PoisonParamBlock([[maybe_unused]] void* Block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(Block, kParamBlockSize);
#endif
}
inline void UnpoisonParamBlock([[maybe_unused]] void* Block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(Block, kParamBlockSize);
#endif
}

// The slow paths: a block from the heap (or a larger pack's storage), and a block that the cache
// does not keep.
void* NewParamBlock(std::size_t Size);
void DeleteParamBlock(void* Block, std::size_t Size) noexcept;

// Storage for a pack of Size bytes.
inline void* TakeParamBlock(std::size_t Size) {
  TParamBlockCache& cache = t_ParamBlocks;
  if (Size <= kParamBlockSize && cache.Count > 0) [[likely]] {
    void* block = cache.Blocks[--cache.Count];
    UnpoisonParamBlock(block);
    return block;
  }
  return NewParamBlock(Size);
}

// Gives back what TakeParamBlock(Size) answered, on any thread.
inline void GiveParamBlock(void* Block, std::size_t Size) noexcept {
  TParamBlockCache& cache = t_ParamBlocks;
  if (Size <= kParamBlockSize && cache.Count < kCachedParamBlocks && cache.Armed) [[likely]] {
    PoisonParamBlock(Block);
    cache.Blocks[cache.Count++] = Block;
    return;
  }
  DeleteParamBlock(Block, Size);
}

}  // namespace qx::internal
