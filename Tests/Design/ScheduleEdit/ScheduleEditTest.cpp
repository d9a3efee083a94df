// The schedule editor through its controls, offscreen, with "now" fixed: its stored layout,
// adding, inserting, deleting, modifying and clearing points, bad input, the display formats of
// every period, the reference week, period and mode changes, closing, and the two designer
// editors over a real designer.
#include "Design/QxScheduleEdit.h"
#include "Design/QxScheduleEditors.h"
#include "Ide/Editors.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"
#include "Platform/QtBridge.h"
#include "Platform/Streams.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace qx::win;

namespace qx {
namespace {

TDateTime g_Now = 0;
TDateTime FixedNow() { return g_Now; }

std::vector<std::string> g_Boxes;  // every message box, as its text
int g_Answer = mrYes;              // what a confirmation answers
int RecordBox(const std::string&, const std::string& msg, TMsgDlgType, TMsgDlgButtons) {
  g_Boxes.push_back(msg);
  return g_Answer;
}

QWidget* WidgetOf(TControl* c) { return c->Peer() ? static_cast<QWidget*>(c->Peer()->Widget()) : nullptr; }

class ScheduleEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FBridge = std::make_unique<TQtBridge>();
    SetNow(2027, 6, 15);  // 1 January 2027 is a Friday
    FOldClock = internal::SetScheduleEditClock(&FixedNow);
    internal::SetMessageBoxHook(&RecordBox);
    g_Boxes.clear();
    g_Answer = mrYes;
    FCatcher.Errors = &Errors;
    Application->SetOnException(Bind(&FCatcher, &TCatcher::Caught));
    Open();
  }
  void TearDown() override {
    if (F) F->Free();
    Application->SetOnException({});
    internal::SetMessageBoxHook(nullptr);
    internal::SetScheduleEditClock(FOldClock);
    FBridge.reset();
  }

  static void SetNow(Word year, Word month, Word day) { g_Now = EncodeDateTime(year, month, day, 10, 30, 0, 0); }

  // A fresh dialog, showing.
  void Open() {
    if (F) F->Free();
    F = New<TScheduleEditForm>(nullptr);
    F->Show();
    QApplication::setActiveWindow(WidgetOf(F));
  }
  // A fresh dialog on a scheme of that period and those entries.
  void OpenOn(TCyclePeriod period, const TInt64DynArray& entries) {
    Open();
    TOwnedPtr<TQxScheduleScheme> s(New<TQxScheduleScheme>(nullptr));
    s->SetCyclePeriod(period);
    s->SetSchedule(entries);
    F->SetScheme(s.get());
  }

  // The user picks a period in the combo box.
  void ChoosePeriod(TCyclePeriod p) { F->cboUnit->UserChoose(static_cast<int>(p)); }
  // Types the six fields (month as a cboMonth index).
  void Type(int month, int day, int hour, int minute, int second, int ms) {
    F->cboMonth->SetItemIndex(month);
    F->edtDay->SetText(std::to_string(day));
    F->edtHour->SetText(std::to_string(hour));
    F->edtMin->SetText(std::to_string(minute));
    F->edtSec->SetText(std::to_string(second));
    F->edtMilliSec->SetText(std::to_string(ms));
  }
  std::vector<std::string> FieldTexts() const {
    return {F->cboMonth->Text(), F->edtDay->Text(), F->edtHour->Text(),
            F->edtMin->Text(),   F->edtSec->Text(), F->edtMilliSec->Text()};
  }
  static void Click(TControl* c) { QTest::mouseClick(WidgetOf(c), Qt::LeftButton); }
  void Add() { Click(F->btnAdd); }
  void Modify() { Click(F->btnModify); }
  void Delete() { Click(F->btnDelete); }
  // The user clicks row i.
  void SelectRow(int i) {
    auto* tree = static_cast<QTreeWidget*>(WidgetOf(F->lvoTimeList));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(i)).center());
    ASSERT_EQ(F->lvoTimeList->Selected(), F->lvoTimeList->Items()->Item(i));
  }
  // Clicks row i after clearing the selection, so that the click changes it.
  void ReselectRow(int i) {
    F->lvoTimeList->SetSelected(nullptr);
    SelectRow(i);
  }
  void SetRelative(bool relative) { Click(relative ? F->rboRelSelect : F->rboAbsSelect); }
  // The rows as "caption|abs date|abs time|rel date|rel time".
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    TListItems* items = F->lvoTimeList->Items();
    for (int i = 0; i < items->Count(); ++i) {
      std::string r = items->Item(i)->Caption();
      for (const std::string& s : items->Item(i)->SubItems()->Items()) r += "|" + s;
      rows.push_back(r);
    }
    return rows;
  }
  // The absolute offsets of the points.
  std::vector<std::int64_t> Offsets() const {
    std::vector<std::int64_t> out;
    for (int i = 0; i < static_cast<int>(F->Times().size()); ++i) out.push_back(F->IndexToOffset(i));
    return out;
  }
  // Whether row i is drawn red and struck out.
  bool DrawnAsBeyond(int i) {
    TListView* lv = F->lvoTimeList;
    lv->CustomDrawItem(lv->Items()->Item(i), {});
    return lv->Canvas()->Font()->Color() == clRed && lv->Canvas()->Font()->Style().Contains(fsStrikeOut);
  }

  struct TCatcher : TObject {
    std::vector<std::string>* Errors;
    void Caught(TObject*, Exception& e) { Errors->push_back(e.ClassName() + ": " + e.Message()); }
  } FCatcher;
  std::unique_ptr<TQtBridge> FBridge;
  internal::TScheduleEditClock FOldClock = nullptr;
  TScheduleEditForm* F = nullptr;
  std::vector<std::string> Errors;
};

constexpr std::int64_t kSec = 1000, kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour;

TEST_F(ScheduleEditTest, TheStoredFormLaysOutTheDialog) {
  QWidget* window = WidgetOf(F);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "Schedule Editor");
  EXPECT_EQ(window->size(), QSize(485, 359));
  EXPECT_EQ(F->BorderStyle(), bsDialog);
  EXPECT_TRUE(F->Label1->Font()->Style().Contains(fsBold));

  EXPECT_EQ(F->cboUnit->Items()->Items(),
            (std::vector<std::string>{"Second", "Minute", "Hour", "Day", "Week", "Month", "Year"}));
  EXPECT_EQ(F->cboUnit->Text(), "Minute");
  EXPECT_EQ(F->WorkScheme()->GetCyclePeriod(), cpMinute);
  EXPECT_EQ(F->cboMonth->Style(), csDropDownList);
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"Jan", "0", "0", "0", "0", "0"}));

  const struct {
    TControl* Control;
    const char* Hint;
  } hints[] = {
      {F->cboUnit, "Change the cycle period"},
      {F->btnAdd, "Add a new event to the list"},
      {F->btnDelete, "Remove the selected event from the list"},
      {F->btnModify, "Modify the selected event in the list"},
      {F->btnTrash, "Remove all the events in the list"},
      {F->pnlAbsoluteTime, "Click this to Add/Modify events in absolute time"},
      {F->pnlRelativeTime, "Click this to Add/Modify events in relative time"},
  };
  for (const auto& h : hints) {
    SCOPED_TRACE(h.Control->Name());
    EXPECT_EQ(h.Control->Hint(), h.Hint);
    EXPECT_EQ(WidgetOf(h.Control)->toolTip().toStdString(), h.Hint);
  }
  EXPECT_TRUE(F->btnAdd->Enabled());
  EXPECT_FALSE(F->btnDelete->Enabled());
  EXPECT_FALSE(F->btnModify->Enabled());
  EXPECT_FALSE(F->btnTrash->Enabled());
  EXPECT_EQ(F->ilsEvents->Count(), 4);
  EXPECT_FALSE(F->pnlIndex->Enabled());
  EXPECT_EQ(F->pnlAbsoluteTime->Caption(), "Absolute");
  EXPECT_EQ(F->pnlRelativeTime->Caption(), "Relative");
  EXPECT_EQ(F->rboAbsSelect->Caption(), "Set Absolute");
  EXPECT_EQ(F->rboRelSelect->Caption(), "Set Relative");
  EXPECT_TRUE(F->rboAbsSelect->Checked());
  EXPECT_FALSE(F->Relative());

  TListView* lv = F->lvoTimeList;
  EXPECT_EQ(lv->ViewStyle(), vsReport);
  EXPECT_TRUE(lv->GridLines() && lv->RowSelect() && lv->ReadOnly() && !lv->HideSelection());
  const struct {
    const char* Caption;
    int Width;
    TAlignment Alignment;
  } columns[] = {{"Index", 40, taLeftJustify},  {"Date", 110, taRightJustify}, {"Time", 110, taRightJustify},
                 {"Date", 110, taRightJustify}, {"Time", 110, taRightJustify}};
  ASSERT_EQ(lv->Columns()->Count(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lv->Columns()->Items(i)->Caption(), columns[i].Caption);
    EXPECT_EQ(lv->Columns()->Items(i)->Width(), columns[i].Width);
    EXPECT_EQ(lv->Columns()->Items(i)->Alignment(), columns[i].Alignment);
  }
  EXPECT_TRUE(F->btnOK->Default());
  EXPECT_EQ(F->btnOK->ModalResult(), mrOk);
  EXPECT_TRUE(F->btnCancel->Cancel());
  EXPECT_EQ(F->btnCancel->ModalResult(), mrCancel);
  // The separators between the time fields are read-only cells.
  for (const char* name : {"edtHourSep", "edtMinSep", "edtSecSep"}) {
    auto* sep = static_cast<TEdit*>(F->FindComponent(name));
    ASSERT_NE(sep, nullptr) << name;
    EXPECT_TRUE(sep->ReadOnly());
  }
}

TEST_F(ScheduleEditTest, AnAbsolutePointAndARelativeOneAfterIt) {
  Type(0, 1, 0, 0, 30, 0);
  Add();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1| |30.000||30.000"}));
  EXPECT_TRUE(F->btnDelete->Enabled() && F->btnModify->Enabled() && F->btnTrash->Enabled());

  SelectRow(0);
  SetRelative(true);
  EXPECT_TRUE(F->Relative());
  // The selected point shows as its gap in relative mode.
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"0", "0", "0", "0", "30", "0"}));
  F->edtSec->SetText("15");
  Add();
  EXPECT_EQ(F->Times(), (TInt64DynArray{30000, 15000}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1| |30.000||30.000", "2| |45.000||15.000"}));
  EXPECT_EQ(F->lvoTimeList->Selected(), F->lvoTimeList->Items()->Item(1));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ScheduleEditTest, InsertingShortensTheNextGapAndDeletingGivesItBack) {
  for (int s : {10, 40}) {
    Type(0, 1, 0, 0, s, 0);
    Add();
  }
  Type(0, 1, 0, 0, 25, 0);
  Add();
  EXPECT_EQ(F->Times(), (TInt64DynArray{10000, 15000, 15000}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1| |10.000||10.000", "2| |25.000||15.000", "3| |40.000||15.000"}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 1);

  Delete();
  EXPECT_EQ(F->Times(), (TInt64DynArray{10000, 30000}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1| |10.000||10.000", "2| |40.000||30.000"}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 1);  // the row now at the deleted one's place

  // The Delete key in the list does the same; deleting the last row selects the one before.
  QTest::keyClick(WidgetOf(F->lvoTimeList), Qt::Key_Delete);
  EXPECT_EQ(F->Times(), (TInt64DynArray{10000}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 0);
  Delete();
  EXPECT_TRUE(F->Times().empty());
  EXPECT_FALSE(F->btnDelete->Enabled() || F->btnModify->Enabled() || F->btnTrash->Enabled());
}

TEST_F(ScheduleEditTest, ADuplicatePointIsRefusedWithAMessage) {
  Type(0, 1, 0, 0, 20, 0);
  Add();
  Add();
  EXPECT_EQ(g_Boxes, std::vector<std::string>{"This value already exists"});
  EXPECT_EQ(F->Times(), (TInt64DynArray{20000}));
  EXPECT_EQ(Rows().size(), 1u);
  // The scheme's own check raises with its message.
  EXPECT_THROW(F->AddCycleOffset(20000), EScheduleEditValueExists);
  try {
    F->AddCycleOffset(20000);
  } catch (const EScheduleEditValueExists& e) {
    EXPECT_EQ(e.Message(), "Value already exists in list");
  }
  EXPECT_EQ(F->Times(), (TInt64DynArray{20000}));
}

TEST_F(ScheduleEditTest, BadInputRaisesFocusesTheFieldAndAddsNothing) {
  const struct {
    const char* Name;
    TCyclePeriod Period;
    bool Relative;
    int Fields[6];          // month index, day, hour, minute, second, millisecond
    const char* Override;   // text put into the field named by Target instead
    int Target;             // 0 month .. 5 millisecond, -1 none
    const char* Error;
  } rows[] = {
      {"millisecond too big", cpMinute, false, {0, 1, 0, 0, 0, 1000}, nullptr, 5,
       "ESchedulerEditRangeError: The input value 1000 is not between 0 and 999!"},
      {"no number", cpMinute, false, {0, 1, 0, 0, 0, 0}, "1x", 4,
       "ESchedulerEditRangeError: The input value -1 is not between 0 and 59!"},
      {"millisecond is reported first", cpHour, false, {0, 1, 0, 60, 0, -3}, nullptr, 5,
       "ESchedulerEditRangeError: The input value -3 is not between 0 and 999!"},
      {"minute", cpHour, false, {0, 1, 0, 60, 0, 0}, nullptr, 3,
       "ESchedulerEditRangeError: The input value 60 is not between 0 and 59!"},
      {"day 32", cpYear, false, {0, 32, 0, 0, 0, 0}, nullptr, 1,
       "ESchedulerEditRangeError: The input value 32 is not between 1 and 31!"},
      {"absolute day 0", cpMonth, false, {0, 0, 0, 0, 0, 0}, nullptr, 1,
       "ESchedulerEditRangeError: The input value 0 is not between 1 and 31!"},
      {"relative below 0", cpDay, true, {0, 0, -1, 0, 0, 0}, nullptr, 2,
       "ESchedulerEditRangeError: The input value -1 is not between 0 and 2147483647!"},
      {"relative beyond 32 bits", cpMinute, true, {0, 0, 0, 0, 0, 0}, "2147483648", 5,
       "ESchedulerEditRangeError: The input value -1 is not between 0 and 2147483647!"},
      {"30 February", cpYear, false, {1, 30, 0, 0, 0, 0}, nullptr, -1,
       "EConvertError: '2027/02/30 00:00:00.000' is not a valid date and time"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    Open();
    ChoosePeriod(r.Period);
    SetRelative(r.Relative);
    Errors.clear();
    Type(r.Fields[0], r.Fields[1], r.Fields[2], r.Fields[3], r.Fields[4], r.Fields[5]);
    TWinControl* fields[] = {F->cboMonth, F->edtDay, F->edtHour, F->edtMin, F->edtSec, F->edtMilliSec};
    if (r.Override) static_cast<TEdit*>(fields[r.Target])->SetText(r.Override);
    F->btnOK->SetFocus();
    Add();
    EXPECT_EQ(Errors, std::vector<std::string>{r.Error});
    EXPECT_TRUE(F->Times().empty());
    EXPECT_TRUE(Rows().empty());
    if (r.Target >= 0) {
      EXPECT_EQ(QApplication::focusWidget(), WidgetOf(fields[r.Target]));
    }
  }
}

TEST_F(ScheduleEditTest, TheLastDayOfALeapYearExceedsTheNominalYear) {
  for (Word year : {Word(2028), Word(2027)}) {
    SCOPED_TRACE(year);
    SetNow(year, 3, 1);
    Open();
    ChoosePeriod(cpYear);
    g_Boxes.clear();
    Type(11, 31, 0, 0, 0, 0);  // 31 December
    Add();
    if (IsLeapYear(year)) {
      EXPECT_EQ(g_Boxes, std::vector<std::string>{"Value exceeds cycle period"});
      EXPECT_TRUE(F->Times().empty());
      Type(11, 30, 23, 59, 59, 999);  // the last moment below 365 days
      Add();
      EXPECT_EQ(F->Times(), (TInt64DynArray{365 * kDay - 1}));
    } else {
      EXPECT_TRUE(g_Boxes.empty());
      EXPECT_EQ(F->Times(), (TInt64DynArray{364 * kDay}));
      EXPECT_EQ(Rows(), (std::vector<std::string>{"1|31-Dec|00:00:00.000|11 Month(s) 30 Day(s)|00:00:00.000"}));
    }
  }
}

TEST_F(ScheduleEditTest, AMonthlyCycleReadsTheDayAsADayOfJanuary) {
  ChoosePeriod(cpMonth);
  EXPECT_FALSE(F->cboMonth->Enabled());
  EXPECT_EQ(F->edtDay->Text(), "1");
  Type(5, 31, 12, 0, 0, 0);  // the month field is not used: June reads as January
  Add();
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(F->Times(), (TInt64DynArray{30 * kDay + 12 * kHour}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|31|12:00:00.000|30 Day(s)|12:00:00.000"}));
  Type(0, 32, 0, 0, 0, 0);
  Add();
  EXPECT_EQ(Errors, std::vector<std::string>{"ESchedulerEditRangeError: The input value 32 is not between 1 and 31!"});
}

TEST_F(ScheduleEditTest, RelativeMonthsAreTypedAs31DaysAndShownByRealMonths) {
  ChoosePeriod(cpYear);
  Type(0, 1, 0, 0, 0, 0);  // 1 January
  Add();
  SetRelative(true);
  EXPECT_EQ(F->cboMonth->Items()->Strings(11), "11");
  for (int i = 0; i < 2; ++i) {
    Type(1, 0, 0, 0, 0, 0);  // one month: 31 days after the selected point
    Add();
  }
  EXPECT_EQ(F->Times(), (TInt64DynArray{0, 31 * kDay, 31 * kDay}));
  // 1 February is one month after January; 4 March is one month and three days after 1
  // February in 2027, whose February has 28 days.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|01-Jan|00:00:00.000|0 Month(s) 0 Day(s)|00:00:00.000",
                                              "2|01-Feb|00:00:00.000|1 Month(s) 0 Day(s)|00:00:00.000",
                                              "3|04-Mar|00:00:00.000|1 Month(s) 3 Day(s)|00:00:00.000"}));
  // Selecting a point fills the fields with its gap the same way.
  ReselectRow(2);
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"1", "3", "0", "0", "0", "0"}));
}

TEST_F(ScheduleEditTest, DisplayFormatsByPeriodAndOffset) {
  const struct {
    TCyclePeriod Period;
    TInt64DynArray Entries;
    std::vector<std::string> Rows;
  } cases[] = {
      {cpSecond, {250}, {"1| |250||250"}},
      {cpMinute, {1500}, {"1| |01.500||01.500"}},
      {cpHour, {61500}, {"1| |01:01.500||01:01.500"}},
      {cpDay, {kHour + 2 * kMin + 3 * kSec + 4}, {"1| |01:02:03.004||01:02:03.004"}},
      // The reference week starts on Monday 4 January 2027.
      {cpWeek, {kDay + kHour, 5 * kDay}, {"1|Tue|01:00:00.000|1 Day(s)|01:00:00.000", "2|Sun|01:00:00.000|5 Day(s)|00:00:00.000"}},
      {cpMonth, {10 * kDay + 5 * kHour}, {"1|11|05:00:00.000|10 Day(s)|05:00:00.000"}},
      {cpYear, {40 * kDay}, {"1|10-Feb|00:00:00.000|1 Month(s) 9 Day(s)|00:00:00.000"}},
      // A point is formatted by its own size when that is longer than the period.
      {cpMinute, {30 * kSec, kHour}, {"1| |30.000||30.000", "2| |01:00:30.000||01:00:00.000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Period));
    OpenOn(c.Period, c.Entries);
    EXPECT_EQ(F->cboUnit->ItemIndex(), static_cast<int>(c.Period));
    EXPECT_EQ(Rows(), c.Rows);
  }
}

TEST_F(ScheduleEditTest, WeeklyPointsAreShownAndTypedInTheFirstWeekOfJanuary) {
  // 1 January 2027 is a Friday: typing day 1 gives the Friday of the week at 08:00.
  ChoosePeriod(cpWeek);
  EXPECT_EQ(F->OffsetToDateTime(0), EncodeDate(2027, 1, 4));
  Type(0, 1, 8, 0, 0, 0);
  Add();
  EXPECT_EQ(F->Times(), (TInt64DynArray{4 * kDay + 8 * kHour}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|Fri|08:00:00.000|4 Day(s)|08:00:00.000"}));
  // The fields name 8 January, the Friday of that week, and typed back they give the same point.
  ReselectRow(0);
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"Jan", "8", "8", "0", "0", "0"}));
  Add();
  EXPECT_EQ(g_Boxes, std::vector<std::string>{"This value already exists"});
  // A Monday point at the very start of the cycle.
  Type(0, 4, 0, 0, 0, 0);
  Add();
  EXPECT_EQ(Rows().front(), "1|Mon|00:00:00.000|0 Day(s)|00:00:00.000");
}

TEST_F(ScheduleEditTest, AShorterPeriodDrawsLongerPointsRedAndClosingDropsThem) {
  ChoosePeriod(cpHour);
  for (int m : {30, 50}) {
    Type(0, 1, 0, m, 0, 0);
    Add();
  }
  ChoosePeriod(cpMinute);
  EXPECT_EQ(F->WorkScheme()->GetCyclePeriod(), cpMinute);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1| |30:00.000||30:00.000", "2| |50:00.000||20:00.000"}));
  EXPECT_TRUE(DrawnAsBeyond(0));
  EXPECT_TRUE(DrawnAsBeyond(1));
  // The real paint runs the same handler (a small region: Qt paints large ones on threads of its
  // own, which ThreadSanitizer cannot see into).
  auto* tree = static_cast<QTreeWidget*>(WidgetOf(F->lvoTimeList));
  tree->viewport()->grab(QRect(0, 0, 120, 40));
  QTimer::singleShot(0, [&] { Click(F->btnOK); });
  F->Hide();
  EXPECT_EQ(F->ShowModal(), mrOk);
  EXPECT_TRUE(F->WorkScheme()->GetSchedule().empty());

  // A point exactly at the nominal length stays; the first one beyond it and all after go.
  const struct {
    TInt64DynArray Entries;
    TInt64DynArray Kept;
  } cuts[] = {
      {{30000, 30000}, {30000, 30000}},
      {{30000, 30001, 1}, {30000}},
      {{59999}, {59999}},
  };
  for (const auto& c : cuts) {
    OpenOn(cpMinute, c.Entries);
    EXPECT_EQ(DrawnAsBeyond(static_cast<int>(c.Entries.size()) - 1), c.Entries != TInt64DynArray{59999});
    F->Close();
    EXPECT_EQ(F->WorkScheme()->GetSchedule(), c.Kept);
  }
}

TEST_F(ScheduleEditTest, ASchemeMadeInCodeOpensWhateverItsEntries) {
  // Negative gaps, sums beyond the 64-bit range: shown (saturated) and cut on close, no fault.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  OpenOn(cpYear, {-5000, big, big, 1000});
  EXPECT_EQ(Rows().size(), 4u);
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{-5000, big - 5000, big, big}));
  EXPECT_FALSE(DrawnAsBeyond(0));
  EXPECT_TRUE(DrawnAsBeyond(1));
  Type(0, 1, 0, 0, 0, 0);
  Add();  // offset 0 goes between -5 s and the far points
  EXPECT_EQ(F->Times()[1], 5000);
  F->Close();
  EXPECT_EQ(F->WorkScheme()->GetSchedule(), (TInt64DynArray{-5000, 5000}));

  // A period outside the enumeration is refused before anything changes.
  TOwnedPtr<TQxScheduleScheme> odd(New<TQxScheduleScheme>(nullptr));
  odd->SetCyclePeriod(static_cast<TCyclePeriod>(9));
  odd->SetSchedule({1});
  Open();
  EXPECT_THROW(F->SetScheme(odd.get()), EQxSchedulerInvalidCyclePeriod);
  EXPECT_TRUE(F->Times().empty());
  EXPECT_EQ(F->WorkScheme()->GetCyclePeriod(), cpMinute);
}

TEST_F(ScheduleEditTest, ModifyMovesThePointAndKeepsItSelected) {
  for (int s : {10, 20, 30}) {
    Type(0, 1, 0, 0, s, 0);
    Add();
  }
  // After its neighbour: 20 becomes 35.
  SelectRow(1);
  F->edtSec->SetText("35");
  Modify();
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{10000, 30000, 35000}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 2);
  EXPECT_EQ(F->edtSec->Text(), "35");
  // Before its neighbour: 30 becomes 5.
  SelectRow(1);
  F->edtSec->SetText("5");
  Modify();
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{5000, 10000, 35000}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1| |05.000||05.000", "2| |10.000||05.000", "3| |35.000||25.000"}));
  // Onto a neighbour: refused, and the point stays selected.
  SelectRow(2);
  F->edtSec->SetText("10");
  Modify();
  EXPECT_EQ(g_Boxes, std::vector<std::string>{"This value already exists"});
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{5000, 10000, 35000}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 2);
  // Relative: the typed gap counts from the point before the modified one.
  SetRelative(true);
  F->edtSec->SetText("2");
  Modify();
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{5000, 10000, 12000}));
  // Beyond the cycle: refused with its message, the point stays.
  F->edtSec->SetText("59");
  Modify();
  EXPECT_EQ(g_Boxes.back(), "Value exceeds cycle period");
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{5000, 10000, 12000}));
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 2);
  // An input error leaves the modified point selected (not the one before it), so that the
  // corrected value modifies the right point.
  F->edtSec->SetText("x");
  Modify();
  EXPECT_EQ(Errors, std::vector<std::string>{"ESchedulerEditRangeError: The input value -1 is not between 0 and 2147483647!"});
  EXPECT_EQ(F->lvoTimeList->Selected()->Index(), 2);
  EXPECT_EQ(F->edtSec->Text(), "x");
  F->edtSec->SetText("3");
  Modify();
  EXPECT_EQ(Offsets(), (std::vector<std::int64_t>{5000, 10000, 13000}));
}

TEST_F(ScheduleEditTest, PeriodAndModeChangeTheFields) {
  const struct {
    TCyclePeriod Period;
    bool Month, Day, Hour, Minute, Second;
  } periods[] = {
      {cpSecond, false, false, false, false, false}, {cpMinute, false, false, false, false, true},
      {cpHour, false, false, false, true, true},     {cpDay, false, false, true, true, true},
      {cpWeek, false, true, true, true, true},       {cpMonth, false, true, true, true, true},
      {cpYear, true, true, true, true, true},
  };
  for (const auto& p : periods) {
    SCOPED_TRACE(static_cast<int>(p.Period));
    ChoosePeriod(p.Period);
    EXPECT_EQ(F->cboMonth->Enabled(), p.Month);
    EXPECT_EQ(F->lblMonth->Enabled(), p.Month);
    EXPECT_EQ(F->edtDay->Enabled(), p.Day);
    EXPECT_EQ(F->lblDay->Enabled(), p.Day);
    EXPECT_EQ(F->edtHour->Enabled(), p.Hour);
    EXPECT_EQ(F->lblHour->Enabled(), p.Hour);
    EXPECT_EQ(F->edtMin->Enabled(), p.Minute);
    EXPECT_EQ(F->lblMin->Enabled(), p.Minute);
    EXPECT_EQ(F->edtSec->Enabled(), p.Second);
    EXPECT_EQ(F->lblSec->Enabled(), p.Second);
    EXPECT_TRUE(F->edtMilliSec->Enabled());
  }
  // cpYear: the mode decides the month list, the bold header and the day's neutral value.
  EXPECT_EQ(F->cboMonth->Items()->Strings(0), "Jan");
  EXPECT_TRUE(F->pnlAbsoluteTime->Font()->Style().Contains(fsBold));
  EXPECT_EQ(F->edtDay->Text(), "1");
  Click(F->pnlRelativeTime);  // a click on the header checks its radio button
  EXPECT_TRUE(F->rboRelSelect->Checked());
  EXPECT_FALSE(F->rboAbsSelect->Checked());
  EXPECT_TRUE(F->pnlRelativeTime->Font()->Style().Contains(fsBold));
  EXPECT_FALSE(F->pnlAbsoluteTime->Font()->Style().Contains(fsBold));
  EXPECT_EQ(F->cboMonth->Items()->Strings(0), "0");
  EXPECT_EQ(F->cboMonth->ItemIndex(), 0);
  EXPECT_EQ(F->edtDay->Text(), "0");
  Click(F->pnlAbsoluteTime);
  EXPECT_EQ(F->edtDay->Text(), "1");

  // With a row selected, switching the mode refills the fields from it.
  Type(2, 3, 4, 5, 6, 7);  // 3 March 04:05:06.007
  Add();
  ReselectRow(0);
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"Mar", "3", "4", "5", "6", "7"}));
  SetRelative(true);
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"2", "2", "4", "5", "6", "7"}));
  // Unselecting gives the neutral values of the mode.
  F->lvoTimeList->SetSelected(nullptr);
  EXPECT_EQ(FieldTexts(), (std::vector<std::string>{"0", "0", "0", "0", "0", "0"}));
}

TEST_F(ScheduleEditTest, TheLastColumnNarrowsFrom18Rows) {
  OpenOn(cpMinute, TInt64DynArray(17, 1000));
  TListColumn* last = F->lvoTimeList->Columns()->Items(4);
  EXPECT_EQ(last->Width(), 110);
  EXPECT_EQ(last->MinWidth(), 110);
  Type(0, 1, 0, 0, 30, 0);
  Add();
  EXPECT_EQ(last->Width(), 90);
  EXPECT_EQ(last->MinWidth(), 90);
  Delete();
  EXPECT_EQ(last->Width(), 110);
  EXPECT_EQ(last->MinWidth(), 110);
}

TEST_F(ScheduleEditTest, ClearAsksFirst) {
  for (int s : {1, 2}) {
    Type(0, 1, 0, 0, s, 0);
    Add();
  }
  g_Answer = mrNo;
  Click(F->btnTrash);
  EXPECT_EQ(g_Boxes, std::vector<std::string>{"Would you like to remove all the events from the List View?"});
  EXPECT_EQ(F->Times().size(), 2u);
  g_Answer = mrYes;
  Click(F->btnTrash);
  EXPECT_TRUE(F->Times().empty());
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(F->btnDelete->Enabled() || F->btnModify->Enabled() || F->btnTrash->Enabled());
}

TEST_F(ScheduleEditTest, EnterInAFieldAddsThePointAndKeepsTheDialogOpen) {
  F->edtSec->SetText("12");
  bool ended = false;
  QTimer::singleShot(0, [&] {
    QTest::keyClick(WidgetOf(F->edtSec), Qt::Key_Return);
    ended = F->ModalResult() != mrNone;
    Click(F->btnCancel);
  });
  F->Hide();
  EXPECT_EQ(F->ShowModal(), mrCancel);
  EXPECT_FALSE(ended);
  EXPECT_EQ(F->Times(), (TInt64DynArray{12000}));
}

// ---------------------------------------------------------------------------------------------
// The designer editors

class ScheduleEditorsTest : public ScheduleEditTest {
 protected:
  static void SetUpTestSuite() {
    RegisterComponents("Schedule Test", {TQxScheduleScheme::StaticClass()});
    RegisterComponentEditor(TQxScheduleScheme::StaticClass(), TComponentEditorClass::Of<TScheduleSchemeEditor>());
    RegisterPropertyEditor(TypeInfo<TInt64DynArray>(), TQxScheduleScheme::StaticClass(), "Schedule",
                           TPropertyEditorClass::Of<TScheduleProperty>());
  }
  void SetUp() override {
    ScheduleEditTest::SetUp();
    F->Free();
    F = nullptr;
    FDesigner = TDesigner::NewDesign("Module1", TDataModule::StaticClass());
    FScheme = static_cast<TQxScheduleScheme*>(
        FDesigner->CreateComponent(TQxScheduleScheme::StaticClass(), nullptr, 8, 8, 0, 0));
    FScheme->SetSchedule({5000});
    FScheme->SetRepeatLastCount(1);
  }
  void TearDown() override {
    FDesigner->Close();
    FDesigner = nullptr;
    ScheduleEditTest::TearDown();
  }
  IPropertyPtr ScheduleProperty() {
    for (const IPropertyPtr& p : GetComponentProperties({FScheme}, FDesigner.Get()))
      if (p->GetName() == "Schedule") return p;
    return nullptr;
  }
  // Runs action inside the dialog once it shows (found as a user finds it: by its caption).
  static void InTheDialog(std::function<void(QWidget* dialog)> action) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
      QWidget* dialog = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Schedule Editor") dialog = w;
      if (!dialog) return;
      poll->stop();
      poll->deleteLater();
      action(dialog);
    });
    poll->start(1);
  }
  // The dialog's widgets, as a user finds them: by kind and place.
  static QLineEdit* SecondField(QWidget* dialog) {
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
      if (e->geometry().x() == 175) return e;
    return nullptr;
  }
  static QAbstractButton* ButtonAt(QWidget* dialog, const char* className, int x) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
      if (b->inherits(className) && b->geometry().x() == x) return b;
    return nullptr;
  }
  static QPushButton* PushButton(QWidget* dialog, const char* text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  TDesignerPtr FDesigner;
  TQxScheduleScheme* FScheme = nullptr;
};

// Counts the designer's change reports.
class TModifiedCounter : public IDesignNotification {
 public:
  TModifiedCounter() { RegisterDesignNotification(this); }
  ~TModifiedCounter() { UnregisterDesignNotification(this); }
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void ItemDeleted(IDesigner*, TPersistent*) override {}
  void ItemInserted(IDesigner*, TPersistent*) override {}
  void ItemsModified(IDesigner*) override { ++Count; }
  void SelectionChanged(IDesigner*, const TDesignerSelections&) override {}
  void DesignerOpened(IDesigner*, bool) override {}
  void DesignerClosed(IDesigner*, bool) override {}
  int Count = 0;
};

TEST_F(ScheduleEditorsTest, ThePropertyShowsTriggerTimesAndOpensTheDialogFromItsButton) {
  IPropertyPtr prop = ScheduleProperty();
  ASSERT_TRUE(prop);
  EXPECT_EQ(prop->GetValue(), "(Trigger Times)");
  EXPECT_EQ(prop->GetAttributes(), (TPropertyAttributes{paDialog, paReadOnly, paRevertable}));
  EXPECT_THROW(prop->SetValue("1,2"), EPropertyError);

  // The "..." button: add a point at 40 s, OK.
  InTheDialog([](QWidget* dialog) {
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->windowTitle().toStdString(), "Schedule Editor");
    QLineEdit* sec = SecondField(dialog);
    ASSERT_NE(sec, nullptr);
    sec->clear();
    QTest::keyClicks(sec, "40");
    QTest::mouseClick(ButtonAt(dialog, "QToolButton", 0), Qt::LeftButton);
    QTest::mouseClick(PushButton(dialog, "OK"), Qt::LeftButton);
  });
  prop->Edit();
  EXPECT_EQ(FScheme->GetSchedule(), (TInt64DynArray{5000, 35000}));
  EXPECT_EQ(FScheme->GetRepeatLastCount(), 1);  // carried through the dialog unchanged
  EXPECT_EQ(prop->GetValue(), "(Trigger Times)");
  // The saved form holds the new schedule.
  TMemoryStream stream;
  FDesigner->SaveForm(stream, true);
  const std::string text(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
  EXPECT_NE(text.find("ScheduleData = {"), std::string::npos) << text;
  EXPECT_NE(text.find("020000008813000000000000B888000000000000"), std::string::npos) << text;
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ScheduleEditorsTest, CancelLeavesTheSchemeAsItWas) {
  IPropertyPtr prop = ScheduleProperty();
  ASSERT_TRUE(prop);
  TModifiedCounter modified;
  InTheDialog([](QWidget* dialog) {
    QLineEdit* sec = SecondField(dialog);
    sec->clear();
    QTest::keyClicks(sec, "50");
    QTest::mouseClick(ButtonAt(dialog, "QToolButton", 0), Qt::LeftButton);
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  prop->Edit();
  EXPECT_EQ(FScheme->GetSchedule(), (TInt64DynArray{5000}));
  EXPECT_EQ(prop->GetValue(), "(Trigger Times)");
  EXPECT_EQ(modified.Count, 1);  // the designer hears of it after Cancel too
}

TEST_F(ScheduleEditorsTest, TheComponentEditorsVerbOpensTheDialog) {
  IComponentEditorPtr editor = GetComponentEditor(FScheme, FDesigner.Get());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->GetVerbCount(), 1);
  EXPECT_EQ(editor->GetVerb(0), "Edit ScheduleScheme ...");
  TModifiedCounter modified;
  // Change the period to hours; the point at 5 s stays.
  InTheDialog([](QWidget* dialog) {
    const auto combos = dialog->findChildren<QComboBox*>();
    QComboBox* unit = nullptr;
    for (QComboBox* c : combos)
      if (c->count() == 7) unit = c;
    ASSERT_NE(unit, nullptr);
    QTest::keyClick(unit, Qt::Key_Down);  // Minute -> Hour
    QTest::mouseClick(PushButton(dialog, "OK"), Qt::LeftButton);
  });
  editor->ExecuteVerb(0);
  EXPECT_EQ(FScheme->GetCyclePeriod(), cpHour);
  EXPECT_EQ(FScheme->GetSchedule(), (TInt64DynArray{5000}));
  EXPECT_EQ(modified.Count, 1);
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // What the package's load constructor and unload destructor do.
  qx::internal::InitializeQxScheduleEdit();
  const int result = RUN_ALL_TESTS();
  qx::internal::FinalizeQxScheduleEdit();
  return result;
}
