// The base of the synchronisation components: the handle made on first use, and the wait engine.
//
// The engine runs passes until one ends the wait. Each pass waits alertably for the wait set and
// for new input in the thread's message queue (a wait for all cannot wait for input as well, so
// it waits in slices of WaitAllSlice ms and pumps the queue between them); the deadline is kept on
// the component's own clock, so a pass after a message or an APC waits only for the time left.
#include "Threads/QxWinSync.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace qx::win;

namespace qx {

EQxWinSyncHandleExists::EQxWinSyncHandleExists() : EQxWinSync("Handle has already been created") {}
EQxWinSyncInvalidSemaphoreCount::EQxWinSyncInvalidSemaphoreCount()
    : EQxWinSync("Semaphore MaxCount must be > 0") {}

TQxWinSync::TQxWinSync(TComponent* Owner) : TComponent(Owner), FTimer(New<TQxTimer>(0, trMilli)) {}

TQxWinSync::~TQxWinSync() {
  if (HANDLE h = FHandle.exchange(nullptr)) ::CloseHandle(h);
  FreeAndNil(FTimer);
}

HANDLE TQxWinSync::GetHandle() {
  if (HANDLE h = FHandle.load(std::memory_order_acquire)) return h;
  std::lock_guard guard(FHandleLock);
  return CreateHandleLocked();
}

HANDLE TQxWinSync::CreateHandleLocked() {
  HANDLE h = FHandle.load(std::memory_order_relaxed);
  if (!h) {
    h = CreateSyncObject();
    FHandle.store(h, std::memory_order_release);
  }
  return h;
}

void TQxWinSync::CloseHandle() {
  std::lock_guard guard(FHandleLock);
  HANDLE h = FHandle.load(std::memory_order_relaxed);
  if (!h) return;
  OSCheck(::CloseHandle(h) != FALSE);
  FHandle.store(nullptr, std::memory_order_release);
}

void TQxWinSync::CheckNoHandle() const {
  if (HandleAllocated()) throw EQxWinSyncHandleExists();
}

void TQxWinSync::SetGlobalName(const std::string& Value) {
  if (Value == FGlobalName) return;
  CheckNoHandle();
  FGlobalName = Value;
}

void TQxWinSync::DoBeforeWait() {
  if (Assigned(FOnBeforeWait)) FOnBeforeWait(this);
}

void TQxWinSync::DoAfterWait() {
  if (Assigned(FOnAfterWait)) FOnAfterWait(this);
}

bool TQxWinSync::ProcessMessage(MSG& Msg) {
  if (!PeekMessage(&Msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (Msg.message != WM_QUIT) {
    TranslateMessage(&Msg);
    DispatchMessage(&Msg);
  }
  return true;
}

TQxWinSync* TQxWinSync::Wait(DWORD Timeout, TQxWinSyncArray Objects, bool WaitAll) {
  for (TQxWinSync* o : Objects)
    if (!o) throw EArgumentException("Wait: every object of the wait set must be assigned");

  // 1. The handle array, making objects that do not exist yet. More than the OS takes still goes
  // to the OS, which refuses it with its own error.
  const std::size_t n = Objects.size() + 1;
  HANDLE local[MAXIMUM_WAIT_OBJECTS];
  std::vector<HANDLE> large;
  HANDLE* handles = local;
  if (n > MAXIMUM_WAIT_OBJECTS) {
    large.resize(n);
    handles = large.data();
  }
  handles[0] = GetHandle();
  for (std::size_t i = 1; i < n; ++i) handles[i] = Objects[i - 1]->GetHandle();
  auto member = [&](std::size_t i) { return i == 0 ? this : Objects[i - 1]; };
  const DWORD count = static_cast<DWORD>(std::min<std::size_t>(n, 0xFFFFFFFFu));

  // Gives back every member the OS handed over (all of a wait for all, the one of a wait for any)
  // when the wait ends by an exception after the OS wait succeeded.
  auto undo = [&](std::size_t index, std::size_t hooked) noexcept {
    auto each = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = to; i-- > from;) {
        try {
          member(i)->WaitUndone(i < hooked);
        } catch (...) {
        }
      }
    };
    if (WaitAll)
      each(0, n);
    else
      each(index, index + 1);
  };

  TQxWinSync* result = nullptr;
  std::size_t resultIndex = 0;
  DoBeforeWait();
  // A wait for any first looks without blocking, as its first pass would begin: an APC, then the
  // lowest signalled member (which ranks before input). The OS layer answers that look without a
  // lock for one unnamed event or semaphore, and a look that answers needs no clock; otherwise the
  // deadline is taken now and the first pass goes on as ever. (MsgWait takes one handle fewer.)
  DWORD probe = WAIT_TIMEOUT;
  if (!WaitAll && count < MAXIMUM_WAIT_OBJECTS && !qx::internal::TimerDeliveryPending())
    probe = WaitForMultipleObjectsEx(count, handles, FALSE, 0, TRUE);
  std::int64_t deadline = probe < count ? 0 : FTimer->Elapsed() + Timeout;
  bool firstPass = true;
  for (;;) {
    const std::int64_t remaining = firstPass ? std::int64_t{Timeout} : deadline - FTimer->Elapsed();
    DWORD r;
    if (probe != WAIT_TIMEOUT) {
      r = std::exchange(probe, WAIT_TIMEOUT);
    } else if (qx::internal::TimerDeliveryPending()) {
      r = WAIT_IO_COMPLETION;  // as if its APC had run in this wait
    } else if (remaining < 0) {
      r = WAIT_TIMEOUT;
    } else if (!WaitAll) {
      // Only the first pass may wait for ever (INFINITE); later ones wait for the rest of the span.
      const DWORD ms = firstPass ? static_cast<DWORD>(remaining)
                                 : static_cast<DWORD>(std::min<std::int64_t>(remaining, INFINITE - 1));
      r = MsgWaitForMultipleObjectsEx(count, handles, ms, QS_ALLINPUT, MWMO_ALERTABLE);
    } else {
      const DWORD ms = static_cast<DWORD>(std::min<std::int64_t>(remaining, WaitAllSlice));
      r = WaitForMultipleObjectsEx(count, handles, TRUE, ms, TRUE);
      if (r == WAIT_TIMEOUT) r = count;
    }
    firstPass = false;

    if (r < count) {
      resultIndex = r;
      result = member(r);
      if (!WaitAll) {
        result->ThreadReleased();  // a hook that raises gives back what it took
      } else {
        std::size_t i = 0;
        try {
          for (; i < n; ++i) member(i)->ThreadReleased();
        } catch (...) {
          // Member i's own hook gave back its part; undo the others.
          for (std::size_t j = n; j-- > 0;) {
            if (j == i) continue;
            try {
              member(j)->WaitUndone(j < i);
            } catch (...) {
            }
          }
          throw;
        }
      }
      break;
    }
    if (r == count) {
      MSG msg{};
      bool quit = false;
      while (ProcessMessage(msg)) {
        if (msg.message == WM_QUIT) {
          quit = true;
          break;
        }
      }
      if (quit) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      continue;
    }
    if (r == WAIT_IO_COMPLETION) {
      if (!HostThread()->RunAPCHandler()) break;
      continue;
    }
    if (r >= WAIT_ABANDONED_0 && r - WAIT_ABANDONED_0 < count) {
      undo(r - WAIT_ABANDONED_0, 0);
      throw EQxThread("Mutex abandoned");
    }
    if (r == WAIT_TIMEOUT) throw EQxThreadTimeout("Wait timeout");
    if (r == WAIT_FAILED) RaiseLastOSError();
    throw EQxThread("Unexpected WaitResult");
  }

  if (result) {
    try {
      DoAfterWait();
    } catch (...) {
      undo(resultIndex, n);
      throw;
    }
  } else {
    DoAfterWait();
  }
  return result;
}

}  // namespace qx
