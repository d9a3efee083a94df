// Named kernel objects and the shared segment that holds them (see SharedObjects.h for the layout).
//
// Each process has one proxy object per name it holds, found through a per-process map; the proxy
// points its state into the name's slot and counts as one hold of this process in the slot's holder
// list. A slot is freed when its last holding process lets go, or when every process listed as a
// holder has died (checked when the name is looked up, or when the table is full). The original
// keeps names per session and "Global\" names per machine; here both prefixes and the bare name
// select the one namespace of the user.
#include "Platform/Win/RuntimeDirectory.h"
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

using namespace qx::win;

namespace qx::internal {

struct SharedSlot {
  std::uint32_t InUse;
  std::uint32_t Kind;
  std::atomic<std::uint32_t> Word;
  std::uint32_t NameLength;
  char Name[MAX_PATH + 1];
  struct Holder {
    std::int32_t Pid;
    std::uint32_t Count;
  } Holders[16];
  alignas(8) unsigned char State[64];
};

namespace {

constexpr std::uint32_t SegmentMagic = 0x4b4f424au;  // "JBOK"
constexpr std::uint32_t SegmentVersion = 2;
constexpr std::uint32_t TableSize = MAX_NAMED_OBJECTS;
// A full table is swept for names of dead processes at most this often; in between a create fails
// at once.
constexpr std::int64_t FullSweepIntervalMs = 1000;

// The slots form a hash table with linear probing: a name lives at the first slot it found free
// from its home slot (a hash of the name) on. Slots never move, since processes point into them;
// so a freed slot is simply free, and a lookup probes as far as the longest distance any name ever
// went (MaxProbe) instead of stopping at the first free slot.
struct SharedSegment {
  std::atomic<std::uint32_t> Magic;
  std::uint32_t Version;
  std::uint32_t SlotCount;
  std::uint32_t SlotSize;
  pthread_mutex_t Lock;
  std::uint32_t Used;        // slots in use
  std::uint32_t MaxProbe;    // the longest distance from a home slot to a name's slot, ever
  std::int64_t LastSweepMs;  // CLOCK_MONOTONIC ms of the last sweep of the full table
  SharedSlot Slots[TableSize];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

constinit std::atomic<SharedSegment*> g_Segment{nullptr};

// Proxies of this process by name, under the dispatcher lock. Never destroyed.
std::unordered_map<std::string, SyncObject*>& Proxies() {
  static auto* m = new std::unordered_map<std::string, SyncObject*>;
  return *m;
}

DWORD MapSegment() {
  static std::mutex mapping;
  std::lock_guard<std::mutex> lock(mapping);
  if (g_Segment.load(std::memory_order_acquire) != nullptr) return ERROR_SUCCESS;
  // In the user's private runtime directory, which no other user can enter or foresee: a fixed
  // name in a shared place could be taken first by another user.
  const std::string dir = UserRuntimeDirectory();
  if (dir.empty()) return ERROR_ACCESS_DENIED;
  const std::string path = dir + "/qx-kobj";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  DWORD error = ERROR_SUCCESS;
  struct stat st;
  void* p = MAP_FAILED;
  flock(fd, LOCK_EX);
  // The umask may have cut the mode of a fresh file (0277 leaves it read-only for the user's later
  // processes): set it outright. Only the user can have made a file here.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) != 0600 &&
      fchmod(fd, 0600) == 0)
    st.st_mode = (st.st_mode & ~07777u) | 0600;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    error = ERROR_ACCESS_DENIED;
  } else {
    const bool fresh = st.st_size == 0;
    if (fresh && ftruncate(fd, sizeof(SharedSegment)) != 0) error = ERROR_NOT_ENOUGH_MEMORY;
    else if (!fresh && static_cast<std::size_t>(st.st_size) != sizeof(SharedSegment)) error = ERROR_ACCESS_DENIED;
    if (error == ERROR_SUCCESS)
      p = mmap(nullptr, sizeof(SharedSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      if (error == ERROR_SUCCESS) error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      auto* seg = static_cast<SharedSegment*>(p);
      if (fresh) {
        // ftruncate zero-filled the segment: every slot is free.
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&seg->Lock, &a);
        pthread_mutexattr_destroy(&a);
        seg->Version = SegmentVersion;
        seg->SlotCount = TableSize;
        seg->SlotSize = sizeof(SharedSlot);
        seg->Magic.store(SegmentMagic, std::memory_order_release);
      }
      if (seg->Magic.load(std::memory_order_acquire) != SegmentMagic || seg->Version != SegmentVersion ||
          seg->SlotCount != TableSize || seg->SlotSize != sizeof(SharedSlot)) {
        munmap(p, sizeof(SharedSegment));
        error = ERROR_ACCESS_DENIED;
      } else {
        g_Segment.store(seg, std::memory_order_release);
      }
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  return error;
}

// Drops holders that died; true when a live one remains. Under the shared lock.
bool PruneHolders(SharedSlot& s) {
  bool live = false;
  for (auto& h : s.Holders) {
    if (h.Pid == 0) continue;
    if (ProcessAlive(h.Pid)) live = true; else h = {0, 0};
  }
  return live;
}

SharedSegment& Segment() { return *g_Segment.load(std::memory_order_acquire); }

std::uint32_t HomeSlot(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<std::uint32_t>(h % TableSize);
}

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for every process of the machine
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void FreeSlot(SharedSlot& s) {
  --Segment().Used;
  s.InUse = 0;
  s.Kind = 0;
  s.NameLength = 0;
  std::memset(s.Holders, 0, sizeof s.Holders);
  std::memset(s.State, 0, sizeof s.State);
  s.Word.fetch_add(1, std::memory_order_release);
}

bool AddHolder(SharedSlot& s, std::int32_t pid) {
  for (auto& h : s.Holders)
    if (h.Pid == pid) {
      ++h.Count;
      return true;
    }
  for (auto& h : s.Holders)
    if (h.Pid == 0) {
      h = {pid, 1};
      return true;
    }
  return false;
}

// Frees the names whose holders all died, unless the last sweep was too recent. Under the shared
// lock. A process holding many names is looked at once.
void SweepFullTable(SharedSegment& seg) {
  const std::int64_t now = MonotonicMs();
  if (seg.LastSweepMs != 0 && now - seg.LastSweepMs < FullSweepIntervalMs) return;
  seg.LastSweepMs = now;
  std::unordered_map<std::int32_t, bool> alive;
  for (SharedSlot& s : seg.Slots) {
    if (s.InUse == 0) continue;
    bool live = false;
    for (auto& h : s.Holders) {
      if (h.Pid == 0) continue;
      auto [it, added] = alive.try_emplace(h.Pid, false);
      if (added) it->second = ProcessAlive(h.Pid);
      if (it->second) live = true;
      else h = {0, 0};
    }
    if (!live) FreeSlot(s);
  }
}

// Accepts "Global\" and "Local\" prefixes; any other backslash is a missing namespace.
DWORD NormaliseName(std::string_view name, std::string& out) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")})
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  if (name.find('\\') != std::string_view::npos) return ERROR_PATH_NOT_FOUND;
  if (name.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  out.assign(name);
  return ERROR_SUCCESS;
}

// A proxy for a name that exists already: its state comes from the slot.
SyncObject* MakeProxy(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Event: return new EventObject(false, false);
    case ObjectKind::Mutex: return new MutexObject;
    case ObjectKind::Semaphore: return new SemaphoreObject(0, 1);
    default: return new TimerObject(false);
  }
}

}  // namespace

bool SharedSegmentMapped() noexcept { return g_Segment.load(std::memory_order_acquire) != nullptr; }

bool LockSharedSegment() {
  SharedSegment* seg = g_Segment.load(std::memory_order_acquire);
  if (seg == nullptr) {
    const DWORD error = MapSegment();
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return false;
    }
    seg = g_Segment.load(std::memory_order_acquire);
  }
  // A process that died holding the lock may have left a slot half-changed; every change under the
  // lock is a few stores, so the table is taken as it is.
  if (pthread_mutex_lock(&seg->Lock) == EOWNERDEAD) pthread_mutex_consistent(&seg->Lock);
  return true;
}

void UnlockSharedSegment() {
  if (SharedSegment* seg = g_Segment.load(std::memory_order_acquire)) pthread_mutex_unlock(&seg->Lock);
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  // A killed process that was not reaped yet still answers kill(); its state says it is gone.
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return errno != ENOENT;
  char buf[256];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr || close[1] == 0 || close[2] == 0) return true;
  return close[2] != 'Z' && close[2] != 'X';
}

void* SharedState(SharedSlot* slot) { return slot->State; }

SyncObject* BindNamed(ObjectKind kind, const std::string& name, bool create,
                      SyncObject* (*make)(const void*), const void* context, bool& existed,
                      DispatcherGuard& g) {
  existed = false;
  auto& proxies = Proxies();
  if (auto it = proxies.find(name); it != proxies.end() && it->second->TryAddRef()) {
    if (it->second->Kind() != kind) {
      g.Defer(it->second);
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    existed = true;
    return it->second;
  }
  if (!g.LockShared()) return nullptr;
  SharedSegment& seg = Segment();
  SharedSlot* slot = nullptr;
  SharedSlot* free = nullptr;
  const std::uint32_t home = HomeSlot(name);
  std::uint32_t freeDistance = 0;
  for (std::uint32_t d = 0; d <= seg.MaxProbe && d < TableSize; ++d) {
    SharedSlot& s = seg.Slots[(home + d) % TableSize];
    if (s.InUse == 0) {
      if (free == nullptr) free = &s, freeDistance = d;
      continue;
    }
    if (s.NameLength == name.size() && std::memcmp(s.Name, name.data(), name.size()) == 0) {
      if (PruneHolders(s)) {
        slot = &s;
      } else {  // every holder died: the name is free again
        FreeSlot(s);
        if (free == nullptr) free = &s, freeDistance = d;
      }
      break;
    }
  }
  if (slot != nullptr && slot->Kind != static_cast<std::uint32_t>(kind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (slot == nullptr && !create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (slot == nullptr && free == nullptr) {
    // Not in the probed stretch: the first free slot further on, after a sweep for names of dead
    // processes when the table is full (at most once a FullSweepIntervalMs, so that a full table
    // fails each create at once).
    if (seg.Used >= TableSize) SweepFullTable(seg);
    if (seg.Used < TableSize)
      for (std::uint32_t d = seg.MaxProbe + 1; d < TableSize && free == nullptr; ++d)
        if (seg.Slots[(home + d) % TableSize].InUse == 0) free = &seg.Slots[(home + d) % TableSize], freeDistance = d;
    if (free == nullptr)  // swept dead names may lie inside the probed stretch
      for (std::uint32_t d = 0; d <= seg.MaxProbe && d < TableSize && free == nullptr; ++d)
        if (seg.Slots[(home + d) % TableSize].InUse == 0) free = &seg.Slots[(home + d) % TableSize], freeDistance = d;
  }
  const bool fresh = slot == nullptr;
  if (fresh) {
    if (free == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return nullptr;
    }
    ++seg.Used;
    seg.MaxProbe = std::max(seg.MaxProbe, freeDistance);
    slot = free;
    slot->InUse = 1;
    slot->Kind = static_cast<std::uint32_t>(kind);
    slot->NameLength = static_cast<std::uint32_t>(name.size());
    std::memcpy(slot->Name, name.data(), name.size());
    slot->Name[name.size()] = 0;
  }
  if (!AddHolder(*slot, static_cast<std::int32_t>(getpid()))) {
    if (fresh) FreeSlot(*slot);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SyncObject* o = fresh ? make(context) : MakeProxy(kind);
  o->BindShared(slot, &slot->Word, name, slot->State, fresh);
  proxies[name] = o;
  existed = !fresh;
  return o;
}

void UnbindNamed(SyncObject& o, SharedSlot* slot) {
  auto& proxies = Proxies();
  if (auto it = proxies.find(o.Name()); it != proxies.end() && it->second == &o) proxies.erase(it);
  const auto pid = static_cast<std::int32_t>(getpid());
  bool held = false;
  for (auto& h : slot->Holders) {
    if (h.Pid == pid && --h.Count == 0) h = {0, 0};
    held |= h.Pid != 0;
  }
  if (!held) FreeSlot(*slot);
}

SyncObject::~SyncObject() {
  if (FSlot == nullptr) return;
  DispatcherGuard g(true);
  UnbindNamed(*this, FSlot);
}

void SyncObject::BindShared(SharedSlot* slot, std::atomic<std::uint32_t>* word, const std::string& name,
                            void* state, bool fresh) {
  FSlot = slot;
  FWord = word;
  FName = name;
  AttachState(state, fresh);
}

HANDLE CreateSyncHandleImpl(ObjectKind kind, LPCSTR name, MakeFn make, const void* context,
                            OnFreshFn onFresh) {
  ThreadRecord* self = onFresh != nullptr ? &CurrentThreadRecord() : nullptr;
  if (name == nullptr || *name == 0) {
    SyncObject* o = make(context);
    DispatcherGuard g;
    if (onFresh != nullptr) onFresh(*o, *self);
    HANDLE h = InsertHandle(o);
    g.Unlock();
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  std::string n;
  if (const DWORD error = NormaliseName(name, n); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  DispatcherGuard g;
  bool existed = false;
  SyncObject* o = BindNamed(kind, n, true, make, context, existed, g);
  if (o == nullptr) return nullptr;
  if (!existed && onFresh != nullptr) {
    g.LockShared();
    onFresh(*o, *self);
  }
  HANDLE h = InsertHandle(o);
  g.Unlock();
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenSyncHandle(ObjectKind kind, LPCSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string n;
  if (const DWORD error = NormaliseName(name, n); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  DispatcherGuard g;
  bool existed = false;
  SyncObject* o = BindNamed(kind, n, false, nullptr, nullptr, existed, g);
  if (o == nullptr) return nullptr;
  return InsertHandle(o);
}

}  // namespace qx::internal
