// The schedule editor: the modal dialog in which a developer edits a schedule scheme's trigger
// points, typing each either as an absolute position in the cycle or as a gap from another point.
//
// The dialog works on a copy of the scheme (FWorkScheme) and on a working list of entries
// (FTimes) in the scheme's meaning: entry 0 is the first point's offset from the cycle start,
// every later entry the gap from the point before. Rows of the list view mirror FTimes one for
// one. The caller gives it a scheme (SetScheme), shows it modally and, on OK, assigns WorkScheme()
// back; closing the dialog, whatever the result, drops every point beyond the nominal cycle length
// from the working copy.
//
// Absolute positions are shown as date-times in one reference cycle of the current year (see
// OffsetToDateTime). "Now" is read through internal::ScheduleEditNow, so that tests can fix the
// year, which decides the leap years and the weekdays.
//
// The layout is the unit's stored form (RegisterFormResource at the unit's start-up); its
// handlers are bound by name. Everything here belongs to the main thread.
#pragma once

#include "Platform/Controls.h"
#include "Platform/DateUtils.h"
#include "Threads/QxScheduler.h"

#include <array>
#include <cstdint>

// The package's own classes stay inside it, so that it can be unloaded.
#pragma GCC visibility push(hidden)

namespace qx {

// A point that is already in the list: "Value already exists in list".
QX_EXCEPTION(EScheduleEditValueExists, Exception)
// An input field outside its range or not a number: "The input value %d is not between %d and %d!".
QX_EXCEPTION(ESchedulerEditRangeError, Exception)
// A point at or beyond the nominal cycle length: "Value exceeds cycle period".
QX_EXCEPTION(ESchedulerValueExceedsCyclePeriod, Exception)

// The input fields of the dialog, smallest first; the tables of field limits are indexed by it.
QX_ENUM(TTimeUnit, tuMillisecond, tuSecond, tuMinute, tuHour, tuDay, tuMonth)

// The editor's nominal cycle lengths in milliseconds, by TCyclePeriod: a month counts 31 days and
// a year 365, also in leap years. A point must lie below its period's length to be added.
inline constexpr std::array<std::int64_t, 7> CycleLengths{
    1000, 60000, 3600000, 86400000, 604800000, 2678400000, 31536000000};

class TScheduleEditForm : public TForm {
  QX_CLASS(TScheduleEditForm, TForm)
 public:
  // Use New<TScheduleEditForm>(owner): the stored form is loaded and FormCreate runs.
  explicit TScheduleEditForm(TComponent* AOwner);
  ~TScheduleEditForm() override;

  // Loads a copy of Scheme (its period, repeat count, minimum interval and entries) and shows its
  // points. Scheme is not kept. Raises EInvalidOperation when the stored form did not load or
  // Scheme is nil, EQxSchedulerInvalidCyclePeriod for a period outside cpSecond .. cpYear.
  void SetScheme(TQxScheduleScheme* Scheme);
  // The working copy (owned by the dialog): after the dialog closed, what the caller assigns back.
  TQxScheduleScheme* WorkScheme() const noexcept { return FWorkScheme; }
  // The working list of entries.
  const TInt64DynArray& Times() const noexcept { return FTimes; }

  // The absolute offset of point Index: the sum of entries 0 to Index; 0 for -1. Sums saturate at
  // the ends of the 64-bit range, so no schedule made in code can overflow them.
  std::int64_t IndexToOffset(int Index) const;
  // The index of the first point whose absolute offset is greater than Limit, or the number of
  // points when there is none.
  int OffsetToIndex(std::int64_t Limit) const;
  // Inserts an absolute offset into FTimes (shortening the following gap, so later points keep
  // their positions) and returns its index. Raises EScheduleEditValueExists for an offset that is
  // already a point; FTimes is then unchanged.
  int AddCycleOffset(std::int64_t Offset);
  // Checks an absolute offset against the cycle (ESchedulerValueExceedsCyclePeriod), inserts it,
  // shows it and selects its row. A duplicate shows "This value already exists" and adds nothing.
  void AddListEntry(std::int64_t Offset);
  // Fills the caption and the four texts of row Index.
  void DisplayLine(int Index);
  // The date-time of an absolute offset in the reference cycle: the cycle of the working period
  // that holds 1 January 00:00 of the current year. For weeks it is the first week that starts in
  // January of the current year (the Monday on or after 1 January), so that every point of the
  // week has a January date whose day, typed back into the day field, names the same weekday.
  TDateTime OffsetToDateTime(std::int64_t Offset) const;
  // The field values of point Index: absolute (a cboMonth index, the day of the month and the
  // time of day of its date-time) or relative (its gap as months, days and time; months counted
  // by the real lengths of the months from the previous point's month on).
  void OffsetToValues(bool Relative, int Index, Word& Month, Word& Day, Word& Hour, Word& Minute,
                      Word& Second, Word& MilliSecond) const;
  // Reads and checks the six input fields, millisecond first: a field outside its range, or one
  // that holds no number, gets the focus and raises ESchedulerEditRangeError. A field the period
  // does not use reads as the lowest value of its range. In absolute mode Day is a day offset (the
  // typed day less one).
  void GetEditValues(int& Month, int& Day, int& Hour, int& Minute, int& Second, int& MilliSecond);
  // The typed value in milliseconds: in absolute mode the offset, in its own cycle, of that
  // date-time in the current year (an impossible date raises the run-time library's
  // EConvertError); in relative mode the sum of the fields, a month counting 31 days.
  std::int64_t GetInputValue();
  // Delete and modify need a selected row, clear needs rows.
  void SetActionStates();
  // Whether typed values are gaps (relative mode) rather than positions.
  bool Relative() const;

  // Handlers, bound by name from the stored form.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void cboUnitChange(TObject* Sender);
  void acAddExecute(TObject* Sender);
  void acDeleteExecute(TObject* Sender);
  void acModifyExecute(TObject* Sender);
  void acTrashExecute(TObject* Sender);
  void acSetAbsoluteExecute(TObject* Sender);
  void acSetRelativeExecute(TObject* Sender);
  void pnlAbsoluteTimeClick(TObject* Sender);
  void pnlRelativeTimeClick(TObject* Sender);
  void lvoTimeListChange(TObject* Sender, TListItem* Item, TItemChange Change);
  void lvoTimeListCustomDrawItem(TListView* Sender, TListItem* Item, TCustomDrawState State,
                                 bool& DefaultDraw);
  void lvoTimeListKeyDown(TObject* Sender, win::WORD& Key, TShiftState Shift);
  // Enter in an input field adds the typed point; the key-down half keeps Enter from the form,
  // whose default button would otherwise close the dialog before the point is added.
  void edtMilliSecKeyUp(TObject* Sender, win::WORD& Key, TShiftState Shift);
  void edtMilliSecKeyDown(TObject* Sender, win::WORD& Key, TShiftState Shift);

  // The controls of the stored form, found by name when the form is created (not owned here:
  // the form owns them).
  TLabel* Label1 = nullptr;
  TLabel* lblMonth = nullptr;
  TLabel* lblDay = nullptr;
  TLabel* lblHour = nullptr;
  TLabel* lblMin = nullptr;
  TLabel* lblSec = nullptr;
  TLabel* lblMillisec = nullptr;
  TComboBox* cboUnit = nullptr;
  TPanel* pnlInput = nullptr;
  TComboBox* cboMonth = nullptr;
  TEdit* edtDay = nullptr;
  TEdit* edtHour = nullptr;
  TEdit* edtMin = nullptr;
  TEdit* edtSec = nullptr;
  TEdit* edtMilliSec = nullptr;
  TToolBar* tbrEvents = nullptr;
  TToolButton* btnAdd = nullptr;
  TToolButton* btnDelete = nullptr;
  TToolButton* btnModify = nullptr;
  TToolButton* btnTrash = nullptr;
  TPanel* pnlIndex = nullptr;
  TPanel* pnlAbsoluteTime = nullptr;
  TRadioButton* rboAbsSelect = nullptr;
  TPanel* pnlRelativeTime = nullptr;
  TRadioButton* rboRelSelect = nullptr;
  TListView* lvoTimeList = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TImageList* ilsEvents = nullptr;
  TActionList* alsEvents = nullptr;
  TAction* acAdd = nullptr;
  TAction* acDelete = nullptr;
  TAction* acModify = nullptr;
  TAction* acTrash = nullptr;
  TAction* acSetAbsolute = nullptr;
  TAction* acSetRelative = nullptr;

 private:
  // Finds every control of the stored form; EComponentError names the first one missing.
  void BindControls();
  void CheckLoaded() const;
  TWinControl* Field(TTimeUnit Unit) const;
  int ReadField(TTimeUnit Unit);
  // Fills the input fields from point Index in the current mode, or with the neutral values
  // (January, day 1 in absolute mode, 0 elsewhere) for -1.
  void FillFields(int Index);
  // Shows the mode the checked action names (bold caption, month names or numbers, day field).
  void ApplyMode();
  // Applies cboUnit's period to the working scheme, the fields and the rows.
  void ApplyPeriod();
  // The last column leaves room for the vertical scroll bar from 18 rows on.
  void FitLastColumn();
  // Deletes row Index and its point, giving its gap to the following point, and selects the row
  // now at Index (the last row when Index was the last).
  void DeleteEntry(int Index);
  int SelectedIndex() const;
  void SelectRow(int Index);
  TCyclePeriod Period() const;

  TQxScheduleScheme* FWorkScheme = nullptr;
  TInt64DynArray FTimes;
  bool FUpdating = false;
};

namespace internal {
// The clock the dialog reads (the run-time library's Now unless a test set another). Returns the
// one replaced; nullptr restores Now. Main thread.
using TScheduleEditClock = TDateTime (*)();
TScheduleEditClock SetScheduleEditClock(TScheduleEditClock clock) noexcept;
TDateTime ScheduleEditNow();

// Draws the four button images (add, delete, modify, clear, in that order) into images.
void AddScheduleEditImages(TImageList* images);

// The unit's start-up registers the dialog's handlers and its stored form; shut-down removes the
// form. Once per process each; the library holding the unit calls them from its load constructor
// and unload destructor.
void InitializeQxScheduleEdit();
void FinalizeQxScheduleEdit();
// The stored form's text (the unit's form file, built into the library).
extern const char* const ScheduleEditFormText;
}  // namespace internal

}  // namespace qx

#pragma GCC visibility pop
