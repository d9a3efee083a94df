// The threaded action list editor window, driven through its controls (the list box, the list
// view, the commands) on the offscreen Qt platform, against a real designer of the host's core.
#include "Design/QxThreadedActionListEdit.h"
#include "Design/QxThreadedActionListEditors.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"
#include "Ide/Editors.h"
#include "Platform/Lists.h"
#include "Platform/QtBridge.h"
#include "Platform/WinApi.h"
#include "Tests/Ide/Core/IdeTestSupport.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qx::win;

namespace qx::test {
namespace {

using TForm_ = TThreadedActionListForm;

// Fixture for the list editor window. A test changes the design through D and List or works the
// window's controls, calls Pump so that deferred messages arrive, and then compares both sides as
// strings: Entries, Chosen and Rows read the window, ChildOrder and Selection read the design.
// Exceptions that reach Application collect in Errors, so a test that expects none has to check
// that it is empty.
class ListEdit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterComponents("Threads", {TQxThreadedActionList::StaticClass(), TQxScheduledActionList::StaticClass()});
    // Action classes are registered apart from the two lists: they can be created in a design, but
    // belong to no component page.
    RegisterNoIcon({TQxThreadedAction::StaticClass(), TQxScheduledAction::StaticClass()});
    // As the package does; with them a list's categories are part of the design, so the designer
    // keeps them in its selection.
    RegisterThreadedActionListEditors();
  }
  // The order matters: the bridge exists before any window can open, and FCatcher gets its pointer
  // to Errors before Application can call it, as that pointer has no initial value.
  void SetUp() override {
    FBridge = std::make_unique<TQtBridge>();
    FCatcher.Errors = &Errors;
    Application->SetOnException(Bind(&FCatcher, &TCatcher::Caught));
    D = TDesigner::NewDesign("Module1", TDataModule::StaticClass());
    List = Make<TQxThreadedActionList>();
  }
  // Windows go first, while the designer and list they edit still exist. Pump then delivers what
  // closing the design left in the queue, with the bridge and the exception handler still in
  // place. The handler is cleared last but one because it points into this fixture. D is null when
  // a test has closed the design itself.
  void TearDown() override {
    internal::FreeThreadedActionListEditors();
    if (D) D->Close();
    D = nullptr;
    Pump();
    Application->SetOnException({});
    FBridge.reset();
  }

  // The designer makes the component, so it is owned by the design's root and named after its
  // class with a number, as in QxThreadedAction1.
  template <class T>
  T* Make() {
    return static_cast<T*>(D->CreateComponent(T::StaticClass(), nullptr, 0, 0, 0, 0));
  }
  // Runs the queue dry: deferred updates and releases arrive.
  static void Pump() { Application->ProcessMessages(); }

  // The list of windows may be null, which counts as no window open.
  static int EditorCount() {
    TList* l = internal::ThreadedActionListEditors();
    return l ? l->Count() : 0;
  }
  // Double-click on the list: its component editor's Edit; the window it opened.
  TForm_* Open(TComponent* list = nullptr) {
    GetComponentEditor(list ? list : List, D.Get())->Edit();
    Pump();
    TList* l = internal::ThreadedActionListEditors();
    // The window is taken to be the last entry. That holds for a window just added or for the only
    // one open; with several open, it need not be the window of the list passed in.
    return l && l->Count() ? static_cast<TForm_*>(l->Last()) : nullptr;
  }
  TQxCategory* Category(const std::string& name) {
    TQxCategory* c = List->Categories()->Add();
    c->SetName(name);
    // The category was added and named directly on the component, so the designer has to be told
    // that the design changed.
    D->Modified();
    return c;
  }
  // The list is set before the category, because a category is a name within its list. Tests that
  // pass a name create that category first; an empty name means the default category.
  TQxThreadedAction* Action(const std::string& name, const std::string& category = "") {
    auto* a = Make<TQxThreadedAction>();
    a->SetName(name);
    a->SetActionList(List);
    a->SetCategory(category);
    D->Modified();
    return a;
  }

  // Entries in list box order, for example "(Default),Category1,(All Actions)".
  static std::string Entries(TForm_* w) {
    std::string r;
    for (const std::string& s : w->lbCategories->Items()->Items()) r += (r.empty() ? "" : ",") + s;
    return r;
  }
  // An item index below zero means that no entry is chosen, reported as "none".
  static std::string Chosen(TForm_* w) {
    const int i = w->lbCategories->ItemIndex();
    return i < 0 ? std::string("none") : w->lbCategories->Items()->Strings(i);
  }
  // Row captions, a selected row marked with '*'.
  static std::string Rows(TForm_* w) {
    std::string r;
    for (int i = 0; i < w->lvActions->Items()->Count(); ++i) {
      TListItem* row = w->lvActions->Items()->Item(i);
      r += (r.empty() ? "" : ",") + row->Caption() + (row->Selected() ? "*" : "");
    }
    return r;
  }
  // Read from the list component and not from the rows, so a move shows here only if it reached
  // the design.
  std::string ChildOrder() {
    std::string r;
    for (int i = 0; i < List->GetActionCount(); ++i) r += (r.empty() ? "" : ",") + List->GetAction(i)->Name();
    return r;
  }
  // The designer's own selection, in its order; an empty string means nothing is selected.
  std::string Selection() {
    TDesignerSelections s;
    D->GetSelections(s);
    std::string r;
    for (TPersistent* p : s.Items()) r += (r.empty() ? "" : ",") + NameOf(p);
    return r;
  }
  // The developer clicks entry text of the list box.
  static void Click(TForm_* w, const std::string& text) {
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
    // old choice.
    const int i = w->lbCategories->Items()->IndexOf(text);
    ASSERT_GE(i, 0) << text;
    // One flag per entry, with just the clicked one set, as a single-choice click would leave
    // them.
    std::vector<bool> sel(static_cast<std::size_t>(w->lbCategories->Count()), false);
    sel[static_cast<std::size_t>(i)] = true;
    w->lbCategories->UserSelect(i, sel);
  }
  // The developer selects exactly the rows named (by caption).
  static void SelectRows(TForm_* w, const std::vector<std::string>& names) {
    std::vector<bool> sel;
    // The first selected row gets the focus, or -1 if there is none. For rows A1 to A4 and names
    // A2 and A4 the flags are 0,1,0,1 and the focus is 1. An empty list of names clears the
    // selection, and a name without a row is silently ignored.
    int focused = -1;
    for (int i = 0; i < w->lvActions->Items()->Count(); ++i) {
      bool on = false;
      for (const std::string& n : names) on = on || w->lvActions->Items()->Item(i)->Caption() == n;
      sel.push_back(on);
      if (on && focused < 0) focused = i;
    }
    w->lvActions->UserSelect(sel, focused);
  }
  static bool Enabled(TAction* a) {
    // The enabled state is worked out on update, so reading it without this call could give the
    // answer for an earlier selection.
    a->Update();
    return a->Enabled();
  }

  // Stores each exception as "Class: message" instead of failing at once, so a test can compare
  // the exact text.
  struct TCatcher : TObject {
    std::vector<std::string>* Errors;
    void Caught(TObject*, Exception& e) { Errors->push_back(e.ClassName() + std::string(": ") + e.Message()); }
  } FCatcher;

  std::unique_ptr<TQtBridge> FBridge;
  TDesignerPtr D;
  TQxThreadedActionList* List = nullptr;
  std::vector<std::string> Errors;
};

TEST_F(ListEdit, ShowsTheDefaultCategoryAloneUntilASecondOneBringsAllActions) {
  TForm_* w = Open();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->Visible());
  EXPECT_EQ(w->Caption(), "Editing Module1.QxThreadedActionList1");
  EXPECT_EQ(Entries(w), "(Default)");
  EXPECT_EQ(Chosen(w), "(Default)");

  w->acNewCategory->Execute();
  Pump();
  EXPECT_EQ(Entries(w), "(Default),Category1,(All Actions)");
  // The default category is item 0, so the first one added is item 1.
  ASSERT_EQ(List->Categories()->Count(), 2);
  EXPECT_EQ(static_cast<TQxCategory*>(List->Categories()->Items(1))->GetName(), "Category1");
  w->acNewCategory->Execute();
  // Checked without a Pump: the list box has to be up to date when the command returns, with "(All
  // Actions)" still at the end.
  EXPECT_EQ(Entries(w), "(Default),Category1,Category2,(All Actions)");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, TheToolbarShowsFourDistinctImages) {
  TForm_* w = Open();
  ASSERT_EQ(w->ImageList1->Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(w->ImageList1->ImageData(i).empty());
    // Each image is compared with those before it, which covers all six pairs of the four.
    for (int j = 0; j < i; ++j) EXPECT_NE(w->ImageList1->ImageData(i), w->ImageList1->ImageData(j)) << i << j;
  }
  EXPECT_EQ(w->ToolButton4->ImageIndex(), 2);
  EXPECT_EQ(w->ToolButton5->ImageIndex(), 3);
}

TEST_F(ListEdit, NewActionLandsInTheChosenCategoryAndUnderAllActionsInTheDefault) {
  Category("Fast");
  TForm_* w = Open();
  const struct {
    const char* Entry;
    const char* Category;
  } cases[] = {{"Fast", "Fast"}, {"(Default)", ""}, {"(All Actions)", ""}};
  // The cases share one window and one list, so the actions pile up; that is why the names run
  // from 1 to 3 at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    Click(w, c.Entry);
    Pump();
    w->acNewAction->Execute();
    Pump();
    TDesignerSelections s;
    D->GetSelections(s);
    // The new action is found through the designer's selection, so this also checks that creating
    // it selects it and nothing else.
    ASSERT_EQ(s.Count(), 1);
    auto* made = dynamic_cast<TQxThreadedAction*>(s[0]);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetActionList(), List);
    EXPECT_EQ(made->GetCategory(), c.Category);
    // The design's root owns the action; the list only holds it as a child.
    EXPECT_EQ(made->Owner(), D->GetRoot());
    // Its row is there and selected, in the category it went to.
    EXPECT_NE(Rows(w).find(made->Name() + "*"), std::string::npos) << Rows(w);
  }
  EXPECT_EQ(ChildOrder(), "QxThreadedAction1,QxThreadedAction2,QxThreadedAction3");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, ASelectionMadeElsewhereChoosesTheCategoryThatShowsIt) {
  TQxCategory* fast = Category("Fast");
  TQxThreadedAction* a1 = Action("A1");
  TQxThreadedAction* a2 = Action("A2", "Fast");
  Action("A3", "Fast");
  TForm_* w = Open();

  D->SetSelections({a1, a2});
  // A1 is in the default category and A2 in Fast, so no single category shows both. A3 gets a row
  // too, but stays unmarked.
  EXPECT_EQ(Chosen(w), "(All Actions)");
  EXPECT_EQ(Rows(w), "A1*,A2*,A3");

  // A category selected in the object tree.
  D->SetSelections({fast});
  EXPECT_EQ(Chosen(w), "Fast");
  // Selecting the category itself chooses its entry and marks none of its rows.
  EXPECT_EQ(Rows(w), "A2,A3");

  D->SelectComponent(a1);
  EXPECT_EQ(Chosen(w), "(Default)");
  EXPECT_EQ(Rows(w), "A1*");

  // An action of another list changes nothing here.
  auto* other = Make<TQxThreadedActionList>();
  auto* b = Make<TQxThreadedAction>();
  b->SetActionList(other);
  D->SelectComponent(b);
  EXPECT_EQ(Chosen(w), "(Default)");
  EXPECT_EQ(Rows(w), "A1");
  Pump();
  // A1 lost its mark above, but the window must not answer with a selection of its own: after the
  // queue has run, the designer still holds the foreign action.
  EXPECT_EQ(Selection(), b->Name());
}

TEST_F(ListEdit, WithNoRowSelectedTheInspectorShowsTheListUnderAllActions) {
  Category("Fast");
  Action("A1", "Fast");
  Action("A2");
  TForm_* w = Open();
  Click(w, "(All Actions)");
  Pump();
  // "(All Actions)" stands for no category, so the list itself is handed over. Under a named
  // category the category would be selected instead.
  EXPECT_EQ(Selection(), List->Name());
  SelectRows(w, {"A1", "A2"});
  Pump();
  EXPECT_EQ(Selection(), "A1,A2");
  SelectRows(w, {});
  Pump();
  EXPECT_EQ(Selection(), List->Name());
  EXPECT_EQ(Chosen(w), "(All Actions)");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, ABurstOfRowSelectionsGivesTheDesignerOneSelection) {
  for (const char* n : {"A1", "A2", "A3", "A4"}) Action(n);
  TForm_* w = Open();
  // Created after the window opened, so the trace starts with the row selections.
  TTraceListener trace;
  SelectRows(w, {"A1"});
  SelectRows(w, {"A1", "A2"});
  SelectRows(w, {"A3"});
  SelectRows(w, {"A2", "A4"});
  // One deferred update waits; the designer has heard nothing yet.
  MSG m;
  // Four selections must have left one message: the first peek removes it and the second finds
  // none. It is then posted again, or Pump would have nothing to deliver and the designer would
  // not hear of the selection.
  EXPECT_TRUE(PeekMessage(&m, w->Handle(), EM_DEFERUPDATE, EM_DEFERUPDATE, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&m, w->Handle(), EM_DEFERUPDATE, EM_DEFERUPDATE, PM_NOREMOVE));
  PostMessage(w->Handle(), EM_DEFERUPDATE, 0, 0);
  EXPECT_EQ(trace.Take(), "");
  Pump();
  // Only the last of the four selections is reported; the ones in between are lost on purpose of
  // the deferral.
  EXPECT_EQ(trace.Take(), "Selected(A2,A4)");
  EXPECT_EQ(Rows(w), "A1,A2*,A3,A4*");
}

TEST_F(ListEdit, DeleteCategoryIsOfferedOnlyForANamedCategory) {
  Category("Fast");
  TQxThreadedAction* a = Action("A1", "Fast");
  TForm_* w = Open();
  const struct {
    const char* Entry;
    bool Enabled;
  } cases[] = {{"(Default)", false}, {"(All Actions)", false}, {"Fast", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    Click(w, c.Entry);
    Pump();
    EXPECT_EQ(Enabled(w->acDeleteCategory), c.Enabled);
    // The toolbar's delete follows either command.
    EXPECT_EQ(Enabled(w->acDelete), c.Enabled);
  }
  // Fast is the last case, so it is still chosen here; another order of cases would leave the
  // command disabled.
  w->acDeleteCategory->Execute();
  Pump();
  // Only the default category remains. The action survives and falls back to it, and "(All
  // Actions)" goes from the list box along with the second category.
  EXPECT_EQ(List->Categories()->Count(), 1);
  EXPECT_EQ(a->GetCategory(), "");
  EXPECT_EQ(Entries(w), "(Default)");
  EXPECT_EQ(Chosen(w), "(Default)");
  EXPECT_EQ(Rows(w), "A1");
  EXPECT_TRUE(Errors.empty());
}

// Children A B C D E; X-rows are of category X, the others of the default one.
TEST_F(ListEdit, MovesFollowTheSelectionPastUnselectedRowsAndOtherCategories) {
  Category("X");
  // In the expected orders the selection closes up behind its leading row. Moving B and D up puts
  // B in A's place and D right behind it: B,D,A,C,E. With A, B and D selected, A and B are at the
  // top already, yet the move is enabled because D can still close the gap past C. It is disabled
  // when the selected rows already sit together at the edge. Rows are those of the chosen
  // category, so B cannot go up within X although A precedes it in the list.
  const struct {
    const char* Entry;
    std::vector<std::string> Selected;
    bool Up;
    bool Enabled;
    const char* Order;
  } cases[] = {
      {"(All Actions)", {"B", "D"}, true, true, "B,D,A,C,E"},
      {"(All Actions)", {"A", "B", "D"}, true, true, "A,B,D,C,E"},
      {"(All Actions)", {"A", "B"}, true, false, "A,B,C,D,E"},
      {"(All Actions)", {"D", "E"}, false, false, "A,B,C,D,E"},
      {"(All Actions)", {"A", "C"}, false, true, "B,D,A,C,E"},
      {"(All Actions)", {"B", "D", "E"}, false, true, "A,C,B,D,E"},
      // X holds B and D: moving D up passes C of the default category.
      {"X", {"D"}, true, true, "A,D,B,C,E"},
      {"X", {"B"}, false, true, "A,C,D,B,E"},
      {"X", {"B"}, true, false, "A,B,C,D,E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Entry) + (c.Up ? " up " : " down ") + c.Order);
    // Every case starts from a fresh A to E, since the one before may have changed the order.
    // Category X is made once and stays.
    for (const char* n : {"A", "B", "C", "D", "E"}) {
      const std::string name = n;
      Action(name, name == "B" || name == "D" ? "X" : "");
    }
    TForm_* w = Open();
    Click(w, c.Entry);
    Pump();
    SelectRows(w, c.Selected);
    Pump();
    TAction* move = c.Up ? w->acMoveUp : w->acMoveDown;
    EXPECT_EQ(Enabled(move), c.Enabled);
    // A disabled move is not executed; its case expects the starting order.
    if (c.Enabled) move->Execute();
    Pump();
    EXPECT_EQ(ChildOrder(), c.Order);
    // The moved rows stay selected in their new places.
    for (const std::string& n : c.Selected) EXPECT_NE(Rows(w).find(n + "*"), std::string::npos) << Rows(w);
    // The window goes before its actions are deleted, so the next case opens a new one with no
    // choice or selection carried over.
    internal::FreeThreadedActionListEditors();
    while (List->GetActionCount()) D->DeleteComponent(List->GetAction(0));
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, MoveIsDisabledWithoutRowsOrSelection) {
  TForm_* w = Open();
  EXPECT_FALSE(Enabled(w->acMoveUp));
  EXPECT_FALSE(Enabled(w->acMoveDown));
  EXPECT_FALSE(Enabled(w->acDeleteAction));
  Action("A");
  Action("B");
  // With actions present but none selected, the moves must still be disabled.
  D->ClearSelection();
  EXPECT_EQ(Rows(w), "A,B");
  EXPECT_FALSE(Enabled(w->acMoveUp));
  EXPECT_FALSE(Enabled(w->acMoveDown));
  // With all rows selected there is no row left to pass in either direction, while deleting
  // remains possible.
  SelectRows(w, {"A", "B"});
  EXPECT_FALSE(Enabled(w->acMoveUp));
  EXPECT_FALSE(Enabled(w->acMoveDown));
  EXPECT_TRUE(Enabled(w->acDeleteAction));
}

TEST_F(ListEdit, DeletingActionsFreesThemAndEmptiesTheSelection) {
  Action("A1");
  Action("A2");
  Action("A3");
  TForm_* w = Open();
  SelectRows(w, {"A1", "A3"});
  Pump();
  EXPECT_TRUE(Enabled(w->acDeleteAction));
  w->acDelete->Execute();  // the toolbar button runs Delete Action while rows are selected
  Pump();
  EXPECT_EQ(ChildOrder(), "A2");
  EXPECT_EQ(Rows(w), "A2");
  EXPECT_EQ(D->GetComponent("A1"), nullptr);
  // After a deletion the designer's selection stays empty; it does not fall back to the list or
  // category, as it does when the rows are merely unselected.
  EXPECT_EQ(Selection(), "");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, DoubleClickingARowRunsTheActionsComponentEditor) {
  TQxThreadedAction* a = Action("A1");
  TForm_* w = Open();
  // Drops any selection left from creating the action, so that the first double-click meets no
  // selected row.
  D->ClearSelection();
  ASSERT_EQ(Rows(w), "A1");
  w->lvActions->DblClick();  // no row selected: nothing
  // Either event will do: which one the action's component editor picks is not this test's
  // concern.
  EXPECT_FALSE(Assigned(a->OnAfterExecute()) || Assigned(a->OnExecute()));
  SelectRows(w, {"A1"});
  w->lvActions->DblClick();
  // The action's editor made a handler for one of its events.
  EXPECT_TRUE(Assigned(a->OnAfterExecute()) || Assigned(a->OnExecute()));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, DraggingTheToolbarSplitterShowsAndHidesTheCaptions) {
  TForm_* w = Open();
  TToolBar* bar = w->ToolBar1;
  // The splitter has to move more than one text height from the bar's current height to switch the
  // captions. If h is 13, +6 changes nothing, +14 shows them, -6 keeps them and -14 hides them.
  // The height is read again before each move, as it may have changed.
  const int h = bar->Canvas()->TextHeight("A");
  ASSERT_FALSE(bar->ShowCaptions());
  w->Splitter2->MoveTo(bar->Height() + h / 2);  // within the band: no change
  EXPECT_FALSE(bar->ShowCaptions());
  w->Splitter2->MoveTo(bar->Height() + h + 1);
  EXPECT_TRUE(bar->ShowCaptions());
  EXPECT_EQ(bar->ButtonHeight(), 0);
  w->Splitter2->MoveTo(bar->Height() - h / 2);
  EXPECT_TRUE(bar->ShowCaptions());
  w->Splitter2->MoveTo(bar->Height() - h - 1);
  EXPECT_FALSE(bar->ShowCaptions());
}

TEST_F(ListEdit, AnActionDeletedElsewhereLeavesItsRow) {
  Action("A1");
  TQxThreadedAction* a2 = Action("A2");
  TForm_* w = Open();
  SelectRows(w, {"A2"});
  Pump();
  // The action goes while its row is selected, and a2 must not be used after this line. The row
  // has to disappear, and Delete Action must not stay enabled for it.
  D->DeleteComponent(a2);
  Pump();
  EXPECT_EQ(Rows(w), "A1");
  EXPECT_FALSE(Enabled(w->acDeleteAction));
}

TEST_F(ListEdit, EachListAndDesignerHasOneWindowThatASecondDoubleClickBringsBack) {
  TForm_* w = Open();
  w->Hide();
  // A hidden window still counts as open, so it is shown again and no second one is made.
  EXPECT_EQ(Open(), w);
  EXPECT_TRUE(w->Visible());
  EXPECT_EQ(EditorCount(), 1);

  auto* second = Make<TQxScheduledActionList>();
  TForm_* w2 = Open(second);
  EXPECT_NE(w2, w);
  EXPECT_EQ(EditorCount(), 2);
  // A scheduled list's editor makes scheduled actions.
  w2->acNewAction->Execute();
  EXPECT_TRUE(dynamic_cast<TQxScheduledAction*>(second->GetChild(0)));

  // The host hides its design windows and shows them again: only those it hid come back.
  w2->Hide();
  HideDesignWindows();
  EXPECT_FALSE(w->Visible());
  ShowDesignWindows();
  EXPECT_TRUE(w->Visible());
  EXPECT_FALSE(w2->Visible());

  // The developer closes a window: it goes.
  w->Close();
  // Closing releases the window through the queue, so the count drops only after Pump. The hidden
  // w2 is the one that remains.
  Pump();
  EXPECT_EQ(EditorCount(), 1);
}

TEST_F(ListEdit, TheWindowGoesWithItsListAndWithItsDesigner) {
  Open();
  Action("A1");
  D->DeleteComponent(List);
  // No Pump here: deleting the list must take its window out of the count at once.
  EXPECT_EQ(EditorCount(), 0);

  // The old pointer is dead and Open uses List, so a new list takes its place.
  List = Make<TQxThreadedActionList>();
  TForm_* w = Open();
  ASSERT_TRUE(w);
  // Closing the designer leaves the window closing and cut off from its component, but not yet
  // freed. It may be read until Pump runs, and not afterwards.
  D->Close();
  EXPECT_TRUE(w->Closing());
  EXPECT_EQ(w->Component(), nullptr);
  Pump();
  EXPECT_EQ(EditorCount(), 0);
  // Keeps TearDown from closing the design a second time.
  D = nullptr;
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ListEdit, EditorsAddCategoriesAndActions) {
  IComponentEditorPtr editor = GetComponentEditor(List, D.Get());
  ASSERT_EQ(editor->GetVerbCount(), 2);
  EXPECT_EQ(editor->GetVerb(0), "Editor ...");
  EXPECT_EQ(editor->GetVerb(1), "Add Category");
  editor->ExecuteVerb(1);
  ASSERT_EQ(List->Categories()->Count(), 2);
  auto* category = static_cast<TQxCategory*>(List->Categories()->Items(1));
  EXPECT_EQ(category->GetName(), "Category1");

  // The category, not the list, is the selection, which tells the editor where the new action
  // belongs.
  TDesignerSelections selection{category};
  std::vector<ISelectionEditorPtr> editors = GetSelectionEditors(D.Get(), selection);
  ISelectionEditorPtr adder;
  for (const auto& e : editors)
    if (e->GetVerbCount() == 1 && e->GetVerb(0) == "Add Threaded Action") adder = e;
  ASSERT_TRUE(adder);
  adder->ExecuteVerb(0, selection);
  ASSERT_EQ(List->GetActionCount(), 1);
  EXPECT_EQ(List->GetAction(0)->GetCategory(), "Category1");
  EXPECT_EQ(Selection(), List->GetAction(0)->Name());
}

TEST_F(ListEdit, BadInputIsRefusedAndAMissingCategoryLeavesTheActionInTheDefault) {
  // Refused in turn: no designer, no list, and a component that is not an action list, here the
  // data module itself. The helpers that add actions and categories refuse a null argument in the
  // same way.
  EXPECT_THROW(ShowThreadedActionListForm(nullptr, List), EDesignError);
  EXPECT_THROW(ShowThreadedActionListForm(D.Get(), nullptr), EDesignError);
  EXPECT_THROW(ShowThreadedActionListForm(D.Get(), D->GetRoot()), EDesignError);
  EXPECT_THROW(AddAction(D.Get(), nullptr, "", true), EDesignError);
  EXPECT_THROW(AddCategory(nullptr, List, true), EDesignError);
  // None of the refused calls may leave a window behind.
  EXPECT_EQ(EditorCount(), 0);

  TForm_* w = Open();
  TTraceListener trace;
  // The action is created before its category fails, so the exception does not undo it: it stays
  // in the list under the default category.
  EXPECT_THROW(AddAction(D.Get(), List, "Nowhere", true), EQxThreadedActionCategoryDoesNotExist);
  ASSERT_EQ(List->GetActionCount(), 1);
  EXPECT_EQ(List->GetAction(0)->GetCategory(), "");
  // The designer heard of it, so the window shows it.
  EXPECT_NE(trace.Take().find("Modified"), std::string::npos);
  EXPECT_EQ(Rows(w), List->GetAction(0)->Name());
}

TEST_F(ListEdit, ChoosingACategoryThatWasRenamedBehindTheWindowIsReported) {
  TQxCategory* fast = Category("Fast");
  TForm_* w = Open();
  // Renamed while the window heard nothing of it: it still lists Fast.
  w->Lock();
  fast->SetName("Quick");
  w->Unlock();
  ASSERT_EQ(Entries(w), "(Default),Fast,(All Actions)");
  Click(w, "Fast");
  // Click itself does not throw; the exception goes to Application's handler and ends up in
  // Errors. Unlocking did not refresh the entries, so the old name could still be clicked.
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "EQxThreadedActionCategoryDoesNotExist: Category [Fast] does not exist");
}

TEST_F(ListEdit, TheUnitShutDownFreesOpenWindows) {
  Open();
  Open(Make<TQxThreadedActionList>());
  EXPECT_EQ(EditorCount(), 2);
  internal::FreeThreadedActionListEditors();
  EXPECT_EQ(EditorCount(), 0);
  D->DeleteComponent(List);  // nothing is linked to it any more
}

TEST_F(ListEdit, CategoriesReachTheDesignersSelectionAndComeBackFromIt) {
  TQxCategory* fast = Category("Fast");
  // The default category is an object in the list as well, so it can be selected in the designer
  // like a named one.
  auto* byDefault = static_cast<TQxCategory*>(List->Categories()->Items(0));
  TForm_* w = Open();
  auto selected = [&] {
    TDesignerSelections s;
    D->GetSelections(s);
    return s;
  };

  Click(w, "Fast");
  Pump();
  EXPECT_EQ(selected(), TDesignerSelections({fast}));
  w->acNewAction->Execute();  // selected, then handed back by the deferred update
  Pump();
  ASSERT_EQ(List->GetActionCount(), 1);
  TQxCustomThreadedAction* a = List->GetAction(0);
  EXPECT_EQ(a->GetCategory(), "Fast");
  EXPECT_EQ(selected(), TDesignerSelections({a}));
  // Unselecting the new action's row hands over its category; the action does not come back.
  SelectRows(w, {});
  Pump();
  EXPECT_EQ(selected(), TDesignerSelections({fast})) << Selection();
  EXPECT_EQ(Rows(w), a->Name());
  Click(w, "(Default)");
  Pump();
  EXPECT_EQ(selected(), TDesignerSelections({byDefault}));

  // A new category is selected and shown.
  w->acNewCategory->Execute();
  Pump();
  // Item 2, after the default category and Fast.
  auto* added = static_cast<TQxCategory*>(List->Categories()->Items(2));
  EXPECT_EQ(selected(), TDesignerSelections({added}));
  EXPECT_EQ(Chosen(w), "Category1");
  // Deleting the selected category leaves the list selected, never a freed category.
  w->acDeleteCategory->Execute();
  Pump();
  EXPECT_EQ(Entries(w), "(Default),Fast,(All Actions)");
  EXPECT_EQ(selected(), TDesignerSelections({List}));
  EXPECT_TRUE(Errors.empty());
}

}  // namespace
}  // namespace qx::test

// QApplication has to exist before the first window and outlive the last one. The editor unit is
// therefore initialized after it and finalized before main returns, when the application object is
// destroyed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  qx::internal::InitializeQxThreadedActionListEdit();
  const int result = RUN_ALL_TESTS();
  // The shut-down frees the windows still open while Qt is still there.
  qx::internal::FinalizeQxThreadedActionListEdit();
  return result;
}
