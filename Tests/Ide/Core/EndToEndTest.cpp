// The unit the designer writes is a real program's unit: design a module, save it, compile the
// generated unit with the project's compiler against this build's libraries, and run it: the
// saved form is read, its events are bound to the handlers by name, and a fired event runs the
// code typed into the handler through the editor services.
#include "Ide/DesignPackages.h"
#include "Ide/Designer.h"
#include "Ide/EditorServices.h"
#include "Tests/Ide/Core/IdeTestSupport.h"
#include "Tests/Ide/Core/UnitBuildSupport.h"
#include "Tests/Ide/Package/TestComponents.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace qx::test {
namespace {

constexpr const char* kDriver = R"(#include "Module1.h"
#include "Tests/Ide/Package/TestComponents.h"

#include "Platform/Streaming.h"

#include <cstdio>

int main(int argc, char** argv) {
  using namespace qx;
  if (argc != 2) return 2;
  app::TModule1::Register();
  TComponent* root = ReadComponentFromFile(argv[1], nullptr);
  auto* pulse = dynamic_cast<test::TPulse*>(root->FindComponent("Pulse1"));
  auto* ticker = dynamic_cast<test::TTicker*>(root->FindComponent("Ticker1"));
  if (!pulse || !ticker) return 3;
  ticker->Tick();
  std::printf("%s %d %s\n", root->ClassName().c_str(), pulse->Change(), ticker->Caption().c_str());
  root->Free();
  return 0;
}
)";

TEST(EndToEnd, TheGeneratedUnitCompilesAndItsHandlersRunFromTheSavedForm) {
  TDesignPackage package(QX_TEST_PACKAGE);
  TDesignerPtr d = TDesigner::NewDesign("Module1", TDataModule::StaticClass());
  auto* pulse = static_cast<TPulse*>(d->CreateComponent(TPulse::StaticClass(), nullptr, 8, 8, 0, 0));
  auto* ticker = static_cast<TTicker*>(d->CreateComponent(TTicker::StaticClass(), nullptr, 8, 40, 0, 0));
  GetComponentEditor(pulse, d.Get())->Edit();  // Pulse1Change, caret in its body
  TypeAtCaret("Count = 42;\r\n");
  PropertyOf(d.Get(), {ticker}, "OnTick")->Edit();  // Ticker1Tick
  TypeAtCaret("static_cast<test::TTicker*>(Sender)->SetCaption(\"ticked\");\n");
  // A handler no event uses any more still compiles; one that is renamed keeps its binding.
  PropertyOf(d.Get(), {pulse}, "OnClick")->SetValue("Spare");
  PropertyOf(d.Get(), {pulse}, "OnClick")->SetValue("");
  d->RenameMethod("Ticker1Tick", "Beat");

  const std::string folder = ::testing::TempDir() + "e2e";
  ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
  d->Save(folder);
  d->Close();
  std::ofstream(folder + "/main.cpp") << kDriver;

  const std::string libs = std::string(QX_TEST_PLATFORM) + " " + QX_TEST_COMPONENTS;
  const std::string rpath = Folder(QX_TEST_PLATFORM) + ":" + Folder(QX_TEST_COMPONENTS);
  const std::string compile = std::string(QX_TEST_CXX) + " -std=c++20 -Wall -Wextra -O0 -pthread " +
                              QX_TEST_CXX_FLAGS + " -I" QX_TEST_SOURCE_DIR " -I" + folder + " " + folder +
                              "/Module1.cpp " + folder + "/main.cpp -o " + folder + "/module1 " + libs +
                              " -Wl,-rpath," + rpath;
  std::string out;
  ASSERT_EQ(RunCommand(compile, out), 0) << compile << "\n" << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;

  ASSERT_EQ(RunCommand(folder + "/module1 " + folder + "/Module1.txt", out), 0) << out;
  EXPECT_EQ(out, "TModule1 42 ticked\n");
}

}  // namespace
}  // namespace qx::test
