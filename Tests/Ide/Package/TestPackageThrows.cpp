// A design package whose registration fails half way: what it registered before must go.
#include "Ide/Editors.h"
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Tests/Ide/Package/TestComponents.h"

namespace qx::test {
namespace {

// Register adds a component class under "Refused" and an editor for TPulse, then throws, so the
// failure arrives with both kinds of entry already made.
class TRefusedEditor : public TComponentEditor {
  QX_CLASS(TRefusedEditor, TComponentEditor)
 public:
  using TComponentEditor::TComponentEditor;
  int GetVerbCount() override { return 1; }
  std::string GetVerb(int) override { return "Never"; }
};

class TRefusedThing : public TComponent {
  QX_CLASS(TRefusedThing, TComponent)
 public:
  using TComponent::TComponent;
};

void Register() {
  RegisterComponents("Refused", {TRefusedThing::StaticClass()});
  RegisterComponentEditor(TPulse::StaticClass(), TComponentEditorClass::Of<TRefusedEditor>());
  // The throw stays last: thrown any earlier, there would be less to take back, or nothing.
  throw EComponentError("the package refuses to register");
}

}  // namespace
}  // namespace qx::test

QX_DESIGN_PACKAGE("Refuses to register", qx::test::Register)
