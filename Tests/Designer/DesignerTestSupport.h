// What the designer program's suites share: a main window with the test package loaded, the
// message boxes answered by a script and recorded, a way to let Qt's loop run until something
// holds, and the user's way of placing a component from the palette.
#pragma once

#include "Ide/Designer/DesignSurface.h"
#include "Ide/Designer/MainWindow.h"
#include "Ide/Designer/Palette.h"
#include "Ide/DesignRegistry.h"
#include "Platform/Controls.h"
#include "Platform/QtBridge.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace qx::test {

// Every message box the program shows, and the answers the next ones give (mrOK, then mrCancel
// for a question, when the script is empty).
struct TMessages {
  static std::vector<std::string>& Shown() {
    static std::vector<std::string> s;
    return s;
  }
  static std::deque<int>& Answers() {
    static std::deque<int> a;
    return a;
  }
  static int Hook(const std::string&, const std::string& msg, TMsgDlgType type, TMsgDlgButtons) {
    Shown().push_back(msg);
    if (!Answers().empty()) {
      const int a = Answers().front();
      Answers().pop_front();
      return a;
    }
    return type == mtConfirmation ? static_cast<int>(mrCancel) : static_cast<int>(mrOk);
  }
};

// Lets Qt's loop run until cond holds (or a generous bound passes); answers cond.
template <class F>
bool RunUntil(F cond, int ms = 5000) {
  if (cond()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (cond()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  poll.start(1);
  loop.exec();
  return cond();
}

// Lets the window's deferred refreshes run.
inline void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // closed editors
  }
}

// Clicks the palette button of a class, then window's design surface at place: the component made
// there, or nil.
inline TComponent* DropFromPalette(TDesignerMainWindow& window, const char* className, QPoint at) {
  QAbstractButton* button = window.Palette()->ButtonOf(FindDesignClass(className));
  TDesigner* d = window.Design();
  if (!button || !d) return nullptr;
  QTest::mouseClick(button, Qt::LeftButton);
  const int before = d->GetRoot()->ComponentCount();
  QTest::mouseClick(window.Surface(), Qt::LeftButton, {}, at);
  Settle();
  return d->GetRoot()->ComponentCount() == before + 1 ? d->GetRoot()->Components(before) : nullptr;
}

class DesignerWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TMessages::Shown().clear();
    TMessages::Answers().clear();
    internal::SetMessageBoxHook(&TMessages::Hook);
    FBridge = std::make_unique<TQtBridge>();
    Window = std::make_unique<TDesignerMainWindow>();
    // No file dialog ever blocks a test: a test that wants a file names it.
    Window->SetFileChooser([](bool) { return QString(); });
    ASSERT_TRUE(Window->LoadPackage(QX_TEST_PACKAGE));
    Window->show();
  }
  void TearDown() override {
    TMessages::Answers().assign({mrNo});  // unsaved changes of a test are dropped
    Window.reset();
    FBridge.reset();
    internal::SetMessageBoxHook(nullptr);
  }
  std::unique_ptr<TQtBridge> FBridge;
  std::unique_ptr<TDesignerMainWindow> Window;
};

}  // namespace qx::test
