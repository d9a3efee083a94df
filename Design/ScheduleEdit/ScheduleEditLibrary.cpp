// The schedule editor as a library of its own: its load constructor runs the unit's start-up and
// its unload destructor the shut-down, as the design-time package does for the units it holds.
#include "Design/QxScheduleEdit.h"

namespace {

__attribute__((constructor)) void LoadQxScheduleEdit() { qx::internal::InitializeQxScheduleEdit(); }
__attribute__((destructor)) void UnloadQxScheduleEdit() { qx::internal::FinalizeQxScheduleEdit(); }

}  // namespace
