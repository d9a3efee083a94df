// The README's walkthrough: the program it quotes is the one the build compiles, and it prints
// what the README says it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

std::string ReadWhole(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The body of the first fenced block of the given language after the line holding marker.
std::string BlockAfter(const std::string& text, const std::string& marker, const std::string& fence) {
  const std::size_t m = text.find(marker);
  if (m == std::string::npos) return "(no marker " + marker + ")";
  const std::size_t open = text.find("\n" + fence + "\n", m);
  if (open == std::string::npos) return "(no block)";
  const std::size_t from = open + fence.size() + 2;
  const std::size_t close = text.find("\n```\n", from - 1);
  if (close == std::string::npos) return "(unclosed block)";
  return text.substr(from, close + 1 - from);
}

TEST(Readme, QuotesTheExampleTheBuildCompiles) {
  const std::string readme = ReadWhole(README_PATH);
  EXPECT_EQ(BlockAfter(readme, "<!-- example: Tests/Readme/Example.cpp -->", "```cpp"), ReadWhole(EXAMPLE_SOURCE))
      << "copy Tests/Readme/Example.cpp into the README's walkthrough again";
}

// What the command prints on its standard output; its exit status must be 0.
std::string Output(const std::string& command) {
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return "(cannot run " + command + ")";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " ended with status " << status;
  return out;
}

TEST(Readme, ExamplePrintsWhatTheReadmeShows) {
  const std::string out = Output(EXAMPLE_PATH);
  EXPECT_EQ(out,
            "status: added 250000 of 1000000\n"
            "status: added 500000 of 1000000\n"
            "status: added 750000 of 1000000\n"
            "status: added 1000000 of 1000000\n"
            "result: 500000500000\n");
  const std::string readme = ReadWhole(README_PATH);
  EXPECT_EQ(BlockAfter(readme, "<!-- example output -->", "```"), "$ ./hello\n" + out);
}

TEST(Readme, QuotesTheQtExampleTheBuildCompiles) {
  const std::string readme = ReadWhole(README_PATH);
  EXPECT_EQ(BlockAfter(readme, "<!-- example: Tests/Readme/QtExample.cpp -->", "```cpp"), ReadWhole(QT_EXAMPLE_SOURCE))
      << "copy Tests/Readme/QtExample.cpp into the README's Qt section again";
}

// Run offscreen (the test's environment sets QT_QPA_PLATFORM): the button is pressed, the bar fills
// from the pool thread's notifications inside QApplication::exec, and the result is shown.
TEST(Readme, QtExampleShowsTheResultAfterTheBarFills) {
  const std::string out = Output(std::string(QT_EXAMPLE_PATH) + " --click");
  EXPECT_EQ(out, "100%, Sum: 500000500000\n");
  const std::string readme = ReadWhole(README_PATH);
  EXPECT_EQ(BlockAfter(readme, "<!-- qt example output -->", "```"), "$ ./qtsum --click\n" + out);
}

}  // namespace
