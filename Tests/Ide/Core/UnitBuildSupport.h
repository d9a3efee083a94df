// What the suites that compile and run a designed unit share: typing into the source view as a
// user does, and running the compiler and the program with a bound on their time.
#pragma once

#include "Ide/EditorServices.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qx::test {

// The folder of a file's path.
inline std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Runs a shell command (bounded by timeout), returns its exit status and output.
inline int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = popen(("timeout 600 " + command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Types text at the caret of the source view in front and repaints it, as the user would after
// a double-click opened a handler.
inline void TypeAtCaret(const std::string& text) {
  auto services = Supports<IEditorServices>(IDEServices());
  ASSERT_TRUE(services);
  IEditViewPtr view = services->TopView();
  ASSERT_TRUE(view);
  view->Buffer()->EditPosition()->InsertText(text);
  view->Paint();
}

}  // namespace qx::test
