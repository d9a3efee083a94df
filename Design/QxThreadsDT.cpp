// The package's entry, description, load constructor and unload destructor. QxThreadsDT links
// the run-time libraries and the host's core, so the loader has run their start-ups before these
// and runs their shut-downs after them.
#include "Design/QxDesignConsts.h"
#include "Design/QxReg.h"
#include "Design/QxScheduleEdit.h"
#include "Design/QxThreadedActionListEdit.h"
#include "Ide/DesignPackages.h"

namespace {

__attribute__((constructor)) void LoadQxThreadsDT() {
  qx::internal::InitializeQxThreadedActionListEdit();
  qx::internal::InitializeQxScheduleEdit();
  qx::internal::InitializeQxReg();
}

__attribute__((destructor)) void UnloadQxThreadsDT() {
  qx::internal::FinalizeQxReg();
  qx::internal::FinalizeQxScheduleEdit();
  qx::internal::FinalizeQxThreadedActionListEdit();
}

}  // namespace

QX_DESIGN_PACKAGE(qx::SQxPackageDescription, qx::Register)
