// The storage of parameter packs: a small cache of blocks per thread in front of the heap.
//
// A pack lives briefly (made on one thread, read, dropped), and the heap's own allocation and
// release cost about as much as filling and reading a small pack. So each thread keeps up to
// kCachedBlocks blocks of the packs it ended and hands them to the next packs it makes. Every
// pack of up to kBlockSize bytes (the plain and the notification pack) takes a whole block, so
// that any cached block fits any of them; larger subclasses go to the heap as they are.
//
// A pack ended on another thread than its maker's leaves its block in the ending thread's cache,
// and a full cache returns blocks to the heap, so no thread holds more than kCachedBlocks blocks.
// A thread that exits returns its blocks; packs it ends after that (in later thread_local
// destructors, or the main thread's static destruction) return theirs to the heap directly.
//
// Under AddressSanitizer a cached block is poisoned, so that a use of a pack after its end still
// shows.
#include "Utils/QxUtils.h"

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qx {

namespace {

constexpr std::size_t kBlockSize = (sizeof(TQxNotifyParams) + 63) / 64 * 64;
constexpr int kCachedBlocks = 8;

// A cached block is no pack's storage: any access to it is a use after the end.
void PoisonBlock([[maybe_unused]] void* Block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(Block, kBlockSize);
#endif
}
void UnpoisonBlock([[maybe_unused]] void* Block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(Block, kBlockSize);
#endif
}

// Trivially destructible, so that reaching them costs a thread-pointer offset and no guard.
constinit thread_local void* t_Blocks[kCachedBlocks] __attribute__((tls_model("initial-exec"))) = {};
constinit thread_local int t_BlockCount __attribute__((tls_model("initial-exec"))) = 0;
// Whether the thread's exit hook is registered; once it ran, the thread caches nothing more.
constinit thread_local bool t_HookArmed __attribute__((tls_model("initial-exec"))) = false;
constinit thread_local bool t_CacheClosed __attribute__((tls_model("initial-exec"))) = false;

// Returns the thread's blocks when it exits. Reached only when the first block is cached, which
// registers the hook.
struct TBlockCacheHook {
  bool Armed = false;
  ~TBlockCacheHook() {
    t_CacheClosed = true;
    t_HookArmed = false;
    while (t_BlockCount > 0) {
      void* block = t_Blocks[--t_BlockCount];
      UnpoisonBlock(block);
      ::operator delete(block, kBlockSize);
    }
  }
};
thread_local TBlockCacheHook t_Hook;

[[gnu::noinline]] bool ArmHook() noexcept {
  if (t_CacheClosed) return false;
  t_Hook.Armed = true;  // the first use of the hook registers its destructor
  t_HookArmed = true;
  return true;
}

}  // namespace

void* TQxParams::operator new(std::size_t Size) {
  if (Size > kBlockSize) return ::operator new(Size);
  if (t_BlockCount > 0) [[likely]] {
    void* block = t_Blocks[--t_BlockCount];
    UnpoisonBlock(block);
    return block;
  }
  return ::operator new(kBlockSize);
}

void TQxParams::operator delete(void* Block, std::size_t Size) noexcept {
  if (Size > kBlockSize) return ::operator delete(Block, Size);
  if (t_BlockCount < kCachedBlocks && (t_HookArmed || ArmHook())) [[likely]] {
    PoisonBlock(Block);
    t_Blocks[t_BlockCount++] = Block;
    return;
  }
  ::operator delete(Block, kBlockSize);
}

}  // namespace qx
