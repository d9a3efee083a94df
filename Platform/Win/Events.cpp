// Events. The state is a flag and, for pulses, a sequence: a pulse bumps the sequence, and a wait
// entry linked before the bump counts the event as signalled for it once (a manual pulse), or the
// first such entry to look takes the pulse's one ticket (an auto pulse). So a pulse releases the
// waiters present at that moment and no later ones, even though they are only woken and take it
// when they look again. Waits for all objects ignore pulses: the original releases one only when
// its other objects happen to be signalled at that instant.
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

namespace qx::internal {

EventObject::EventObject(bool manual, bool initial) noexcept
    : SyncObject(ObjectKind::Event), FLocal{initial ? 1u : 0u, manual ? 1u : 0u, 0, 0, 0, 0} {}

bool EventObject::IsSignalled(ThreadRecord&, const WaitEntry* e) {
  const EventState& s = *FState;
  if (s.Signalled != 0) return true;
  if (e == nullptr || !e->Linked || e->WaitAll) return false;
  if (s.Manual != 0) return e->PulseSeq != s.PulseSeq;
  return s.PulseTickets != 0 && SeqBefore(e->PulseSeq, s.PulseTicketSeq);
}

bool EventObject::Acquire(ThreadRecord&, WaitEntry*) {
  EventState& s = *FState;
  if (s.Manual != 0) return false;
  if (s.Signalled != 0) s.Signalled = 0; else s.PulseTickets = 0;
  return false;
}

void EventObject::OnLink(WaitEntry& e) {
  e.PulseSeq = FState->PulseSeq;
  if (!e.WaitAll) ++FState->AnyWaiters;
}

void EventObject::OnUnlink(WaitEntry& e) {
  if (!e.WaitAll && FState->AnyWaiters != 0) --FState->AnyWaiters;
}

namespace {

enum class EventOp { Set, Reset, Pulse };

BOOL ChangeEvent(HANDLE h, EventOp op) {
  DispatcherGuard g;
  auto* e = ResolveAs<EventObject>(h, nullptr, ObjectKind::Event);
  if (e == nullptr) return FALSE;
  if (e->IsNamed()) g.LockShared();
  EventState& s = *e->FState;
  switch (op) {
    case EventOp::Set:
      if (s.Signalled == 0) {
        s.Signalled = 1;
        e->NotifyChanged();
      }
      break;
    case EventOp::Reset:
      s.Signalled = 0;
      break;
    case EventOp::Pulse:
      s.Signalled = 0;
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
  return TRUE;
}

}  // namespace

}  // namespace qx::internal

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
