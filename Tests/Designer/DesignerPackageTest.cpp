// The designer with the project's own design-time package, as a user starts it: its palette page
// and a double-click on a threaded action that opens its work handler, marked with the thread it
// runs on.
#include "Tests/Designer/DesignerTestSupport.h"

#include "Ide/Designer/CodeEditor.h"
#include "Ide/Designer/CodeView.h"
#include "Ide/Designer/DesignSurface.h"
#include "Ide/Designer/Palette.h"
#include "Ide/DesignRegistry.h"
#include "Threads/QxThreadedActions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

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

}  // namespace
}  // namespace qx::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
