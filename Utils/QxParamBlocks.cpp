// The storage of parameter packs: a small cache of blocks per thread in front of the heap.
//
// A pack lives briefly (made on one thread, read, dropped), and the heap's own allocation and
// release cost about as much as filling and reading a small pack. So each thread keeps up to
// kCachedParamBlocks blocks of the packs it ended and hands them to the next packs it makes.
// Every pack of up to kParamBlockSize bytes (the plain and the notification pack) takes a whole
// block, so that any cached block fits any of them; larger subclasses go to the heap as they are.
// The fast paths are inline in QxParamBlocksInternal.h.
//
// A pack ended on another thread than its maker's leaves its block in the ending thread's cache,
// and a full cache returns blocks to the heap, so no thread holds more than kCachedParamBlocks
// blocks. A thread that exits returns its blocks; packs it ends after that (in later
// thread_local destructors, or the main thread's static destruction) return theirs to the heap
// directly.
//
// Under AddressSanitizer a cached block is poisoned, so that a use of a pack after its end still
// shows.
#include "Utils/QxParamBlocksInternal.h"

namespace qx::internal {

constinit thread_local TParamBlockCache t_ParamBlocks __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Returns the thread's blocks when it exits. Reached only when the first block is cached, which
// registers the hook.
struct TBlockCacheHook {
  bool Armed = false;
  ~TBlockCacheHook() {
    TParamBlockCache& cache = t_ParamBlocks;
    cache.Closed = true;
    cache.Armed = false;
    while (cache.Count > 0) {
      void* block = cache.Blocks[--cache.Count];
      UnpoisonParamBlock(block);
      ::operator delete(block, kParamBlockSize);
    }
  }
};
thread_local TBlockCacheHook t_Hook;

}  // namespace

void* NewParamBlock(std::size_t Size) {
  return ::operator new(Size <= kParamBlockSize ? kParamBlockSize : Size);
}

void DeleteParamBlock(void* Block, std::size_t Size) noexcept {
  if (Size > kParamBlockSize) return ::operator delete(Block, Size);
  TParamBlockCache& cache = t_ParamBlocks;
  if (cache.Count < kCachedParamBlocks && !cache.Armed && !cache.Closed) {
    t_Hook.Armed = true;  // the first use of the hook registers its destructor
    cache.Armed = true;
    PoisonParamBlock(Block);
    cache.Blocks[cache.Count++] = Block;
    return;
  }
  ::operator delete(Block, kParamBlockSize);
}

}  // namespace qx::internal
