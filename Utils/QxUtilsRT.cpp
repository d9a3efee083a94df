// The package's start-up and shut-down: each unit's routines run once per process, when the
// library is loaded and when it is unloaded, in dependency order (the debug log first, since the
// other units write to it) and in reverse.
#include "Utils/QxDebugLog.h"
#include "Utils/QxUtils.h"

using namespace qx::win;

namespace qx {

namespace {

__attribute__((constructor)) void LoadQxUtilsRT() {
  qx::internal::InitializeQxDebugLog();
  qx::internal::InitializeQxUtils();
}

__attribute__((destructor)) void UnloadQxUtilsRT() {
  qx::internal::FinalizeQxUtils();
  qx::internal::FinalizeQxDebugLog();
}

}  // namespace

}  // namespace qx
