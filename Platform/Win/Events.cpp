// Events. The state is a flag and, for pulses, a sequence: a pulse bumps the sequence, and a wait
// entry linked before the bump counts the event as signalled for it once (a manual pulse), or the
// first such entry to look takes the pulse's one ticket (an auto pulse). So a pulse releases the
// waiters present at that moment and no later ones, even though they are only woken and take it
// when they look again. Waits for all objects ignore pulses: the original releases one only when
// its other objects happen to be signalled at that instant.
//
// An unnamed event keeps its flag in a fast cell. While no wait entry is linked and no locked code
// looks at it, the cell is unpinned and Set, Reset, Pulse (which then has nobody to release and only
// resets) and a wait that need not block are one compare-and-swap on the cell, without the
// dispatcher lock. Anything else pins the cell and goes through the lock as before.
#include "Platform/Win/HandleSlots.h"
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

using namespace qx::win;

namespace qx::internal {

EventObject::EventObject(bool manual, bool initial)
    : SyncObject(ObjectKind::Event),
      FLocal{initial ? 1u : 0u, manual ? 1u : 0u, 0, 0, 0, 0},
      FCell(AllocFastCell((initial ? FastCell::Signalled : 0) | (manual ? FastCell::Manual : 0))) {}

EventObject::~EventObject() { FreeFastCell(FCell); }

void EventObject::Pin() {
  if (FPins++ == 0 && !Named()) FCell->Word.fetch_or(FastCell::Pinned, std::memory_order_acq_rel);
}

void EventObject::Unpin() {
  if (--FPins == 0 && !Named()) FCell->Word.fetch_and(~FastCell::Pinned, std::memory_order_release);
}

bool EventObject::Signalled() const noexcept {
  if (Named()) return FState->Signalled != 0;
  return (FCell->Word.load(std::memory_order_relaxed) & FastCell::Signalled) != 0;
}

void EventObject::SetSignalled(bool on) noexcept {
  if (Named()) {
    FState->Signalled = on ? 1 : 0;
    return;
  }
  // Pinned: no lock-free change can come between the load and the store.
  const std::uint64_t w = FCell->Word.load(std::memory_order_relaxed);
  FCell->Word.store(on ? w | FastCell::Signalled : w & ~FastCell::Signalled, std::memory_order_release);
}

bool EventObject::IsSignalled(ThreadRecord&, const WaitEntry* e) {
  const EventState& s = *FState;
  if (Signalled()) return true;
  if (e == nullptr || !e->Linked || e->WaitAll) return false;
  if (s.Manual != 0) return e->PulseSeq != s.PulseSeq;
  return s.PulseTickets != 0 && SeqBefore(e->PulseSeq, s.PulseTicketSeq);
}

bool EventObject::Acquire(ThreadRecord&, WaitEntry*) {
  EventState& s = *FState;
  if (s.Manual != 0) return false;
  if (Signalled()) SetSignalled(false); else s.PulseTickets = 0;
  return false;
}

void EventObject::OnLink(WaitEntry& e) {
  Pin();
  e.PulseSeq = FState->PulseSeq;
  if (!e.WaitAll) ++FState->AnyWaiters;
}

void EventObject::OnUnlink(WaitEntry& e) {
  if (!e.WaitAll && FState->AnyWaiters != 0) --FState->AnyWaiters;
  Unpin();
}

namespace {

enum class EventOp { Set, Reset, Pulse };

BOOL ChangeEvent(HANDLE h, EventOp op) {
  if (TryFastEventChange(h, static_cast<int>(op))) return TRUE;
  DispatcherGuard g;
  auto* e = ResolveAs<EventObject>(h, nullptr, ObjectKind::Event);
  if (e == nullptr) return FALSE;
  if (e->IsNamed()) g.LockShared();
  EventState& s = *e->FState;
  e->Pin();
  switch (op) {
    case EventOp::Set:
      if (!e->Signalled()) {
        e->SetSignalled(true);
        e->NotifyChanged();
      }
      break;
    case EventOp::Reset:
      e->SetSignalled(false);
      break;
    case EventOp::Pulse:
      e->SetSignalled(false);
      if (s.AnyWaiters != 0) {
        ++s.PulseSeq;
        if (s.Manual == 0) {
          s.PulseTicketSeq = s.PulseSeq;
          s.PulseTickets = 1;
        }
        e->NotifyChanged();
      }
      break;
  }
  e->Unpin();
  return TRUE;
}

}  // namespace

bool TryFastEventChange(HANDLE h, int op) noexcept {
  std::uint64_t w;
  FastCell* c = PeekFastCell(h, w);
  if (c == nullptr || (w & FastCell::Counting) != 0) return false;  // a semaphore's: the lock says so
  const std::uint64_t incarnation = w & ~FastCell::StateMask;
  for (;;) {
    // Pinned: someone waits (a set must wake them, a pulse release them) or a locked look is on.
    if ((w & FastCell::Pinned) != 0 || (w & ~FastCell::StateMask) != incarnation) return false;
    const std::uint64_t n = static_cast<EventOp>(op) == EventOp::Set ? w | FastCell::Signalled
                                                                      : w & ~FastCell::Signalled;
    // Written even when unchanged: a set that finds the event set still publishes what its caller
    // wrote before it to the thread that takes the event next.
    if (c->Word.compare_exchange_weak(w, n, std::memory_order_acq_rel, std::memory_order_acquire))
      return true;
  }
}

bool TryFastEventWait(HANDLE h, DWORD ms, DWORD& result) noexcept {
  std::uint64_t w;
  FastCell* c = PeekFastCell(h, w);
  if (c == nullptr || (w & FastCell::Counting) != 0) return false;
  const std::uint64_t incarnation = w & ~FastCell::StateMask;
  for (;;) {
    if ((w & FastCell::Pinned) != 0 || (w & ~FastCell::StateMask) != incarnation) return false;
    if ((w & FastCell::Signalled) == 0) {
      // Unpinned means nobody waits, so no pulse is pending for this wait either.
      if (ms != 0) return false;
      result = WAIT_TIMEOUT;
      return true;
    }
    if ((w & FastCell::Manual) != 0 ||
        c->Word.compare_exchange_weak(w, w & ~FastCell::Signalled, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      result = WAIT_OBJECT_0;
      return true;
    }
  }
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateSyncHandle(ObjectKind::Event, name, [&]() -> SyncObject* {
    return new EventObject(manualReset != FALSE, initialState != FALSE);
  });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  return OpenSyncHandle(ObjectKind::Event, name);
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, EventOp::Set); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, EventOp::Reset); }
BOOL PulseEvent(HANDLE event) { return ChangeEvent(event, EventOp::Pulse); }

}  // namespace qx::win
