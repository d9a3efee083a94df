// Design-time packages: shared libraries the host loads with dlopen, whose registration entry
// fills the registries (Ide/DesignRegistry.h, Ide/Editors.h, Ide/ObjectTree.h) and whose
// unloading takes all of that away again.
//
// A package declares its entry and description once, in one of its sources:
//   QX_DESIGN_PACKAGE("QxThreads: threading components", qx::Register)
// Loading runs the library's unit start-ups (its load constructors), then the entry, once.
// Unloading drops every registration the package made (also the framework classes its entry
// registered), then unloads the library, which runs its unit shut-downs.
// Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qx {

class TDesignPackage {
 public:
  // Loads the package at path and runs its entry. Raises EDesignError, with the host as it was,
  // when the library cannot be loaded (the loader's message), lacks the entry, is loaded
  // already, or its entry raises (that exception's class and message).
  explicit TDesignPackage(const std::string& path);
  // Unloads (see the top of this header).
  ~TDesignPackage();
  TDesignPackage(const TDesignPackage&) = delete;
  TDesignPackage& operator=(const TDesignPackage&) = delete;

  const std::string& Path() const noexcept { return FPath; }
  const std::string& Description() const noexcept { return FDescription; }

 private:
  void Unload() noexcept;
  struct TLoadedObject {
    std::string Name;
    std::uintptr_t Base;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> Ranges;  // mapped segments
  };
  static std::vector<TLoadedObject> LoadedObjects();
  std::string FPath;
  std::vector<TLoadedObject> FBrought;  // libraries that came with the package
  std::string FDescription;
  void* FHandle = nullptr;
  std::vector<TClassRef> FRegisteredClasses;  // framework classes the entry registered
};

}  // namespace qx

// The symbols the host looks for.
#define QX_DESIGN_PACKAGE_ENTRY "QxDesignPackageRegister"
#define QX_DESIGN_PACKAGE_DESCRIPTION "QxDesignPackageDescription"

// Declares a package's entry (a function taking nothing) and its description.
#define QX_DESIGN_PACKAGE(Description, RegisterFunction)                       \
  extern "C" __attribute__((visibility("default"))) void QxDesignPackageRegister() { \
    RegisterFunction();                                                        \
  }                                                                            \
  extern "C" __attribute__((visibility("default"))) const char* QxDesignPackageDescription() { \
    return Description;                                                        \
  }
