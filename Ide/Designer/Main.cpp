// qxdesigner: designs data modules with the components of the loaded design-time packages.
#include "Ide/Designer/CommandLine.h"
#include "Ide/Designer/MainWindow.h"
#include "Platform/QtBridge.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>

using namespace qx;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("qxdesigner");
  TDesignerOptions options;
  try {
    std::vector<std::string> args;
    for (const QString& a : QApplication::arguments().mid(1)) args.push_back(a.toStdString());
    options = ParseDesignerOptions(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qxdesigner: %s\n%s", e.what(), DesignerUsage().c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(DesignerUsage().c_str(), stdout);
    return 0;
  }
  TQtBridge bridge;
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
    } else {
      result = QApplication::exec();
    }
  }
  return result;
}
