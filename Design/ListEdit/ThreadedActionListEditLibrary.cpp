// The threaded action list editor as a library of its own: its load constructor runs the unit's
// start-up and its unload destructor the shut-down, as the design-time package does for the units
// it holds.
#include "Design/QxThreadedActionListEdit.h"

namespace {

__attribute__((constructor)) void LoadQxThreadedActionListEdit() {
  qx::internal::InitializeQxThreadedActionListEdit();
}
__attribute__((destructor)) void UnloadQxThreadedActionListEdit() {
  qx::internal::FinalizeQxThreadedActionListEdit();
}

}  // namespace
