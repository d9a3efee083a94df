// libFuzzer entry for qx::fuzz::ReadComponents.
#include "Tests/fuzz/FuzzTargets.h"

using namespace qx;
using namespace qx::win;

// Passes each input on unchanged; an exception that escapes stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::fuzz::ReadComponents(data, size);
  return 0;
}
