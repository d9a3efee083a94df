// Loading and unloading design-time packages.
//
// The registries tag each registration with the package whose entry is running; unloading
// drops what carries its tag. Framework classes the entry registered are found by comparing
// the class registry before and after the entry, and are unregistered before the library
// goes (a class registered by a library's own start-up is that library's to undo, in its
// shut-down).
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"

#include "Platform/SysUtils.h"

#include <dlfcn.h>

#include <algorithm>

namespace qx {

using namespace qx::internal;

namespace {

std::vector<TDesignPackage*>& Loaded() {
  static auto* v = new std::vector<TDesignPackage*>;
  return *v;
}

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

}  // namespace

TDesignPackage::TDesignPackage(const std::string& path) : FPath(path) {
  dlerror();
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (FHandle) {
    dlclose(FHandle);
    FHandle = nullptr;
    for (TDesignPackage* p : Loaded())
      if (p->FPath == path) throw EDesignError("Package " + path + " is loaded already");
  }
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) throw EDesignError("Cannot load package " + path + ": " + DlError());
  using TEntry = void (*)();
  using TDescription = const char* (*)();
  auto entry = reinterpret_cast<TEntry>(dlsym(FHandle, QX_DESIGN_PACKAGE_ENTRY));
  auto description = reinterpret_cast<TDescription>(dlsym(FHandle, QX_DESIGN_PACKAGE_DESCRIPTION));
  if (!entry) {
    dlclose(FHandle);
    FHandle = nullptr;
    throw EDesignError("Package " + path + " has no registration entry (" QX_DESIGN_PACKAGE_ENTRY ")");
  }
  FDescription = description ? description() : "";
  const std::vector<TClassRef> before = RegisteredClasses();
  SetCurrentPackage(this);
  try {
    entry();
  } catch (...) {
    SetCurrentPackage(nullptr);
    const std::exception_ptr e = std::current_exception();
    const std::vector<TClassRef> after = RegisteredClasses();
    for (TClassRef c : after)
      if (std::find(before.begin(), before.end(), c) == before.end()) FRegisteredClasses.push_back(c);
    Unload();
    throw EDesignError("The registration of package " + path + " failed: " + ExceptionClassName(e) +
                       ": " + ExceptionMessage(e));
  }
  SetCurrentPackage(nullptr);
  for (TClassRef c : RegisteredClasses())
    if (std::find(before.begin(), before.end(), c) == before.end()) FRegisteredClasses.push_back(c);
  Loaded().push_back(this);
}

TDesignPackage::~TDesignPackage() {
  std::erase(Loaded(), this);
  Unload();
}

void TDesignPackage::Unload() noexcept {
  // Designs holding components of the package's classes go dormant first: their objects'
  // code may leave with the library.
  const std::vector<TClassRef> classes = PackageDesignClasses(this);
  for (TDesigner* d : TDesigner::OpenDesigners()) {
    TComponent* root = d->GetRoot();
    bool uses = false;
    for (int i = 0; root && i < root->ComponentCount() && !uses; ++i)
      for (TClassRef c : classes) uses = uses || root->Components(i)->InheritsFrom(c);
    if (uses) {
      try {
        d->Close(true);
      } catch (...) {
        // A listener that raises while a design closes must not keep the package loaded.
      }
    }
  }
  DropPackageRegistrations(this);
  for (TClassRef c : FRegisteredClasses) UnRegisterClass(c);
  FRegisteredClasses.clear();
  if (FHandle) dlclose(FHandle);  // the package's unit shut-downs run here
  FHandle = nullptr;
}

}  // namespace qx
