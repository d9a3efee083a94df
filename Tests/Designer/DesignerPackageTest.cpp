// The designer with the project's own design-time package, as a user starts it: its palette page
// and a double-click on a threaded action that opens its work handler, marked with the thread it
// runs on.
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
#include <QApplication>
#include <QLineEdit>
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

}  // namespace
}  // namespace qx::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
