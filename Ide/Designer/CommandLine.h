// The designer's command line and where it finds the project's own design-time package.
//
//   qxdesigner [--package FILE]... [--no-default-package] [--screenshot FILE] [FORM]
#pragma once

#include <string>
#include <vector>

namespace qx {

struct TDesignerOptions {
  std::vector<std::string> Packages;  // in the order given
  bool DefaultPackage = true;
  std::string Screenshot;  // a PNG of the window once the form is open; then the program ends
  std::string Form;        // empty: a new data module
  bool Help = false;
};

// Raises EArgumentException for an unknown option, a missing value or a second form.
TDesignerOptions ParseDesignerOptions(const std::vector<std::string>& args);
std::string DesignerUsage();
// The project's design-time package next to the program: QxThreadsDT.so in the program's folder,
// then in ../lib (the build's and the installed layout). Empty when there is none.
std::string DefaultPackagePath();

}  // namespace qx
