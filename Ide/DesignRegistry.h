// What a design-time package tells the host in its Register: palette pages and their classes,
// classes known without a palette button, and the headers that declare classes and units.
//
// Every registration made while a package's Register runs (here and in the editor, tree-node
// and notification registries) belongs to that package and goes away when it is unloaded
// (Ide/DesignPackages.h). Registrations made outside a package last for the process.
// Main thread only.
#pragma once

#include "Ide/DesignerInterface.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Puts classes on the palette page (made at its first use; pages keep the order they were first
// named in, classes the order they were given in) and registers each with the framework
// (RegisterClass) unless it is registered already. A class that is no component raises
// EDesignError, and one whose name the framework knows for another class EFilerError "A class
// named X already exists"; either registers nothing of the call. Registering a class again
// moves it to the new page.
void RegisterComponents(std::string_view page, std::initializer_list<TClassRef> classes);
void RegisterComponents(std::string_view page, const std::vector<TClassRef>& classes);
// Makes component classes known to the designer (CreateComponent, the inspector, the tree)
// without a palette button.
void RegisterNoIcon(std::initializer_list<TClassRef> classes);

struct TPalettePage {
  std::string Name;
  std::vector<TClassRef> Classes;
};
// The palette, pages in order.
std::vector<TPalettePage> PalettePages();
// Whether cls was given to RegisterComponents or RegisterNoIcon (and its package is loaded).
bool IsDesignClass(TClassRef cls);
// The registered design class of that name (case-insensitive), or nil.
TClassRef FindDesignClass(std::string_view name);

// The header that declares unit (a unit name such as "QxThreads") and the classes declared in
// it; a root's unit includes it for the root's components of those classes and for a selection
// editor's RequiresUnits. A unit without a header of its own is included as "<unit>.h".
void RegisterUnitHeader(std::string_view unit, std::string_view header,
                        std::initializer_list<TClassRef> classes = {});
// The header to include for unit: a name ending in ".h" is a header already; then the units
// registered here; then the units of this project's libraries ("QxThreads" ->
// "Threads/QxThreads.h", "QxUtils" -> "Utils/QxUtils.h", ...); else "<unit>.h".
std::string UnitHeader(std::string_view unit);
// The header that declares cls or its nearest ancestor that has one; empty when none does.
std::string ClassHeader(TClassRef cls);

// A collection that objects of cls (or of a class derived from it) keep outside their published
// properties, for instance one they stream themselves through DefineProperties: `get` answers it
// for an object of the class (nil when it has none). The designer then counts the collection and
// its items as part of the design, so they can be selected, shown in the inspector and in the
// tree. Registering cls again replaces its getter.
using TDesignCollectionGetter = TCollection* (*)(TPersistent* object);
void RegisterDesignCollection(TClassRef cls, TDesignCollectionGetter get);
// Calls proc with every registered collection of object (ancestors' registrations included).
void ForEachDesignCollection(TPersistent* object, const std::function<void(TCollection*)>& proc);

namespace internal {
// The package whose Register is running (nil outside one): registrations are tagged with it.
// Set by the package loader.
const void* CurrentPackage() noexcept;
void SetCurrentPackage(const void* package) noexcept;
// The classes package gave to RegisterComponents / RegisterNoIcon.
std::vector<TClassRef> PackageDesignClasses(const void* package);
// Drops every registration tagged with package, in every registry.
void DropPackageRegistrations(const void* package);
// Each registry adds its own dropper once (at its first registration).
void AddPackageDropper(void (*dropper)(const void* package));
}  // namespace internal

}  // namespace qx
