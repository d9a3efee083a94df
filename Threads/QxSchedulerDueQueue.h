// The actions of one scheduled action list, filed by when a pass must next look at them, so that
// a pass touches only the actions that are due instead of every action of the list.
//
// An action is filed in one of three ways after each check: for the next pass (a pending mark, a
// failure, the fanout limit, a scheme whose due times are not known), by its due instant (a
// min-heap), or not at all (only a change can make it due). The queue is a cache of what the
// checks left behind: it holds only while nothing changed since it was filled (the schedule
// epoch and the list's count of removed children, see Holds), and a pass that finds it stale
// files every action afresh. Entries keep plain pointers that are never followed once the queue is
// stale, so an action that left the list or was freed since is never touched through the queue.
//
// Each action has one live entry at most: its filing (TDueFiling, kept in the action) names it by
// a serial. A pass may take an action out of turn (a mark set on it names it); its entry in the
// heap then goes stale, is skipped when it comes up, and the heap is compacted once stale entries
// are as many as live ones.
//
// Scheduler thread only (the thread making a list's passes), under the read side of the list's
// lock.
#pragma once

#include "Platform/DateUtils.h"

#include <cstdint>
#include <vector>

namespace qx {

class TQxScheduledAction;

namespace internal {

// A next check that only a change can bring (see WakeScheduler), and one that is the next pass.
inline constexpr TDateTime NoCheckDue = 1e9;
inline constexpr TDateTime CheckNextPass = 0;

// Where an action's live entry is; kept in the action, written by its list's queue only.
struct TDueFiling {
  enum TWhere : std::uint8_t { None, NextPass, Timed, Taken };
  std::uint64_t Serial = 0;  // of the live entry; 0 for none
  TWhere Where = None;
};

class TDueQueue {
 public:
  struct TEntry {
    TDateTime Due;               // the action's NextCheck when it was filed
    int Index;                   // its position among the list's children then
    TQxScheduledAction* Action;  // not owned
    TDueFiling* Filing;          // the action's own
    std::uint64_t Serial;        // live while it equals Filing->Serial
  };

  // Whether the queue holds every action of the list as the pass that sealed it left them, and
  // nothing changed since: Epoch is the schedule epoch and Removals the list's count of removed
  // children, both as the pass about to start reads them.
  bool Holds(std::uint64_t Epoch, std::uint32_t Removals) const noexcept {
    return FSealed && Epoch == FEpoch && Removals == FRemovals;
  }
  // Forgets every entry without following its pointer; the queue holds nothing until Seal.
  void Clear() noexcept;
  // Files Action, the child at Index, by its NextCheck Due; Filing is the action's own. A full
  // refill files the children in index order; so does a pass that files again what TakeDue gave it.
  void Put(TQxScheduledAction* Action, TDueFiling& Filing, int Index, TDateTime Due);
  // Ends a pass that filed every action it took or found: the queue holds for Epoch and Removals.
  void Seal(std::uint64_t Epoch, std::uint32_t Removals);
  // Takes out the entries a pass at DateTime must look at: those for every pass, those whose due
  // instant is not after DateTime, and Extra (actions to look at out of turn, each with its
  // filing and its index; an action already taken is taken once), in index order. The queue
  // holds nothing until Seal. The answer stays valid until the next TakeDue. Only while Holds.
  const std::vector<TEntry>& TakeDue(TDateTime DateTime, const std::vector<TEntry>& Extra);
  // The earliest NextCheck of the filed actions: CheckNextPass when one is filed for the next
  // pass, NoCheckDue when none is filed. After Seal.
  TDateTime NextCheck() const noexcept;
  // Entries in the heap, live and stale (for tests).
  std::size_t TimedEntries() const noexcept { return FTimed.size(); }

 private:
  std::vector<TEntry> FNextPass;  // in index order
  // A min-heap by Due once FHeap is set; a refill appends and Seal orders it in one go.
  std::vector<TEntry> FTimed;
  std::vector<TEntry> FTaken;
  // Whether a filing names an entry of this queue (serials from before the last Clear do not).
  bool Live(const TDueFiling& Filing) const noexcept { return Filing.Serial > FCleared; }

  std::uint64_t FCleared = 0;
  std::size_t FStale = 0;  // stale entries in FTimed
  std::uint64_t FEpoch = 0;
  std::uint32_t FRemovals = 0;
  bool FSealed = false;
  bool FHeap = true;
};

}  // namespace internal
}  // namespace qx
