// Window classes and windows.
//
// Design. One process-wide table holds the classes and the windows under a shared_mutex: lookups
// (every post, send and dispatch) take it shared, creation and destruction exclusive. An HWND is a
// slot index and the slot's generation packed into one value ((generation << 24) | slot, generation
// from 1), so a stale or made-up HWND never matches a live window and is reported, not followed.
// A window keeps a reference on its owner's thread record, so the owner's queue outlives every
// window posting into it. Slots never move, and each names its window's HWND and queue in atomics,
// so a thread posting to one of its own windows (the common case) finds it without the lock.
// Windows of other processes get a slot too, holding the socket client's RemoteWindow. The table is
// never freed: windows may be looked up until the very end of the process.
//
// Where it differs from the original. Windows have no geometry, no parent and no children; every
// window is top-level (or message-only, which is the same here). Classes are process-wide, not per
// module; atoms are process-local. Windows of a thread that ends are destroyed without WM_DESTROY.
// A window procedure is a plain function; the original's Unicode/ANSI distinction does not exist.
#include "Platform/Win/IpcWindows.h"
#include "Platform/Win/MessageQueue.h"
#include "Platform/Win/Threads.h"

#include <unistd.h>

#include <cstring>
#include <map>

using namespace qx::win;

namespace qx::internal {

namespace {

constexpr std::uint64_t kSlotBits = 24;
constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
constexpr std::uint32_t kMaxGeneration = 0x7FFF'FFFF;

// One slot per window. FHandle and FQueue are atomics so that a thread can recognise its own
// window without the table lock (see OwnWindowQueue); everything else is guarded by the lock.
struct Slot {
  std::atomic<std::uintptr_t> FHandle{0};  // the live window's HWND value, 0 when free
  std::atomic<MessageQueue*> FQueue{nullptr};
  std::unique_ptr<Window> FWindow;
  std::uint32_t FGeneration = 0;
};

// Slots live in chunks that never move or go away, so a slot may be read while others are added.
constexpr std::size_t kChunkBits = 12;
constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
constexpr std::size_t kChunks = (kSlotMask + 1) / kChunkSize;

struct WindowTable {
  std::shared_mutex FLock;
  std::atomic<Slot*> FChunks[kChunks] = {};
  std::uint32_t FSlotCount = 0;
  std::vector<std::uint32_t> FFree;
  std::map<std::string, std::shared_ptr<WindowClass>> FClasses;  // by folded name
  std::map<std::string, HWND> FRemoteByPath;
  ATOM FNextAtom = 0xC000;
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;  // never freed, see above
  return *table;
}

Slot* SlotAt(WindowTable& t, std::uint64_t index) {
  Slot* chunk = t.FChunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? chunk + (index & (kChunkSize - 1)) : nullptr;
}

// The slot of a handle value whose generation is plausible, or nullptr.
Slot* SlotOf(WindowTable& t, HWND hwnd) {
  const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  const std::uint64_t gen = v >> kSlotBits;
  if (gen == 0 || gen > kMaxGeneration) return nullptr;
  return SlotAt(t, v & kSlotMask);
}

// The slot of an index below FSlotCount; call with the table lock held.
Slot& SlotLocked(WindowTable& t, std::uint32_t index) {
  return t.FChunks[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSize - 1)];
}

HWND MakeHandle(std::uint32_t slot, std::uint32_t generation) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>((std::uint64_t{generation} << kSlotBits) | slot));
}

// Takes a free slot for w and names it; call with the table lock held exclusively.
HWND InsertLocked(WindowTable& t, std::unique_ptr<Window> w) {
  std::uint32_t index;
  if (!t.FFree.empty()) {
    index = t.FFree.back();
    t.FFree.pop_back();
  } else {
    if (t.FSlotCount > kSlotMask) return nullptr;
    index = t.FSlotCount++;
    if ((index & (kChunkSize - 1)) == 0) t.FChunks[index >> kChunkBits].store(new Slot[kChunkSize], std::memory_order_release);
  }
  Slot& slot = SlotLocked(t, index);
  slot.FGeneration = slot.FGeneration >= kMaxGeneration ? 1 : slot.FGeneration + 1;
  w->FHandle = MakeHandle(index, slot.FGeneration);
  HWND h = w->FHandle;
  slot.FQueue.store(w->FQueue, std::memory_order_relaxed);
  slot.FWindow = std::move(w);
  slot.FHandle.store(reinterpret_cast<std::uintptr_t>(h), std::memory_order_release);
  return h;
}

std::unique_ptr<Window> RemoveLocked(WindowTable& t, HWND hwnd) {
  const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd) & kSlotMask);
  Slot& slot = SlotLocked(t, index);
  slot.FHandle.store(0, std::memory_order_release);
  slot.FQueue.store(nullptr, std::memory_order_relaxed);
  std::unique_ptr<Window> w = std::move(slot.FWindow);
  t.FFree.push_back(index);
  if (w->FClass) --w->FClass->FWindows;
  return w;
}

// Calls fn for every window; call with the table lock held.
template <class Fn>
void ForEachWindowLocked(WindowTable& t, Fn&& fn) {
  for (std::uint32_t i = 0; i < t.FSlotCount; ++i)
    if (Window* w = SlotLocked(t, i).FWindow.get()) fn(*w);
}

// Class by name or atom; call with the table lock held.
std::shared_ptr<WindowClass> FindClassLocked(WindowTable& t, LPCSTR name) {
  const auto v = reinterpret_cast<std::uintptr_t>(name);
  if (v == 0) return nullptr;
  if (v <= 0xFFFF) {
    for (auto& [key, cls] : t.FClasses)
      if (cls->FAtom == v) return cls;
    return nullptr;
  }
  auto it = t.FClasses.find(FoldCase(name));
  return it == t.FClasses.end() ? nullptr : it->second;
}

// Calls the window's procedure as it is now (WM_NCCREATE may have replaced it); 0 if it died.
LRESULT CallCurrentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::shared_lock lock(Table().FLock);
    if (Window* w = LookupWindowLocked(hwnd)) proc = w->FProc.load();
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

bool IsAtom(LPCSTR name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Ends a window's life in the table and everything hanging on it; call without the table lock.
void ReleaseWindow(std::unique_ptr<Window> w) {
  if (w->FQueue) PurgeWindowMessages(*w->FQueue, w->FHandle);
  if (w->FPublication) IpcUnpublish(w->FPublication);
  if (w->FOwner) ReleaseThreadRecord(*w->FOwner);
}

// Removes a local window from the table without calling its procedure.
void DropWindow(HWND hwnd) {
  WindowTable& t = Table();
  std::unique_ptr<Window> w;
  {
    std::unique_lock lock(t.FLock);
    if (!LookupWindowLocked(hwnd)) return;
    w = RemoveLocked(t, hwnd);
  }
  ReleaseWindow(std::move(w));
}

}  // namespace

std::string FoldCase(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::shared_mutex& WindowTableLock() { return Table().FLock; }

Window* LookupWindowLocked(HWND hwnd) {
  Slot* slot = SlotOf(Table(), hwnd);
  if (!slot || slot->FHandle.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(hwnd)) return nullptr;
  return slot->FWindow.get();
}

MessageQueue* OwnWindowQueue(HWND hwnd) {
  // Only the owner removes its windows (DestroyWindow checks, and thread exit runs on the owner), and
  // it is busy here. So if the slot names hwnd and then the caller's queue, the window is the
  // caller's and stays alive: a slot re-used meanwhile would name another thread's queue.
  MessageQueue* self = CurrentQueueIfAny();
  Slot* slot = self ? SlotOf(Table(), hwnd) : nullptr;
  if (!slot || slot->FHandle.load(std::memory_order_acquire) != reinterpret_cast<std::uintptr_t>(hwnd)) return nullptr;
  return slot->FQueue.load(std::memory_order_relaxed) == self ? self : nullptr;
}

bool ResolvePostTarget(HWND hwnd, const std::atomic<std::uintptr_t>*& alive, MessageQueue*& queue,
                       ThreadRecord*& owner) {
  std::shared_lock lock(Table().FLock);
  Window* w = LookupWindowLocked(hwnd);
  if (!w || w->FRemote || !w->FQueue || !w->FOwner) return false;
  alive = &SlotOf(Table(), hwnd)->FHandle;
  queue = w->FQueue;
  owner = w->FOwner;
  AddRefThreadRecord(*owner);
  return true;
}

Window* OwnWindow(HWND hwnd) {
  // As OwnWindowQueue: the window is the caller's and stays alive, and the slot's window was
  // stored before the handle that the acquire load saw.
  if (!OwnWindowQueue(hwnd)) return nullptr;
  return SlotOf(Table(), hwnd)->FWindow.get();
}

HWND AddRemoteWindow(std::shared_ptr<RemoteWindow> remote, const std::string& path) {
  WindowTable& t = Table();
  std::unique_lock lock(t.FLock);
  if (auto it = t.FRemoteByPath.find(path); it != t.FRemoteByPath.end()) {
    if (Window* w = LookupWindowLocked(it->second); w && w->FRemote && !w->FRemote->FGone.load()) return it->second;
  }
  auto w = std::make_unique<Window>();
  w->FTitle = remote->FTitle;
  w->FThreadId = remote->FThreadId;
  w->FRemote = std::move(remote);
  HWND h = InsertLocked(t, std::move(w));
  if (h) t.FRemoteByPath[path] = h;
  return h;
}

void DestroyThreadWindows(MessageQueue& q) {
  WindowTable& t = Table();
  std::vector<std::unique_ptr<Window>> dead;
  {
    std::unique_lock lock(t.FLock);
    std::vector<HWND> mine;
    ForEachWindowLocked(t, [&](Window& w) {
      if (w.FQueue == &q) mine.push_back(w.FHandle);
    });
    for (HWND h : mine) dead.push_back(RemoveLocked(t, h));
  }
  for (auto& w : dead) ReleaseWindow(std::move(w));
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || IsAtom(wc->lpszClassName) || !*wc->lpszClassName ||
      wc->cbWndExtra < 0)
    return static_cast<ATOM>(Fail(ERROR_INVALID_PARAMETER));
  WindowTable& t = Table();
  std::unique_lock lock(t.FLock);
  std::string key = FoldCase(wc->lpszClassName);
  if (t.FClasses.count(key)) return static_cast<ATOM>(Fail(ERROR_CLASS_ALREADY_EXISTS));
  if (t.FNextAtom == 0xFFFF) return static_cast<ATOM>(Fail(ERROR_NOT_ENOUGH_MEMORY));
  auto cls = std::make_shared<WindowClass>();
  cls->FAtom = t.FNextAtom++;
  cls->FName = wc->lpszClassName;
  cls->FKey = key;
  cls->FProc = wc->lpfnWndProc;
  cls->FWndExtra = wc->cbWndExtra;
  cls->FInstance = wc->hInstance;
  cls->FPublished = (wc->style & CS_PUBLISHED) != 0;
  t.FClasses.emplace(std::move(key), cls);
  return cls->FAtom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  WindowTable& t = Table();
  std::unique_lock lock(t.FLock);
  std::shared_ptr<WindowClass> cls = FindClassLocked(t, className);
  if (!cls) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  if (cls->FWindows > 0) return Fail(ERROR_CLASS_HAS_WINDOWS);
  t.FClasses.erase(cls->FKey);
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (parent && parent != HWND_MESSAGE) {
    SetLastError(ERROR_INVALID_PARAMETER);  // child windows are not supported
    return nullptr;
  }
  MessageQueue& q = CurrentQueue();
  ThreadRecord& owner = CurrentThreadRecord();
  WindowTable& t = Table();
  HWND h;
  std::string foldedClass;
  bool published;
  WNDPROC proc;
  {
    std::unique_lock lock(t.FLock);
    std::shared_ptr<WindowClass> cls = FindClassLocked(t, className);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    w->FClass = cls;
    w->FTitle = windowName ? windowName : "";
    w->FProc.store(cls->FProc);
    w->FInstance = instance;
    w->FExtra.assign(static_cast<std::size_t>(cls->FWndExtra), 0);
    w->FOwner = &owner;
    w->FQueue = &q;
    w->FThreadId = q.FThreadId;
    h = InsertLocked(t, std::move(w));
    if (!h) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    ++cls->FWindows;
    AddRefThreadRecord(owner);
    foldedClass = cls->FKey;
    published = cls->FPublished;
    proc = cls->FProc;
  }

  // If a creation message throws, the half-made window goes away before the exception goes on.
  struct Undo {
    HWND FHandle;
    ~Undo() {
      if (FHandle) DropWindow(FHandle);
    }
  } undo{h};
  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName, className, exStyle};
  if (!proc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) return nullptr;
  if (CallCurrentProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    undo.FHandle = nullptr;
    DestroyWindow(h);
    return nullptr;
  }
  undo.FHandle = nullptr;
  std::uint64_t pub = published ? IpcPublish(h, foldedClass) : 0;
  if (published && !pub) {
    // Other programs must find this window: unreachable, it would wait for them in vain.
    const DWORD error = GetLastError();
    DestroyWindow(h);
    SetLastError(error);
    return nullptr;
  }
  if (pub) {
    std::unique_lock lock(t.FLock);
    if (Window* w = LookupWindowLocked(h)) {
      w->FPublication = pub;
      pub = 0;
    }
    lock.unlock();
    if (pub) IpcUnpublish(pub);  // destroyed meanwhile (by its own procedure)
  }
  return h;
}

BOOL DestroyWindow(HWND hwnd) {
  WindowTable& t = Table();
  {
    MessageQueue* self = CurrentQueueIfAny();
    std::unique_lock lock(t.FLock);
    Window* w = LookupWindowLocked(hwnd);
    if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (w->FRemote || !self || w->FQueue != self) return Fail(ERROR_ACCESS_DENIED);
    if (w->FDestroying) return TRUE;  // called again from its own WM_DESTROY
    w->FDestroying = true;
  }
  // Removed even if a procedure throws.
  struct Drop {
    HWND FHandle;
    ~Drop() { DropWindow(FHandle); }
  } drop{hwnd};
  CallCurrentProc(hwnd, WM_DESTROY, 0, 0);
  CallCurrentProc(hwnd, WM_NCDESTROY, 0, 0);
  return TRUE;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

BOOL IsWindow(HWND hwnd) {
  std::shared_lock lock(Table().FLock);
  Window* w = LookupWindowLocked(hwnd);
  return w && !(w->FRemote && w->FRemote->FGone.load()) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  std::shared_lock lock(Table().FLock);
  Window* w = LookupWindowLocked(hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (processId) *processId = w->FRemote ? w->FRemote->FProcessId : static_cast<DWORD>(getpid());
  return w->FThreadId;
}

namespace {

// Where a window value lives, for GetWindowLongPtr and SetWindowLongPtr. Call with the table lock.
LONG_PTR AccessLong(Window& w, int index, const LONG_PTR* newValue, DWORD& error) {
  error = 0;
  if (w.FRemote) {
    error = ERROR_ACCESS_DENIED;
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      if (newValue) return reinterpret_cast<LONG_PTR>(w.FProc.exchange(reinterpret_cast<WNDPROC>(*newValue)));
      return reinterpret_cast<LONG_PTR>(w.FProc.load());
    case GWLP_USERDATA:
      if (newValue) return w.FUserData.exchange(*newValue);
      return w.FUserData.load();
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w.FInstance);
      if (newValue) w.FInstance = reinterpret_cast<HINSTANCE>(*newValue);
      return old;
    case GWLP_ID:
      old = w.FId;
      if (newValue) w.FId = *newValue;
      return old;
    default:
      break;
  }
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w.FExtra.size()) {
    error = ERROR_INVALID_INDEX;
    return 0;
  }
  std::memcpy(&old, w.FExtra.data() + index, sizeof old);
  if (newValue) std::memcpy(w.FExtra.data() + index, newValue, sizeof *newValue);
  return old;
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  // A window procedure reading its own window's procedure or user value (every message of a
  // hidden window does) needs no table lock: both are atomics, and the window cannot go while its
  // owner is here.
  if (index == GWLP_USERDATA || index == GWLP_WNDPROC) {
    if (Window* own = OwnWindow(hwnd))
      return index == GWLP_USERDATA ? own->FUserData.load() : reinterpret_cast<LONG_PTR>(own->FProc.load());
  }
  DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  LONG_PTR value = 0;
  {
    std::shared_lock lock(Table().FLock);
    if (Window* w = LookupWindowLocked(hwnd)) value = AccessLong(*w, index, nullptr, error);
  }
  if (error) return Fail(error);
  return value;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  LONG_PTR old = 0;
  {
    std::unique_lock lock(Table().FLock);
    if (Window* w = LookupWindowLocked(hwnd)) old = AccessLong(*w, index, &value, error);
  }
  if (error) return Fail(error);
  return old;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  const bool byAtom = className && IsAtom(className);
  const std::string cls = byAtom ? std::string() : FoldCase(className);
  const std::string title = FoldCase(windowName);
  {
    WindowTable& t = Table();
    std::shared_lock lock(t.FLock);
    HWND found = nullptr;
    ForEachWindowLocked(t, [&](Window& w) {
      if (found || w.FRemote || w.FDestroying) return;
      if (byAtom ? w.FClass->FAtom != reinterpret_cast<std::uintptr_t>(className) : className && w.FClass->FKey != cls)
        return;
      if (windowName && FoldCase(w.FTitle.c_str()) != title) return;
      found = w.FHandle;
    });
    if (found) return found;
  }
  if (byAtom) return nullptr;  // atoms mean nothing to other processes
  return IpcFindWindow(cls, windowName);
}

}  // namespace qx::win
