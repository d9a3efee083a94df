// The designer under a real X server (run by xvfb-run): rows of the object tree dragged with
// the mouse (moved by xdotool, so Qt's own drag loop runs as it does for a user), and the
// program's screenshot of a saved design.
#include "Tests/Designer/DesignerTestSupport.h"

#include "Ide/Designer/DesignSurface.h"
#include "Ide/Designer/ObjectTreeView.h"
#include "Tests/Ide/Package/TestComponents.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <set>

namespace qx::test {
namespace {

namespace fs = std::filesystem;

class DesignerXTest : public DesignerWindowFixture {
 protected:
  TComponent* Make(const char* cls, int left, int top) {
    return Window->Design()->CreateComponent(FindClass(cls), nullptr, left, top, 0, 0);
  }
  static TClassRef FindClass(const char* name) { return qx::FindClass(name); }
};

TEST_F(DesignerXTest, DraggingAnItemRowOntoAnotherTickerMovesIt) {
  ASSERT_TRUE(Window->NewDataModule());
  auto* a = static_cast<TTicker*>(Make("TTicker", 40, 40));
  auto* b = static_cast<TTicker*>(Make("TTicker", 160, 40));
  TCollectionItem* item = a->Items()->Add();
  static_cast<TTickItem*>(item)->SetLabel("moving");
  Window->Design()->Modified();
  Window->RefreshNow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Settle();

  TObjectTreeView* tree = Window->Tree();
  ASSERT_TRUE(tree->RowOf(item) && tree->RowOf(b));
  tree->clearSelection();
  tree->RowOf(item)->setSelected(true);
  Settle();  // the selection went to the designer, and the rows were made afresh
  QTreeWidgetItem* from = tree->RowOf(item);
  QTreeWidgetItem* onto = tree->RowOf(b);
  const QPoint start = tree->viewport()->mapToGlobal(tree->visualItemRect(from).center());
  const QPoint end = tree->viewport()->mapToGlobal(tree->visualItemRect(onto).center());
  auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
  QStringList script = QStringList{"mousemove"} + xy(start) + QStringList{"mousedown", "1", "sleep", "0.2"};
  for (int step = 1; step <= 8; ++step)
    script += QStringList{"mousemove"} + xy(start + (end - start) * step / 8) + QStringList{"sleep", "0.05"};
  script += QStringList{"sleep", "0.3", "mouseup", "1"};
  QProcess mouse;
  mouse.start(QX_XDOTOOL, script);  // runs while Qt's loop (and its drag loop) serve the events
  ASSERT_TRUE(mouse.waitForStarted());
  EXPECT_TRUE(RunUntil([&] { return b->Items()->Count() == 1; }, 10000));
  RunUntil([&] { return mouse.state() == QProcess::NotRunning; }, 10000);
  EXPECT_EQ(mouse.exitCode(), 0) << mouse.readAllStandardError().toStdString();
  EXPECT_EQ(a->Items()->Count(), 0);
  Settle();
  ASSERT_NE(tree->RowOf(item), nullptr);
  EXPECT_EQ(tree->RowOf(item)->parent(), tree->RowOf(b)) << "the tree shows the move";
}

TEST_F(DesignerXTest, TheProgramsScreenshotOfADesignIsNotBlank) {
  ASSERT_TRUE(Window->NewDataModule());
  Make("TTicker", 40, 40);
  Make("TTicker", 160, 40);
  Make("TPulse", 40, 140);
  const fs::path folder = fs::path(testing::TempDir()) / "shot";
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_TRUE(Window->SaveAs((folder / "Clock.txt").string()));
  Window->CloseDesign();

  const QString png = QString::fromStdString((folder / "designer.png").string());
  QProcess program;
  program.start(QX_DESIGNER, {"--no-default-package", "--package", QX_TEST_PACKAGE, "--screenshot", png,
                              QString::fromStdString((folder / "Clock.txt").string())});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 800);
  EXPECT_GE(shot.height(), 500);
  // A blank or one-colour window has a handful of colours; the palette, icons, text and the
  // highlighted code have many.
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 40u);
}

}  // namespace
}  // namespace qx::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
