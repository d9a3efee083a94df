// The qxform tool: conversions both ways, check, exit statuses.
#include "Platform/Streams.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

using namespace qx;

namespace {

// Status is the exit code, or -1 when the tool did not end by exiting, for example when a signal
// killed it.
struct TResult {
  int Status;
  std::string Err;
};

// Paths are built as g_Dir + "/" + name. Should the folder already end in a slash, the double
// slash means the same to POSIX.
const std::string g_Dir = ::testing::TempDir();

// The command goes through the shell, which splits args at blanks, so paths in args must not
// contain any. Every call overwrites the same error file, which is why its text is copied into the
// result before returning.
TResult RunTool(const std::string& args) {
  const std::string err = g_Dir + "/qxform-stderr.txt";
  const int rc = std::system((std::string(QXFORM_PATH) + " " + args + " 2>" + err).c_str());
  TMemoryStream m;
  // The shell creates the file before it starts the tool, so it exists, though empty, after a run
  // that reported nothing.
  m.LoadFromFile(err);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(m.Memory(), m.Memory() + m.Size())};
}

void Put(const std::string& name, const std::string& data) {
  TStringStream s(data);
  s.SaveToFile(g_Dir + "/" + name);
}

// Raises EFOpenError when the file does not exist. A later test uses this to show that no output
// was created.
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
  // TThing is no class anyone registers: the form converts, but it cannot be loaded.
  for (const char* f : {"a.bin", "a.txt"}) {
    const TResult r = RunTool("check " + d + f);
    EXPECT_EQ(r.Status, 1) << f;
    EXPECT_NE(r.Err.find("Property N does not exist"), std::string::npos) << r.Err;
  }
}

// check loads the form against the library's classes: what cannot load fails (with the line of a
// text form); what only the form's own program defines (its root class, its handlers) is listed
// and gives status 3.
TEST(Qxform, CheckLoadsTheFormAgainstTheRegisteredClasses) {
  const std::string good =
      "object Module: TDataModule\n"
      "  object Works: TQxThreadedActionList\n"
      "    QueueDepth = 20\n"
      "    object Work: TQxThreadedAction\n"
      "      Fanout = 2\n"
      "      QueueStrategy = qsDispose\n"
      "    end\n"
      "  end\n"
      "end\n";
  // Replaces the first match only, and from must occur in the form: otherwise find gives npos and
  // replace throws std::out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // replace returns a reference to the local t, but the lambda's deduced return type is a plain
    // std::string, so the caller gets a copy.
    return t.replace(t.find(from), from.size(), to);
  };
  struct TCase {
    const char* Name;
    std::string Form;
    int Status;
    std::string Says;
  };
  // Status 1 stands for a form that cannot load, 3 for one that loads apart from names which only
  // its own program can supply. An example of the second is WorkExecute, which is listed and not
  // treated as an error.
  const TCase cases[] = {
      {"loadable", good, 0, ""},
      {"unknown class", with("TQxThreadedAction", "TQxNoSuchAction"), 1, "TQxNoSuchAction"},
      {"unknown property", with("Fanout = 2", "Fanoot = 2"), 1, "Property Fanoot does not exist at line 5"},
      {"out of range", with("Fanout = 2", "Fanout = 99"), 1, "Error reading Work.Fanout: 99 is not within the valid range of 1..20 at line 5"},
      {"bad enumeration", with("qsDispose", "qsNever"), 1, "Error reading Work.QueueStrategy: Invalid property value at line 6"},
      {"handlers", with("Fanout = 2", "OnExecute = WorkExecute"), 3, "handler WorkExecute is the program's own"},
      {"own root class", with("TDataModule", "TMyModule"), 3, "root class TMyModule is the program's own"},
  };
  for (const TCase& c : cases) {
    Put("case.txt", c.Form);
    const TResult r = RunTool("check " + g_Dir + "/case.txt");
    EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Name << ": " << r.Err;
  }
}

TEST(Qxform, HelpExitsZero) {
  // Only standard output is redirected here, so the usage text must be printed there and not on
  // the error stream.
  const std::string out = g_Dir + "/qxform-help.txt";
  const int rc = std::system((std::string(QXFORM_PATH) + " --help >" + out).c_str());
  // WEXITSTATUS has a meaning only after a normal exit, so the test stops here if there was none.
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  EXPECT_NE(Get("qxform-help.txt").find("usage: qxform"), std::string::npos);
}

TEST(Qxform, ReportsTheFirstFaultWithItsPosition) {
  const std::string d = g_Dir + "/";
  Put("bad.txt", "object A: TThing\n  N = 5\n  S = 'x\nend\n");
  TResult r = RunTool("check " + d + "bad.txt");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Unterminated string on line 3"), std::string::npos) << r.Err;
  // The signature and the class take 11 bytes, the name A two more and the property name N another
  // two, so the tag 04 is at offset 15. It announces a four-byte integer that starts at 16, where
  // a single byte is left, hence the error at 16.
  Put("bad.bin", std::string("TPF0\x06TThing\x01" "A\x01N\x04\x01", 17));
  r = RunTool("check " + d + "bad.bin");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Stream read error at offset 16"), std::string::npos) << r.Err;
  // Neither a binary signature nor a text keyword, so the form cannot be told.
  Put("junk", "hello");
  EXPECT_EQ(RunTool("check " + d + "junk").Status, 1);
  EXPECT_EQ(RunTool("check " + d + "missing").Status, 1);
  // The input is converted before the output is created, so a fault in it must leave no file
  // behind.
  r = RunTool("tobinary " + d + "bad.txt " + d + "never.bin");
  EXPECT_EQ(r.Status, 1);
  EXPECT_THROW(Get("never.bin"), EFOpenError);  // nothing written on failure
}

// /dev/full is a Linux device that opens normally but refuses every write. That tests the error
// raised while writing, whereas the missing folder fails on opening.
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
    // The input was read without trouble, so naming it would send the user to the wrong file.
    EXPECT_EQ(r.Err.find("ok.txt"), std::string::npos) << "names the input: " << r.Err;
  }
}

TEST(Qxform, UsageErrorsExitTwo) {
  // Status 2 is kept apart from 1, which means that a file failed. "check a b" must give 2, so the
  // arguments are counted before a file is opened.
  for (const char* args : {"", "frobnicate a b", "totext onlyone", "check", "check a b"})
    EXPECT_EQ(RunTool(args).Status, 2) << args;
}

}  // namespace
