/*
 * Turns the program's arguments into options and looks for the default design-time package on
 * disk. Parsing goes once from left to right and throws at the first argument it can't accept,
 * even after a help option. Nothing here checks that the named files exist, apart from the default
 * package.
 */
#include "Ide/Designer/CommandLine.h"

#include "Platform/SysUtils.h"

#include <filesystem>
#include <system_error>

namespace qx {

TDesignerOptions ParseDesignerOptions(const std::vector<std::string>& args) {
  TDesignerOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value so the loop does not read it again: for "--package a.so f.txt", i
    // goes from 0 to 1 here and the loop goes on with f.txt as the form. A value that starts with
    // a dash is taken as it is.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size() || args[i + 1].empty())
        throw EArgumentException("The option " + a + " needs a file name");
      return args[++i];
    };
    if (a == "--package") {
      o.Packages.push_back(value());
    } else if (a == "--screenshot") {
      o.Screenshot = value();
    } else if (a == "--no-default-package") {
      o.DefaultPackage = false;
    } else if (a == "--help" || a == "-h") {
      o.Help = true;
    } else if (!a.empty() && a[0] == '-') {
      throw EArgumentException("Unknown option " + a);
    } else if (!o.Form.empty()) {
      throw EArgumentException("Only one form can be opened (" + o.Form + " and " + a + ")");
    } else {
      o.Form = a;
    }
  }
  return o;
}

std::string DesignerUsage() {
  return "usage: qxdesigner [--package FILE]... [--no-default-package] [--screenshot FILE] [FORM]\n"
         "  --package FILE        load a design-time package (again for more)\n"
         "  --no-default-package  do not load the project's own package next to the program\n"
         "  --screenshot FILE     write a PNG of the window once FORM is open, then quit\n"
         "                        (messages go to standard error and make the status 1)\n"
         "  FORM                  a form file (.txt or .dfm) with its unit beside it;\n"
         "                        without one a new data module is started\n";
}

std::string DefaultPackagePath() {
  std::error_code ec;
  // On Linux this link names the running program, whatever the current directory is.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // For /opt/qx/bin/qxdesigner the order is /opt/qx/bin, then /opt/qx/lib. Passing ec makes an
  // unreadable candidate count as absent instead of throwing.
  for (const std::filesystem::path& candidate :
       {exe.parent_path() / "QxThreadsDT.so", exe.parent_path().parent_path() / "lib" / "QxThreadsDT.so"})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
  return {};
}

}  // namespace qx
