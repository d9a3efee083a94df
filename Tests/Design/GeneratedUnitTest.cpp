// A unit designed with the package's editors is a real unit: its handlers, with the comments the
// editors wrote into them, compile with the project's compiler against this build's libraries,
// and the program runs them from the saved form: the action's work runs on a host thread and
// its notification reaches the main thread.
#include "Tests/Design/DesignTestSupport.h"
#include "Tests/Ide/Core/UnitBuildSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qx::test {
namespace {

constexpr const char* kDriver = R"(#include "Module1.h"

#include "Platform/Streaming.h"

#include <cstdio>

int main(int argc, char** argv) {
  using namespace qx;
  if (argc != 2) return 2;
  app::TModule1::Register();
  TComponent* root = ReadComponentFromFile(argv[1], nullptr);
  auto* work = dynamic_cast<TQxThreadedAction*>(root->FindComponent("Work"));
  if (!work) return 3;
  work->Execute({});
  Wait(60000);  // ended by the notification handler's quit message
  std::printf("%s %d\n", root->ClassName().c_str(), int(root->Tag()));
  root->Free();
  return 0;
}
)";

class GeneratedUnit : public DesignPackageTest {};

TEST_F(GeneratedUnit, HandlersWithTheirThreadCommentsCompileAndRun) {
  auto* list = Make<TQxThreadedActionList>();
  TQxThreadedAction* work = MakeAction(list, "Work");
  auto* notifier = Make<TQxNotifier>();
  GetComponentEditor(work, D.Get())->Edit();  // WorkExecute, on a host thread
  TypeAtCaret("static_cast<TQxCustomThreadedAction*>(Sender)->Notify(\"done\");\r\n");
  Prop(work, "OnNotify")->Edit();  // WorkNotify, on the main thread
  TypeAtCaret("SetTag(Tag() + 1);\nwin::PostQuitMessage(0);\n");
  Prop(work, "OnException")->Edit();
  Prop(list, "OnException")->Edit();
  GetComponentEditor(notifier, D.Get())->Edit();
  EXPECT_NE(D->Unit().Source().Text().find("{\n  // Runs on a HostThread\nstatic_cast<"), std::string::npos)
      << D->Unit().Source().Text();

  const std::string folder = ::testing::TempDir() + "generated";
  ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
  D->Save(folder);
  D->Close();
  D = nullptr;
  std::ofstream(folder + "/main.cpp") << kDriver;

  const std::string libs = std::string(QX_DT_THREADS) + " " + QX_DT_UTILS + " " + QX_DT_PLATFORM;
  const std::string compile = std::string(QX_DT_CXX) + " -std=c++20 -Wall -Wextra -O0 -pthread " +
                              QX_DT_CXX_FLAGS + " -I" QX_DT_SOURCE_DIR " -I" + folder + " " + folder +
                              "/Module1.cpp " + folder + "/main.cpp -o " + folder + "/module1 " + libs +
                              " -Wl,-rpath," + Folder(QX_DT_THREADS) + ":" + Folder(QX_DT_PLATFORM);
  std::string out;
  ASSERT_EQ(RunCommand(compile, out), 0) << compile << "\n" << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;

  ASSERT_EQ(RunCommand(folder + "/module1 " + folder + "/Module1.txt", out), 0) << out;
  EXPECT_EQ(out, "TModule1 1\n");
}

}  // namespace
}  // namespace qx::test
