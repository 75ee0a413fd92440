// Stream operations on byte arrays.
#include <gtest/gtest.h>

#include "core/IdStreamVCL.h"

using namespace bw;

namespace {

// ReadBytes takes a count, then an offset into the array. Reading 2 bytes at offset 1 into a
// 10-byte array keeps its size. A count of -1 reads the rest, here bytes 4 and 5 at offset 2, so
// an empty array grows to 4 with zeros before them.
TEST(IdStreamHelper, ReadBytesGrowsButNeverShrinks) {
  TMemoryStream s;
  const TIdBytes data{1, 2, 3, 4, 5};
  s.Write(data.data(), 5);
  s.SetPosition(1);
  TIdBytes buf(10, 0xEE);
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(&s, buf, 2, 1), 2);
  EXPECT_EQ(buf.size(), 10u);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], 3);
  TIdBytes grow;
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(&s, grow, -1, 2), 2);
  EXPECT_EQ(grow, (TIdBytes{0, 0, 4, 5}));
}

// With nothing left to read, the array keeps its contents and size, for both the default and the
// zero count.
TEST(IdStreamHelper, ReadAtEndLeavesTheArrayAlone) {
  TMemoryStream s;
  TIdBytes buf{9};
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(&s, buf), 0);
  EXPECT_EQ(buf, TIdBytes{9});
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(&s, buf, 0), 0);
}

// Only 2 of the 5 bytes asked for exist. The return value says 2, but the array was still sized
// for all 5.
TEST(IdStreamHelper, ShortReadReturnsWhatWasRead) {
  TMemoryStream s;
  const uint8_t two[] = {7, 8};
  s.Write(two, 2);
  s.SetPosition(0);
  TIdBytes buf;
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(&s, buf, 5), 2);
  EXPECT_EQ(buf.size(), 5u);
}

// Write clips count and offset to the source. -1 means to the end, so offset 3 with count 10
// writes the single byte left. An offset at or past the end, or a negative one, writes nothing,
// and the return equals the bytes written.
TEST(IdStreamHelper, WriteClipsByTheLengthRule) {
  struct Case {
    int32_t Count, Offset;
    TIdBytes Expected;
  };
  const TIdBytes src{1, 2, 3, 4};
  for (const Case& c : {Case{-1, 0, {1, 2, 3, 4}}, Case{2, 1, {2, 3}}, Case{10, 3, {4}}, Case{-1, 4, {}},
                        Case{3, 9, {}}, Case{-5, -1, {}}}) {
    TMemoryStream s;
    EXPECT_EQ(TIdStreamHelperVCL::Write(&s, src, c.Count, c.Offset), static_cast<int32_t>(c.Expected.size()));
    TIdBytes out(static_cast<size_t>(s.Size()));
    s.SetPosition(0);
    if (!out.empty()) s.Read(out.data(), static_cast<int64_t>(out.size()));
    EXPECT_EQ(out, c.Expected) << c.Count << "," << c.Offset;
  }
  TMemoryStream s;
  // An empty source with count -1 writes nothing and returns 0.
  EXPECT_EQ(TIdStreamHelperVCL::Write(&s, TIdBytes{}, -1), 0);
}

TEST(IdStreamHelper, SeekReturnsTheNewPosition) {
  TMemoryStream s;
  const uint8_t data[] = {1, 2, 3};
  s.Write(data, 3);
  EXPECT_EQ(TIdStreamHelperVCL::Seek(&s, 1, soBeginning), 1);
  // Seek returns the resulting position: 3 - 1 = 2 from the end.
  EXPECT_EQ(TIdStreamHelperVCL::Seek(&s, -1, soEnd), 2);
}

// Each of the three helpers rejects a null stream with EArgumentException before touching any
// array.
TEST(IdStreamHelper, NoStreamIsAnArgumentError) {
  TIdBytes buf;
  EXPECT_THROW(TIdStreamHelperVCL::ReadBytes(nullptr, buf), EArgumentException);
  EXPECT_THROW(TIdStreamHelperVCL::Write(nullptr, TIdBytes{1}), EArgumentException);
  EXPECT_THROW(TIdStreamHelperVCL::Seek(nullptr, 0, soBeginning), EArgumentException);
}

} // namespace
