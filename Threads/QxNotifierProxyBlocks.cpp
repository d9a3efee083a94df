// The storage of notification proxies: blocks handed from the threads that end proxies back to
// the threads that make them.
//
// A proxy is made on the notifying thread and, in the usual case, ends on the delivery thread.
// The parameter packs' own per-thread cache does not serve that pattern (the maker's cache stays
// empty, the ender's overflows), so every proxy would cost a heap allocation on one thread and a
// release into that thread's arena on another, with the two contending for the arena's lock. So
// each thread keeps up to kCachedBlocks blocks; an ending thread whose cache is full moves the
// whole cache to a shared exchange of at most kSpareBlocks blocks, and a making thread whose cache
// is empty takes a cache's worth from it. The exchange's lock is taken once per kCachedBlocks
// proxies at most, and no thread or exchange holds more than its bound. A thread that exits
// returns its blocks to the heap; proxies it ends after that go straight to the heap.
//
// Under AddressSanitizer a cached block is poisoned, so that a use of a proxy after its end still
// shows.
#include "Threads/QxThreadsInternal.h"

#include <algorithm>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qx {

namespace {

constexpr std::size_t kBlockSize = (std::max(sizeof(TQxNotifyProxy), sizeof(TQxResultProxy)) + 63) / 64 * 64;
// Small, since the caches live in the static TLS block (the library may be loaded late).
constexpr int kCachedBlocks = 16;
constexpr int kSpareBlocks = 32 * kCachedBlocks;
static_assert(alignof(TQxResultProxy) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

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

// The exchange between ending and making threads. Its blocks are poisoned like cached ones.
alignas(64) constinit qx::internal::FutexLock g_SpareLock;
constinit void* g_Spare[kSpareBlocks] = {};
constinit int g_SpareCount = 0;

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

// Refills the empty cache from the exchange; false when the exchange is empty.
[[gnu::noinline]] bool Refill() noexcept {
  if (!t_HookArmed && !ArmHook()) return false;
  std::scoped_lock lock(g_SpareLock);
  const int n = std::min(g_SpareCount, kCachedBlocks);
  g_SpareCount -= n;
  std::copy_n(g_Spare + g_SpareCount, n, t_Blocks);
  t_BlockCount = n;
  return n > 0;
}

// Moves the full cache to the exchange as far as it has room; false when nothing moved.
[[gnu::noinline]] bool Spill() noexcept {
  std::scoped_lock lock(g_SpareLock);
  const int n = std::min(t_BlockCount, kSpareBlocks - g_SpareCount);
  t_BlockCount -= n;
  std::copy_n(t_Blocks + t_BlockCount, n, g_Spare + g_SpareCount);
  g_SpareCount += n;
  return n > 0;
}

}  // namespace

void* TQxNotifyProxy::operator new(std::size_t Size) {
  if (Size > kBlockSize) return ::operator new(Size);
  if (t_BlockCount > 0 || Refill()) [[likely]] {
    void* block = t_Blocks[--t_BlockCount];
    UnpoisonBlock(block);
    return block;
  }
  return ::operator new(kBlockSize);
}

void TQxNotifyProxy::operator delete(void* Block, std::size_t Size) noexcept {
  if (Size > kBlockSize) return ::operator delete(Block, Size);
  if ((t_HookArmed || ArmHook()) && (t_BlockCount < kCachedBlocks || Spill())) [[likely]] {
    PoisonBlock(Block);
    t_Blocks[t_BlockCount++] = Block;
    return;
  }
  ::operator delete(Block, kBlockSize);
}

}  // namespace qx
