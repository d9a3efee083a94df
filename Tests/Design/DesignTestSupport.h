// What the design package's suites share: the package loaded once per suite as the host loads
// it, a new design per test, and the shape of the object tree as one line.
#pragma once

#include "Ide/Editors.h"
#include "Ide/DesignPackages.h"
#include "Ide/Designer.h"
#include "Ide/EditorServices.h"
#include "Ide/ObjectTree.h"
#include "Tests/Ide/Core/IdeTestSupport.h"
#include "Threads/QxThreadedActions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qx::test {

class DesignPackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FPackage = new TDesignPackage(QX_DT_PACKAGE); }
  static void TearDownTestSuite() {
    delete FPackage;
    FPackage = nullptr;
  }
  void SetUp() override { D = TDesigner::NewDesign("Module1", TDataModule::StaticClass()); }
  void TearDown() override {
    if (D) D->Close();
    D = nullptr;
  }

  // A component of a registered class dropped on the design (named after its class).
  template <class T>
  T* Make() {
    return static_cast<T*>(D->CreateComponent(T::StaticClass(), nullptr, 0, 0, 0, 0));
  }
  // An action named name in list, in category (made by the list editor in the host).
  template <class T = TQxThreadedAction>
  T* MakeAction(TQxCustomThreadedActionList* list, const std::string& name, const std::string& category = "") {
    T* a = Make<T>();
    a->SetName(name);
    a->TQxCustomThreadedAction::SetActionList(list);
    a->SetCategory(category);
    D->Modified();
    return a;
  }
  // A named category of list.
  TQxCategory* MakeCategory(TQxCustomThreadedActionList* list, const std::string& name) {
    TQxCategory* c = list->Categories()->Add();
    c->SetName(name);
    D->Modified();
    return c;
  }
  IPropertyPtr Prop(TPersistent* p, const std::string& name) { return PropertyOf(D.Get(), {p}, name); }

  // "Module1(List1((Default)(A1) Net(A2)))": each node's caption, its children in brackets.
  static std::string Shape(TSprig* s) {
    std::string r = s->Caption();
    if (s->Count()) {
      r += "(";
      for (int i = 0; i < s->Count(); ++i) r += (i ? " " : "") + Shape(s->Items(i));
      r += ")";
    }
    return r;
  }

  static TDesignPackage* FPackage;
  TDesignerPtr D;
};
inline TDesignPackage* DesignPackageTest::FPackage = nullptr;

}  // namespace qx::test
