// The root object of a design: an instance of TDataModule or TForm that answers with the
// unit's class as its metaclass, so it streams under the unit's class name, and passes its
// components' comings and goings to the designer.
#include "Ide/Designer.h"

#include <deque>
#include <map>

namespace qx::internal {
namespace {

struct TClassKey {
  std::string Name;
  TClassRef Parent;
  bool operator<(const TClassKey& o) const { return Name != o.Name ? Name < o.Name : Parent < o.Parent; }
};

// Never freed: the framework caches per-class tables by the metaclass's address.
struct TDesignClasses {
  std::deque<std::string> Names;
  std::map<TClassKey, TClass*> Classes;
};
TDesignClasses& Classes() {
  static auto* c = new TDesignClasses;
  return *c;
}

class IDesignRoot {
 public:
  virtual void SetDesignClass(TClassRef cls) = 0;
  virtual void SetHook(IDesignerHook* hook) = 0;

 protected:
  ~IDesignRoot() = default;
};

template <class Base>
class TDesignRoot : public Base, public IDesignRoot {
 public:
  explicit TDesignRoot(TComponent* owner) : Base(owner) {}
  TClassRef ClassType() const noexcept override { return FClass ? FClass : Base::StaticClass(); }
  void SetDesignClass(TClassRef cls) override { FClass = cls; }
  void SetHook(IDesignerHook* hook) override { FHook = hook; }
  void Notification(TComponent* component, TOperation operation) override {
    Base::Notification(component, operation);
    if (FHook && component != this && component->Owner() == this) FHook->Notification(component, operation);
  }

 private:
  TClassRef FClass = nullptr;
  IDesignerHook* FHook = nullptr;
};

}  // namespace

TClassRef DesignClass(const std::string& className, TClassRef parent) {
  TDesignClasses& c = Classes();
  auto it = c.Classes.find({className, parent});
  if (it != c.Classes.end()) return it->second;
  const std::string& stored = c.Names.emplace_back(className);
  auto* cls = new TClass(stored.c_str(), parent, nullptr);
  c.Classes.emplace(TClassKey{className, parent}, cls);
  return cls;
}

TComponent* MakeDesignRoot(TClassRef rootClass, const std::string& className, IDesignerHook* designer) {
  TComponent* root = nullptr;
  if (rootClass == TDataModule::StaticClass())
    root = New<TDesignRoot<TDataModule>>(nullptr);
  else if (rootClass == TForm::StaticClass())
    root = New<TDesignRoot<TForm>>(nullptr);
  else
    throw EDesignError(std::string("Cannot design a ") + (rootClass ? rootClass->ClassName() : "nil") +
                       ": roots are data modules and forms");
  auto* r = dynamic_cast<IDesignRoot*>(root);
  r->SetDesignClass(DesignClass(className, rootClass));
  root->SetDesigning(true);
  // A form tells its designer itself; a data module through the root's override.
  if (auto* f = dynamic_cast<TForm*>(root)) f->SetDesigner(designer);
  else r->SetHook(designer);
  return root;
}

void SetDesignRootClass(TComponent* root, const std::string& className) {
  if (auto* r = dynamic_cast<IDesignRoot*>(root))
    r->SetDesignClass(DesignClass(className, root->ClassType()->ClassParent()));
}

void ReleaseDesignRoot(TComponent* root) {
  if (auto* r = dynamic_cast<IDesignRoot*>(root)) r->SetHook(nullptr);
  if (auto* f = dynamic_cast<TForm*>(root)) f->SetDesigner(nullptr);
}

}  // namespace qx::internal
