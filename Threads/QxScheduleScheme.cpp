// Schedule schemes: cycle arithmetic, the next trigger, masked windows and the "ScheduleData"
// stream property.
//
// All arithmetic works on whole milliseconds of the run-time library's continuous scale
// (qx::internal::DateTimeToMs), where every day is 86,400,000 ms long and day 0 is Saturday
// 30 December 1899; months and years come from the civil calendar of the same library. Sums of
// entries saturate instead of overflowing: entries built in code may be anything, and a sum
// beyond the calendar simply lands on its last millisecond.
#include "Threads/QxScheduler.h"

#include "Platform/Format.h"
#include "Platform/Streams.h"

#include <bit>
#include <cstring>
#include <limits>

using namespace qx::win;

namespace qx {

namespace {

using qx::internal::CivilFromDayNumber;
using qx::internal::DateTimeToMs;
using qx::internal::DayNumber;
using qx::internal::MsToDateTime;

constexpr std::int64_t kMsPerMinute = 60 * MSecsPerSec;
constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr std::int64_t kMsPerWeek = 7 * MSecsPerDay;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t SatAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

[[noreturn]] void InvalidCyclePeriod(const char* Routine) {
  throw EQxSchedulerInvalidCyclePeriod(std::string("%s in ") + Routine, {"Invalid Cycle Period"});
}

// The start of the cycle holding Ms and the offset of Ms in it.
void CutCycle(TCyclePeriod Period, std::int64_t Ms, std::int64_t& StartMs, std::int64_t& Offset) {
  std::int64_t length;
  switch (Period) {
    case cpSecond: length = MSecsPerSec; break;
    case cpMinute: length = kMsPerMinute; break;
    case cpHour: length = kMsPerHour; break;
    case cpDay: length = MSecsPerDay; break;
    case cpWeek: {
      const std::int64_t day = FloorDiv(Ms, MSecsPerDay);
      const std::int64_t fromMonday = day - 7 * FloorDiv(day + 5, 7) + 5;  // day 0 is a Saturday
      StartMs = (day - fromMonday) * MSecsPerDay;
      Offset = Ms - StartMs;
      return;
    }
    case cpMonth:
    case cpYear: {
      int y, m, d;
      CivilFromDayNumber(FloorDiv(Ms, MSecsPerDay), y, m, d);
      StartMs = DayNumber(y, Period == cpMonth ? m : 1, 1) * MSecsPerDay;
      Offset = Ms - StartMs;
      return;
    }
    default: InvalidCyclePeriod("DateTimeToStartAndOffset");
  }
  StartMs = Ms - (Ms - length * FloorDiv(Ms, length));
  Offset = Ms - StartMs;
}

// The start of the cycle after the one starting at StartMs (a cycle start of Period).
std::int64_t NextCycleStart(TCyclePeriod Period, std::int64_t StartMs) {
  switch (Period) {
    case cpSecond: return StartMs + MSecsPerSec;
    case cpMinute: return StartMs + kMsPerMinute;
    case cpHour: return StartMs + kMsPerHour;
    case cpDay: return StartMs + MSecsPerDay;
    case cpWeek: return StartMs + kMsPerWeek;
    case cpMonth:
    case cpYear: {
      int y, m, d;
      CivilFromDayNumber(FloorDiv(StartMs, MSecsPerDay), y, m, d);
      if (Period == cpYear) {
        m = 1;
        ++y;
      } else if (++m > 12) {
        m = 1;
        ++y;
      }
      // Past the calendar's last year: the run-time library's own range error.
      if (y > 9999) DateTimeToMs(IncMonth(MsToDateTime(StartMs), Period == cpYear ? 12 : 1));
      return DayNumber(y, m, 1) * MSecsPerDay;
    }
    default: InvalidCyclePeriod("StartOfNextCycle");
  }
}

TDateTime AtMs(std::int64_t StartMs, std::int64_t Acc) noexcept { return MsToDateTime(SatAdd(StartMs, Acc)); }

}  // namespace

// ---------------------------------------------------------------------------------------------

TQxCustomScheduleScheme::TQxCustomScheduleScheme(TComponent* AOwner) : TComponent(AOwner) {}

std::int64_t TQxCustomScheduleScheme::DateTimeToStartAndOffset(TCyclePeriod CyclePeriod,
                                                               TDateTime DateTime,
                                                               TDateTime& Start) {
  std::int64_t startMs, offset;
  CutCycle(CyclePeriod, DateTimeToMs(DateTime), startMs, offset);
  Start = MsToDateTime(startMs);
  return offset;
}

std::int64_t TQxCustomScheduleScheme::DateTimeToStartAndOffset(TDateTime DateTime,
                                                               TDateTime& Start) const {
  return DateTimeToStartAndOffset(GetCyclePeriod(), DateTime, Start);
}

TDateTime TQxCustomScheduleScheme::StartOfNextCycle(TDateTime DateTime) const {
  const TCyclePeriod period = GetCyclePeriod();
  std::int64_t startMs, offset;
  CutCycle(period, DateTimeToMs(DateTime), startMs, offset);
  return MsToDateTime(NextCycleStart(period, startMs));
}

bool TQxCustomScheduleScheme::Masked(TDateTime) const { return false; }

TDateTime TQxCustomScheduleScheme::NextTrigger(TDateTime) const { AbstractError(); }

bool TQxCustomScheduleScheme::Triggered(TDateTime Previous, TDateTime Current) const {
  return NextTrigger(Previous) <= Current;
}

// ---------------------------------------------------------------------------------------------

TQxScheduleScheme::TQxScheduleScheme(TComponent* AOwner) : TQxCustomScheduleScheme(AOwner) {
  SetCyclePeriod(cpMinute);
}

TQxScheduleScheme::~TQxScheduleScheme() {
  delete FSchedule.exchange(nullptr);
  for (const TInt64DynArray* a : FRetired) delete a;
}

// The reader announces itself before it loads the pointer, and a writer looks for readers after
// it has replaced the pointer (both sequentially consistent): a writer that sees none knows that
// every later reader loads the new array, so the replaced ones are free to go.
TQxScheduleScheme::TEntries::TEntries(const TQxScheduleScheme& Scheme) noexcept : FScheme(Scheme) {
  FScheme.FReaders.fetch_add(1, std::memory_order_seq_cst);
  FArray = FScheme.FSchedule.load(std::memory_order_seq_cst);
}

TQxScheduleScheme::TEntries::~TEntries() { FScheme.FReaders.fetch_sub(1, std::memory_order_seq_cst); }

void TQxScheduleScheme::Publish(const TInt64DynArray* Value) {
  std::scoped_lock lock(FRetiredLock);
  if (const TInt64DynArray* old = FSchedule.exchange(Value, std::memory_order_seq_cst)) {
    try {
      FRetired.push_back(old);
    } catch (...) {
      FSchedule.store(old, std::memory_order_seq_cst);  // the replacement did not happen
      delete Value;
      throw;
    }
  }
  if (FReaders.load(std::memory_order_seq_cst) == 0) {
    for (const TInt64DynArray* a : FRetired) delete a;
    FRetired.clear();
  }
}

void TQxScheduleScheme::Assign(TPersistent* Source) {
  if (const auto* src = dynamic_cast<const TQxScheduleScheme*>(Source)) {
    if (src == this) return;
    SetCyclePeriod(src->GetCyclePeriod());
    SetRepeatLastCount(src->GetRepeatLastCount());
    SetMinInterval(src->GetMinInterval());
    SetSchedule(src->GetSchedule());
    return;
  }
  inherited::Assign(Source);
}

bool TQxScheduleScheme::Equal(const TQxScheduleScheme* Scheme) const {
  if (!Scheme) return false;
  if (Scheme == this) return true;
  if (Scheme->GetCyclePeriod() != GetCyclePeriod()) return false;
  if (Scheme->GetRepeatLastCount() != GetRepeatLastCount()) return false;
  if (Scheme->GetMinInterval() != GetMinInterval()) return false;
  const TEntries a(*this), b(*Scheme);
  const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  return na == 0 || *a == *b;
}

bool TQxScheduleScheme::Masked(TDateTime DateTime) const {
  const TEntries entries(*this);
  if (!entries || entries->empty()) return false;
  std::int64_t startMs, offset;
  CutCycle(GetCyclePeriod(), DateTimeToMs(DateTime), startMs, offset);
  std::int64_t acc = 0;
  bool masked = false;
  for (const std::int64_t e : *entries) {
    acc = SatAdd(acc, e);
    if (acc > offset) break;
    masked = !masked;
  }
  return masked;
}

TDateTime TQxScheduleScheme::NextTrigger(TDateTime From) const {
  const TCyclePeriod period = GetCyclePeriod();
  // One array for the whole evaluation: a concurrent SetSchedule publishes a new one and leaves
  // this one intact until the evaluation ends.
  const TEntries entries(*this);
  std::int64_t startMs, offset;
  CutCycle(period, DateTimeToMs(From), startMs, offset);
  const std::int64_t nextStartMs = NextCycleStart(period, startMs);
  if (!entries || entries->empty()) return MsToDateTime(nextStartMs);
  const std::int64_t* e = entries->data();
  const std::int64_t n = static_cast<std::int64_t>(entries->size());

  // First pass: the listed points, without regard to the cycle's end.
  std::int64_t acc = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    acc = SatAdd(acc, e[i]);
    if (acc > offset) return AtMs(startMs, acc);
  }

  // Every listed point is at or before Offset: repeat the tail, skipping whole repetitions.
  const std::int32_t repeat = GetRepeatLastCount();
  const std::int64_t tailStart = repeat <= 0 ? n : (repeat >= n ? 0 : n - repeat);
  if (tailStart < n) {
    std::int64_t span = 0;
    for (std::int64_t i = tailStart; i < n; ++i) span = SatAdd(span, e[i]);
    if (span != 0) {
      // Truncating division as the rule says; the product never exceeds |Offset - Acc|, so the
      // new Acc lies between the old one and Offset.
      const __int128 gap = static_cast<__int128>(offset) - acc;
      acc = static_cast<std::int64_t>(acc + (gap / span) * span);
    }
    for (std::int64_t i = tailStart; i < n; ++i) {
      acc = SatAdd(acc, e[i]);
      if (acc > offset) {
        // A repeated point may fall exactly on the next cycle's start, not beyond it.
        if (nextStartMs - startMs >= acc) return AtMs(startMs, acc);
        break;
      }
    }
  }
  return AtMs(nextStartMs, e[0]);
}

bool TQxScheduleScheme::Triggered(TDateTime Previous, TDateTime Current) const {
  if (IncMilliSecond(Previous, GetMinInterval()) > Current) return false;
  return inherited::Triggered(Previous, Current);
}

TInt64DynArray TQxScheduleScheme::GetSchedule() const {
  const TEntries entries(*this);
  return entries ? *entries : TInt64DynArray();
}

void TQxScheduleScheme::SetSchedule(const TInt64DynArray& Value) {
  Publish(Value.empty() ? nullptr : new TInt64DynArray(Value));
}

std::size_t TQxScheduleScheme::GetScheduleCount() const {
  const TEntries entries(*this);
  return entries ? entries->size() : 0;
}

// ---------------------------------------------------------------------------------------------
// Streaming

void TQxScheduleScheme::DefineProperties(TFiler* Filer) {
  inherited::DefineProperties(Filer);
  bool hasData;
  if (TPersistent* ancestor = Filer->Ancestor()) {
    const auto* scheme = dynamic_cast<const TQxScheduleScheme*>(ancestor);
    hasData = !(scheme && Equal(scheme));
  } else {
    hasData = GetScheduleCount() > 0;
  }
  Filer->DefineBinaryProperty(
      "ScheduleData", [this](TStream& S) { ReadSchedule(S); },
      [this](TStream& S) { WriteSchedule(S); }, hasData);
}

void TQxScheduleScheme::ReadSchedule(TStream& Stream) {
  TInt64DynArray times;
  ReadTimes(times, Stream);
  SetSchedule(times);
}

void TQxScheduleScheme::WriteSchedule(TStream& Stream) const {
  const TEntries entries(*this);
  static const TInt64DynArray empty;
  WriteTimes(entries ? *entries : empty, Stream);
}

void TQxScheduleScheme::ReadTimes(TInt64DynArray& Times, TStream& Stream) {
  std::uint8_t countBytes[4] = {};
  Stream.Read(countBytes, sizeof countBytes);
  const auto count = static_cast<std::int32_t>(
      std::uint32_t(countBytes[0]) | std::uint32_t(countBytes[1]) << 8 |
      std::uint32_t(countBytes[2]) << 16 | std::uint32_t(countBytes[3]) << 24);
  if (count < 0)
    throw EReadError(Format("Invalid schedule data: negative entry count %d", {count}));
  if (count > MaxScheduleEntries)
    throw EReadError(Format("Invalid schedule data: %d entries exceed the limit of %d",
                            {count, MaxScheduleEntries}));
  TInt64DynArray times(static_cast<std::size_t>(count), 0);
  if (count > 0) Stream.Read(times.data(), std::int64_t(count) * 8);
  if constexpr (std::endian::native == std::endian::big)
    for (std::int64_t& t : times) t = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(t)));
  Times = std::move(times);
}

void TQxScheduleScheme::WriteTimes(const TInt64DynArray& Times, TStream& Stream) {
  if (Times.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EWriteError("Too many schedule entries to write");
  const auto count = static_cast<std::uint32_t>(Times.size());
  const std::uint8_t countBytes[4] = {std::uint8_t(count), std::uint8_t(count >> 8),
                                      std::uint8_t(count >> 16), std::uint8_t(count >> 24)};
  Stream.WriteBuffer(countBytes, sizeof countBytes);
  if (Times.empty()) return;
  if constexpr (std::endian::native == std::endian::little) {
    Stream.WriteBuffer(Times.data(), std::int64_t(Times.size()) * 8);
  } else {
    TInt64DynArray swapped(Times);
    for (std::int64_t& t : swapped) t = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(t)));
    Stream.WriteBuffer(swapped.data(), std::int64_t(swapped.size()) * 8);
  }
}

QX_PUBLISHED(TQxScheduleScheme) {
  P.Enum("CyclePeriod", &TQxScheduleScheme::GetCyclePeriod, &TQxScheduleScheme::SetCyclePeriod)
      .Default(cpMinute);
  P.Int64("MinInterval", &TQxScheduleScheme::GetMinInterval,
          static_cast<void (TQxScheduleScheme::*)(std::int64_t) noexcept>(&TQxScheduleScheme::SetMinInterval));
  P.Int("RepeatLastCount", &TQxScheduleScheme::GetRepeatLastCount,
        &TQxScheduleScheme::SetRepeatLastCount);
  // Streamed through "ScheduleData"; the component model leaves the array itself alone.
  P.Prop("Schedule", &TQxScheduleScheme::GetSchedule, &TQxScheduleScheme::SetSchedule).Stored(false);
}

}  // namespace qx
