// The schedule editor dialog. FTimes is the truth; every change of it is mirrored into the rows
// at once, inside one update of the list view, so a row always shows the entry of its index.
// FUpdating holds back the refill of the input fields while Add and Modify move the selection on
// their way; it is saved and restored rather than cleared, because Modify runs Add inside itself.
#include "Design/QxScheduleEdit.h"

#include "Platform/DateUtils.h"
#include "Platform/Format.h"
#include "Platform/StrUtils.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace qx {

namespace {

using Int64Limits = std::numeric_limits<std::int64_t>;

// Running sums saturate instead of wrapping: a schedule set in code may hold any entries.
std::int64_t SatAdd(std::int64_t a, std::int64_t b) noexcept {
  // Two numbers can overflow a sum only when both have the same sign, so the sign of b alone tells
  // which end of the range was passed.
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? Int64Limits::max() : Int64Limits::min();
}
std::int64_t SatSub(std::int64_t a, std::int64_t b) noexcept {
  // Here the sign works the other way round: subtracting a negative b can only overflow upwards,
  // subtracting a positive one only downwards.
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? Int64Limits::max() : Int64Limits::min();
}

constexpr std::int64_t kMsPerHour = 3600000;
constexpr std::int64_t kMsPerMinute = 60000;
constexpr std::int64_t kMsPerMonth = 31 * MSecsPerDay;  // a typed month counts 31 days
constexpr std::int64_t kCalendarSpan = 10000LL * 366 * MSecsPerDay;  // more than years 1 to 9999

// Field limits by TTimeUnit: the absolute-mode range and the period a field needs to be used (it
// is read when the cycle period is longer than that).
struct TFieldLimit {
  int Low;
  int High;
  TCyclePeriod Threshold;
};
// One row per TTimeUnit, in its order. The month range is that of the cboMonth index, not of
// calendar months. As an example of the threshold, the minute field has cpMinute, so it is read
// from cpHour on and ignored for cpSecond and cpMinute.
constexpr TFieldLimit kLimits[] = {
    {0, 999, cpSecond},  // tuMillisecond: always used
    {0, 59, cpSecond},   {0, 59, cpMinute}, {0, 23, cpHour}, {1, 31, cpDay}, {0, 11, cpMonth},
};
constexpr int kRelativeHigh = 2147483647;

// Display formats by format index F (a TCyclePeriod): time (hour, minute, second, millisecond),
// date (a date-time pattern) and span (months, days).
struct TDisplayFormat {
  const char* Time;
  const char* Date;
  const char* Span;
};
// One row per TCyclePeriod, from cpSecond to cpYear. The number before the colon picks the
// argument, so each row can leave out the larger units while DisplayLine passes the same argument
// list to all of them.
constexpr TDisplayFormat kFormats[] = {
    {"%3:.3d", " ", ""},
    {"%2:.2d.%3:.3d", " ", ""},
    {"%1:.2d:%2:.2d.%3:.3d", " ", ""},
    {"%0:.2d:%1:.2d:%2:.2d.%3:.3d", " ", ""},
    {"%0:.2d:%1:.2d:%2:.2d.%3:.3d", "ddd", "%1:d Day(s)"},
    {"%0:.2d:%1:.2d:%2:.2d.%3:.3d", "dd", "%1:d Day(s)"},
    {"%0:.2d:%1:.2d:%2:.2d.%3:.3d", "dd-mmm", "%0:d Month(s) %1:d Day(s)"},
};

// The columns of a row after the caption.
enum { kAbsDate, kAbsTime, kRelDate, kRelTime, kSubItems };

constexpr int kRowsBeforeScrollBar = 18;
constexpr int kLastColumnWide = 110;
constexpr int kLastColumnNarrow = 90;

// Null means that the run-time library's Now is used.
std::atomic<internal::TScheduleEditClock> g_Clock{nullptr};

// Holds FUpdating set for a scope and puts back what it was.
class TUpdatingScope {
 public:
  explicit TUpdatingScope(bool& flag) noexcept : FFlag(flag), FWas(flag) { FFlag = true; }
  ~TUpdatingScope() { FFlag = FWas; }
  // A copy would write the saved value back a second time, at the end of its own life.
  TUpdatingScope(const TUpdatingScope&) = delete;
  TUpdatingScope& operator=(const TUpdatingScope&) = delete;

 private:
  bool& FFlag;
  bool FWas;
};

// One update of the list view for a scope.
class TListUpdate {
 public:
  // Pairing the calls through the destructor ends the update also when an exception leaves the
  // scope.
  explicit TListUpdate(TListView* view) : FView(view) { FView->BeginUpdate(); }
  ~TListUpdate() { FView->EndUpdate(); }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

 private:
  TListView* FView;
};

}  // namespace

namespace internal {

TScheduleEditClock SetScheduleEditClock(TScheduleEditClock clock) noexcept { return g_Clock.exchange(clock); }

TDateTime ScheduleEditNow() {
  // The pointer is loaded once, so the test for null and the call see the same clock.
  const TScheduleEditClock clock = g_Clock.load();
  return clock ? clock() : Now();
}

}  // namespace internal

// ---------------------------------------------------------------------------------------------
// Creation and the stored form

TScheduleEditForm::TScheduleEditForm(TComponent* AOwner) : TForm(AOwner) {}

TScheduleEditForm::~TScheduleEditForm() {
  // FormDestroy frees it; this covers a form whose OnDestroy never ran.
  if (FWorkScheme) FWorkScheme->Free();
}

template <class T>
static void Find(TComponent* root, T*& field, const char* name) {
  // The cast gives null both for a name that is not there and for a component of another class, so
  // one check covers the two.
  field = dynamic_cast<T*>(root->FindComponent(name));
  if (!field)
    throw EComponentError("The stored form of %s has no %s of class %s",
                          {root->ClassName(), name, T::StaticClass()->ClassName()});
}

// Stops at the first control that cannot be found, which leaves the fields after it null. Each
// name must match the stored form exactly.
void TScheduleEditForm::BindControls() {
  Find(this, Label1, "Label1");
  Find(this, lblMonth, "lblMonth");
  Find(this, lblDay, "lblDay");
  Find(this, lblHour, "lblHour");
  Find(this, lblMin, "lblMin");
  Find(this, lblSec, "lblSec");
  Find(this, lblMillisec, "lblMillisec");
  Find(this, cboUnit, "cboUnit");
  Find(this, pnlInput, "pnlInput");
  Find(this, cboMonth, "cboMonth");
  Find(this, edtDay, "edtDay");
  Find(this, edtHour, "edtHour");
  Find(this, edtMin, "edtMin");
  Find(this, edtSec, "edtSec");
  Find(this, edtMilliSec, "edtMilliSec");
  Find(this, tbrEvents, "tbrEvents");
  Find(this, btnAdd, "btnAdd");
  Find(this, btnDelete, "btnDelete");
  Find(this, btnModify, "btnModify");
  Find(this, btnTrash, "btnTrash");
  Find(this, pnlIndex, "pnlIndex");
  Find(this, pnlAbsoluteTime, "pnlAbsoluteTime");
  Find(this, rboAbsSelect, "rboAbsSelect");
  Find(this, pnlRelativeTime, "pnlRelativeTime");
  Find(this, rboRelSelect, "rboRelSelect");
  Find(this, lvoTimeList, "lvoTimeList");
  Find(this, btnOK, "btnOK");
  Find(this, btnCancel, "btnCancel");
  Find(this, ilsEvents, "ilsEvents");
  Find(this, alsEvents, "alsEvents");
  Find(this, acAdd, "acAdd");
  Find(this, acDelete, "acDelete");
  Find(this, acModify, "acModify");
  Find(this, acTrash, "acTrash");
  Find(this, acSetAbsolute, "acSetAbsolute");
  Find(this, acSetRelative, "acSetRelative");
}

void TScheduleEditForm::CheckLoaded() const {
  // FormCreate makes FWorkScheme only after BindControls has succeeded, so a working scheme also
  // proves that the controls were bound.
  if (!FWorkScheme) throw EInvalidOperation("The schedule editor's stored form did not load");
}

void TScheduleEditForm::FormCreate(TObject*) {
  BindControls();
  // Images that are already in the list are kept.
  if (ilsEvents->Count() == 0) internal::AddScheduleEditImages(ilsEvents);
  FWorkScheme = New<TQxScheduleScheme>(nullptr);
  // A starting period for the case that cboUnit has no valid selection; otherwise ApplyPeriod
  // below replaces it with the one selected there.
  FWorkScheme->SetCyclePeriod(cpMinute);
  // Must come before ApplyMode, which reads the mode back from the actions.
  acSetAbsolute->SetChecked(true);
  ApplyMode();
  ApplyPeriod();
  FitLastColumn();
  SetActionStates();
}

// The pointer is also set to null, so the destructor does not free the scheme a second time.
void TScheduleEditForm::FormDestroy(TObject*) { FreeAndNil(FWorkScheme); }

void TScheduleEditForm::SetScheme(TQxScheduleScheme* Scheme) {
  CheckLoaded();
  if (!Scheme) throw EInvalidOperation("No schedule scheme to edit");
  // Every table of the dialog is indexed by the period: one set in code outside the enumeration
  // is refused before anything changes.
  if (const TCyclePeriod p = Scheme->GetCyclePeriod(); p < cpSecond || p > cpYear)
    throw EQxSchedulerInvalidCyclePeriod("%s in SetScheme", {"Invalid Cycle Period"});
  // From here on the edits go to FTimes alone; the entries inside FWorkScheme stay as loaded until
  // FormClose writes the list back.
  FWorkScheme->Assign(Scheme);
  FTimes = FWorkScheme->GetSchedule();
  {
    TUpdatingScope updating(FUpdating);
    TListUpdate update(lvoTimeList);
    lvoTimeList->Items()->Clear();
    // The rows are added empty, one per entry, because DisplayLine needs its row to exist.
    // ApplyPeriod fills them once the combo box holds the new period.
    for (std::size_t i = 0; i < FTimes.size(); ++i) lvoTimeList->Items()->Add();
    cboUnit->SetItemIndex(static_cast<int>(FWorkScheme->GetCyclePeriod()));
  }
  ApplyPeriod();  // shows every row
  FitLastColumn();
  SetActionStates();
}

void TScheduleEditForm::FormClose(TObject*, TCloseAction&) {
  if (!FWorkScheme) return;
  // A point exactly at the nominal length stays; from the first one beyond it on, all go.
  FTimes.resize(static_cast<std::size_t>(OffsetToIndex(CycleLengths[Period()])));
  // With a period of one minute and entries 20000, 40000 and 5000, the points lie at 20000, 60000
  // and 65000. The first one above 60000 has index 2, so two entries are kept and stored.
  FWorkScheme->SetSchedule(FTimes);
}

// ---------------------------------------------------------------------------------------------
// Offsets and the reference cycle

TCyclePeriod TScheduleEditForm::Period() const { return FWorkScheme ? FWorkScheme->GetCyclePeriod() : cpMinute; }

std::int64_t TScheduleEditForm::IndexToOffset(int Index) const {
  std::int64_t sum = 0;
  // An Index past the end is cut to the last entry and gives the offset of the last point. The sum
  // is built anew on each call, so filling all rows takes time that grows with the square of their
  // number.
  const int last = std::min(Index, static_cast<int>(FTimes.size()) - 1);
  for (int i = 0; i <= last; ++i) sum = SatAdd(sum, FTimes[static_cast<std::size_t>(i)]);
  return sum;
}

int TScheduleEditForm::OffsetToIndex(std::int64_t Limit) const {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < FTimes.size(); ++i) {
    sum = SatAdd(sum, FTimes[i]);
    // The test is strict: a point exactly at Limit is passed over. As indexes start at 0, the
    // result is also the number of points before the one found.
    if (sum > Limit) return static_cast<int>(i);
  }
  return static_cast<int>(FTimes.size());
}

// Walks the running sums to the first point behind Offset and splits the gap there. With entries
// 1000 and 4000 (points 1000 and 5000), adding 3000 stops at index 1 with base 1000. The new gap
// is 2000 and the following one shrinks from 4000 to 2000, so the points are now 1000, 3000 and
// 5000.
int TScheduleEditForm::AddCycleOffset(std::int64_t Offset) {
  std::int64_t base = 0;
  std::size_t index = FTimes.size();
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < FTimes.size(); ++i) {
    sum = SatAdd(sum, FTimes[i]);
    // Thrown before the list is touched. In an empty list nothing is compared, so offset 0 is
    // accepted there as the first point.
    if (sum == Offset) throw EScheduleEditValueExists("Value already exists in list");
    if (sum > Offset) {
      index = i;
      break;
    }
    base = sum;
  }
  const std::int64_t gap = SatSub(Offset, base);
  FTimes.insert(FTimes.begin() + static_cast<std::ptrdiff_t>(index), gap);
  // Skipped when the new point is the last one, as no later gap depends on it.
  if (index + 1 < FTimes.size()) FTimes[index + 1] = SatSub(FTimes[index + 1], gap);
  return static_cast<int>(index);
}

TDateTime TScheduleEditForm::OffsetToDateTime(std::int64_t Offset) const {
  const TDateTime yearStart = StartOfTheYear(internal::ScheduleEditNow());
  TDateTime start = yearStart;
  // Only start is used; the offset that the call returns is not needed. If 1 January is a
  // Wednesday, its week starts on 30 December, and the correction below moves the start to Monday,
  // 6 January.
  TQxCustomScheduleScheme::DateTimeToStartAndOffset(Period(), yearStart, start);
  // The week that holds 1 January may begin in December; the first week that begins in January
  // is used instead, so that a point's date and the January day typed for it agree (see the
  // header).
  if (start < yearStart) start = IncDay(start, DaysPerWeek);
  // Beyond the calendar's 10,000 years every offset reads as its end; bounding it first keeps
  // the millisecond arithmetic far from the ends of the 64-bit range.
  return IncMilliSecond(start, std::clamp(Offset, -kCalendarSpan, kCalendarSpan));
}

void TScheduleEditForm::OffsetToValues(bool Relative, int Index, Word& Month, Word& Day, Word& Hour,
                                       Word& Minute, Word& Second, Word& MilliSecond) const {
  Word year, month, day, hour, minute, second, ms;
  // Decoded for both modes: the relative branch needs the year and month of the point to count
  // whole months.
  DecodeDateTime(OffsetToDateTime(IndexToOffset(Index)), year, month, day, hour, minute, second, ms);
  if (!Relative) {
    // From the calendar's 1 to 12 to the combo box index 0 to 11. The day stays as it is, counted
    // from 1, because ReadField takes the one off again.
    Month = static_cast<Word>(month - 1);
    Day = day;
    Hour = hour;
    Minute = minute;
    Second = second;
    MilliSecond = ms;
    return;
  }
  // An Index without an entry counts as a gap of zero.
  const std::int64_t entry = Index >= 0 && Index < static_cast<int>(FTimes.size()) ? FTimes[static_cast<std::size_t>(Index)] : 0;
  std::int64_t days = entry / MSecsPerDay;
  std::int64_t rest = entry % MSecsPerDay;
  Hour = static_cast<Word>(rest / kMsPerHour);
  rest %= kMsPerHour;
  Minute = static_cast<Word>(rest / kMsPerMinute);
  rest %= kMsPerMinute;
  Second = static_cast<Word>(rest / MSecsPerSec);
  MilliSecond = static_cast<Word>(rest % MSecsPerSec);
  // Months by the real lengths of the months, from the previous point's month on.
  const Word previous = MonthOf(OffsetToDateTime(IndexToOffset(Index - 1)));
  int months = 0;
  // Takes off whole months while the days last and the point's own month is not reached. From 15
  // January, a gap of 45 days leads to 1 March in a common year: January takes 31 and leaves 14,
  // too few for February, so the result is 1 month and 14 days. A point whose month number is not
  // above the previous one keeps its gap in days.
  for (int m = previous; month > previous && m < month && days >= DaysInAMonth(year, static_cast<Word>(m)); ++m) {
    days -= DaysInAMonth(year, static_cast<Word>(m));
    ++months;
  }
  Month = static_cast<Word>(months);
  Day = static_cast<Word>(days);
}

// ---------------------------------------------------------------------------------------------
// The input fields

bool TScheduleEditForm::Relative() const { return acSetRelative && acSetRelative->Checked(); }

TWinControl* TScheduleEditForm::Field(TTimeUnit Unit) const {
  switch (Unit) {
    case tuMillisecond: return edtMilliSec;
    case tuSecond: return edtSec;
    case tuMinute: return edtMin;
    case tuHour: return edtHour;
    case tuDay: return edtDay;
    case tuMonth: return cboMonth;
  }
  return nullptr;
}

int TScheduleEditForm::ReadField(TTimeUnit Unit) {
  const TFieldLimit& limit = kLimits[Unit];
  // Lies below the low bound of every field, so a text that is no number, or a combo box without a
  // selection, fails the range check further down and is reported as -1.
  int value = -1;
  if (Unit == tuMonth) {
    value = cboMonth->ItemIndex();
  } else if (!TryStrToInt(Trim(Field(Unit)->Text()), value)) {
    value = -1;
  }
  const bool relative = Relative();
  // A gap may have no days at all, while a day of the month starts at 1.
  const int low = relative && Unit == tuDay ? 0 : limit.Low;
  const int high = relative ? kRelativeHigh : limit.High;
  // Comes after the parsing and before the range check, so whatever text an unused field still
  // holds cannot raise an error. The millisecond field is exempt because its threshold, cpSecond,
  // would otherwise switch it off for a period of one second.
  if (Unit != tuMillisecond && Period() <= limit.Threshold) value = low;
  if (value < low || value > high) {
    TWinControl* field = Field(Unit);
    if (field->CanFocus()) field->SetFocus();
    throw ESchedulerEditRangeError("The input value %d is not between %d and %d!", {value, low, high});
  }
  // Day 1 becomes offset 0. An unused day field was set to 1 above and so also gives 0.
  return !relative && Unit == tuDay ? value - 1 : value;
}

void TScheduleEditForm::GetEditValues(int& Month, int& Day, int& Hour, int& Minute, int& Second,
                                      int& MilliSecond) {
  // The order decides which error is seen: the first bad field raises, and the fields after it are
  // not read.
  MilliSecond = ReadField(tuMillisecond);
  Second = ReadField(tuSecond);
  Minute = ReadField(tuMinute);
  Hour = ReadField(tuHour);
  Day = ReadField(tuDay);
  Month = ReadField(tuMonth);
}

std::int64_t TScheduleEditForm::GetInputValue() {
  int month, day, hour, minute, second, ms;
  GetEditValues(month, day, hour, minute, second, ms);
  if (!Relative()) {
    // The ones taken off by the combo box index and by ReadField are added again here. With a
    // period of one day, the unused month and day read as 0 and give 1 January; 05:00 typed then
    // yields the offset 18000000.
    const TDateTime at = EncodeDateTime(YearOf(internal::ScheduleEditNow()), static_cast<Word>(month + 1),
                                        static_cast<Word>(day + 1), static_cast<Word>(hour),
                                        static_cast<Word>(minute), static_cast<Word>(second),
                                        static_cast<Word>(ms));
    TDateTime start;
    return TQxCustomScheduleScheme::DateTimeToStartAndOffset(Period(), at, start);
  }
  // Each factor is widened before it is multiplied, as a relative field may reach 2147483647. Even
  // with all six at that value the sum is about 5.9e18, below the 64-bit limit of about 9.2e18.
  return std::int64_t(ms) + std::int64_t(second) * MSecsPerSec + std::int64_t(minute) * kMsPerMinute +
         std::int64_t(hour) * kMsPerHour + std::int64_t(day) * MSecsPerDay + std::int64_t(month) * kMsPerMonth;
}

void TScheduleEditForm::FillFields(int Index) {
  // The neutral values, used unchanged when no row is selected.
  Word month = 0, day = Relative() ? 0 : 1, hour = 0, minute = 0, second = 0, ms = 0;
  if (Index >= 0) OffsetToValues(Relative(), Index, month, day, hour, minute, second, ms);
  cboMonth->SetItemIndex(month);
  edtDay->SetText(IntToStr(std::int32_t(day)));
  edtHour->SetText(IntToStr(std::int32_t(hour)));
  edtMin->SetText(IntToStr(std::int32_t(minute)));
  edtSec->SetText(IntToStr(std::int32_t(second)));
  edtMilliSec->SetText(IntToStr(std::int32_t(ms)));
}

// ---------------------------------------------------------------------------------------------
// Rows

int TScheduleEditForm::SelectedIndex() const {
  TListItem* item = lvoTimeList->Selected();
  return item ? item->Index() : -1;
}

void TScheduleEditForm::SelectRow(int Index) {
  // An index outside the list is a normal argument meaning no selection: acModifyExecute passes -1
  // for the row before the first, and DeleteEntry does so when the list has become empty.
  if (Index < 0 || Index >= lvoTimeList->Items()->Count()) {
    lvoTimeList->SetSelected(nullptr);
    return;
  }
  TListItem* item = lvoTimeList->Items()->Item(Index);
  lvoTimeList->SetSelected(item);
  item->SetFocused(true);
  item->MakeVisible();
}

void TScheduleEditForm::DisplayLine(int Index) {
  TListItem* row = lvoTimeList->Items()->Item(Index);
  TStrings* texts = row->SubItems();
  texts->BeginUpdate();
  while (texts->Count() < kSubItems) texts->Add("");
  row->SetCaption(IntToStr(std::int32_t(Index + 1)));

  const std::int64_t offset = IndexToOffset(Index);
  // Picks the format of the shortest cycle that holds the offset, but never a shorter one than the
  // working period. With a period of one minute, a point at 90000 is beyond the cycle and takes
  // the hour format, 01:30.000. With a period of one day, a point at 500 is raised to the day
  // format, 00:00:00.500. Offsets of a year or more keep cpYear.
  int f = cpYear;
  for (int p = cpSecond; p <= cpYear; ++p)
    if (CycleLengths[static_cast<std::size_t>(p)] > offset) {
      f = p;
      break;
    }
  f = std::max(f, static_cast<int>(Period()));
  const TDisplayFormat& format = kFormats[f];

  Word month, day, hour, minute, second, ms;
  OffsetToValues(false, Index, month, day, hour, minute, second, ms);
  // The point's own date-time: inside the reference cycle it is the date the fields name in the
  // current year, and it never fails for points far outside the cycle.
  texts->SetStrings(kAbsDate, FormatDateTime(format.Date, OffsetToDateTime(offset)));
  texts->SetStrings(kAbsTime, Format(format.Time, {int(hour), int(minute), int(second), int(ms)}));
  // Overwrites the absolute values, which have been turned into text by now.
  OffsetToValues(true, Index, month, day, hour, minute, second, ms);
  texts->SetStrings(kRelDate, Format(format.Span, {int(month), int(day)}));
  texts->SetStrings(kRelTime, Format(format.Time, {int(hour), int(minute), int(second), int(ms)}));
  texts->EndUpdate();
}

void TScheduleEditForm::FitLastColumn() {
  TListColumns* columns = lvoTimeList->Columns();
  if (columns->Count() == 0) return;
  TListColumn* last = columns->Items(columns->Count() - 1);
  const int width = lvoTimeList->Items()->Count() < kRowsBeforeScrollBar ? kLastColumnWide : kLastColumnNarrow;
  // The draw handler calls this for each row it draws, so a column that already fits is left
  // untouched.
  if (last->Width() == width && last->MinWidth() == width) return;
  // The bound first when narrowing, so the width may follow it.
  last->SetMinWidth(std::min(width, last->MinWidth()));
  last->SetWidth(width);
  last->SetMinWidth(width);
}

void TScheduleEditForm::SetActionStates() {
  const bool selected = lvoTimeList->Selected() != nullptr;
  acDelete->SetEnabled(selected);
  acModify->SetEnabled(selected);
  acTrash->SetEnabled(lvoTimeList->Items()->Count() > 0);
}

void TScheduleEditForm::AddListEntry(std::int64_t Offset) {
  // The length itself is refused: with a period of one minute, 59999 is accepted and 60000 is not.
  if (Offset >= CycleLengths[Period()]) throw ESchedulerValueExceedsCyclePeriod("Value exceeds cycle period");
  int index;
  try {
    // FTimes changes first and the rows follow. A duplicate leaves before any row is touched, so
    // list and rows still match.
    index = AddCycleOffset(Offset);
  } catch (const EScheduleEditValueExists&) {
    ShowMessage("This value already exists");
    return;
  }
  TListUpdate update(lvoTimeList);
  TListItems* rows = lvoTimeList->Items();
  // FTimes already contains the new entry here, so its last index means that the point was
  // appended.
  if (index == static_cast<int>(FTimes.size()) - 1) {
    rows->Add();
  } else {
    rows->Insert(index);
    DisplayLine(index + 1);  // its gap changed
    // Rows further down keep their position and their gap; only their number moves up by one.
    for (int i = index + 2; i < rows->Count(); ++i) rows->Item(i)->SetCaption(IntToStr(std::int32_t(i + 1)));
  }
  DisplayLine(index);
  SelectRow(index);
  FitLastColumn();
}

void TScheduleEditForm::DeleteEntry(int Index) {
  TListItems* rows = lvoTimeList->Items();
  if (Index < 0 || Index >= rows->Count()) return;
  {
    TListUpdate update(lvoTimeList);
    rows->Delete(Index);
    const auto i = static_cast<std::size_t>(Index);
    // Must happen before the erase, while both entries are still there. With entries 1000, 2000
    // and 2000, deleting index 1 leaves 1000 and 4000, so the last point stays at 5000.
    if (i + 1 < FTimes.size()) FTimes[i + 1] = SatAdd(FTimes[i + 1], FTimes[i]);
    FTimes.erase(FTimes.begin() + static_cast<std::ptrdiff_t>(i));
    for (int r = Index; r < rows->Count(); ++r) rows->Item(r)->SetCaption(IntToStr(std::int32_t(r + 1)));
    // The row that moved up now has a longer gap; the ones after it need only their new numbers.
    if (Index < rows->Count()) DisplayLine(Index);
    FitLastColumn();
  }
  // After the last remaining row was deleted this passes -1, which clears the selection.
  SelectRow(std::min(Index, rows->Count() - 1));
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TScheduleEditForm::acAddExecute(TObject*) {
  {
    TUpdatingScope updating(FUpdating);
    // Only a point beyond the cycle is reported here. Range errors and impossible dates pass
    // through to the caller, which acModifyExecute relies on to restore its selection.
    try {
      std::int64_t value = GetInputValue();
      // Without a selection the index is -1 and the value counts from the cycle start. With a
      // point at 5000 selected, a typed 2000 gives 7000.
      if (Relative()) value = SatAdd(IndexToOffset(SelectedIndex()), value);
      AddListEntry(value);
    } catch (const ESchedulerValueExceedsCyclePeriod& e) {
      ShowMessage(e.Message());
    }
  }
  // Needed although a row was selected, because the change handler returns early while FUpdating
  // is set.
  SetActionStates();
}

void TScheduleEditForm::acDeleteExecute(TObject*) {
  DeleteEntry(SelectedIndex());
  SetActionStates();
}

// Adds the new point first and deletes the old one only if that worked, so a refused value loses
// nothing. The old point is still in the list during the add, so typing its own position again
// counts as a duplicate.
void TScheduleEditForm::acModifyExecute(TObject* Sender) {
  const int index = SelectedIndex();
  if (index < 0) return;
  int moved = -1;  // where the modified point went
  {
    TUpdatingScope updating(FUpdating);
    // acAddExecute returns no result; a grown row count is the only sign that the point went in.
    const int count = lvoTimeList->Items()->Count();
    // A relative value is taken from the point before the modified one.
    SelectRow(index - 1);
    try {
      acAddExecute(Sender);
    } catch (...) {
      // An input error: the modified point stays selected, so that a corrected value modifies it.
      SelectRow(index);
      throw;
    }
    if (lvoTimeList->Items()->Count() > count) {
      // AddListEntry leaves the new row selected, which is how its index gets here.
      const int added = SelectedIndex();
      // A new row at or before index has pushed the old point down by one. Take points 1000, 3000
      // and 5000 and modify index 1: with 6000 the new row is 3, the old one is still 1, and the
      // new one ends at 2. With 2000 the new row is 1, the old one is now 2, and the new one stays
      // at 1.
      const int old = added > index ? index : index + 1;
      DeleteEntry(old);
      moved = added > index ? added - 1 : added;
    } else {
      SelectRow(index);  // nothing added: a duplicate, or beyond the cycle
    }
  }
  if (moved >= 0) {
    // Selected once FUpdating is back off, so the fields show the point as it now is.
    SelectRow(-1);
    // DeleteEntry may already have left this very row selected. Clearing the selection first makes
    // this a real change, which the change handler needs to refill the fields.
    SelectRow(moved);
  }
  SetActionStates();
}

void TScheduleEditForm::acTrashExecute(TObject*) {
  if (MessageDlg("Would you like to remove all the events from the List View?", mtConfirmation,
                 TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  FTimes.clear();
  {
    // Keeps the change handler from refilling the fields while the rows vanish.
    TUpdatingScope updating(FUpdating);
    lvoTimeList->Items()->Clear();
  }
  FitLastColumn();
  SetActionStates();
}

// Both handlers end in ApplyMode, which asks the relative action for the mode and does not depend
// on which of them ran.
void TScheduleEditForm::acSetAbsoluteExecute(TObject*) { ApplyMode(); }
void TScheduleEditForm::acSetRelativeExecute(TObject*) { ApplyMode(); }

void TScheduleEditForm::pnlAbsoluteTimeClick(TObject*) { rboAbsSelect->SetChecked(true); }
void TScheduleEditForm::pnlRelativeTimeClick(TObject*) { rboRelSelect->SetChecked(true); }

void TScheduleEditForm::ApplyMode() {
  const bool relative = Relative();
  // The bold caption marks the active mode.
  pnlAbsoluteTime->Font()->SetStyle(relative ? TFontStyles{} : TFontStyles{fsBold});
  pnlRelativeTime->Font()->SetStyle(relative ? TFontStyles{fsBold} : TFontStyles{});
  std::vector<std::string> months;
  for (int m = 0; m < MonthsPerYear; ++m)
    months.push_back(relative ? IntToStr(std::int32_t(m)) : FormatSettings.ShortMonthNames[static_cast<std::size_t>(m)]);
  // In relative mode the entries are the numbers 0 to 11, so the combo box index is itself the
  // number of months and ReadField can use it in both modes.
  cboMonth->Items()->SetItems(std::move(months));
  cboMonth->SetItemIndex(0);
  // The day field's neutral value differs by mode (day 1, or no days).
  if (Period() > cpDay) edtDay->SetText(relative ? "0" : "1");
  // Comes last so that the selected point, expressed in the new mode, replaces the neutral values
  // set above.
  if (const int selected = SelectedIndex(); selected >= 0) FillFields(selected);
}

void TScheduleEditForm::cboUnitChange(TObject*) { ApplyPeriod(); }

void TScheduleEditForm::ApplyPeriod() {
  const int index = cboUnit->ItemIndex();
  // Without a selection the index is -1; the working scheme then keeps its period.
  if (index < cpSecond || index > cpYear) return;
  const auto period = static_cast<TCyclePeriod>(index);
  FWorkScheme->SetCyclePeriod(period);
  // These conditions repeat the thresholds of kLimits, so that the enabled fields are the ones
  // ReadField reads. A change in one place needs the same change in the other.
  cboMonth->SetEnabled(period > cpMonth);
  lblMonth->SetEnabled(period > cpMonth);
  edtDay->SetEnabled(period > cpDay);
  lblDay->SetEnabled(period > cpDay);
  edtHour->SetEnabled(period > cpHour);
  lblHour->SetEnabled(period > cpHour);
  edtMin->SetEnabled(period > cpMinute);
  lblMin->SetEnabled(period > cpMinute);
  edtSec->SetEnabled(period > cpSecond);
  lblSec->SetEnabled(period > cpSecond);
  if (period > cpDay) edtDay->SetText(Relative() ? "0" : "1");
  // Both the display format and the reference cycle depend on the period, so each row is written
  // again although no entry has changed.
  TListUpdate update(lvoTimeList);
  for (int i = 0; i < lvoTimeList->Items()->Count(); ++i) DisplayLine(i);
}

void TScheduleEditForm::lvoTimeListChange(TObject*, TListItem* Item, TItemChange Change) {
  if (FUpdating) return;
  // A row that loses its selection puts the neutral values into the fields; the row that gains it
  // fills them with its own.
  if (Change == ctState && Item) FillFields(Item->Selected() ? Item->Index() : -1);
  SetActionStates();
}

void TScheduleEditForm::lvoTimeListCustomDrawItem(TListView* Sender, TListItem* Item, TCustomDrawState,
                                                  bool&) {
  // Marks points outside the nominal cycle with the same comparison that AddListEntry uses to
  // refuse them. They can come from a loaded scheme or from switching to a shorter period.
  if (Item && IndexToOffset(Item->Index()) >= CycleLengths[Period()]) {
    Sender->Canvas()->Font()->SetColor(clRed);
    Sender->Canvas()->Font()->SetStyle(TFontStyles{fsStrikeOut});
  }
  FitLastColumn();
}

void TScheduleEditForm::lvoTimeListKeyDown(TObject*, win::WORD& Key, TShiftState) {
  if (Key == VK_DELETE && acDelete->Enabled()) {
    // Marks the key as handled, so nothing else acts on it.
    Key = 0;
    acDelete->Execute();
  }
}

void TScheduleEditForm::edtMilliSecKeyDown(TObject*, win::WORD& Key, TShiftState) {
  if (Key == VK_RETURN) Key = 0;
}

void TScheduleEditForm::edtMilliSecKeyUp(TObject*, win::WORD& Key, TShiftState) {
  if (Key == VK_RETURN) {
    Key = 0;
    acAdd->Execute();
  }
}

// ---------------------------------------------------------------------------------------------
// The unit

namespace internal {

namespace {
bool g_Initialized = false;
}

void InitializeQxScheduleEdit() {
  // A repeated call returns here, so handlers and form are registered once.
  if (std::exchange(g_Initialized, true)) return;
  using F = TScheduleEditForm;
  const TClassRef cls = F::StaticClass();
  // The stored form refers to its handlers by these strings, so a renamed method must keep its
  // string or the form text must change with it.
  RegisterMethod(cls, "FormCreate", &F::FormCreate);
  RegisterMethod(cls, "FormDestroy", &F::FormDestroy);
  RegisterMethod(cls, "FormClose", &F::FormClose);
  RegisterMethod(cls, "cboUnitChange", &F::cboUnitChange);
  RegisterMethod(cls, "acAddExecute", &F::acAddExecute);
  RegisterMethod(cls, "acDeleteExecute", &F::acDeleteExecute);
  RegisterMethod(cls, "acModifyExecute", &F::acModifyExecute);
  RegisterMethod(cls, "acTrashExecute", &F::acTrashExecute);
  RegisterMethod(cls, "acSetAbsoluteExecute", &F::acSetAbsoluteExecute);
  RegisterMethod(cls, "acSetRelativeExecute", &F::acSetRelativeExecute);
  RegisterMethod(cls, "pnlAbsoluteTimeClick", &F::pnlAbsoluteTimeClick);
  RegisterMethod(cls, "pnlRelativeTimeClick", &F::pnlRelativeTimeClick);
  RegisterMethod(cls, "lvoTimeListChange", &F::lvoTimeListChange);
  RegisterMethod(cls, "lvoTimeListCustomDrawItem", &F::lvoTimeListCustomDrawItem);
  RegisterMethod(cls, "lvoTimeListKeyDown", &F::lvoTimeListKeyDown);
  RegisterMethod(cls, "edtMilliSecKeyUp", &F::edtMilliSecKeyUp);
  RegisterMethod(cls, "edtMilliSecKeyDown", &F::edtMilliSecKeyDown);
  RegisterFormResource(cls, ScheduleEditFormText);
}

void FinalizeQxScheduleEdit() {
  // Does nothing unless the start-up has run. Resetting the flag lets a later start-up register
  // everything again.
  if (!std::exchange(g_Initialized, false)) return;
  UnregisterFormResource(TScheduleEditForm::StaticClass());
}

}  // namespace internal

}  // namespace qx
