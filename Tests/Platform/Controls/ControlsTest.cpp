// The controls in a QApplication on the offscreen platform, with the Qt bridge: stored layouts,
// input reaching handlers, modal forms, messages to a form's handle inside Qt's loop, handler
// exceptions, list view events and stored-form errors.
#include "Platform/Controls.h"
#include "Platform/Controls/QtPeer.h"
#include "Platform/QtBridge.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"
#include "Platform/WinApi.h"

#include <QApplication>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qx::win;

namespace qx {
namespace {

// Tests controls together with their Qt widgets, in both directions: changes made in code must
// show in the widget, and simulated input must reach the handlers. Each test gets a new TTestForm
// built from the kTestForm text, whose handler names resolve through the registrations made once
// for the suite. Handlers append to Trace or Pings, so order can be compared as well as effect.
// Blocking calls such as ShowModal are driven by timers queued beforehand. TearDown frees the form
// before the bridge and then empties the message queue, which keeps tests independent.
constexpr UINT EM_PING = WM_USER + 100;

// Gives null for a control without a peer, so callers check the result before relying on it. The
// peer hands out an untyped widget, hence the cast.
QWidget* WidgetOf(TControl* c) { return c->Peer() ? static_cast<QWidget*>(c->Peer()->Widget()) : nullptr; }

// A form class with a stored layout and handlers bound by name.
class TTestForm : public TForm {
  QX_CLASS(TTestForm, TForm)
  QX_MESSAGES(TTestForm)
 public:
  explicit TTestForm(TComponent* owner) : TForm(owner) {}

  // These accessors search by the object names in kTestForm on each call and keep no pointers.
  // Nested controls such as Label1 are found here too, because the form owns them whatever their
  // parent. The casts are unchecked, so name and class must match the stored text.
  TPanel* Panel1() const { return static_cast<TPanel*>(FindComponent("Panel1")); }
  TButton* OkButton() const { return static_cast<TButton*>(FindComponent("OkButton")); }
  TButton* CancelButton() const { return static_cast<TButton*>(FindComponent("CancelButton")); }
  TEdit* Edit1() const { return static_cast<TEdit*>(FindComponent("Edit1")); }
  TListBox* ListBox1() const { return static_cast<TListBox*>(FindComponent("ListBox1")); }
  TComboBox* Combo1() const { return static_cast<TComboBox*>(FindComponent("Combo1")); }
  TLabel* Label1() const { return static_cast<TLabel*>(FindComponent("Label1")); }
  TListView* ListView1() const { return static_cast<TListView*>(FindComponent("ListView1")); }
  TAction* Action1() const { return static_cast<TAction*>(FindComponent("Action1")); }

  void OkButtonClick(TObject*) { Trace += "ok;"; }
  // Reads the index at the time of the click, so the trace also proves that ItemIndex was updated
  // before the event.
  void ListBox1Click(TObject*) { Trace += "lb" + std::to_string(ListBox1()->ItemIndex()) + ";"; }
  void Edit1KeyDown(TObject*, WORD& key, TShiftState) {
    Trace += "down" + std::to_string(key) + ";";
    // The key is passed by reference, and zero means handled: for X the trace shows "down88;" with
    // no key press after it.
    if (key == 'X') key = 0;  // swallowed: the edit never sees it
  }
  void Edit1KeyPress(TObject*, char& key) { Trace += std::string("press") + key + ";"; }
  void Action1Execute(TObject*) { Trace += "action;"; }
  // Called when the loop is idle. It copies the flag into the action, and the action passes the
  // state on to its controls.
  void Action1Update(TObject*) { Action1()->SetEnabled(ActionEnabled); }
  // Records the message before it runs the hook, so a hook that throws still leaves its entry in
  // Pings.
  void EMPing(TMessage& m) {
    Pings.push_back(m.LParam);
    if (OnPing) OnPing();
  }

  std::string Trace;
  std::vector<LPARAM> Pings;
  // Optional hook for a single test; when empty, messages are just recorded.
  std::function<void()> OnPing;
  bool ActionEnabled = true;
};

QX_MESSAGE_MAP(TTestForm) { M.On<&TTestForm::EMPing>(EM_PING); }

// The stored layout that the constructor loads. Handler names must be registered under exactly
// these words. ModalResult 1 and 2 are what the tests see as mrOk and mrCancel. Sizes of aligned
// controls are mere starting values: ListBox1 is stored with height 100 and ends up with 159.
constexpr const char* kTestForm = R"(object TestForm: TTestForm
  Left = 10
  Top = 20
  Caption = 'Stored caption'
  ClientWidth = 300
  ClientHeight = 200
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 300
    Height = 41
    Align = alTop
    Caption = ' Header:'
    Alignment = taLeftJustify
    object Label1: TLabel
      Left = 8
      Top = 12
      Caption = 'Cycle Period'
      Font.Style = [fsBold]
      ParentFont = False
    end
  end
  object ListBox1: TListBox
    Left = 0
    Top = 41
    Width = 73
    Height = 100
    Align = alLeft
    Items.Strings = (
      '(Default)'
      'Second')
    OnClick = ListBox1Click
  end
  object ListView1: TListView
    Left = 73
    Top = 41
    Width = 227
    Height = 100
    Align = alClient
    ViewStyle = vsReport
    MultiSelect = True
    Columns = <
      item
        Caption = 'Index'
        Width = 40
      end
      item
        Alignment = taRightJustify
        Caption = 'Time'
        Width = 110
        MinWidth = 90
      end>
  end
  object Edit1: TEdit
    Left = 8
    Top = 150
    Width = 100
    Height = 21
    Text = '0'
    OnKeyDown = Edit1KeyDown
    OnKeyPress = Edit1KeyPress
  end
  object Combo1: TComboBox
    Left = 120
    Top = 150
    Style = csDropDownList
    Items.Strings = (
      'Second'
      'Minute')
    ItemIndex = 1
  end
  object OkButton: TButton
    Left = 140
    Top = 170
    Caption = 'OK'
    Default = True
    ModalResult = 1
    OnClick = OkButtonClick
  end
  object CancelButton: TButton
    Left = 220
    Top = 170
    Caption = 'Cancel'
    Cancel = True
    ModalResult = 2
  end
  object ActionList1: TActionList
    object Action1: TAction
      Caption = '&Run'
      OnExecute = Action1Execute
      OnUpdate = Action1Update
    end
  end
end
)";

// Gives each test a bridge, an exception collector and a loaded form, and takes them down in an
// order that lets the form go while the bridge still works.
class ControlsTest : public ::testing::Test {
 protected:
  // Must run before the first TTestForm is made, since creating one reads the resource and looks
  // up the handlers it names.
  static void SetUpTestSuite() {
    RegisterMethod(TTestForm::StaticClass(), "OkButtonClick", &TTestForm::OkButtonClick);
    RegisterMethod(TTestForm::StaticClass(), "ListBox1Click", &TTestForm::ListBox1Click);
    RegisterMethod(TTestForm::StaticClass(), "Edit1KeyDown", &TTestForm::Edit1KeyDown);
    RegisterMethod(TTestForm::StaticClass(), "Edit1KeyPress", &TTestForm::Edit1KeyPress);
    RegisterMethod(TTestForm::StaticClass(), "Action1Execute", &TTestForm::Action1Execute);
    RegisterMethod(TTestForm::StaticClass(), "Action1Update", &TTestForm::Action1Update);
    RegisterFormResource(TTestForm::StaticClass(), kTestForm);
  }
  void SetUp() override {
    // Made before the form, so that the form's controls can get Qt widgets.
    FBridge = std::make_unique<TQtBridge>();
    FCatcher.Errors = &Errors;
    // Exceptions that escape a handler end up in Errors rather than in a message box, which would
    // block the test.
    Application->SetOnException(Bind(&FCatcher, &TCatcher::Caught));
    FForm = New<TTestForm>(nullptr);
  }
  void TearDown() override {
    // Does nothing harmful when a test has already freed the form, as long as that test also set
    // FForm to null.
    FreeAndNil(FForm);
    // FCatcher is part of this fixture object and dies with it, so the application must not keep a
    // handler bound to it.
    Application->SetOnException({});
    FBridge.reset();
    MSG m;
    // Removes whatever a test left queued, so it cannot reach the next one.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  struct TCatcher : TObject {
    std::vector<std::string>* Errors;
    // Adds the sender's class name, or "nil" without a sender, so a test can check who raised the
    // error as well as its text.
    void Caught(TObject* sender, Exception& e) {
      Errors->push_back((sender ? sender->ClassName() : std::string("nil")) + ": " + e.Message());
    }
  } FCatcher;
  // Lets Qt's loop run until cond holds (or a generous bound passes).
  template <class F>
  bool RunUntil(F cond, int ms = 5000) {
    // Checks cond every millisecond and leaves the loop once it holds or the time is up. The final
    // call tells success from a timeout. Since cond runs several times, it must be free of side
    // effects.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (cond()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(1);
    // A condition that already holds needs no loop, and calling quit before exec would not stop
    // it.
    if (!cond()) loop.exec();
    return cond();
  }

  std::unique_ptr<TQtBridge> FBridge;
  TTestForm* FForm = nullptr;
  std::vector<std::string> Errors;
};

TEST_F(ControlsTest, StoredFormShowsItsControlsWithTheStoredGeometry) {
  FForm->Show();
  QWidget* window = WidgetOf(FForm);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle().toStdString(), "Stored caption");
  // ClientWidth and ClientHeight describe the inside of the window, which is what QWidget::size
  // reports without the frame.
  EXPECT_EQ(window->size(), QSize(300, 200));

  // The expected geometry comes from alignment within 300 by 200: under the 41 pixel panel remain
  // 200 - 41 = 159, and beside the 73 pixel list box 300 - 73 = 227. Edit1 is not aligned and
  // keeps its stored place.
  const struct {
    TControl* Control;
    QRect Geometry;
  } rows[] = {
      {FForm->Panel1(), {0, 0, 300, 41}},
      {FForm->ListBox1(), {0, 41, 73, 159}},      // alLeft takes the height under the panel
      {FForm->ListView1(), {73, 41, 227, 159}},   // alClient the rest
      {FForm->Edit1(), {8, 150, 100, 21}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Control->Name());
    QWidget* w = WidgetOf(r.Control);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), r.Geometry);
    // The widget tree must follow Parent, not ownership; the form owns all of these controls.
    EXPECT_EQ(w->parentWidget(), WidgetOf(r.Control->Parent()));
    EXPECT_TRUE(w->isVisible());
  }
  auto* label = static_cast<QLabel*>(WidgetOf(FForm->Label1()));
  EXPECT_EQ(label->parentWidget(), WidgetOf(FForm->Panel1()));
  EXPECT_EQ(label->text().toStdString(), "Cycle Period");
  EXPECT_TRUE(label->font().bold());
  // The bold style belongs to the label alone and must not spread to its parent's font.
  EXPECT_FALSE(FForm->Panel1()->Font()->Style().Contains(fsBold));

  auto* combo = static_cast<QComboBox*>(WidgetOf(FForm->Combo1()));
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText().toStdString(), "Minute");
  // The stored ItemIndex comes after the strings, so entry 1 exists when it is applied.
  EXPECT_EQ(FForm->Combo1()->ItemIndex(), 1);

  auto* tree = static_cast<QTreeWidget*>(WidgetOf(FForm->ListView1()));
  EXPECT_EQ(tree->columnCount(), 2);
  EXPECT_EQ(tree->headerItem()->text(1).toStdString(), "Time");
  // The stored width of 110 is above the minimum of 90, so it is shown unchanged.
  EXPECT_EQ(tree->columnWidth(1), 110);
  EXPECT_EQ(FForm->ListView1()->Columns()->Items(1)->Alignment(), taRightJustify);
  // Width and minimum width may be set in either order; the column shows the larger.
  TListColumn* time = FForm->ListView1()->Columns()->Items(1);
  time->SetWidth(90);
  time->SetMinWidth(90);
  // With both at 90 the column shrinks. Raising the minimum to 110 widens it again, and a later
  // width of 50 still shows 110, because the minimum wins.
  EXPECT_EQ(tree->columnWidth(1), 90);
  time->SetMinWidth(110);
  time->SetWidth(110);
  EXPECT_EQ(tree->columnWidth(1), 110);
  time->SetWidth(50);
  EXPECT_EQ(tree->columnWidth(1), 110);

  // Resizing the window realigns: the client control follows.
  window->resize(400, 300);
  EXPECT_EQ(FForm->ClientWidth(), 400);
  // Follows the new size: 400 - 73 = 327 wide and 300 - 41 = 259 high.
  EXPECT_EQ(WidgetOf(FForm->ListView1())->geometry(), QRect(73, 41, 327, 259));
}

TEST_F(ControlsTest, StoredFormRoundTripsThroughBothFormats) {
  for (bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "text" : "binary");
    TMemoryStream stream;
    WriteComponentToStream(stream, FForm, nullptr, asText);
    // Writing leaves the position at the end, so reading has to start over from 0.
    stream.SetPosition(0);
    // A form of the same class, made without its stored form, reads the written one.
    UnregisterFormResource(TTestForm::StaticClass());
    // With the resource registered, the constructor would create the children itself and the read
    // would meet names already in use. It is registered again right after, since the next pass and
    // later tests need it.
    auto* copy = New<TTestForm>(nullptr);
    RegisterFormResource(TTestForm::StaticClass(), kTestForm);
    ReadComponentFromStream(stream, copy);
    auto* lv = static_cast<TListView*>(copy->FindComponent("ListView1"));
    ASSERT_NE(lv, nullptr);
    EXPECT_EQ(lv->Parent(), copy);
    EXPECT_EQ(lv->Columns()->Count(), 2);
    EXPECT_EQ(lv->Columns()->Items(1)->MinWidth(), 90);
    auto* label = static_cast<TLabel*>(copy->FindComponent("Label1"));
    // The copy's label must hang on the copy's own panel. Comparing with its FindComponent result
    // shows that parents are rebuilt within the new form.
    EXPECT_EQ(label->Parent(), copy->FindComponent("Panel1"));
    EXPECT_TRUE(label->Font()->Style().Contains(fsBold));
    EXPECT_EQ(static_cast<TListBox*>(copy->FindComponent("ListBox1"))->Items()->Strings(1), "Second");
    // This link is not in the stored text as a property; it follows from Action1 being nested in
    // ActionList1.
    EXPECT_EQ(static_cast<TAction*>(copy->FindComponent("Action1"))->ActionList(), copy->FindComponent("ActionList1"));
    EXPECT_EQ(copy->ClientWidth(), 300);
    copy->Free();
  }
}

TEST_F(ControlsTest, ClicksAndKeysReachTheHandlers) {
  FForm->Show();
  // A click on a list box entry chooses it: OnClick with the new index. Code does not click.
  auto* list = static_cast<QListWidget*>(WidgetOf(FForm->ListBox1()));
  // The item's rectangle is in viewport coordinates, so the click must go to the viewport and not
  // to the list widget.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  // Changes the index from code. The trace below holds a single "lb1;", so this raised no event.
  FForm->ListBox1()->SetItemIndex(0);
  // Keys in the edit: the handler sees the virtual key and the character; a key it clears never
  // reaches the edit.
  FForm->Edit1()->SetText("");
  QTest::keyClick(WidgetOf(FForm->Edit1()), Qt::Key_A);
  QTest::keyClick(WidgetOf(FForm->Edit1()), Qt::Key_X);
  // 65 and 88 are the key codes of A and X. A passes through key down, key press and the edit,
  // while X stops at key down, which leaves "a" as the text.
  EXPECT_EQ(FForm->Trace, "lb1;down65;pressa;down88;");
  EXPECT_EQ(FForm->Edit1()->Text(), "a");
  EXPECT_EQ(FForm->ListBox1()->ItemIndex(), 0);

  // A click on the button: its ModalResult goes to the form, then OnClick.
  FForm->Trace.clear();
  QTest::mouseClick(WidgetOf(FForm->OkButton()), Qt::LeftButton);
  EXPECT_EQ(FForm->Trace, "ok;");
  // The form takes over the result even though it is not shown modally; here it just stays set.
  EXPECT_EQ(FForm->ModalResult(), mrOk);
}

TEST_F(ControlsTest, ShowModalReturnsTheModalResult) {
  // Enter that no control takes clicks the default button; Escape the cancel button.
  struct {
    Qt::Key Key;
    TModalResult Expected;
  } rows[] = {{Qt::Key_Return, mrOk}, {Qt::Key_Escape, mrCancel}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Key);
    QWidget* modalWidget = nullptr;
    // Queued before ShowModal blocks, so it runs once the modal loop is turning. The widget is
    // stored and compared afterwards, because no active modal widget remains then.
    QTimer::singleShot(0, [&] {
      modalWidget = QApplication::activeModalWidget();
      QTest::keyClick(WidgetOf(FForm), r.Key);
    });
    // Both rounds use the same form, so this also shows that a result from the first round does
    // not end the second at once.
    EXPECT_EQ(FForm->ShowModal(), r.Expected);
    EXPECT_EQ(modalWidget, WidgetOf(FForm)) << "the form's window is modal while ShowModal runs";
    EXPECT_FALSE(FForm->Visible());
    EXPECT_FALSE(WidgetOf(FForm)->isVisible());
  }

  // OnCloseQuery may refuse: the form stays modal with ModalResult back at mrNone.
  int asked = 0;
  struct TQuery : TObject {
    int* Asked;
    // Counts first, then compares: the first call gives 1 > 1, which refuses, and the second 2 >
    // 1, which allows closing.
    void Query(TObject*, bool& canClose) { canClose = ++*Asked > 1; }
  } query;
  query.Asked = &asked;
  FForm->SetOnCloseQuery(Bind(&query, &TQuery::Query));
  QTimer::singleShot(0, [&] {
    FForm->OkButton()->Click();
    // The refused result must be cleared before Click returns, or the form would close without a
    // new request.
    EXPECT_EQ(FForm->ModalResult(), mrNone);
    FForm->CancelButton()->Click();
  });
  EXPECT_EQ(FForm->ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);

  // A form that is showing cannot become modal.
  FForm->Show();
  EXPECT_THROW(FForm->ShowModal(), EInvalidOperation);
  FForm->Hide();

  // A form freed by a handler inside its own modal loop ends the loop.
  QTimer::singleShot(0, [&] { FreeAndNil(FForm); });
  // Freeing the form sets FForm to null inside the loop, so the call is made through a copy. The
  // copy dangles once ShowModal has returned and is not used again.
  TForm* modal = FForm;
  EXPECT_EQ(modal->ShowModal(), mrCancel);
  EXPECT_EQ(FForm, nullptr);
}

TEST_F(ControlsTest, MessagesPostedToTheHandleRunTheirHandlerInsideQtsLoop) {
  HWND h = FForm->Handle();
  ASSERT_NE(h, nullptr);
  bool seenWaiting = false;
  // Leaves the loop with 0 as soon as the message arrives; the timer below ends it with 1, so a
  // lost message gives a failure and not a hang.
  FForm->OnPing = [&] { QCoreApplication::exit(0); };
  QTimer::singleShot(0, [&] {
    PostMessage(h, EM_PING, 0, 7);
    // Still waiting: PeekMessage without removing sees it, and leaves it for the loop.
    MSG m;
    // PM_NOREMOVE leaves the message queued. That it was seen here and is also handled exactly
    // once is checked after the loop.
    seenWaiting = PeekMessage(&m, h, EM_PING, EM_PING, PM_NOREMOVE) && m.lParam == 7;
  });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(seenWaiting);
  EXPECT_EQ(FForm->Pings, std::vector<LPARAM>{7});

  // A message no handler takes goes to the default handler and is answered there.
  EXPECT_EQ(SendMessage(h, WM_USER + 7, 0, 0), 0);
}

TEST_F(ControlsTest, AHandlerExceptionGoesToHandleExceptionAndTheWindowKeepsWorking) {
  struct TThrower : TObject {
    int Calls = 0;
    void Click(TObject*) {
      // Throws on the first call alone, so the second click can show that the button still works.
      if (++Calls == 1) throw Exception("handler failed");
    }
  } thrower;
  // Without a modal result the click does nothing but call OnClick.
  FForm->OkButton()->SetModalResult(mrNone);
  FForm->OkButton()->SetOnClick(Bind(&thrower, &TThrower::Click));
  FForm->Show();
  QTest::mouseClick(WidgetOf(FForm->OkButton()), Qt::LeftButton);
  QTest::mouseClick(WidgetOf(FForm->OkButton()), Qt::LeftButton);
  EXPECT_EQ(thrower.Calls, 2);
  EXPECT_EQ(Errors, std::vector<std::string>{"TButton: handler failed"});

  // The same from a message handler inside Qt's loop.
  FForm->OnPing = [] { throw Exception("ping failed"); };
  PostMessage(FForm->Handle(), EM_PING, 0, 1);
  PostMessage(FForm->Handle(), EM_PING, 0, 2);
  EXPECT_TRUE(RunUntil([&] { return FForm->Pings.size() == 2; }));
  // One error from the button plus one for each of the two pings. The second ping arriving at all
  // shows that an exception does not stop message delivery.
  EXPECT_EQ(Errors.size(), 3u);

  // Without OnException a GUI process shows the report in a message box.
  static std::vector<std::string> boxes;
  boxes.clear();
  internal::SetMessageBoxHook([](const std::string&, const std::string& msg, TMsgDlgType type, TMsgDlgButtons) {
    boxes.push_back(msg + (type == mtError ? " (error)" : ""));
    return static_cast<int>(mrOk);
  });
  // Removes the collector, so the default report is used.
  Application->SetOnException({});
  // Back to zero, so the next click is the first again and throws.
  thrower.Calls = 0;
  QTest::mouseClick(WidgetOf(FForm->OkButton()), Qt::LeftButton);
  internal::SetMessageBoxHook(nullptr);
  // The report adds a full stop to the message and uses the error type.
  EXPECT_EQ(boxes, std::vector<std::string>{"handler failed. (error)"});
}

TEST_F(ControlsTest, AHandlerMayFreeItsOwnFormDuringTheEvent) {
  // A click and a key whose handlers free the whole form, widgets and all, while Qt is still
  // delivering the event to one of them.
  struct TFreer : TObject {
    // Points at the fixture's own FForm, so FreeAndNil clears that too and TearDown does not free
    // the form a second time.
    TTestForm** Form;
    void Click(TObject*) { FreeAndNil(*Form); }
    void Key(TObject*, WORD&, TShiftState) { FreeAndNil(*Form); }
  } freer;
  freer.Form = &FForm;
  FForm->OkButton()->SetOnClick(Bind(&freer, &TFreer::Click));
  FForm->Show();
  QTest::mouseClick(WidgetOf(FForm->OkButton()), Qt::LeftButton);
  EXPECT_EQ(FForm, nullptr);
  // Qt carries out deleteLater through posted events. Sending them now runs the delayed widget
  // deletion within this test, where a problem would show.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A second form for the key event, which takes another way through the widget than the click.
  FForm = New<TTestForm>(nullptr);
  FForm->Edit1()->SetOnKeyDown(Bind(&freer, &TFreer::Key));
  FForm->Show();
  QTest::keyClick(WidgetOf(FForm->Edit1()), Qt::Key_A);
  EXPECT_EQ(FForm, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ControlsTest, DestroyingAFormDropsTheMessagesQueuedForIt) {
  PostMessage(FForm->Handle(), EM_PING, 0, 1);
  PostMessage(FForm->Handle(), EM_PING, 0, 2);
  FreeAndNil(FForm);
  Application->ProcessMessages();
  MSG m;
  // Looks at the queue for any window, so messages that remain for the freed handle would be
  // found.
  EXPECT_FALSE(PeekMessage(&m, nullptr, EM_PING, EM_PING, PM_NOREMOVE));
}

TEST_F(ControlsTest, ReleaseFreesTheFormFromTheLoop) {
  struct TCloser : TObject {
    // The default action is replaced by caFree, which asks for the form to be freed after closing.
    void Close(TObject*, TCloseAction& action) { action = caFree; }
  } closer;
  TTestForm* form = FForm;
  // The form will free itself, so the fixture must let go of it; otherwise TearDown would free it
  // again.
  FForm = nullptr;
  form->SetOnClose(Bind(&closer, &TCloser::Close));
  struct TWatch : TComponent {
    using TComponent::TComponent;
    bool Gone = false;
    void Notification(TComponent* c, TOperation op) override {
      TComponent::Notification(c, op);
      // Ignores the watcher's own removal, so the flag stands for another component going away,
      // here the form.
      if (op == opRemove && c != this) Gone = true;
    }
  };
  auto* watch = New<TWatch>(nullptr);
  // The form is not owned by the watcher, so this request is needed for its removal to be
  // reported.
  watch->FreeNotification(form);
  form->Show();
  form->Close();
  EXPECT_FALSE(watch->Gone);  // not inside the handler that closed it
  EXPECT_TRUE(RunUntil([&] { return watch->Gone; }));
  watch->Free();
}

TEST_F(ControlsTest, ListViewChangeEventsAndSelection) {
  TListView* lv = FForm->ListView1();
  std::string trace;
  struct TSink : TObject {
    std::string* Trace;
    void Change(TObject*, TListItem* item, TItemChange change) {
      *Trace += item->Caption() + (change == ctState ? (item->Selected() ? "+" : "-") : "t") + ";";
    }
  } sink;
  sink.Trace = &trace;
  lv->BeginUpdate();
  for (const char* c : {"a", "b", "c"}) {
    TListItem* item = lv->Items()->Add();
    item->SetCaption(c);
    item->SubItems()->Add(std::string(c) + "1");
  }
  lv->EndUpdate();
  // Attached after the rows are added, so filling the list leaves the trace empty.
  lv->SetOnChange(Bind(&sink, &TSink::Change));

  // Code changes fire OnChange per row, inside an update too; Selected is the first selected.
  lv->BeginUpdate();
  lv->Items()->Item(2)->SetSelected(true);
  // With MultiSelect on, this adds row 1 to the selection and keeps row 2, hence SelCount 2.
  // Selected then returns b, the first by row, although c was selected earlier.
  lv->SetSelected(lv->Items()->Item(1));
  lv->EndUpdate();
  EXPECT_EQ(trace, "c+;b+;");
  EXPECT_EQ(lv->Selected(), lv->Items()->Item(1));
  EXPECT_EQ(lv->SelCount(), 2);
  // Null clears the whole selection, reported in row order: b before c.
  lv->SetSelected(nullptr);
  EXPECT_EQ(trace, "c+;b+;b-;c-;");

  // The user's selection arrives the same way, losses first; the peer mirrors the rows.
  FForm->Show();
  auto* tree = static_cast<QTreeWidget*>(WidgetOf(lv));
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(2)->text(1).toStdString(), "c1");
  trace.clear();
  lv->Items()->Item(0)->SetSelected(true);
  // A plain click on row 2 replaces the selection made in code, so a is lost before c is gained.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(2)).center());
  EXPECT_EQ(trace, "a+;a-;c+;");
  EXPECT_EQ(lv->Selected(), lv->Items()->Item(2));

  // Caption changes report ctText; deleting and clearing report nothing.
  trace.clear();
  lv->Items()->Item(0)->SetCaption("z");
  // Row 2 is selected at this moment, yet removing it must not report an unselect.
  lv->Items()->Delete(2);
  lv->Items()->Clear();
  EXPECT_EQ(trace, "zt;");
  EXPECT_EQ(tree->topLevelItemCount(), 0);

  // Single select: selecting a row unselects the other, which reports it.
  lv->SetMultiSelect(false);
  lv->Items()->Add()->SetCaption("p");
  lv->Items()->Add()->SetCaption("q");
  trace.clear();
  lv->Items()->Item(0)->SetSelected(true);
  lv->Items()->Item(1)->SetSelected(true);
  // The loss of p is reported before q is gained, in the same order as for a user's click.
  EXPECT_EQ(trace, "p+;p-;q+;");
}

TEST_F(ControlsTest, CustomDrawSetsTheFontOfARow) {
  TListView* lv = FForm->ListView1();
  struct TDraw : TObject {
    std::vector<std::string> Drawn;
    void Draw(TListView* sender, TListItem* item, TCustomDrawState, bool&) {
      Drawn.push_back(item->Caption());
      // Just row 1 changes the canvas font, so row 0 serves as the comparison.
      if (item->Index() == 1) {
        sender->Canvas()->Font()->SetColor(clRed);
        sender->Canvas()->Font()->SetStyle(TFontStyles{fsStrikeOut});
      }
      // Recorded after the possible change: true means that the canvas still has the control's
      // font. Both vectors grow once per call, so equal indexes belong to the same row.
      Fonts.push_back(*sender->Canvas()->Font() == *sender->Font());
    }
    std::vector<bool> Fonts;
  } draw;
  lv->SetOnCustomDrawItem(Bind(&draw, &TDraw::Draw));
  lv->Items()->Add()->SetCaption("row0");
  lv->Items()->Add()->SetCaption("row1");
  FForm->Show();
  // Renders right away without waiting for a paint event, so the handler has run when this
  // returns.
  WidgetOf(lv)->grab();  // paints every visible row
  ASSERT_FALSE(draw.Drawn.empty());
  // Each row starts from the control's font: row 1's change does not leak into the next paint.
  bool sawRow0 = false, sawRow1 = false;
  // A row may be painted more than once, so all calls are checked and not just the first pair.
  for (std::size_t i = 0; i < draw.Drawn.size(); ++i) {
    if (draw.Drawn[i] == "row0") {
      sawRow0 = true;
      EXPECT_TRUE(draw.Fonts[i]);
    }
    if (draw.Drawn[i] == "row1") {
      sawRow1 = true;
      EXPECT_FALSE(draw.Fonts[i]);
    }
  }
  EXPECT_TRUE(sawRow0 && sawRow1);
}

TEST_F(ControlsTest, ActionsUpdateWhenTheLoopGoesIdleAndRunFromTheirControls) {
  TButton* run = New<TButton>(FForm);
  run->SetParent(FForm);
  // The button takes over the caption from the action, and later its enabled state and its click.
  run->SetAction(FForm->Action1());
  EXPECT_EQ(run->Caption(), "&Run");
  FForm->Show();
  FForm->ActionEnabled = false;
  // Nothing sets the button directly: the loop goes idle, Action1Update copies the flag, and the
  // action passes it on. Hence the wait.
  EXPECT_TRUE(RunUntil([&] { return !run->Enabled(); }));
  EXPECT_FALSE(WidgetOf(run)->isEnabled());
  FForm->ActionEnabled = true;
  EXPECT_TRUE(RunUntil([&] { return run->Enabled(); }));
  FForm->Trace.clear();
  QTest::mouseClick(WidgetOf(run), Qt::LeftButton);
  EXPECT_EQ(FForm->Trace, "action;");
}

TEST_F(ControlsTest, AStoredFormWithAnUnknownClassOrPropertyFailsAndLeavesNothing) {
  const struct {
    const char* Name;
    const char* Form;
    const char* Message;
  } rows[] = {
      {"unknown class", "object F: TForm\n  object X: TNoSuchControl\n  end\nend\n", "TNoSuchControl"},
      {"unknown property", "object F: TForm\n  object P: TPanel\n    Colour = 5\n  end\nend\n", "Colour"},
      {"bad enum", "object F: TForm\n  object P: TPanel\n    Align = alSideways\n  end\nend\n", "P.Align"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TStringStream stream(r.Form);
    // A plain TForm without a stored layout, so anything found on it later was left by the failed
    // read.
    auto* form = New<TForm>(nullptr);
    try {
      ReadComponentFromStream(stream, form);
      ADD_FAILURE() << "read succeeded";
    } catch (const EReadError& e) {
      // The message must name the culprit, so that a broken form can be found. The three branches
      // make the same check, since the kind of exception depends on where the read fails; a read
      // error must also give an offset.
      EXPECT_NE(e.Message().find(r.Message), std::string::npos) << e.Message();
      EXPECT_GT(e.Offset, 0);  // where in the stream
    } catch (const EFilerError& e) {
      EXPECT_NE(e.Message().find(r.Message), std::string::npos) << e.Message();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(r.Message), std::string::npos) << e.Message();
    }
    // The read creates children before it meets the error in two of the rows, so they have to be
    // removed again.
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->ControlCount(), 0);
    form->Free();
  }
}

TEST_F(ControlsTest, SplitterAsksOnCanResizeAndHonoursMinSize) {
  auto* left = New<TPanel>(FForm);
  left->SetParent(FForm);
  left->SetAlign(alLeft);
  left->SetWidth(80);
  auto* splitter = New<TSplitter>(FForm);
  splitter->SetParent(FForm);
  splitter->SetLeft(200);  // aligned left of everything after the panel
  ASSERT_EQ(splitter->FindControl(), left);
  struct TAsk : TObject {
    std::vector<int> Sizes;
    // The handler may change the size as well as refuse it: 150 becomes 140, 60 is refused, and
    // other sizes pass.
    void CanResize(TObject*, int& size, bool& accept) {
      Sizes.push_back(size);
      if (size == 150) size = 140;
      accept = size != 60;
    }
  } ask;
  splitter->SetOnCanResize(Bind(&ask, &TAsk::CanResize));
  EXPECT_TRUE(splitter->MoveTo(150));
  // The size set by the handler counts, not the one asked for.
  EXPECT_EQ(left->Width(), 140);
  EXPECT_FALSE(splitter->MoveTo(60));   // refused by the handler
  EXPECT_FALSE(splitter->MoveTo(10));   // below MinSize
  EXPECT_EQ(left->Width(), 140);
  // The list includes 10, so the handler is asked even for a size that MinSize then refuses.
  EXPECT_EQ(ask.Sizes, (std::vector<int>{150, 60, 10}));
}

TEST_F(ControlsTest, ToolBarPlacesButtonsAndFollowsShowCaptions) {
  auto* bar = New<TToolBar>(FForm);
  bar->SetParent(FForm);
  bar->SetAutoSize(true);
  // Without borders the first button starts at 0 and the bar's height is that of its buttons.
  bar->SetEdgeBorders({});
  auto* images = New<TImageList>(FForm);
  for (const char* n : {"new", "delete"}) images->AddStandard(n);
  bar->SetImages(images);
  auto* b1 = New<TToolButton>(FForm);
  b1->SetParent(bar);
  b1->SetCaption("New");
  b1->SetImageIndex(0);
  auto* sep = New<TToolButton>(FForm);
  // Left is set before the parent because it decides the place in the row: 0, 100 and 200 give the
  // order, and the bar then closes the gaps.
  sep->SetLeft(100);
  sep->SetParent(bar);
  sep->SetStyle(tbsSeparator);
  auto* b2 = New<TToolButton>(FForm);
  b2->SetLeft(200);
  b2->SetParent(bar);
  b2->SetStyle(tbsDropDown);
  EXPECT_EQ(b1->Left(), 0);
  EXPECT_EQ(sep->Left(), b1->Width());
  EXPECT_EQ(b2->Left(), sep->Left() + sep->Width());
  // Zero lets the height follow from the contents: 16 for the icon plus 6 around it makes 22.
  bar->SetButtonHeight(0);
  const int iconsOnly = bar->Height();
  EXPECT_EQ(iconsOnly, 16 + 6);
  bar->SetShowCaptions(true);
  // A caption adds one line of text and 2 pixels to the height.
  EXPECT_EQ(bar->Height(), iconsOnly + bar->Canvas()->TextHeight("A") + 2);
  EXPECT_FALSE(b2->CheckMenuDropdown());  // no menu yet

  // The bar hears of the list's changes while it uses it, and no longer once it is freed.
  b1->SetImageIndex(2);
  // Index 2 is past the two images, so the icon is empty. Adding a third image makes the index
  // valid, and the icon must appear without another call on the button.
  auto* icon = static_cast<QToolButton*>(WidgetOf(b1));
  EXPECT_TRUE(icon->icon().isNull());
  images->AddStandard("up");
  EXPECT_FALSE(icon->icon().isNull());

  // The drop-down menu opens under the button; choosing an item clicks it.
  auto* menu = New<TPopupMenu>(FForm);
  auto* item = New<TMenuItem>(FForm);
  item->SetCaption("&Delete Category");
  menu->Items()->Add(item);
  struct TSink : TObject {
    std::string Trace;
    void Popup(TObject*) { Trace += "popup;"; }
    void Click(TObject* s) { Trace += static_cast<TMenuItem*>(s)->Caption() + ";"; }
  } sink;
  menu->SetOnPopup(Bind(&sink, &TSink::Popup));
  item->SetOnClick(Bind(&sink, &TSink::Click));
  b2->SetDropdownMenu(menu);
  FForm->Show();
  // The call returns while the menu is still open, so the test can go on and pick the active
  // popup.
  EXPECT_TRUE(b2->CheckMenuDropdown());
  EXPECT_EQ(menu->PopupComponent(), b2);
  auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open->actions().size(), 1);
  open->actions()[0]->trigger();
  open->close();
  EXPECT_EQ(sink.Trace, "popup;&Delete Category;");
  // The user's ways in, a press on the button's arrow and Qt's own showMenu (the keyboard's),
  // open that menu too; neither leaves Qt running the loop of an empty menu of its own.
  auto* arrow = static_cast<QToolButton*>(WidgetOf(b2));
  // The arrow is at the right edge, so the press goes 3 pixels inside it at half height; elsewhere
  // it would press the button itself.
  const std::function<void()> ways[] = {
      [&] { QTest::mousePress(arrow, Qt::LeftButton, {}, QPoint(arrow->width() - 3, arrow->height() / 2)); },
      [&] { arrow->showMenu(); },  // returns once the placeholder is put away
  };
  for (const auto& way : ways) {
    way();
    open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->actions().size(), 1);
    EXPECT_EQ(open->actions()[0]->text(), "&Delete Category");
    open->close();
  }
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  // Each of the two ways adds one "popup;", and closing without a choice adds no click.
  EXPECT_EQ(sink.Trace, "popup;&Delete Category;popup;popup;");
  sink.Trace.clear();
  // Freeing the menu's item while a menu shows it: choosing it then does nothing.
  EXPECT_TRUE(b2->CheckMenuDropdown());
  open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(open, nullptr);
  // The Qt action of the open menu is kept, because it is triggered after its menu item is gone.
  QAction* stale = open->actions()[0];
  item->Free();
  stale->trigger();
  open->close();
  EXPECT_EQ(sink.Trace, "popup;");
  bar->Free();
  // Changing the list after the bar is freed would reach a dead bar if it were still registered.
  images->AddStandard("down");
}

TEST_F(ControlsTest, DragOverAListViewMarksTheRowUnderThePointer) {
  TListView* lv = FForm->ListView1();
  for (const char* c : {"a", "b"}) lv->Items()->Add()->SetCaption(c);
  struct TTarget : TObject {
    std::vector<TDragState> States;
    void DragOver(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept) {
      auto* view = static_cast<TListView*>(sender);
      States.push_back(state);
      // On leaving, the mark is removed; otherwise it follows the row under the pointer, and
      // GetItemAt takes the coordinates as the event gives them.
      view->SetDropTarget(state == dsDragLeave ? nullptr : view->GetItemAt(x, y));
      accept = source == sender;
    }
  } target;
  lv->SetOnDragOver(Bind(&target, &TTarget::DragOver));
  FForm->Show();
  auto* tree = static_cast<QTreeWidget*>(WidgetOf(lv));
  QMimeData mime;
  // The format marks the drag as one between controls. Its data is empty, since the source is
  // handed over through SetDragSource.
  mime.setData(internal::kControlDragMime, QByteArray());
  const QPoint at = tree->visualItemRect(tree->topLevelItem(1)).center();
  internal::SetDragSource(lv);
  QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(tree->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  // The position is the centre of row 1, so that row must be marked, both in the list and on the
  // item itself.
  EXPECT_EQ(lv->DropTarget(), lv->Items()->Item(1));
  EXPECT_TRUE(lv->Items()->Item(1)->DropTarget());
  // Another source is refused; a drag that carries something else is not ours at all.
  internal::SetDragSource(FForm->Edit1());
  QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(tree->viewport(), &move);
  EXPECT_FALSE(move.isAccepted());
  QMimeData text;
  text.setText("x");
  QDragMoveEvent foreign(at, Qt::MoveAction, &text, Qt::LeftButton, {});
  QApplication::sendEvent(tree->viewport(), &foreign);
  internal::SetDragSource(nullptr);
  // The foreign move adds no entry: a drag without the control format does not reach the handler.
  EXPECT_EQ(target.States, (std::vector<TDragState>{dsDragEnter, dsDragMove}));
  // The watched source is forgotten when it is freed mid-drag.
  internal::SetDragSource(FForm->Edit1());
  FForm->Edit1()->Free();
  EXPECT_EQ(internal::DragSource(), nullptr);
}

TEST_F(ControlsTest, AutoCheckActionsOfAGroupKeepTheirRadioButtonsExclusive) {
  auto* list = static_cast<TActionList*>(FForm->FindComponent("ActionList1"));
  TAction* acts[2];
  TRadioButton* radios[2];
  std::string clicks;
  struct TSink : TObject {
    std::string* Clicks;
    void Execute(TObject* sender) { *Clicks += static_cast<TComponent*>(sender)->Name() + ";"; }
  } sink;
  sink.Clicks = &clicks;
  for (int i = 0; i < 2; ++i) {
    acts[i] = New<TAction>(FForm);
    acts[i]->SetName("Mode" + std::to_string(i));
    acts[i]->SetActionList(list);
    acts[i]->SetCaption("Set mode " + std::to_string(i));
    acts[i]->SetAutoCheck(true);
    // The same nonzero group is what ties both actions together, so checking one unchecks the
    // other.
    acts[i]->SetGroupIndex(1);
    acts[i]->SetOnExecute(Bind(&sink, &TSink::Execute));
    radios[i] = New<TRadioButton>(FForm);
    radios[i]->SetParent(FForm->Panel1());
    radios[i]->SetAction(acts[i]);
    // Rows at 0 and 20 keep the buttons apart within the panel's height of 41, so the click lands
    // on the intended one.
    radios[i]->SetTop(20 * i);
  }
  EXPECT_EQ(radios[1]->Caption(), "Set mode 1");
  // Sets the state from code without executing the action, which is why the trace below holds just
  // "Mode1;".
  acts[0]->SetChecked(true);
  EXPECT_TRUE(radios[0]->Checked());
  FForm->Show();
  QTest::mouseClick(WidgetOf(radios[1]), Qt::LeftButton);
  EXPECT_EQ(clicks, "Mode1;");
  EXPECT_TRUE(acts[1]->Checked());
  EXPECT_FALSE(acts[0]->Checked());
  EXPECT_TRUE(radios[1]->Checked());
  EXPECT_FALSE(radios[0]->Checked());
  // The widget is checked as well as the control, since Qt keeps a state of its own that could
  // drift away.
  EXPECT_FALSE(static_cast<QRadioButton*>(WidgetOf(radios[0]))->isChecked());
  // A click on the checked one changes nothing.
  QTest::mouseClick(WidgetOf(radios[1]), Qt::LeftButton);
  EXPECT_EQ(clicks, "Mode1;");
  EXPECT_TRUE(acts[1]->Checked());
}

TEST_F(ControlsTest, ComboBoxChangesOnlyForTheUser) {
  TComboBox* combo = FForm->Combo1();
  int changes = 0;
  struct TSink : TObject {
    int* Changes;
    void Change(TObject*) { ++*Changes; }
  } sink;
  sink.Changes = &changes;
  combo->SetOnChange(Bind(&sink, &TSink::Change));
  combo->SetItemIndex(0);
  // Text that matches an entry selects it: "Minute" is entry 1.
  combo->SetText("Minute");
  EXPECT_EQ(combo->ItemIndex(), 1);
  combo->SetText("Hour");  // not an entry of a drop-down list
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
  EXPECT_EQ(changes, 0);
  auto* box = static_cast<QComboBox*>(WidgetOf(combo));
  // Qt emits this signal when the user picks an entry, so emitting it stands in for a choice. The
  // new index reaches the control as the signal's argument.
  emit box->activated(0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(combo->Text(), "Second");
}

TEST_F(ControlsTest, MessageDlgReturnsTheButtonPressed) {
  for (auto [button, expected] : {std::pair{QMessageBox::Yes, static_cast<int>(mrYes)},
                                  std::pair{QMessageBox::No, static_cast<int>(mrNo)}}) {
    QString text;
    // Queued first because MessageDlg blocks until a button is pressed. The button is copied into
    // the capture, as a structured binding cannot be captured by reference in C++17.
    QTimer::singleShot(0, [&, b = button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Without a message box there is nothing to press, and the check avoids using a null
      // pointer.
      if (!box) return;
      text = box->text();
      box->button(b)->click();
    });
    EXPECT_EQ(MessageDlg("Remove all?", mtConfirmation, TMsgDlgButtons{mbYes, mbNo}), expected);
    // Shows that the dialog answered was the one asked for: text stays empty if the timer found no
    // box.
    EXPECT_EQ(text.toStdString(), "Remove all?");
  }
}

}  // namespace
}  // namespace qx

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt needs this object before the first widget is made, and it must outlive all tests. Google
  // Test comes first because it removes its own options from the arguments.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
