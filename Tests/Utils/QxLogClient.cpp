// A program that loads QxUtilsRT, for the viewer tests: prints its thread id (hex) on standard
// output, makes one logged parameter pack, writes one line of its own and ends.
#include "Platform/WinApi.h"
#include "Utils/QxDebugLog.h"
#include "Utils/QxUtils.h"

#include <cstdio>

using namespace qx;
using namespace qx::win;

int main() {
  std::printf("%X\n", GetCurrentThreadId());
  std::fflush(stdout);
  {
    IQxParamsPtr pack = TQxParams::Create({1}, true);
  }
  QxLog->Add("client says %s", {"hello"});
  return 0;
}
