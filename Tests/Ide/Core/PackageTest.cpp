// Packages: what a package registers goes when it is unloaded, and a package that cannot be
// loaded, lacks its entry or fails in it leaves the host as it was.
#include "Ide/Editors.h"
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"
#include "Ide/ObjectTree.h"
#include "Tests/Ide/Package/TestComponents.h"

#include <gtest/gtest.h>

namespace qx::test {
namespace {

// What the registries answer for the test components, as one line.
std::string RegistryState() {
  std::string s;
  for (const TPalettePage& p : PalettePages()) {
    s += p.Name + "[";
    for (TClassRef c : p.Classes) s += std::string(c->ClassName()) + " ";
    s += "] ";
  }
  // Editors are asked for through a designer, so a short-lived design is opened for the questions.
  TDesignerPtr d = TDesigner::NewDesign("State", TDataModule::StaticClass());
  // Made directly and not through CreateComponent, so this also works while no package has
  // registered the classes.
  auto* t = New<TTicker>(d->GetRoot());
  auto* p = New<TPulse>(d->GetRoot());
  s += GetComponentEditor(t, d.Get())->GetVerbCount() ? "ticker-verbs " : "";
  // A word is added only if TPulse gets something other than the default editor; the expected
  // lines below never contain it.
  s += dynamic_cast<TDefaultEditor*>(GetComponentEditor(p, d.Get()).Get()) ? "" : "pulse-editor ";
  s += GetSelectionEditors(d.Get(), {t}).empty() ? "" : "selection-editor ";
  s += GetEditorClass(GetPropInfo(t, "Caption"), t->ClassType()).Class->ClassName();
  s += std::string(" ") + FindBestSprigClass(TTicker::StaticClass(), nullptr).Class->ClassName();
  s += " " + ClassHeader(TTicker::StaticClass());
  s += GetClass("TRefusedThing") ? " refused-class" : "";
  s += GetClass("TPackageOwnThing") ? " own-class" : "";
  // Closed before returning, because the next call opens a design named State again and a name can
  // be open just once.
  d->Close();
  return s;
}

TEST(Packages, UnloadingTakesAwayEverythingThePackageRegistered) {
  const std::string before = RegistryState();
  // The trailing space is the separator before the header, which is empty while the class is
  // unregistered.
  EXPECT_EQ(before, "TStringProperty TComponentSprig ");
  // The counters run on across tests, so they are compared with a starting value and not with
  // fixed numbers.
  const int shutdowns = PackageShutdowns();
  {
    TDesignPackage package(QX_TEST_PACKAGE);
    EXPECT_EQ(package.Description(), "Test ticks: components of the designer host's tests");
    EXPECT_EQ(RegistryState(),
              "Test Ticks[TTicker TPulse ] ticker-verbs selection-editor TCaptionProperty TTickerSprig "
              "Tests/Ide/Package/TestComponents.h own-class");
    EXPECT_THROW(TDesignPackage again(QX_TEST_PACKAGE), EDesignError);
    // Read after RegistryState, whose own design is announced to the package's listener too.
    const int heard = PackageNotifications();
    TDesignerPtr d = TDesigner::NewDesign("Heard", TDataModule::StaticClass());
    d->Close();
    EXPECT_EQ(PackageNotifications(), heard + 2);  // opened, closed
  }
  // The end of the block destroyed the package object, which ran its shutdown once.
  EXPECT_EQ(PackageShutdowns(), shutdowns + 1);
  EXPECT_EQ(RegistryState(), before);
  // The package's listener went with it: a broadcast now reaches no unloaded code.
  const int heard = PackageNotifications();
  TDesignerPtr d = TDesigner::NewDesign("Quiet", TDataModule::StaticClass());
  d->Close();
  EXPECT_EQ(PackageNotifications(), heard);
  // And it loads again.
  TDesignPackage again(QX_TEST_PACKAGE);
  EXPECT_NE(RegistryState(), before);
}

TEST(Packages, UnloadingClosesTheDesignsThatHoldItsComponents) {
  // Held by pointer so that the unload happens in the middle of the test, while both designs are
  // open.
  auto package = std::make_unique<TDesignPackage>(QX_TEST_PACKAGE);
  TDesignerPtr uses = TDesigner::NewDesign("Uses", TDataModule::StaticClass());
  TDesignerPtr other = TDesigner::NewDesign("Other", TDataModule::StaticClass());
  uses->CreateComponent(TTicker::StaticClass(), nullptr, 0, 0, 0, 0);
  package.reset();
  // Uses holds a ticker, whose code leaves with the package, so it is closed. Other has no
  // component of the package and stays open.
  EXPECT_FALSE(uses->IsOpen());
  EXPECT_TRUE(other->IsOpen());
  other->Close();
}

TEST(Packages, UnitsMapToHeaders) {
  // The rows cover units with a known folder, a name that is a header path already and is kept,
  // and an unknown name, which just gets ".h".
  struct TRow {
    const char* Unit;
    const char* Header;
  } rows[] = {{"QxThreads", "Threads/QxThreads.h"},
              {"QxUtils", "Utils/QxUtils.h"},
              {"Mine/Extra.h", "Mine/Extra.h"},
              {"Unknown", "Unknown.h"}};
  for (const TRow& r : rows) EXPECT_EQ(UnitHeader(r.Unit), r.Header) << r.Unit;
}

TEST(Packages, APackageThatCannotRegisterLeavesTheHostAsItWas) {
  const std::string before = RegistryState();
  // Each row stops at a later stage: the library cannot be loaded, it loads but has no entry, or
  // its entry throws.
  struct TRow {
    std::string Path;
    const char* Message;
  } rows[] = {
      {"/nonexistent/libNothing.so", "Cannot load package /nonexistent/libNothing.so: "},
      {QX_TEST_COMPONENTS, "has no registration entry (QxDesignPackageRegister)"},
      {QX_TEST_PACKAGE_THROWS, "failed: EComponentError: the package refuses to register"},
  };
  for (const TRow& r : rows) {
    try {
      TDesignPackage p(r.Path);
      ADD_FAILURE() << r.Path << " loaded";
    } catch (const EDesignError& e) {
      // Only a part is compared, since the first message goes on after its colon.
      EXPECT_NE(e.Message().find(r.Message), std::string::npos) << e.Message();
    }
    // Checked after every row, so leftovers are blamed on the package that caused them.
    EXPECT_EQ(RegistryState(), before) << r.Path;
  }
}

}  // namespace
}  // namespace qx::test
