// Streams: positions, short transfers, copies, files and their open errors.
#include "Platform/Streams.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qx;

namespace {

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  EXPECT_EQ(m.Position(), 6);
  EXPECT_EQ(m.Size(), 6);
  // Two before the end of six bytes is position 4, so only "ef" is left for the read of eight.
  m.Seek(-2, soEnd);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 2);  // short read at the end
  EXPECT_STREQ(buf, "ef");
  m.SetPosition(8);  // past the end: a write fills the gap with zeros
  m.WriteBuffer("x", 1);
  EXPECT_EQ(m.Size(), 9);
  EXPECT_EQ(m.Memory()[6], 0);
  // Shrinking pulls the position back from 9 to the new end.
  m.SetSize(3);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
  m.SetPosition(1);
  try {
    // Two bytes are left after position 1. Read would return that short count, while ReadBuffer
    // treats anything less than the full amount as an error.
    m.ReadBuffer(buf, 5);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST(Streams, CopyFromWholeAndPart) {
  TStringStream src("0123456789"), dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 10);  // 0: all of it, from the beginning
  src.SetPosition(7);
  // A nonzero count copies from the current position and appends, so 789 follows the first ten
  // digits.
  EXPECT_EQ(dst.CopyFrom(src, 3), 3);
  EXPECT_EQ(dst.DataString(), "0123456789789");
  src.SetPosition(8);
  // Only two bytes remain from position 8, so asking for three raises.
  EXPECT_THROW(dst.CopyFrom(src, 3), EReadError);
  TBytesStream b({1, 2, 3});
  EXPECT_EQ(b.Size(), 3);
  EXPECT_EQ(b.Bytes()[2], 3);
}

TEST(Streams, FilesRoundTripAndReportOpenErrors) {
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/qx-stream-test.bin";
  {
    TFileStream f(file, fmCreate);
    f.WriteBuffer("hello", 5);
    // Cuts off the final o, and the block then closes the file before it is loaded.
    f.SetSize(4);
  }
  TMemoryStream m;
  m.LoadFromFile(file);
  EXPECT_EQ(m.Size(), 4);
  EXPECT_EQ(std::memcmp(m.Memory(), "hell", 4), 0);
  {
    // This mode keeps the contents, unlike fmCreate, so the write at the end makes five bytes.
    TFileStream f(file, fmOpenReadWrite);
    f.Seek(0, soEnd);
    f.WriteBuffer("o", 1);
    EXPECT_EQ(f.Size(), 5);
  }
  m.LoadFromFile(file);
  EXPECT_EQ(m.Size(), 5);
  try {
    TFileStream f(dir + "/no/such/file", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file \"" + dir + "/no/such/file\". "), std::string::npos);
  }
  // Creating and opening fail with different exception classes.
  EXPECT_THROW(TFileStream(dir + "/no/such/dir/f", fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(dir, fmOpenRead), EFOpenError);  // a directory
  {
    TFileStream f(file, fmOpenRead);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
  }
}

}  // namespace
