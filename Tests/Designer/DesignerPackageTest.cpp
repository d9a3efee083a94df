// The designer with the project's own design-time package, as a user starts it: its palette page,
// a double-click on a threaded action that opens its work handler, marked with the thread it runs
// on, the schedule editor from the inspector, and the list editor window opened from the design
// surface, whose categories and actions a saved form brings back.
#include "Tests/Designer/DesignerTestSupport.h"

#include "Ide/Designer/CodeEditor.h"
#include "Ide/Designer/CodeView.h"
#include "Ide/Designer/DesignSurface.h"
#include "Ide/Designer/PropertyGrid.h"
#include "Ide/Designer/Palette.h"
#include "Ide/DesignRegistry.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace qx::test {
namespace {

class DesignerPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::SetMessageBoxHook(&TMessages::Hook);
    FBridge = std::make_unique<TQtBridge>();
    Restart();
  }
  // A new main window with the package loaded (the one before it is gone).
  void Restart() {
    Window = std::make_unique<TDesignerMainWindow>();
    Window->SetFileChooser([](bool) { return QString(); });
    ASSERT_TRUE(Window->LoadPackage(QX_DT_PACKAGE));
    Window->show();
  }
  void TearDown() override {
    TMessages::Answers().assign({mrNo});
    Window.reset();
    FBridge.reset();
    internal::SetMessageBoxHook(nullptr);
  }
  std::unique_ptr<TQtBridge> FBridge;
  std::unique_ptr<TDesignerMainWindow> Window;
};

TEST_F(DesignerPackageTest, ThePalettePageAndADoubleClickOnAThreadedAction) {
  TPaletteView* palette = Window->Palette();
  int page = -1;
  for (int i = 0; i < palette->count(); ++i)
    if (palette->tabText(i) == "Orvek's Threading") page = i;
  ASSERT_GE(page, 0) << "no palette page of the package";
  // Its eleven buttons, in registration order from left to right.
  int lastX = -1;
  for (const char* name : {"TQxThreadedActionList", "TQxNotifier", "TQxGate", "TQxResource", "TQxResourcePool",
                           "TQxEvent", "TQxMutex", "TQxSemaphore", "TQxWaitableTimer", "TQxScheduledActionList",
                           "TQxScheduleScheme"}) {
    SCOPED_TRACE(name);
    QAbstractButton* button = palette->ButtonOf(FindDesignClass(name));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), name);
    const int x = button->mapTo(palette, QPoint(0, 0)).x();
    EXPECT_GT(x, lastX);
    lastX = x;
  }

  // A threaded action (no palette button of its own) made in the design, then double-clicked.
  ASSERT_TRUE(Window->NewDataModule());
  TComponent* action = Window->Design()->CreateComponent(TQxThreadedAction::StaticClass(), nullptr, 40, 40, 0, 0);
  ASSERT_NE(action, nullptr);
  Settle();
  QTest::mouseDClick(Window->Surface(), Qt::LeftButton, {}, TDesignSurface::CellOf(action).center());
  Settle();
  const std::string handler = action->Name() + "Execute";
  ASSERT_TRUE(Window->Design()->MethodExists(handler)) << handler;
  const QString source = Window->Code()->SourceEditor()->toPlainText();
  const qsizetype at = source.indexOf(QString::fromStdString("::" + handler + "("));
  ASSERT_GE(at, 0) << source.toStdString();
  EXPECT_GT(source.indexOf("// Runs on a HostThread", at), at) << source.toStdString();
  EXPECT_EQ(Window->Code()->currentWidget(), static_cast<QWidget*>(Window->Code()->SourceEditor()));
}

// The schedule editor from the inspector's "..." button of a scheme's Schedule: a point added in
// the dialog, OK, and the scheme and its saved form hold it.
TEST_F(DesignerPackageTest, TheScheduleEditorFromTheInspectorAddsAPointThatTheFormSaves) {
  ASSERT_TRUE(Window->NewDataModule());
  auto* scheme = static_cast<TQxScheduleScheme*>(
      Window->Design()->CreateComponent(TQxScheduleScheme::StaticClass(), nullptr, 40, 40, 0, 0));
  ASSERT_NE(scheme, nullptr);
  scheme->SetSchedule({5000});
  Window->Design()->SelectComponent(scheme);
  Settle();

  // The dialog, found as a user finds it: by its caption; its seconds field and Add button by place.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll] {
    QWidget* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Schedule Editor") dialog = w;
    if (!dialog) return;
    poll->stop();
    poll->deleteLater();
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>())
      if (e->geometry().x() == 175) {
        e->clear();
        QTest::keyClicks(e, "40");
      }
    for (QToolButton* b : dialog->findChildren<QToolButton*>())
      if (b->geometry().x() == 0) QTest::mouseClick(b, Qt::LeftButton);
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
  });
  poll->start(1);

  TPropertyGrid* in = Window->Inspector();
  QTreeWidgetItem* row = in->RowOf("Schedule");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(1), "(Trigger Times)");
  in->Properties()->setCurrentItem(row, 1);
  in->Properties()->editItem(row, 1);
  auto* ellipsis = in->Properties()->viewport()->findChild<QAbstractButton*>("inspectorEllipsis");
  ASSERT_NE(ellipsis, nullptr);
  QTest::mouseClick(ellipsis, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return scheme->GetSchedule().size() == 2; }, 20000));
  EXPECT_EQ(scheme->GetSchedule(), (TInt64DynArray{5000, 35000}));

  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "schedule-design";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(Window->SaveAs((folder / "Timing.txt").string()));
  std::ifstream form(folder / "Timing.txt");
  const std::string text((std::istreambuf_iterator<char>(form)), {});
  EXPECT_NE(text.find("020000008813000000000000B888000000000000"), std::string::npos) << text;
}

// The top-level window showing title, or nil.
QWidget* WindowTitled(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

// Opens a menu with open (which may run the menu's own loop) and clicks its entry text.
void ChooseFromMenu(const std::function<void()>& open, const QString& text) {
  bool chosen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || chosen) return;
    for (QAction* a : menu->actions())
      if (a->text() == text && a->isEnabled()) {
        chosen = true;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        return;
      }
  });
  poll.start(1);
  open();
  EXPECT_TRUE(RunUntil([&] { return chosen && !QApplication::activePopupWidget(); })) << text.toStdString();
  Settle();
}

// A list editor window as the developer sees it: the categories on the left, the chosen one's
// actions on the right, the toolbar above.
struct TListEditorView {
  // The window has one list of each kind; its buttons are known by their hints.
  explicit TListEditorView(QWidget* window)
      : Window(window),
        Categories(window->findChild<QListWidget*>()),
        Actions(window->findChild<QTreeWidget*>()),
        NewAction(ButtonHinted(window, "New Action")),
        MoveUp(ButtonHinted(window, "Move Up")) {}
  static QToolButton* ButtonHinted(QWidget* window, const QString& hint) {
    for (QToolButton* b : window->findChildren<QToolButton*>())
      if (b->toolTip() == hint) return b;
    return nullptr;
  }
  bool Whole() const { return Categories && Actions && NewAction && MoveUp; }

  // "(Default),Category1,(All Actions)"
  std::string Entries() const {
    QStringList r;
    for (int i = 0; i < Categories->count(); ++i) r << Categories->item(i)->text();
    return r.join(",").toStdString();
  }
  // The captions of the rows, in their order.
  std::string Rows() const {
    QStringList r;
    for (int i = 0; i < Actions->topLevelItemCount(); ++i) r << Actions->topLevelItem(i)->text(0);
    return r.join(",").toStdString();
  }
  void Choose(const QString& entry) {
    const QList<QListWidgetItem*> found = Categories->findItems(entry, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << entry.toStdString();
    QTest::mouseClick(Categories->viewport(), Qt::LeftButton, {}, Categories->visualItemRect(found[0]).center());
    Settle();
  }
  void ClickRow(const QString& caption) {
    const QList<QTreeWidgetItem*> found = Actions->findItems(caption, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << caption.toStdString();
    QTest::mouseClick(Actions->viewport(), Qt::LeftButton, {}, Actions->visualItemRect(found[0]).center());
    Settle();
  }
  // The button's own part, away from a drop-down arrow, once the idle update has enabled it.
  static void Press(QToolButton* button) {
    ASSERT_TRUE(RunUntil([&] { return button->isEnabled(); })) << button->toolTip().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    Settle();
  }

  QWidget* Window;
  QListWidget* Categories;
  QTreeWidget* Actions;
  QToolButton* NewAction;  // with the drop-down menu of the new commands
  QToolButton* MoveUp;
};

// "Name:Category" of each action of the list, in the list's child order.
std::string ActionsOf(TQxCustomThreadedActionList* list) {
  std::string r;
  for (int i = 0; i < list->GetActionCount(); ++i)
    r += (i ? " " : "") + list->GetAction(i)->Name() + ":" + list->GetAction(i)->GetCategory();
  return r;
}
std::string CategoriesOf(TQxCustomThreadedActionList* list) {
  std::string r;
  for (int i = 0; i < list->Categories()->Count(); ++i)
    r += (i ? "," : "") + static_cast<TQxCategory*>(list->Categories()->Items(i))->GetName();
  return r;
}

// A list placed from the palette and double-clicked on the surface opens its editor window; there
// a category and two actions are added and the second action is moved up. The saved form, opened
// in a new designer after the old one went, holds the same list; the window shows it again.
TEST_F(DesignerPackageTest, AListEditedInItsWindowComesBackTheSameFromTheSavedForm) {
  const struct {
    const char* List;
    const char* Action;
    bool CategoryFromSurfaceMenu;  // else from the window's toolbar
  } kinds[] = {
      {"TQxThreadedActionList", "TQxThreadedAction", false},
      {"TQxScheduledActionList", "TQxScheduledAction", true},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.List);
    ASSERT_TRUE(Window->NewDataModule());
    const std::string root = Window->Design()->GetRoot()->Name();
    auto* list = dynamic_cast<TQxCustomThreadedActionList*>(DropFromPalette(*Window, kind.List, QPoint(60, 60)));
    ASSERT_NE(list, nullptr);
    const std::string listName = list->Name();
    const std::string a = std::string(kind.Action + 1);
    const std::string a1 = a + "1", a2 = a + "2";

    const QPoint cell = TDesignSurface::CellOf(list).center();
    QTest::mouseDClick(Window->Surface(), Qt::LeftButton, {}, cell);
    Settle();
    const QString title = QString::fromStdString("Editing " + root + "." + listName);
    QWidget* shown = WindowTitled(title);
    ASSERT_NE(shown, nullptr) << title.toStdString();
    TListEditorView view(shown);
    ASSERT_TRUE(view.Whole());
    EXPECT_EQ(view.Entries(), "(Default)");

    if (kind.CategoryFromSurfaceMenu) {
      ChooseFromMenu(
          [&] {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, cell, Window->Surface()->mapToGlobal(cell));
            QApplication::sendEvent(Window->Surface(), &menu);
          },
          "Add Category");
    } else {
      // The arrow of the New Action button, at its right end.
      ChooseFromMenu(
          [&] {
            QTest::mouseClick(view.NewAction, Qt::LeftButton, {},
                              QPoint(view.NewAction->width() - 3, view.NewAction->height() / 2));
          },
          "New &Category");
    }
    ASSERT_EQ(view.Entries(), "(Default),Category1,(All Actions)");
    view.Choose("Category1");
    view.Press(view.NewAction);
    view.Choose("(Default)");
    view.Press(view.NewAction);
    view.Choose("(All Actions)");
    ASSERT_EQ(view.Rows(), a1 + "," + a2);
    view.ClickRow(QString::fromStdString(a2));
    view.Press(view.MoveUp);
    EXPECT_EQ(view.Rows(), a2 + "," + a1);
    const std::string made = a2 + ": " + a1 + ":Category1";
    ASSERT_EQ(ActionsOf(list), made);
    ASSERT_EQ(CategoriesOf(list), ",Category1");

    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / ("lists-" + listName);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "Lists.txt").string();
    Window->SetFileChooser([&](bool) { return QString::fromStdString(path); });
    Window->Action("actionSaveAs")->trigger();
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(Window->IsModified());

    // Closing the design frees its window; then the designer goes, and its package with it.
    const QPointer<QWidget> editor = shown;
    Window->Action("actionClose")->trigger();
    EXPECT_TRUE(RunUntil([&] { return editor.isNull(); }));
    Window.reset();
    Restart();
    ASSERT_TRUE(Window->OpenFile(path));
    auto* again = dynamic_cast<TQxCustomThreadedActionList*>(Window->Design()->GetComponent(listName));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ClassName(), kind.List);
    EXPECT_EQ(CategoriesOf(again), ",Category1");
    EXPECT_EQ(ActionsOf(again), made);
    for (int i = 0; i < again->GetActionCount(); ++i) EXPECT_EQ(again->GetAction(i)->ClassName(), kind.Action);

    Settle();
    QTest::mouseDClick(Window->Surface(), Qt::LeftButton, {}, TDesignSurface::CellOf(again).center());
    Settle();
    QWidget* reopened = WindowTitled(QString::fromStdString("Editing Lists." + listName));
    ASSERT_NE(reopened, nullptr);
    TListEditorView back(reopened);
    ASSERT_TRUE(back.Whole());
    EXPECT_EQ(back.Entries(), "(Default),Category1,(All Actions)");
    back.Choose("Category1");
    EXPECT_EQ(back.Rows(), a1);
    back.Choose("(Default)");
    EXPECT_EQ(back.Rows(), a2);
    back.Choose("(All Actions)");
    EXPECT_EQ(back.Rows(), a2 + "," + a1);

    // Quitting the designer with the window open: the window goes with the design, before the
    // package does.
    const QPointer<QWidget> last = reopened;
    Window.reset();
    EXPECT_TRUE(last.isNull());
    Restart();
  }
}

}  // namespace
}  // namespace qx::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
