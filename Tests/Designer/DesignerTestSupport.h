// What the designer program's suites share: a main window with the test package loaded, the
// message boxes answered by a script and recorded, and a way to let Qt's loop run until
// something holds.
#pragma once

#include "Ide/Designer/MainWindow.h"
#include "Platform/Controls.h"
#include "Platform/QtBridge.h"

#include <QCoreApplication>
#include <QEventLoop>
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
