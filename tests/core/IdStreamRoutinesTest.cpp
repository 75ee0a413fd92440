// Stream routines: runs of bytes and text, ReadLnFromStream, and the byte-array
// stream classes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "core/IdGlobal.h"

using namespace bw;

namespace {

// A memory stream holding the given bytes, positioned at the start.
class TContent : public TMemoryStream {
public:
  // Writing leaves the position at the end, so it is reset to 0 for the reads that follow.
  explicit TContent(const std::string& AData) {
    Write(AData.data(), static_cast<int64_t>(AData.size()));
    SetPosition(0);
  }
};

// Every line ReadLnFromStream returns until it reports the end, with the
// position after each.
struct TLines {
  // Each line is kept as UTF-8 so it compares directly with the std::string cases.
  std::vector<std::string> Lines;
  // The stream's position right after each line was read, which shows how many terminator bytes
  // were consumed.
  std::vector<int64_t> Positions;
};

// The guard stops the loop after 100000 lines, so a routine that never reports the end fails the
// comparison instead of hanging. AMax of -1 means no line-length limit.
TLines ReadAllLines(TStream& AStream, int32_t AMax = -1) {
  TLines result;
  String line;
  for (int guard = 0; guard < 100000 && ReadLnFromStream(&AStream, line, AMax); ++guard) {
    result.Lines.push_back(Utf8(line));
    result.Positions.push_back(AStream.Position());
  }
  return result;
}

struct LineCase {
  const char* Name;
  std::string Data;
  int32_t Max;
  std::vector<std::string> Lines;
  std::vector<int64_t> Positions;
};

// Keeps the generated test names short and readable.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.Name; }

class IdReadLn : public ::testing::TestWithParam<LineCase> {};

TEST_P(IdReadLn, SplitsLinesAndLeavesTheStreamBehindThem) {
  const LineCase& c = GetParam();
  TContent s(c.Data);
  const TLines got = ReadAllLines(s, c.Max);
  EXPECT_EQ(got.Lines, c.Lines);
  // An empty Positions list in a case skips the position check; only the line texts are then
  // compared.
  if (!c.Positions.empty()) {
    EXPECT_EQ(got.Positions, c.Positions);
  }
  // Whatever the case, every byte has been consumed by the time ReadLnFromStream reports the end.
  EXPECT_EQ(s.Position(), static_cast<int64_t>(c.Data.size()));
}

// One byte short of a chunk, so a terminator placed right after it starts in the chunk's last
// byte. The expected positions, such as 2049 after kChunkX plus CR LF, assume ReadLnChunkSize is
// 2048.
const std::string kChunkX(ReadLnChunkSize - 1, 'x');
const std::string kLong(5000, 'y');

// CR LF is one terminator, while LF followed by CR is two, giving an empty line between. With a
// maximum, "abcdefg\n" and max 3 give abc at 3, def at 6 and g at 8, which consumes the LF. A
// terminator right after a full-length line is consumed with it: "abc\ndef" gives abc at 4, not an
// extra empty line. A CR that ends both the chunk and the stream still ends only one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdReadLn,
    ::testing::Values(
        LineCase{"CrLf", "ab\r\ncd", -1, {"ab", "cd"}, {4, 6}},
        LineCase{"TwoCrs", "\r\r", -1, {"", ""}, {1, 2}},
        LineCase{"LoneLfAndCr", "a\nb\rc\n\rd", -1, {"a", "b", "c", "", "d"}, {2, 4, 6, 7, 8}},
        LineCase{"LfCrIsTwoTerminators", "a\n\rb", -1, {"a", "", "b"}, {}},
        LineCase{"MaxCutsLongLines", "abcdefg\n", 3, {"abc", "def", "g"}, {3, 6, 8}},
        LineCase{"MaxEqualToLine", "abc\ndef", 3, {"abc", "def"}, {4, 7}},
        LineCase{"CrLfSplitAcrossChunks", kChunkX + "\r\nnext", -1, {kChunkX, "next"}, {2049, 2053}},
        LineCase{"CrEndsChunkThenText", kChunkX + "\rnext", -1, {kChunkX, "next"}, {2048, 2052}},
        LineCase{"CrEndsChunkAndStream", kChunkX + "\r", -1, {kChunkX}, {2048}},
        LineCase{"LfStartsSecondChunk",
                 std::string(ReadLnChunkSize, 'z') + "\nq",
                 -1,
                 {std::string(ReadLnChunkSize, 'z'), "q"},
                 {2049, 2050}},
        LineCase{"LineSpansChunks", kLong + "\r\n" + kLong, -1, {kLong, kLong}, {5002, 10002}},
        LineCase{
            "MaxAcrossChunks", kLong + "\n", 3000, {kLong.substr(0, 3000), kLong.substr(3000)}, {3000, 5001}},
        LineCase{"MaxAtChunkEdgeThenCrLf",
                 kChunkX + "x\r\n",
                 ReadLnChunkSize,
                 {std::string(ReadLnChunkSize, 'x')},
                 {2050}},
        LineCase{"NoTerminatorAtEnd", "tail", -1, {"tail"}, {4}}),
    [](const auto& info) { return std::string(info.param.Name); });

// At the end, the bool form returns false and empties the line, dropping "stale". The plain form
// returns an empty string. The raising form names the position, here 2, in its message.
TEST(IdReadLnForms, EndOfStreamIsFalseOrAnException) {
  TContent s("x\n");
  String line = u"stale";
  EXPECT_TRUE(ReadLnFromStream(&s, line));
  EXPECT_EQ(line, u"x");
  line = u"stale";
  EXPECT_FALSE(ReadLnFromStream(&s, line));
  EXPECT_EQ(line, u"");
  EXPECT_EQ(ReadLnFromStream(&s), u"");
  try {
    ReadLnFromStream(&s, -1, true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdEndOfStream& e) {
    EXPECT_EQ(e.Message(), u"End of stream: Class ReadLnFromStream at 2");
  }
}

// The same bytes decode two ways. UTF-8 joins each two-byte pair into one letter, while the 8-bit
// encoding maps every byte to the code unit of equal value, giving four characters for the two
// pairs.
TEST(IdReadLnForms, DecodesWithTheGivenEncoding) {
  TContent s("gr\xC3\xBC\xC3\x9F\r\nx");
  EXPECT_EQ(ReadLnFromStream(&s, -1, false, SharedUTF8Encoding()), u"gr\u00FC\u00DF");
  s.SetPosition(0);
  EXPECT_EQ(ReadLnFromStream(&s, -1, false, Shared8BitEncoding()), u"gr\u00C3\u00BC\u00C3\u009F");
}

// A stream that reports a size of 10 but reads no bytes is treated as ended. A null stream is an
// argument error, not an end of stream.
TEST(IdReadLnForms, AStreamThatYieldsNothingHasEnded) {
  TIdCalculateSizeStream s; // its size grows, but reads give nothing
  s.SetSize(10);
  String line;
  EXPECT_FALSE(ReadLnFromStream(&s, line));
  EXPECT_THROW(ReadLnFromStream(&s, -1, true), EIdEndOfStream);
  EXPECT_THROW(ReadLnFromStream(nullptr, line), EArgumentException);
}

// Reading starts at the stream's current position, not at 0, so the first five bytes are never
// seen.
TEST(IdReadLnForms, StartsAtTheCurrentPosition) {
  TContent s("skip|one\ntwo");
  s.SetPosition(5);
  EXPECT_EQ(ReadLnFromStream(&s), u"one");
  EXPECT_EQ(ReadLnFromStream(&s), u"two");
}

// --- Runs of bytes and text -------------------------------------------------------------

TEST(IdStreamRuns, ReadBytesGrowsOnlyToWhatTheStreamHolds) {
  // Reading starts at index 1, behind the '>', and INT64_MAX is cut down to the 6 bytes left. The
  // array grows only to 1 + 6 = 7.
  TContent s("abcdef");
  TIdBytes b{'>'};
  EXPECT_EQ(ReadBytesFromStream(&s, b, INT64_MAX, 1), 6);
  EXPECT_EQ(std::string(b.begin(), b.end()), ">abcdef");
  s.SetPosition(2);
  TIdBytes c;
  EXPECT_EQ(ReadBytesFromStream(&s, c, 2), 2);
  EXPECT_EQ(std::string(c.begin(), c.end()), "cd");
  EXPECT_EQ(ReadBytesFromStream(&s, c, -1), 2); // negative: to the end
  EXPECT_EQ(std::string(c.begin(), c.end()), "ef");
  // Both negative indexes read nothing and return 0, however small they are.
  for (int32_t index : {-1, INT32_MIN}) EXPECT_EQ(ReadBytesFromStream(&s, c, 1, index), 0);
  s.SetPosition(0);
  // With index INT32_MAX no byte fits behind it, so nothing is read and the array is not grown.
  EXPECT_EQ(ReadBytesFromStream(&s, c, INT64_MAX, INT32_MAX), 0); // nothing fits behind that index
  EXPECT_EQ(ReadBytesFromStream(&s, c, 0), 0);
}

// The text form takes a count, then a 1-based index. Count 5 at index 7 of "hello world" gives
// "world", and count -1 means the rest.
TEST(IdStreamRuns, TextGoesOutAndComesBack) {
  TMemoryStream s;
  WriteTextToStream(&s, u"hello world", 5, 7);          // "world"
  WriteTextToStream(&s, u"!", -1, 1);                   // "!"
  WriteTextToStream(&s, u"skip", -1, 0);                // nothing: index before the base
  WriteTextToStream(&s, u"skip", INT32_MAX, INT32_MAX); // nothing: past the end
  // In UTF-8 the one character takes two bytes. Count 1 at 0-based index 2 then adds '2', and the
  // INT32_MIN index adds nothing, for 5 + 1 + 2 + 1 = 9 bytes.
  WriteTextToStream(&s, u"\u00E9", -1, 1, SharedUTF8Encoding());
  WriteBytesToStream(&s, {'0', '1', '2'}, 1, 2);
  WriteBytesToStream(&s, {'0'}, 1, INT32_MIN);
  EXPECT_EQ(s.Size(), 9);
  s.SetPosition(0);
  EXPECT_EQ(ReadTextFromStream(&s, 6), u"world!");
  EXPECT_EQ(ReadTextFromStream(&s, -1, SharedUTF8Encoding()), u"\u00E92");
  // At the end of the stream even a count of INT64_MAX reads nothing and returns an empty string.
  EXPECT_EQ(ReadTextFromStream(&s, INT64_MAX), u"");
}

// --- The byte-array stream classes ------------------------------------------------------------

TEST(IdCalculateSizeStream, CountsWithoutStoring) {
  // The stream stores nothing, so reads always give 0 bytes while Size and Position still track
  // writes.
  TIdCalculateSizeStream s;
  const TIdBytes ten(10, 1);
  s.WriteBuffer(ten, 10);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Position(), 10);
  uint8_t buf[4];
  EXPECT_EQ(s.Read(buf, 4), 0);

  // From position 10, seeking back 4 lands at 6. Writing 2 bytes there moves the position to 8
  // without growing the size.
  EXPECT_EQ(s.Seek(-4, soCurrent), 6);
  s.WriteBuffer(ten.data(), 2);
  EXPECT_EQ(s.Size(), 10); // writing inside does not grow it
  // Seeking past the end is allowed (10 + 5 = 15), while seeking before the start is clamped to 0.
  EXPECT_EQ(s.Seek(5, soEnd), 15);
  EXPECT_EQ(s.Seek(-100, soBeginning), 0); // before the start clamps to 0
  // 10 + INT64_MAX would overflow, so the position saturates at INT64_MAX and a later write keeps
  // it there. Adding INT64_MIN at that point gives -1, which clamps to 0.
  EXPECT_EQ(s.Seek(INT64_MAX, soEnd), INT64_MAX);
  s.WriteBuffer(ten.data(), 1); // held at the end of the range, not wrapped
  EXPECT_EQ(s.Position(), INT64_MAX);
  EXPECT_EQ(s.Seek(INT64_MIN, soCurrent), 0);

  // A negative size becomes 0. Shrinking the size below the position pulls the position back to
  // the new size.
  s.SetSize(-5);
  EXPECT_EQ(s.Size(), 0);
  s.SetSize(3);
  s.SetPosition(3);
  s.SetSize(1);
  EXPECT_EQ(s.Position(), 1);
}

// A base stream that misbehaves: it claims more than it was asked for.
class TBoastingStream : public TIdBaseStream {
public:
  int32_t LastReadCount = 0;
  TIdBytes Written;

protected:
  // Fills exactly the bytes asked for but claims INT32_MAX, so Read has to cap the result at the
  // requested count.
  int32_t DoRead(TIdBytes& VBuffer, int32_t AOffset, int32_t ACount) override {
    LastReadCount = ACount;
    for (int32_t i = 0; i < ACount; ++i) VBuffer[static_cast<size_t>(AOffset + i)] = 'r';
    return INT32_MAX;
  }
  // Records the bytes it receives but reports -7, so Write has to turn a negative count into 0.
  int32_t DoWrite(const TIdBytes& ABuffer, int32_t AOffset, int32_t ACount) override {
    AddBytes(Written, ABuffer, AOffset, ACount);
    return -7;
  }
  int64_t DoSeek(int64_t, TSeekOrigin) override { return 0; }
  void DoSetSize(int64_t) override {}
};

// Read reports 3, not INT32_MAX, and DoRead was asked for exactly 3. Zero and negative counts read
// nothing, and a negative write count sends no bytes to DoWrite, so only "ab" is recorded.
TEST(IdBaseStream, ForwardsThroughByteArraysAndTrustsNoCounts) {
  TBoastingStream s;
  char buf[3] = {};
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "rrr");
  EXPECT_EQ(s.LastReadCount, 3);
  EXPECT_EQ(s.Read(buf, 0), 0);
  EXPECT_EQ(s.Read(buf, -1), 0);
  EXPECT_EQ(s.Write("ab", 2), 0);
  EXPECT_EQ(s.Write("zz", -2), 0);
  EXPECT_EQ(std::string(s.Written.begin(), s.Written.end()), "ab");
}

TEST(IdReadFileExclusiveStream, ReadsAndKeepsWritersOut) {
  // mkstemp replaces the X's with a unique name and opens the file; it is closed at once so the
  // streams can reopen it by name.
  char path[] = "/tmp/bw-readexclusive-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "line1\nline2", 11), 11);
  close(fd);
  const String name = Str(path);
  {
    // While the reading stream is open, an exclusive read-write open fails with EFOpenError, but a
    // second reader can still open the file and see all 11 bytes.
    TIdReadFileExclusiveStream s(name);
    EXPECT_EQ(ReadLnFromStream(&s), u"line1");
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
    TIdReadFileExclusiveStream second(name); // readers may share it
    EXPECT_EQ(second.Size(), 11);
  }
  // Once both readers are closed at the end of the block, the exclusive writer opens without
  // error.
  TFileStream writer(name, fmOpenReadWrite | fmShareExclusive); // free again once closed
  unlink(path);
  EXPECT_THROW(TIdReadFileExclusiveStream(u"/nonexistent/bw-file"), EFOpenError);
}

} // namespace
