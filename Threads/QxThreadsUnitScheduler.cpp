// Load and unload of the QxScheduler unit, until the library's own load routine runs the units'
// start-ups in order itself (the routines run once either way).
//
// The scheduler's shut-down ends a host thread, so it must run before the threading core's. Load
// routines of one library run in link order and unload routines in reverse; the sources of this
// folder link in name order, and this file's name sorts after QxThreadsUnit.cpp.
#include "Threads/QxScheduler.h"

namespace {
__attribute__((constructor)) void LoadQxScheduler() { qx::internal::InitializeQxScheduler(); }
__attribute__((destructor)) void UnloadQxScheduler() { qx::internal::FinalizeQxScheduler(); }
}  // namespace
