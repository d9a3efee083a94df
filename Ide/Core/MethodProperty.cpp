// The event editor: handler names as values, and the create-or-show flow of a double-click.
#include "Ide/Core/DesignTexts.h"
#include "Ide/Editors.h"
#include "Ide/SourceModel.h"

#include "Platform/Format.h"
#include "Platform/StrUtils.h"

namespace qx {

using namespace qx::internal;

// Turns handler names into method values and back through the designer. A typed name binds an
// existing method, renames the current one or creates a new one; Edit instead builds a default
// name from the first object and the event, then has the designer show the method. Without a
// designer the value reads as empty, SetValue throws and Edit does nothing.
TPropertyAttributes TMethodProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

// Handlers are compared by name, ignoring case, not as closures. Without a designer there are no
// names, so only a single object counts as equal.
bool TMethodProperty::AllEqual() {
  if (!Designer()) return PropCount() == 1;
  const std::string first = Designer()->GetMethodName(GetMethodValue());
  for (int i = 1; i < PropCount(); ++i)
    if (!SameText(Designer()->GetMethodName(GetMethodValueAt(i)), first)) return false;
  return true;
}

std::string TMethodProperty::GetValue() {
  return Designer() ? Designer()->GetMethodName(GetMethodValue()) : std::string();
}

void TMethodProperty::GetValues(const TGetStrProc& proc) {
  if (Designer()) Designer()->GetMethods(GetPropType(), proc);
}

void TMethodProperty::SetValue(const std::string& value) {
  IDesigner* d = Designer();
  if (!d) throw EPropertyError(SInvalidPropertyValue);
  const std::string name = value;
  // An empty name unhooks the event; the method itself is not deleted here.
  if (name.empty()) {
    SetMethodValue(TClosure());
    return;
  }
  if (!IsValidMethodName(name)) throw EPropertyError(Format(SInvalidIdentifier, {name}));
  const std::string current = GetValue();
  if (d->MethodExists(name)) {
    SetMethodValue(d->CreateMethod(name, GetPropType()));  // checks the parameter list
    return;
  }
  // A new name typed over the current handler's renames it, wherever it is used.
  if (!current.empty() && AllEqual() && !d->MethodFromAncestor(GetMethodValue()) &&
      d->MethodExists(current)) {
    // The checks above keep an inherited handler, or one of several differing ones, from being
    // renamed. No value is set on this path, so Modified is called directly.
    d->RenameMethod(current, name);
    Modified();
    d->ShowMethod(name);
    return;
  }
  SetMethodValue(d->CreateMethod(name, GetPropType()));
  d->ShowMethod(name);
}

void TMethodProperty::Edit() {
  IDesigner* d = Designer();
  if (!d) return;
  if (!AllNamed()) throw EPropertyError(SCannotCreateName);
  std::string name = GetValue();
  // An inherited handler keeps its name but still goes through CreateMethod; any other existing
  // handler is only shown.
  if (name.empty() || d->MethodFromAncestor(GetMethodValue())) {
    if (name.empty()) {
      name = GetFormMethodName();
      // The default name of another event's handler (of another parameter list, say) gets a
      // number.
      if (d->MethodExists(name)) {
        bool fits = false;
        // A method of that name listed for this event type is reused. Otherwise numbers are tried
        // from 1: Button1Click, then Button1Click1, then Button1Click2.
        d->GetMethods(GetPropType(), [&](const std::string& m) { fits = fits || SameText(m, name); });
        if (!fits) {
          const std::string base = name;
          for (int i = 1; d->MethodExists(name); ++i) name = base + std::to_string(i);
        }
      }
    }
    if (name.empty()) throw EPropertyError(SCannotCreateName);
    SetMethodValue(d->CreateMethod(name, GetPropType()));
  }
  d->ShowMethod(name);
}

bool TMethodProperty::AllNamed() {
  for (int i = 0; i < PropCount(); ++i) {
    TPersistent* p = GetComponent(i);
    if (auto* c = dynamic_cast<TComponent*>(p)) {
      if (c->Name().empty()) return false;
    } else if (!p || p->GetNamePath().empty()) {
      return false;
    }
  }
  return true;
}

std::string TMethodProperty::GetFormMethodName() {
  IDesigner* d = Designer();
  TPersistent* p = GetComponent(0);
  std::string result;
  if (d && p == d->GetRoot()) {
    result = d->GetRootClassName();
    // A root class TForm1 gives Form1, so its OnClick handler becomes Form1Click.
    if (!result.empty() && (result[0] == 'T' || result[0] == 't')) result.erase(0, 1);
  } else if (auto* c = dynamic_cast<TComponent*>(p)) {
    result = c->Name();
  } else {
    result = d ? d->GetObjectName(p) : p->GetNamePath();
    // These characters cannot stand in an identifier: Grid1.Columns[0] becomes Grid1Columns0.
    std::erase_if(result, [](char ch) {
      return ch == '.' || ch == '[' || ch == ']' || ch == '-' || ch == '>';
    });
  }
  if (result.empty()) throw EPropertyError(SCannotCreateName);
  return result + GetTrimmedEventName();
}

std::string TMethodProperty::GetTrimmedEventName() {
  std::string name = GetName();
  if (name.size() > 2 && (name[0] == 'O' || name[0] == 'o') && (name[1] == 'N' || name[1] == 'n'))
    name.erase(0, 2);
  return name;
}

}  // namespace qx
