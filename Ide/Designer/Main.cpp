// qxdesigner: designs data modules with the components of the loaded design-time packages.
#include "Ide/Designer/CommandLine.h"
#include "Ide/Designer/MainWindow.h"
#include "Platform/Controls.h"
#include "Platform/QtBridge.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>

using namespace qx;

namespace {
// A screenshot run has no one to answer a message box: its messages go to standard error, a
// question takes its first answer, and the run fails.
bool g_Reported = false;
int ReportToStderr(const std::string&, const std::string& msg, TMsgDlgType, TMsgDlgButtons buttons) {
  std::fprintf(stderr, "qxdesigner: %s\n", msg.c_str());
  g_Reported = true;
  for (auto [button, result] : {std::pair{mbYes, mrYes}, {mbOK, mrOk}, {mbNo, mrNo}, {mbCancel, mrCancel}})
    if (buttons.Contains(button)) return static_cast<int>(result);
  return static_cast<int>(mrOk);
}
}  // namespace

int main(int argc, char** argv) {
  // The command line first: --help and a bad option need no display.
  TDesignerOptions options;
  try {
    options = ParseDesignerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qxdesigner: %s\n%s", e.what(), DesignerUsage().c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(DesignerUsage().c_str(), stdout);
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("qxdesigner");
  TQtBridge bridge;
  if (!options.Screenshot.empty()) internal::SetMessageBoxHook(&ReportToStderr);
  int result = 0;
  {
    TDesignerMainWindow window;
    std::vector<std::string> packages;
    if (options.DefaultPackage)
      if (std::string p = DefaultPackagePath(); !p.empty()) packages.push_back(p);
    for (const std::string& p : options.Packages) {
      std::error_code ec;
      const std::string full = std::filesystem::weakly_canonical(p, ec).string();
      // The default package named again is loaded once.
      if (!packages.empty() && !ec && full == packages.front()) continue;
      packages.push_back(p);
    }
    for (const std::string& p : packages) window.LoadPackage(p);
    if (options.Form.empty()) window.NewDataModule();
    else window.OpenFile(options.Form);
    window.show();
    if (!options.Screenshot.empty()) {
      window.RefreshNow();
      QApplication::processEvents();
      if (!window.grab().save(QString::fromStdString(options.Screenshot), "PNG")) {
        std::fprintf(stderr, "qxdesigner: cannot write the screenshot %s\n", options.Screenshot.c_str());
        result = 1;
      }
      if (g_Reported) result = 1;
    } else {
      result = QApplication::exec();
    }
  }
  return result;
}
