// Replays every kept fuzz input (seeds and fixed crashers) through every fuzz target.
#include "Tests/fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace qx;

namespace {

// Feeds each regular file directly inside QX_FUZZ_CORPUS to all three targets as raw bytes. A
// target that throws is reported with the file's name, and the remaining targets and files still
// run.
TEST(FuzzCorpus, EveryInputThroughEveryTarget) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(QX_FUZZ_CORPUS))
    if (e.is_regular_file()) files.push_back(e.path());
  // Without this an empty directory would pass with nothing tested.
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    EXPECT_NO_THROW(qx::fuzz::BinaryToText(p, data.size())) << f;
    EXPECT_NO_THROW(qx::fuzz::TextToBinary(p, data.size())) << f;
    EXPECT_NO_THROW(qx::fuzz::ReadComponents(p, data.size())) << f;
  }
}

}  // namespace
