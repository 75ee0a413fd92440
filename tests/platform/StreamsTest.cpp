// Memory, byte, text, descriptor and file streams; buffer reads and writes;
// copying between streams; share modes of file streams.
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

using namespace bw;

namespace {

// Deterministic bytes that vary with position. The i / 251 term shifts the 256-byte cycle of i *
// 131, so data copied to a wrong offset shows up.
TBytes Pattern(size_t ACount) {
  TBytes bytes(ACount);
  for (size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Copies Size() bytes from Memory(), whatever the current position is.
TBytes Content(TCustomMemoryStream& AStream) {
  const auto* p = static_cast<const uint8_t*>(AStream.Memory());
  return TBytes(p, p + AStream.Size());
}

// --- Memory streams ------------------------------------------------------------

TEST(StreamsTest, MemoryStreamGrowsGeometricallyUnderSmallWrites) {
  // 14286 writes of seven bytes (the last one of five). Collecting every capacity seen counts the
  // reallocations.
  TMemoryStream stream;
  std::set<int64_t> capacities;
  const TBytes data = Pattern(100000);
  for (size_t i = 0; i < data.size(); i += 7) {
    stream.WriteBuffer(data.data() + i, static_cast<int64_t>(std::min<size_t>(7, data.size() - i)));
    capacities.insert(stream.Capacity());
  }
  EXPECT_EQ(stream.Size(), 100000);
  EXPECT_EQ(stream.Position(), 100000);
  EXPECT_EQ(Content(stream), data);
  // Linear growth would take thousands of reallocations here.
  EXPECT_LT(capacities.size(), 30u);
  // Growth may overshoot, but never beyond twice the content.
  EXPECT_LE(stream.Capacity(), 2 * stream.Size());
}

TEST(StreamsTest, MemoryStreamSeeksAndShortReads) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);

  // soEnd counts from the size: 6 - 2 gives 4.
  EXPECT_EQ(stream.Seek(-2, soEnd), 4);
  char buf[10] = {};
  EXPECT_EQ(stream.Read(buf, 10), 2); // short read at the end
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(stream.Read(buf, 10), 0);

  // Beyond the end: allowed, the size stays until a write, which zero-fills the gap.
  EXPECT_EQ(stream.Seek(10, soBeginning), 10);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_EQ(stream.Read(buf, 1), 0);
  stream.WriteBuffer("Z", 1);
  EXPECT_EQ(Content(stream), (TBytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 'Z'}));

  // Before the start: rejected, the position stays.
  EXPECT_THROW(stream.Seek(-1, soBeginning), EStreamError);
  // -12 from an end of 11 would be -1. INT64_MAX from the end overflows and must be rejected too,
  // not wrapped.
  EXPECT_THROW(stream.Seek(-12, soEnd), EStreamError);
  EXPECT_THROW(stream.Seek(INT64_MAX, soEnd), EStreamError);
  // Still 11, where the one-byte write at 10 left it.
  EXPECT_EQ(stream.Position(), 11);

  // Shrinking pulls the position back; growing again zero-fills old bytes.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  stream.SetSize(5);
  EXPECT_EQ(Content(stream), (TBytes{'a', 'b', 'c', 0, 0}));
  EXPECT_THROW(stream.SetSize(-1), EStreamError);

  // Clear frees the buffer as well as emptying it.
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Capacity(), 0);
}

// Asking for 3 bytes when only 2 remain after position 1 throws.
TEST(StreamsTest, BufferCallsRaiseOnShortTransfersAndBadRanges) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(1);
  char buf[8];
  try {
    stream.ReadBuffer(buf, 3);
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Stream read error");
  }
  EXPECT_THROW(stream.ReadBuffer(buf, -1), EReadError);
  stream.ReadBuffer(buf, 0); // nothing to do

  TBytes bytes(4);
  // The TBytes overloads check offset and count against the array: offset 2 plus count 3 passes
  // the end of 4 bytes. An offset past the end fails even with count 0.
  EXPECT_THROW(stream.Read(bytes, 2, 3), EArgumentOutOfRangeException);
  EXPECT_THROW(stream.Read(bytes, -1, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(stream.Write(bytes, 5, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(stream.ReadBuffer(bytes, 5), EArgumentOutOfRangeException);
  stream.SetPosition(0);
  // Reading at offset 1 fills bytes 1 to 3 and leaves byte 0 untouched.
  EXPECT_EQ(stream.Read(bytes, 1, 3), 3);
  EXPECT_EQ(bytes, (TBytes{0, 'a', 'b', 'c'}));

  // A stream that takes nothing makes WriteBuffer fail instead of looping.
  class TFullStream : public TStream {
  public:
    // Both transfers always report zero bytes.
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  } full;
  try {
    full.WriteBuffer("x", 1);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), u"Stream write error");
  }
}

TEST(StreamsTest, LoadAndSaveBetweenStreams) {
  TMemoryStream source;
  source.WriteBuffer("hello", 5);
  TMemoryStream copy;
  copy.WriteBuffer("old content", 11);
  // Replaces the old content, copying the source from its start, and rewinds.
  copy.LoadFromStream(&source); // from the start, whatever the source position
  EXPECT_EQ(copy.Position(), 0);
  EXPECT_EQ(Content(copy), (TBytes{'h', 'e', 'l', 'l', 'o'}));

  TMemoryStream target;
  copy.SaveToStream(&target);
  EXPECT_EQ(Content(target), Content(copy));

  // Into itself: the source block moves while the stream grows.
  const TBytes big = Pattern(300);
  TMemoryStream self;
  self.WriteBuffer(big.data(), 300);
  // With no spare room, saving into itself must reallocate while still reading from the old block.
  // The result must still be two exact copies.
  self.SetCapacity(300);
  self.SaveToStream(&self);
  ASSERT_EQ(self.Size(), 600);
  EXPECT_EQ(Content(self), [&] {
    TBytes twice = big;
    twice.insert(twice.end(), big.begin(), big.end());
    return twice;
  }());
  // Loading from itself keeps the same 600 bytes and rewinds to 0.
  self.LoadFromStream(&self);
  EXPECT_EQ(self.Size(), 600);
  EXPECT_EQ(self.Position(), 0);
}

// Bytes() must hold exactly Size() bytes, not the spare capacity, after growth, shrinking and
// Clear.
TEST(StreamsTest, BytesStreamExposesExactlyItsContent) {
  TBytesStream stream(TBytes{1, 2, 3});
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(stream.Position(), 0);
  uint8_t first = 0;
  stream.ReadBuffer(&first, 1);
  EXPECT_EQ(first, 1);

  stream.Seek(0, soEnd);
  const TBytes more = Pattern(1000);
  stream.WriteBuffer(more.data(), 1000);
  const TBytes& bytes = stream.Bytes();
  ASSERT_EQ(bytes.size(), 1003u);
  EXPECT_TRUE(std::equal(more.begin(), more.end(), bytes.begin() + 3));

  stream.SetSize(2);
  EXPECT_EQ(stream.Bytes(), (TBytes{1, 2}));
  stream.Clear();
  EXPECT_TRUE(stream.Bytes().empty());
  stream.WriteBuffer("ab", 2);
  EXPECT_EQ(stream.Bytes(), (TBytes{'a', 'b'}));
}

TEST(StreamsTest, StringStreamKeepsTextAsUtf8) {
  TStringStream stream(u"caf\u00E9 \U0001F600");
  // "caf" is 3 bytes, é 2, the space 1 and the emoji 4.
  EXPECT_EQ(stream.Size(), 10); // 4 + 1 + 1 + 4 bytes
  EXPECT_EQ(stream.DataString(), u"caf\u00E9 \U0001F600");

  stream.Seek(0, soEnd);
  stream.WriteString(u"!\u20AC");
  // "!" adds 1 byte and the euro sign 3, giving 14.
  EXPECT_EQ(stream.Size(), 14);
  EXPECT_EQ(stream.DataString(), u"caf\u00E9 \U0001F600!\u20AC");

  // A character cut in half decodes as the replacement character.
  stream.SetSize(4);
  EXPECT_EQ(stream.DataString(), u"caf\uFFFD");
  EXPECT_EQ(TStringStream().DataString(), u"");
}

// --- Copying -------------------------------------------------------------------

// Records the largest request made of it.
class TRecordingStream : public TMemoryStream {
public:
  using TMemoryStream::Read;
  // The using-declaration keeps the base Read overloads visible; without it, this override would
  // hide them.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    LargestRead = std::max(LargestRead, ACount);
    return TMemoryStream::Read(ABuffer, ACount);
  }
  int64_t LargestRead = 0;
};

// A source over 3 MiB must be copied in reads of at most 64 KiB. Count 0 means the whole source
// from its start. A nonzero count reads from the current position and leaves the source just past
// the copied bytes.
TEST(StreamsTest, CopyFromCopiesLargeSourcesInChunks) {
  const TBytes data = Pattern(3 * 1024 * 1024 + 17);
  TRecordingStream source;
  source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));

  // 0: the whole source from its start, though its position is at the end.
  TMemoryStream whole;
  EXPECT_EQ(whole.CopyFrom(&source, 0), static_cast<int64_t>(data.size()));
  EXPECT_EQ(Content(whole), data);
  EXPECT_LE(source.LargestRead, 64 * 1024);

  // A count: from the current position on.
  source.SetPosition(100);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(&source, 70000), 70000);
  EXPECT_TRUE(std::equal(data.begin() + 100, data.begin() + 70100, Content(part).begin()));
  EXPECT_EQ(source.Position(), 70100);

  source.SetPosition(static_cast<int64_t>(data.size()) - 10);
  // Only 10 bytes remain, so asking for 11 throws.
  EXPECT_THROW(part.CopyFrom(&source, 11), EReadError);
  EXPECT_THROW(part.CopyFrom(nullptr, 1), EArgumentException);
}

// --- Files -----------------------------------------------------------------------

class StreamsFileTest : public ::testing::Test {
protected:
  // Each test gets a fresh directory from mkdtemp, removed with everything in it by TearDown.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "bw-streams-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  // Turns the UTF-8 path into the String that the streams take.
  String PathOf(const std::string& AName) const { return UTF8Decode((FDir / AName).string()); }

  static void WriteFile(const String& AName, const std::string& AText) {
    TFileStream file(AName, fmCreate);
    file.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
  }
  static std::string ReadFile(const String& AName) {
    TFileStream file(AName, fmOpenRead);
    std::string text(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
  }

  std::filesystem::path FDir;
};

TEST_F(StreamsFileTest, CreateWriteReopenAndResize) {
  const String name = PathOf("d\u00E9j\u00E0.txt"); // UTF-16 name, UTF-8 path
  {
    TFileStream file(name, fmCreate);
    EXPECT_EQ(file.FileName(), name);
    file.WriteBuffer("hello world", 11);
    EXPECT_EQ(file.Size(), 11);
    EXPECT_EQ(file.Position(), 11);
  }
  // On disk the name is stored as its UTF-8 bytes.
  EXPECT_TRUE(std::filesystem::exists(FDir / "d\xC3\xA9j\xC3\xA0.txt"));
  {
    TFileStream file(name, fmOpenReadWrite);
    char buf[32];
    file.SetPosition(6);
    EXPECT_EQ(file.Read(buf, 32), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // Reading 5 bytes from 6 left the position at 11; shrinking to 5 pulls it back to 5.
    file.SetSize(5);
    EXPECT_EQ(file.Position(), 5);
    EXPECT_THROW(file.Seek(-1, soBeginning), EStreamError);
    // 5 - 6 would be -1.
    EXPECT_THROW(file.Seek(-6, soCurrent), EStreamError);
  }
  EXPECT_EQ(ReadFile(name), "hello");
  WriteFile(name, "new"); // fmCreate truncates
  EXPECT_EQ(ReadFile(name), "new");

  // Memory streams load and save whole files.
  TMemoryStream memory;
  memory.LoadFromFile(name);
  memory.Seek(0, soEnd);
  memory.WriteBuffer("er", 2);
  // SaveToFile rewrites the whole file with all five bytes.
  memory.SaveToFile(name);
  EXPECT_EQ(ReadFile(name), "newer");
}

// Messages quote the file name and end with the system's text for the errno.
TEST_F(StreamsFileTest, OpenAndCreateFailuresNameFileAndReason) {
  const String missing = PathOf("missing.txt");
  try {
    TFileStream file(missing, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), u"Cannot open file \"" + missing + u"\". " + SysErrorMessage(ENOENT));
  }
  const String nowhere = PathOf("no-such-dir/file.txt");
  try {
    TFileStream file(nowhere, fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + nowhere + u"\". " + SysErrorMessage(ENOENT));
  }
  // Directories, empty names and names with a NUL are refused. So are unknown access or share
  // bits.
  EXPECT_THROW(TFileStream(UTF8Decode(FDir.string()), fmOpenRead), EFOpenError); // a directory
  EXPECT_THROW(TFileStream(u"", fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(PathOf("x") + String(1, u'\0') + u"y", fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(missing, 3), EFOpenError);                   // no such access mode
  EXPECT_THROW(TFileStream(missing, fmCreate | 0x0050), EFCreateError); // no such share mode
  // No refused create left a file behind.
  EXPECT_FALSE(std::filesystem::exists(FDir / "missing.txt"));
}

// Each pair opens the file twice, holding the first stream while the second one tries to open.
TEST_F(StreamsFileTest, ShareModesRefuseConflictingOpeners) {
  const String name = PathOf("shared.txt");
  WriteFile(name, "data");

  struct TCase {
    uint16_t First;
    uint16_t Second;
    bool SecondOpens;
  };
  const TCase cases[] = {
      // Readers that deny writers share the file, but no writer that denies them gets in.
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyWrite, false},
      {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenRead | fmShareExclusive, fmOpenWrite | fmShareDenyRead, false},
      // Openers that take no lock are not stopped (nor stop anyone).
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},
      {fmOpenReadWrite, fmOpenRead | fmShareExclusive, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.First << " then " << c.Second);
    // Destroyed at the end of each iteration, so its lock is gone before the next case.
    TFileStream first(name, c.First);
    if (c.SecondOpens) {
      EXPECT_NO_THROW(TFileStream(name, c.Second));
    } else {
      try {
        TFileStream second(name, c.Second);
        ADD_FAILURE() << "second open succeeded";
      } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + name + u"\". ", 0), 0u);
      }
    }
  }
  // The lock goes with the stream.
  { TFileStream reopened(name, fmOpenReadWrite | fmShareExclusive); }

  // A create that is refused must leave the locked file alone.
  {
    // Holds a lock that denies writers while an exclusive create is refused; the content must
    // survive that refusal.
    TFileStream holder(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(name, fmCreate | fmShareExclusive), EFCreateError);
  }
  EXPECT_EQ(ReadFile(name), "data");
}

// The streams do not close their descriptors: after the block the test still closes fds[1] itself
// and wraps fds[0] again.
TEST(StreamsTest, HandleStreamOverAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    THandleStream writer(fds[1]);
    THandleStream reader(fds[0]);
    writer.WriteBuffer("ping", 4);
    char buf[4];
    reader.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // Position depends on seeking, which a pipe does not allow, so it throws.
    EXPECT_THROW(reader.Position(), EStreamError); // a pipe cannot seek
  }
  ::close(fds[1]);
  THandleStream reader(fds[0]);
  char c;
  // With the write end closed, Read returns 0, and ReadBuffer turns that short read into
  // EReadError.
  EXPECT_EQ(reader.Read(&c, 1), 0); // end of the pipe
  EXPECT_THROW(reader.ReadBuffer(&c, 1), EReadError);
  ::close(fds[0]);
}

} // namespace
