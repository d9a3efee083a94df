// Loading and unloading design-time packages.
//
// The registries tag each registration with the package whose entry is running; unloading
// drops what carries its tag. Framework classes the entry registered are found by comparing
// the class registry before and after the entry; classes whose metaclass lives in the package's
// own library are found by address. Both are unregistered before the library goes.
#include "Ide/Core/MainThread.h"
#include "Ide/DesignPackages.h"
#include "Ide/DesignRegistry.h"
#include "Ide/Designer.h"

#include "Platform/SysUtils.h"

#include <dlfcn.h>
#include <link.h>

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

std::vector<TDesignPackage::TLoadedObject> TDesignPackage::LoadedObjects() {
  std::vector<TLoadedObject> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& list = *static_cast<std::vector<TLoadedObject>*>(data);
        TLoadedObject o{info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr, {}};
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD) o.Ranges.emplace_back(info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
        list.push_back(std::move(o));
        return 0;
      },
      &objects);
  return objects;
}

TDesignPackage::TDesignPackage(const std::string& path) : FPath(path) {
  AssertMainThread();
  dlerror();
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (FHandle) {
    dlclose(FHandle);
    FHandle = nullptr;
    for (TDesignPackage* p : Loaded())
      if (p->FPath == path) throw EDesignError("Package " + path + " is loaded already");
  }
  const std::vector<TLoadedObject> before = LoadedObjects();
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) throw EDesignError("Cannot load package " + path + ": " + DlError());
  for (TLoadedObject& o : LoadedObjects()) {
    const bool old = std::any_of(before.begin(), before.end(), [&o](const TLoadedObject& b) {
      return b.Base == o.Base && b.Name == o.Name;
    });
    if (!old) FBrought.push_back(std::move(o));
  }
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
  const std::vector<TClassRef> classesBefore = RegisteredClasses();
  SetCurrentPackage(this);
  try {
    entry();
  } catch (...) {
    SetCurrentPackage(nullptr);
    const std::exception_ptr e = std::current_exception();
    const std::vector<TClassRef> after = RegisteredClasses();
    for (TClassRef c : after)
      if (std::find(classesBefore.begin(), classesBefore.end(), c) == classesBefore.end())
        FRegisteredClasses.push_back(c);
    Unload();
    throw EDesignError("The registration of package " + path + " failed: " + ExceptionClassName(e) +
                       ": " + ExceptionMessage(e));
  }
  SetCurrentPackage(nullptr);
  for (TClassRef c : RegisteredClasses())
    if (std::find(classesBefore.begin(), classesBefore.end(), c) == classesBefore.end())
      FRegisteredClasses.push_back(c);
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
  // Classes of the library itself that its start-up registered and its shut-down would leave
  // behind: their metaclasses go with the library.
  Dl_info self{};
  void* entry = FHandle ? dlsym(FHandle, QX_DESIGN_PACKAGE_ENTRY) : nullptr;
  if (entry && dladdr(entry, &self) && self.dli_fbase) {
    for (TClassRef c : RegisteredClasses()) {
      Dl_info where{};
      if (dladdr(c, &where) && where.dli_fbase == self.dli_fbase) UnRegisterClass(c);
    }
  }
  if (FHandle) dlclose(FHandle);  // the package's unit shut-downs run here
  FHandle = nullptr;
  // The framework forgets the classes of every library that left with the package (by address:
  // they are unmapped now), so that a class loaded later at the same place is not taken for one
  // of them.
  const std::vector<TLoadedObject> now = LoadedObjects();
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> gone;
  for (const TLoadedObject& o : FBrought) {
    const bool stays = std::any_of(now.begin(), now.end(), [&o](const TLoadedObject& n) {
      return n.Base == o.Base && n.Name == o.Name;
    });
    if (!stays) gone.insert(gone.end(), o.Ranges.begin(), o.Ranges.end());
  }
  FBrought.clear();
  if (!gone.empty()) {
    ForgetUnloadedClasses([&gone](TClassRef c) {
      const auto at = reinterpret_cast<std::uintptr_t>(c);
      return std::any_of(gone.begin(), gone.end(), [at](const auto& r) { return at >= r.first && at < r.second; });
    });
  }
}

}  // namespace qx
