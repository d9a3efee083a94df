// libFuzzer entry for qx::fuzz::TextToBinary.
#include "Tests/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::fuzz::TextToBinary(data, size);
  return 0;
}
