// The package's registration with the designer host, its unit life, and its palette bitmaps.
//
// The host loads the package (QxThreadsDT.so) with dlopen and calls Register once: the library's
// components go on the palette page "Orvek's Threading", and the library's editors are attached
// to its classes, properties and events. Unloading the package takes all of it away again.
//
// The package carries one palette bitmap per palette class, named after the class in capitals
// ("TQXTHREADEDACTIONLIST"): a Windows bitmap file of 24 x 24 pixels with 256 colours, whose
// lower-left pixel gives the colour to show as transparent. The host reads them through the
// exported function QxDesignPackageResource (looked up with dlsym in the loaded package).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx {

// Registers the library's components and editors. Called by the host once, after loading the
// package; raises what a registration raises (the host then unloads the package).
void Register();

// The bytes of the package's resource of that name (letter case aside), or an empty view when it
// has none. The bytes live as long as the package is loaded.
std::string_view FindPackageResource(std::string_view Name) noexcept;

namespace internal {
// Start-up and shut-down of the registration unit: the debug log's "initialization: QxReg" and
// "finalization: QxReg". Once per load of the package.
void InitializeQxReg();
void FinalizeQxReg();
}  // namespace internal

}  // namespace qx

// The exported lookup of the package's resources: the host's dlsym name and its signature. The
// answer is the resource's first byte with *Size set to its length, or null (and *Size 0) for a
// name the package has no resource of.
#define QX_DESIGN_PACKAGE_RESOURCE "QxDesignPackageResource"
extern "C" const void* QxDesignPackageResource(const char* Name, std::size_t* Size) noexcept;
