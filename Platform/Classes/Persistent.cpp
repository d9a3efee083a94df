// TPersistent: the Assign protocol and designer names.
#include "Platform/Components.h"


namespace qx {

// Assignment passes from target to source; the default AssignTo passes it back to the target's
// AssignError, which throws an EConvertError naming both classes, with "nil" standing for a null
// source.
void TPersistent::Assign(TPersistent* source) {
  if (source) {
    source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* source) {
  const std::string from = source ? source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
}

void TPersistent::DefineProperties(TFiler*) {}

TPersistent* TPersistent::GetOwner() { return nullptr; }

std::string TPersistent::GetNamePath() { return ClassName(); }

}  // namespace qx
