// The qxform tool: conversions both ways, check, exit statuses.
#include "Platform/Streams.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

using namespace qx;

namespace {

struct TResult {
  int Status;
  std::string Err;
};

const std::string g_Dir = ::testing::TempDir();

TResult RunTool(const std::string& args) {
  const std::string err = g_Dir + "/qxform-stderr.txt";
  const int rc = std::system((std::string(QXFORM_PATH) + " " + args + " 2>" + err).c_str());
  TMemoryStream m;
  m.LoadFromFile(err);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(m.Memory(), m.Memory() + m.Size())};
}

void Put(const std::string& name, const std::string& data) {
  TStringStream s(data);
  s.SaveToFile(g_Dir + "/" + name);
}

std::string Get(const std::string& name) {
  TMemoryStream m;
  m.LoadFromFile(g_Dir + "/" + name);
  return std::string(m.Memory(), m.Memory() + m.Size());
}

TEST(Qxform, ConvertsBothWaysAndChecks) {
  const std::string text = "object A: TThing\n  N = 5\n  S = 'x'\nend\n";
  Put("a.txt", text);
  const std::string d = g_Dir + "/";
  EXPECT_EQ(RunTool("tobinary " + d + "a.txt " + d + "a.bin").Status, 0);
  EXPECT_EQ(Get("a.bin").substr(0, 4), "TPF0");
  EXPECT_EQ(RunTool("totext " + d + "a.bin " + d + "b.txt").Status, 0);
  EXPECT_EQ(Get("b.txt"), text);
  EXPECT_EQ(RunTool("totext " + d + "a.txt " + d + "c.txt").Status, 0);  // already text: copied
  EXPECT_EQ(Get("c.txt"), text);
  EXPECT_EQ(RunTool("check " + d + "a.bin").Status, 0);
  EXPECT_EQ(RunTool("check " + d + "a.txt").Status, 0);
}

TEST(Qxform, ReportsTheFirstFaultWithItsPosition) {
  const std::string d = g_Dir + "/";
  Put("bad.txt", "object A: TThing\n  N = 5\n  S = 'x\nend\n");
  TResult r = RunTool("check " + d + "bad.txt");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Unterminated string on line 3"), std::string::npos) << r.Err;
  Put("bad.bin", std::string("TPF0\x06TThing\x01" "A\x01N\x04\x01", 17));
  r = RunTool("check " + d + "bad.bin");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Stream read error at offset 16"), std::string::npos) << r.Err;
  Put("junk", "hello");
  EXPECT_EQ(RunTool("check " + d + "junk").Status, 1);
  EXPECT_EQ(RunTool("check " + d + "missing").Status, 1);
  r = RunTool("tobinary " + d + "bad.txt " + d + "never.bin");
  EXPECT_EQ(r.Status, 1);
  EXPECT_THROW(Get("never.bin"), EFOpenError);  // nothing written on failure
}

TEST(Qxform, AnOutputThatCannotBeWrittenIsNamedWithTheReason) {
  const std::string d = g_Dir + "/";
  Put("ok.txt", "object A: TThing\nend\n");
  struct TCase {
    std::string Out, Reason;
  };
  const TCase cases[] = {
      {"/dev/full", "No space left on device"},  // the failure shows only when writing
      {d + "no-such-folder/out.bin", "No such file or directory"},
  };
  for (const TCase& c : cases) {
    const TResult r = RunTool("tobinary " + d + "ok.txt " + c.Out);
    EXPECT_EQ(r.Status, 1) << c.Out;
    EXPECT_NE(r.Err.find("cannot write " + c.Out + ": " + c.Reason), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("ok.txt"), std::string::npos) << "names the input: " << r.Err;
  }
}

TEST(Qxform, UsageErrorsExitTwo) {
  for (const char* args : {"", "frobnicate a b", "totext onlyone", "check", "check a b"})
    EXPECT_EQ(RunTool(args).Status, 2) << args;
}

}  // namespace
