// The designer's windows on the offscreen platform, driven through their widgets with the test
// package's components: a whole design from a new data module to reopening it, what bad input
// does, the prompt for unsaved changes, and the editors' menus, lists and rows.
#include "Tests/Designer/DesignerTestSupport.h"

#include "Ide/Designer/CodeEditor.h"
#include "Ide/Designer/CodeView.h"
#include "Ide/Designer/CommandLine.h"
#include "Ide/Designer/DesignSurface.h"
#include "Ide/Designer/PropertyGrid.h"
#include "Ide/Designer/ObjectTreeView.h"
#include "Ide/Designer/Palette.h"
#include "Ide/DesignRegistry.h"
#include "Ide/DesignWindow.h"
#include "Ide/EditorServices.h"
#include "Tests/Ide/Package/TestComponents.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <QWindow>

#include <filesystem>
#include <fstream>

namespace qx::test {
namespace {

namespace fs = std::filesystem;

class DesignerWindowTest : public DesignerWindowFixture {
 protected:
  TDesigner* D() { return Window->Design(); }
  TComponent* Named(const std::string& name) { return D() ? D()->GetComponent(name) : nullptr; }
  // Clicks the palette button of a class, then the design surface at place.
  TComponent* Drop(const char* className, QPoint at) { return DropFromPalette(*Window, className, at); }
  // Types text into the inspector's value of row as a user does: opens its editor, types, Enter.
  void Type(const std::string& property, const QString& text) {
    QTreeWidgetItem* row = Window->Inspector()->RowOf(property);
    ASSERT_NE(row, nullptr) << property;
    QTreeWidget* tree = row->treeWidget();
    Window->Inspector()->setCurrentWidget(tree);
    tree->setCurrentItem(row, 1);
    tree->editItem(row, 1);
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!edit) edit = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    Settle();
  }
  QString ValueShown(const std::string& property) {
    QTreeWidgetItem* row = Window->Inspector()->RowOf(property);
    return row ? row->text(1) : QString("(no row)");
  }
  std::string Folder(const std::string& name) {
    const fs::path f = fs::path(testing::TempDir()) / name;
    fs::remove_all(f);
    fs::create_directories(f);
    return f.string();
  }
};

TEST_F(DesignerWindowTest, AWholeDesignFromNewDataModuleToReopeningIt) {
  Window->Action("actionNew")->trigger();
  ASSERT_NE(D(), nullptr);
  EXPECT_EQ(D()->GetRoot()->Name(), "DataModule1");
  EXPECT_FALSE(Window->isWindowModified());

  // A ticker from the palette, placed where the surface was clicked.
  TComponent* ticker = Drop("TTicker", QPoint(120, 90));
  ASSERT_NE(ticker, nullptr);
  EXPECT_EQ(ticker->Name(), "Ticker1");
  EXPECT_EQ(TDesignSurface::PlaceOf(ticker), QPoint(120 - TDesignSurface::TileSize / 2, 90 - TDesignSurface::TileSize / 2));
  EXPECT_EQ(Window->Palette()->CurrentClass(), nullptr) << "a placed class is no longer chosen";
  EXPECT_NE(Window->Tree()->RowOf(ticker), nullptr);
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_TRUE(Window->windowTitle().contains("DataModule1"));

  // A good value and a bad one typed into the inspector.
  Type("Interval", "250");
  EXPECT_EQ(static_cast<TTicker*>(ticker)->Interval(), 250);
  EXPECT_EQ(ValueShown("Interval"), "250");
  Type("Interval", "5000");
  ASSERT_TRUE(RunUntil([] { return !TMessages::Shown().empty(); }));
  EXPECT_EQ(TMessages::Shown().back(), "Value must be between 1 and 1000");
  EXPECT_EQ(static_cast<TTicker*>(ticker)->Interval(), 250);
  EXPECT_EQ(ValueShown("Interval"), "250") << "the old value is shown again";

  // A pulse by double-clicking its palette button; a double-click on it opens a new handler.
  QTest::mouseDClick(Window->Palette()->ButtonOf(FindDesignClass("TPulse")), Qt::LeftButton);
  Settle();
  TComponent* pulse = Named("Pulse1");
  ASSERT_NE(pulse, nullptr);
  EXPECT_FALSE(TDesignSurface::CellOf(pulse).intersects(TDesignSurface::CellOf(ticker)));
  QTest::mouseDClick(Window->Surface(), Qt::LeftButton, {}, TDesignSurface::CellOf(pulse).center());
  Settle();
  ASSERT_TRUE(D()->MethodExists("Pulse1Change"));
  TCodeEditor* source = Window->Code()->SourceEditor();
  EXPECT_EQ(Window->Code()->currentWidget(), source);
  EXPECT_TRUE(source->toPlainText().contains("void TDataModule1::Pulse1Change(")) << source->toPlainText().toStdString();
  int row = 0, column = 0;
  D()->Unit().BodyStart("Pulse1Change", row, column);
  EXPECT_EQ(source->Row(), row);
  EXPECT_EQ(source->Column(), column);
  EXPECT_TRUE(source->textCursor().block().previous().text().endsWith("{")) << "the caret is in the handler's body";
  Window->Inspector()->setCurrentWidget(Window->Inspector()->Events());
  EXPECT_EQ(ValueShown("OnChange"), "Pulse1Change");

  // What the user types in the code view is the unit's text.
  source->setFocus();
  QTest::keyClicks(source, "Beat();");
  EXPECT_EQ(D()->Unit().Source().Line(row), "  Beat();") << "typed at the body's column";

  // Save, close, open again.
  const std::string folder = Folder("whole");
  const std::string path = folder + "/DataModule1.txt";
  Window->SetFileChooser([&](bool) { return QString::fromStdString(path); });
  Window->Action("actionSave")->trigger();
  EXPECT_TRUE(TMessages::Shown().size() == 1) << TMessages::Shown().back();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(folder + "/DataModule1.cpp"));
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_TRUE(Window->windowTitle().startsWith("DataModule1.txt"));
  Window->Action("actionClose")->trigger();
  EXPECT_EQ(Window->Design(), nullptr);
  Window->Action("actionOpen")->trigger();
  ASSERT_NE(D(), nullptr);
  auto* again = dynamic_cast<TTicker*>(Named("Ticker1"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Interval(), 250);
  D()->SelectComponent(Named("Pulse1"));
  EXPECT_EQ(ValueShown("OnChange"), "Pulse1Change");
  EXPECT_TRUE(Window->Code()->SourceEditor()->toPlainText().contains("Beat();"));
  EXPECT_FALSE(Window->isWindowModified());
}

TEST_F(DesignerWindowTest, BadInputIsReportedAndWhatIsOpenStays) {
  Window->NewDataModule();
  Drop("TTicker", QPoint(60, 60));
  ASSERT_NE(Named("Ticker1"), nullptr);
  const std::string folder = Folder("bad");
  {
    std::ofstream(folder + "/Broken.txt") << "object Broken: TBroken\n  Interval = \n";
    std::ofstream(folder + "/Lonely.txt") << "object Lonely: TLonely\nend\n";  // no unit beside it
  }
  struct TCase {
    const char* What;
    std::function<bool()> Run;
    const char* Says;
  };
  const TCase cases[] = {
      {"a form that is not there", [&] { return Window->OpenFile(folder + "/Missing.txt"); }, "Cannot open"},
      {"a file that is no form", [&] { return Window->OpenFile(folder + "/notes.doc"); }, ".txt or .dfm"},
      {"a malformed form", [&] { return Window->OpenFile(folder + "/Broken.txt"); }, "Cannot open"},
      {"a form without its unit", [&] { return Window->OpenFile(folder + "/Lonely.txt"); }, "Cannot open"},
      {"a package that is not there", [&] { return Window->LoadPackage(folder + "/none.so"); }, "none.so"},
      {"a package whose registration fails", [&] { return Window->LoadPackage(QX_TEST_PACKAGE_THROWS); }, ""},
      {"a folder that is not there", [&] { return Window->SaveAs(folder + "/none/DataModule1.txt"); }, "Cannot save"},
      {"a file that cannot be made", [&] { return Window->SaveAs("/proc/Other.txt"); }, "Cannot create"},
      {"a name that is no identifier", [&] { return Window->SaveAs(folder + "/not a name.txt"); }, "not a valid"},
  };
  const int pages = Window->Palette()->count();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TMessages::Shown().clear();
    TMessages::Answers().assign({mrNo});  // do not save first: the design comes back all the same
    EXPECT_FALSE(c.Run());
    ASSERT_FALSE(TMessages::Shown().empty());
    EXPECT_NE(TMessages::Shown().back().find(c.Says), std::string::npos) << TMessages::Shown().back();
    ASSERT_NE(D(), nullptr);
    EXPECT_NE(Named("Ticker1"), nullptr) << "the design open stays open";
    EXPECT_TRUE(Window->IsModified());
    EXPECT_EQ(Window->Palette()->count(), pages);
  }
  EXPECT_EQ(D()->GetRoot()->Name(), "DataModule1") << "a failed Save As keeps the root's name";
}

TEST_F(DesignerWindowTest, OpeningAnotherDesignBringsTheOldOneBackWhenItFails) {
  // A design saved under the name of the one that will be open: opening it needs the name freed.
  Window->NewDataModule();
  Drop("TTicker", QPoint(60, 60));
  const std::string folder = Folder("swap");
  ASSERT_TRUE(Window->SaveAs(folder + "/DataModule1.txt"));
  Drop("TPulse", QPoint(200, 60));  // unsaved
  {
    std::ofstream(folder + "/Other.txt") << "object Other: TOther\n  object X: TNoSuchClass\n  end\nend\n";
    std::ofstream(folder + "/Other.h") << "#pragma once\n";
    std::ofstream(folder + "/Other.cpp") << "\n";
  }
  TMessages::Answers().assign({mrNo});  // do not save the pulse
  EXPECT_FALSE(Window->OpenFile(folder + "/Other.txt"));
  ASSERT_NE(D(), nullptr);
  EXPECT_NE(Named("Pulse1"), nullptr) << "the unsaved design came back whole";
  EXPECT_TRUE(Window->IsModified());
  EXPECT_EQ(Window->FilePath(), fs::absolute(folder + "/DataModule1.txt").string());
  // The same file again: its own root name is free once the old one stepped aside.
  TMessages::Answers().assign({mrNo});
  EXPECT_TRUE(Window->OpenFile(folder + "/DataModule1.txt"));
  EXPECT_EQ(Named("Pulse1"), nullptr);
  EXPECT_NE(Named("Ticker1"), nullptr);
}

TEST_F(DesignerWindowTest, ClosingWithUnsavedChangesAsks) {
  Window->NewDataModule();
  EXPECT_TRUE(Window->ConfirmDiscard()) << "nothing to ask about";
  EXPECT_TRUE(TMessages::Shown().empty());
  Drop("TTicker", QPoint(60, 60));
  TMessages::Answers().assign({mrCancel});
  EXPECT_FALSE(Window->close());
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(TMessages::Shown().back(), "Save changes to DataModule1?");
  // Yes saves (through Save As for a design that has no file yet); a cancelled Save As keeps it.
  Window->SetFileChooser([](bool) { return QString(); });
  TMessages::Answers().assign({mrYes});
  EXPECT_FALSE(Window->close());
  const std::string path = Folder("close") + "/DataModule1.txt";
  Window->SetFileChooser([&](bool) { return QString::fromStdString(path); });
  TMessages::Answers().assign({mrYes});
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(DesignerWindowTest, SurfaceSelectsMovesAndOffersTheEditorsVerbs) {
  Window->NewDataModule();
  TComponent* a = Drop("TTicker", QPoint(60, 60));
  TComponent* b = Drop("TTicker", QPoint(200, 60));
  TComponent* p = Drop("TPulse", QPoint(60, 200));
  ASSERT_TRUE(a && b && p);
  TDesignSurface* s = Window->Surface();
  TDesignerSelections sel;

  // A rubber band over the two tickers, then Ctrl-click adds the pulse.
  QTest::mousePress(s, Qt::LeftButton, {}, QPoint(10, 20));
  QTest::mouseMove(s, QPoint(300, 110));
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(300, 110));
  D()->GetSelections(sel);
  EXPECT_EQ(sel, (TDesignerSelections{a, b}));
  QTest::mouseClick(s, Qt::LeftButton, Qt::ControlModifier, TDesignSurface::CellOf(p).center());
  D()->GetSelections(sel);
  EXPECT_EQ(sel.Count(), 3);

  // Dragging one selected icon moves all of them.
  const QPoint pa = TDesignSurface::PlaceOf(a), pp = TDesignSurface::PlaceOf(p);
  const QPoint from = TDesignSurface::CellOf(a).center();
  QTest::mousePress(s, Qt::LeftButton, {}, from);
  QTest::mouseMove(s, from + QPoint(40, 24));
  QTest::mouseRelease(s, Qt::LeftButton, {}, from + QPoint(40, 24));
  EXPECT_EQ(TDesignSurface::PlaceOf(a), pa + QPoint(40, 24));
  EXPECT_EQ(TDesignSurface::PlaceOf(p), pp + QPoint(40, 24));

  // The menu of one ticker: its editor's verbs (as PrepareItem left them), the selection
  // editor's, then Delete and Select All.
  D()->SelectComponent(a);
  QMenu menu;
  s->FillContextMenu(menu);
  QStringList captions;
  for (QAction* act : menu.actions())
    if (!act->isSeparator()) captions << act->text();
  EXPECT_EQ(captions, (QStringList{"Reset Interval", "Add Item", "Disable All", "&Delete", "Select &All"}));
  EXPECT_FALSE(menu.actions()[0]->isEnabled()) << "the interval is 100 already";
  for (QAction* act : menu.actions())
    if (act->text() == "Disable All") act->trigger();
  Settle();
  EXPECT_FALSE(static_cast<TTicker*>(a)->Enabled());

  // Select All and Delete from the Edit menu.
  Window->Action("actionSelectAll")->trigger();
  D()->GetSelections(sel);
  EXPECT_EQ(sel.Count(), 3);
  D()->SelectComponent(b);
  Window->Action("actionDelete")->trigger();
  Settle();
  EXPECT_EQ(Named("Ticker2"), nullptr);
  EXPECT_EQ(Window->Tree()->topLevelItem(0)->childCount(), 2);
  // Delete on the surface's keyboard.
  D()->SelectComponent(p);
  QTest::keyClick(s, Qt::Key_Delete);
  Settle();
  EXPECT_EQ(Named("Pulse1"), nullptr);
}

TEST_F(DesignerWindowTest, InspectorShowsListsDialogsReadOnlyRowsAndSubProperties) {
  Window->NewDataModule();
  auto* t = static_cast<TTicker*>(Drop("TTicker", QPoint(60, 60)));
  ASSERT_NE(t, nullptr);
  TPropertyGrid* in = Window->Inspector();
  QTreeWidget* props = in->Properties();

  // A sorted value list of names only (an enumeration); a list that also takes typing.
  auto openEditor = [&](const std::string& name) -> QWidget* {
    QTreeWidgetItem* row = in->RowOf(name);
    props->setCurrentItem(row, 1);
    props->editItem(row, 1);
    return QApplication::focusWidget();
  };
  auto* mode = qobject_cast<QComboBox*>(openEditor("Mode"));
  ASSERT_NE(mode, nullptr);
  EXPECT_FALSE(mode->isEditable());
  QStringList items;
  for (int i = 0; i < mode->count(); ++i) items << mode->itemText(i);
  EXPECT_EQ(items, (QStringList{"tmBurst", "tmOnce", "tmRepeat"}));
  mode->setCurrentIndex(0);
  QTest::keyClick(mode, Qt::Key_Return);
  Settle();
  EXPECT_EQ(t->Mode(), tmBurst);
  auto* caption = qobject_cast<QComboBox*>(openEditor("Caption"));
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(caption->isEditable());
  EXPECT_EQ(caption->count(), 2);
  QTest::keyClick(caption, Qt::Key_Escape);

  // Read-only: no editor, dimmed; sub-properties appear when the row expands.
  QTreeWidgetItem* settings = in->RowOf("Settings");
  ASSERT_NE(settings, nullptr);
  Settle();
  props->setCurrentItem(settings, 1);
  props->editItem(settings, 1);
  EXPECT_EQ(props->viewport()->findChild<QLineEdit*>(), nullptr) << "no editor for a read-only value";
  EXPECT_EQ(settings->foreground(1).color(), props->palette().color(QPalette::Disabled, QPalette::Text));
  EXPECT_EQ(settings->childCount(), 0);
  settings->setExpanded(true);
  QStringList subs;
  for (int i = 0; i < settings->childCount(); ++i) subs << settings->child(i)->text(0);
  EXPECT_EQ(subs, (QStringList{"Level", "Label"}));

  // The "..." of a dialog editor runs its Edit: the collection's Edit selects its items.
  t->Items()->Add();
  QTreeWidgetItem* itemsRow = in->RowOf("Items");
  props->setCurrentItem(itemsRow, 1);
  props->editItem(itemsRow, 1);
  auto* ellipsis = props->viewport()->findChild<QAbstractButton*>("inspectorEllipsis");
  ASSERT_NE(ellipsis, nullptr);
  QTest::mouseClick(ellipsis, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] {
    TDesignerSelections sel;
    D()->GetSelections(sel);
    return sel.Count() == 1 && sel[0] == t->Items()->Items(0);
  }));

  // The event list offers the fitting handlers; a double-click on an event makes one.
  D()->SelectComponent(t);
  Settle();
  QTreeWidget* events = in->Events();
  QTreeWidgetItem* onTick = in->RowOf("OnTick");
  ASSERT_NE(onTick, nullptr);
  in->setCurrentWidget(events);
  Settle();
  const QRect cell = events->visualItemRect(onTick);
  const QPoint at(cell.x() + 200, cell.center().y());
  QTest::mouseClick(events->viewport(), Qt::LeftButton, {}, at);
  // The second click of the pair, as the view receives it.
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, events->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(events->viewport(), &twice);
  Settle();
  EXPECT_TRUE(D()->MethodExists("Ticker1Tick")) << (TMessages::Shown().empty() ? "" : TMessages::Shown().back());
  EXPECT_EQ(in->RowOf("OnTick")->text(1), "Ticker1Tick");
  // An editor writing at the caret through the editor services: the code view shows it.
  auto services = Supports<IEditorServices>(IDEServices());
  ASSERT_TRUE(services && services->TopView());
  services->TopView()->Buffer()->EditPosition()->InsertText("// from the editor services");
  services->TopView()->Paint();
  Settle();
  EXPECT_TRUE(Window->Code()->SourceEditor()->toPlainText().contains("  // from the editor services"));
  QTreeWidgetItem* onChange = in->RowOf("OnChange");
  events->setCurrentItem(onChange, 1);
  events->editItem(onChange, 1);
  auto* handlers = qobject_cast<QComboBox*>(QApplication::focusWidget());
  ASSERT_NE(handlers, nullptr);
  EXPECT_EQ(handlers->count(), 0) << "Ticker1Tick has another parameter list than OnChange";
  QTest::keyClick(handlers, Qt::Key_Escape);
}

TEST_F(DesignerWindowTest, ObjectTreeDropsAndDeletesThroughItsNodes) {
  Window->NewDataModule();
  auto* a = static_cast<TTicker*>(Drop("TTicker", QPoint(60, 60)));
  auto* b = static_cast<TTicker*>(Drop("TTicker", QPoint(200, 60)));
  ASSERT_TRUE(a && b);
  TCollectionItem* item = a->Items()->Add();
  static_cast<TTickItem*>(item)->SetLabel("moving");
  TCollectionItem* fixed = b->Items()->Add();
  static_cast<TTickItem*>(fixed)->SetLabel("fixed");
  D()->Modified();
  Settle();
  TObjectTreeView* tree = Window->Tree();
  QTreeWidgetItem* itemRow = tree->RowOf(item);
  ASSERT_NE(itemRow, nullptr);
  EXPECT_EQ(itemRow->parent(), tree->RowOf(a));
  EXPECT_FALSE(tree->CanDrop({itemRow}, tree->RowOf(a))) << "it is there already";
  EXPECT_FALSE(tree->CanDrop({tree->RowOf(a)}, tree->RowOf(b))) << "a ticker's node takes no drops";
  EXPECT_TRUE(tree->Drop({itemRow}, tree->RowOf(b)));
  Settle();
  EXPECT_EQ(b->Items()->Count(), 2);
  EXPECT_EQ(tree->RowOf(item)->parent(), tree->RowOf(b));

  // Delete: the refused node stays and is reported, the other goes.
  tree->clearSelection();
  tree->RowOf(item)->setSelected(true);
  tree->RowOf(fixed)->setSelected(true);
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Delete);
  Settle();
  EXPECT_EQ(b->Items()->Count(), 1);
  ASSERT_FALSE(TMessages::Shown().empty());
  EXPECT_EQ(TMessages::Shown().back(), "Cannot delete fixed");
  // Choosing a row selects its item in the designer.
  tree->clearSelection();
  tree->RowOf(a)->setSelected(true);
  TDesignerSelections sel;
  D()->GetSelections(sel);
  EXPECT_EQ(sel, (TDesignerSelections{a}));
}

// A design window of a package: told of every notification, and of hiding and showing.
class TToolWindow : public TDesignWindowReceiver {
 public:
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void WindowHide() override { Trace += "hide "; }
  void WindowShow() override { Trace += "show "; }
  std::string Trace;
};

TEST_F(DesignerWindowTest, DesignWindowsFollowTheMainWindow) {
  Window->NewDataModule();
  TToolWindow receiver;
  QWidget tool;  // a package's window, made and shown by its editor
  tool.show();
  Settle();
  ASSERT_NE(tool.windowHandle(), nullptr);
  EXPECT_EQ(tool.windowHandle()->transientParent(), Window->windowHandle()) << "it stays above the designer";
  Window->showMinimized();
  Settle();
  Window->showNormal();
  Settle();
  EXPECT_EQ(receiver.Trace, "hide show ");
}

TEST(DesignerCommandLineTest, ParsesOptionsAndRefusesWhatItDoesNotKnow) {
  const TDesignerOptions o = ParseDesignerOptions(
      {"--package", "a.so", "--package", "b.so", "--no-default-package", "--screenshot", "s.png", "F.txt"});
  EXPECT_EQ(o.Packages, (std::vector<std::string>{"a.so", "b.so"}));
  EXPECT_FALSE(o.DefaultPackage);
  EXPECT_EQ(o.Screenshot, "s.png");
  EXPECT_EQ(o.Form, "F.txt");
  EXPECT_TRUE(ParseDesignerOptions({}).DefaultPackage);
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--package"}, {"--bogus"}, {"A.txt", "B.txt"}, {"--screenshot", ""}})
    EXPECT_THROW(ParseDesignerOptions(bad), EArgumentException) << bad[0];
}

}  // namespace
}  // namespace qx::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
