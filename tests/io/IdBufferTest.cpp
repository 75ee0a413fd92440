// The byte buffer: storage rules against a reference model, searching, text,
// network-order integers, streams, the direct tail path and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/IdResourceStrings.h"
#include "core/IdTextEncoding.h"
#include "io/IdBuffer.h"
#include "platform/Streams.h"
#include "stack/IdStack.h"

using namespace bw;

namespace {

TIdBytes B(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

// Copies Size bytes starting at Data, the bytes still waiting to be read. A null Data, which the
// buffer reports once it holds no storage, gives an empty string, so the expected text can be
// compared directly.
std::string Contents(const TIdBuffer& ABuffer) {
  const uint8_t* data = ABuffer.Data();
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(ABuffer.Size()))
              : std::string();
}

std::string Str(const TIdBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// Returns the message of an E thrown by the action. Any other exception, or none at all, records a
// gtest failure and returns an empty string, so the caller's comparison fails too. E is caught
// first, so a subclass of E also counts as a match.
template <class E> String MessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  } catch (...) {
    ADD_FAILURE() << "another exception raised";
    return String();
  }
  ADD_FAILURE() << "nothing raised";
  return String();
}

// The storage rules as they are stated, with the data in a plain string: the
// buffer's Size, Capacity and bytes must match after every step.
struct TModel {
  explicit TModel(int64_t AGrowth) : Growth(AGrowth) {}
  // Length mirrors the buffer's Capacity. Head counts the bytes removed from the front since the
  // last compaction. Data holds only the visible bytes.
  int64_t Growth, Length = 0, Head = 0;
  std::string Data;

  // The layout an append of ACount bytes makes before the bytes go in.
  void Prepare(int64_t ACount) {
    // An append of nothing changes no numbers. An empty buffer takes exactly the count. Otherwise
    // storage grows only when the free room after the data is too small, to count + size + Growth.
    // With size 10 and Length 10, an append of 1 gives 1 + 10 + 2048 = 2059. A further 2048 then
    // fits the 2048 bytes of room, so Length stays.
    if (ACount == 0) return;
    const int64_t size = static_cast<int64_t>(Data.size());
    if (size == 0) {
      Length = ACount;
    } else if (Length - size < ACount) {
      Length = ACount + size + Growth;
    }
    // Any append leaves the data at the front, whether or not it grew.
    Head = 0;
  }
  void Append(const std::string& ABytes) {
    Prepare(static_cast<int64_t>(ABytes.size()));
    Data += ABytes;
  }
  void Remove(int64_t ACount) {
    // Removing as much as is held, or more, drops the storage entirely.
    if (ACount >= static_cast<int64_t>(Data.size())) {
      Data.clear();
      Length = Head = 0;
      return;
    }
    Data.erase(0, static_cast<size_t>(ACount));
    Head += ACount;
    // With Growth 0, every partial removal compacts. Otherwise compaction waits until more than
    // Growth bytes have gone from the front.
    if (Head > Growth) Compact(true);
  }
  void Compact(bool AShrink) {
    if (Head == 0) return;
    Head = 0;
    // Shrinking trims only free room beyond Growth. With 2951 bytes in 5000, the room of 2049 is
    // over 2048, so Length becomes 2951 + 2048.
    if (AShrink && Length - static_cast<int64_t>(Data.size()) > Growth) {
      Length = static_cast<int64_t>(Data.size()) + Growth;
    }
  }
};

// A stream that claims more bytes than it holds.
class TShortStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  // A reader that trusts Size asks for Missing bytes that never come. A huge Missing instead makes
  // the claimed size exceed the buffer's limit.
  int64_t Size() override { return TBytesStream::Size() + Missing; }
  int64_t Missing = 5;
};

} // namespace

// --- Storage rules --------------------------------------------------------------

TEST(IdBufferStorage, GrowthAddsTheFactorAsSlack) {
  // With the default growth factor, the first write into an empty buffer takes exactly its own
  // length, with no slack.
  TIdBuffer buffer;
  buffer.Write(TIdBytes(10, 'a'));
  EXPECT_EQ(buffer.Capacity(), 10);
  buffer.Write(TIdBytes(1, 'b'));
  EXPECT_EQ(buffer.Capacity(), 1 + 10 + 2048);
  buffer.Write(TIdBytes(2048, 'c')); // fits the slack exactly
  EXPECT_EQ(buffer.Capacity(), 2059);
  // The room is now 2059 - 2059 = 0, so even one byte makes the buffer grow.
  buffer.Write(TIdBytes(1, 'd'));
  EXPECT_EQ(buffer.Capacity(), 1 + 2059 + 2048);
  EXPECT_EQ(buffer.Size(), 2060);
}

TEST(IdBufferStorage, RemovingOneAtATimeCompactsPastTheFactor) {
  std::string data(5000, '\0');
  // Gives a pattern that does not repeat with a short period, so a lost or shifted byte shows in
  // the final comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  TIdBuffer buffer;
  buffer.Write(B(data));
  int64_t reported = 0;
  // The handler receives the buffer as sender and the count of each Remove. The sum of 3000 proves
  // that every single-byte removal is reported.
  buffer.SetOnBytesRemoved([&](TObject* ASender, int32_t ABytes) {
    EXPECT_EQ(ASender, &buffer);
    reported += ABytes;
  });
  for (int i = 1; i <= 3000; ++i) {
    buffer.Remove(1);
    // The head index passes 2048 at the 2049th byte: 2951 bytes stay and the
    // free space beyond the factor goes.
    ASSERT_EQ(buffer.Capacity(), i <= 2048 ? 5000 : 2951 + 2048) << i;
  }
  EXPECT_EQ(reported, 3000);
  EXPECT_EQ(Contents(buffer), data.substr(3000));
}

TEST(IdBufferStorage, RemovingEverythingDropsTheStorageAndReportsTheRequest) {
  // A request of 9 on 5 held bytes is reported as 9: the handler gets the requested count, not the
  // number of bytes actually removed.
  for (int32_t request : {5, 9}) {
    int32_t reported = -1;
    TIdBuffer buffer([&](TObject*, int32_t ABytes) { reported = ABytes; });
    buffer.Write(B("12345"));
    buffer.Remove(request);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(reported, request);
  }
  int32_t calls = 0;
  TIdBuffer buffer([&](TObject*, int32_t) { ++calls; });
  buffer.Write(B("abc"));
  // Clear drops the storage without calling the removal handler.
  buffer.Clear();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(buffer.Capacity(), 0);
}

// Mixed appends and extractions of many sizes across the compaction and trim
// thresholds, for several growth factors: the visible storage numbers follow
// the rules exactly and no byte is lost or reordered.
TEST(IdBufferStorage, RoundTripsMatchTheRules) {
  // Growth 0 compacts on every removal, 16 compacts often, and 2048 is the default.
  for (int32_t growth : {0, 16, 2048}) {
    SCOPED_TRACE(growth);
    TIdBuffer buffer(growth);
    TIdBuffer sink;
    TModel model(growth);
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run repeats. The shift drops the
    // low bits, whose cycles are short in such a generator.
    auto next = [&](uint32_t AMax) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % AMax;
    };
    // Fill keeps counting across pieces and wraps past 255. Each byte therefore continues the
    // sequence, and any reordering breaks the comparison.
    char fill = 0;
    auto piece = [&](size_t ACount) {
      std::string s(ACount, '\0');
      for (char& c : s) c = fill++;
      return s;
    };
    for (int step = 0; step < 3000; ++step) {
      const uint32_t sizes[] = {1, 7, 100, 2000, 5000, 70000};
      // A size class is picked first, then 1 up to its maximum. Pieces thus range from a single
      // byte to 70000, across every growth threshold.
      const uint32_t n = 1 + next(sizes[next(6)]);
      const int64_t size = static_cast<int64_t>(model.Data.size());
      switch (next(8)) {
      case 0:
      case 1: {
        const std::string s = piece(n);
        buffer.Write(B(s));
        model.Append(s);
        break;
      }
      case 2: { // straight into the tail, committing part of the room
        const std::string s = piece(n);
        // Used may be 0. Reserving lays out storage as an append of n would, which is why the
        // model calls Prepare with n rather than used.
        const uint32_t used = next(n + 1);
        std::memcpy(buffer.ReserveTail(static_cast<int32_t>(n)), s.data(), used);
        buffer.CommitTail(static_cast<int32_t>(used));
        model.Prepare(n);
        model.Data += s.substr(0, used);
        if (model.Data.empty()) model.Length = 0; // nothing arrived: no storage
        break;
      }
      case 3:
      case 4: {
        // The count is clamped to what the model holds, so no extraction ever fails.
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, size));
        TIdBytes out;
        buffer.ExtractToBytes(out, count);
        EXPECT_EQ(Str(out), model.Data.substr(0, static_cast<size_t>(count)));
        model.Remove(count);
        break;
      }
      case 5: {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, size));
        // Only the length is checked: the 8-bit encoding gives one character per byte.
        EXPECT_EQ(buffer.ExtractToString(count, Shared8BitEncoding()).size(), static_cast<size_t>(count));
        model.Remove(count);
        break;
      }
      case 6: {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, size));
        buffer.ExtractToIdBuffer(sink, count);
        // Clearing the sink keeps it from growing over 3000 steps.
        sink.Clear();
        model.Remove(count);
        break;
      }
      default: {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, size));
        TBytesStream stream;
        buffer.ExtractToStream(&stream, count);
        EXPECT_EQ(Str(stream.Bytes()), model.Data.substr(0, static_cast<size_t>(count)));
        // A stream extraction of at least one byte compacts the head, with shrinking, before
        // removing. A count of 0 changes nothing at all.
        if (count > 0) {
          model.Compact(true);
          model.Remove(count);
        }
        break;
      }
      }
      // All three checks run after every step, so the first divergence names its step.
      ASSERT_EQ(buffer.Size(), static_cast<int32_t>(model.Data.size())) << step;
      ASSERT_EQ(buffer.Capacity(), model.Length) << step;
      ASSERT_TRUE(Contents(buffer) == model.Data) << step;
    }
  }
}

TEST(IdBufferStorage, CapacityAndCompaction) {
  TIdBuffer buffer;
  buffer.Write(B("0123456789"));
  // The buffer now holds 6 bytes at head index 4 in 10 bytes of storage.
  buffer.Remove(4);
  EXPECT_EQ(MessageOf<EIdException>([&] { buffer.SetCapacity(5); }), RSCapacityTooSmall);
  EXPECT_EQ(buffer.Capacity(), 10);
  buffer.SetCapacity(100000);
  EXPECT_EQ(buffer.Capacity(), 100000);
  EXPECT_EQ(Contents(buffer), "456789");
  // A capacity equal to the size is allowed, and it leaves no free room.
  buffer.SetCapacity(6);
  EXPECT_EQ(Contents(buffer), "456789");
  buffer.Write(B("a")); // full: grows by the factor
  EXPECT_EQ(buffer.Capacity(), 1 + 6 + 2048);

  TIdBuffer other;
  other.Write(TIdBytes(10, 'x'));
  // Two writes give a capacity of 2059 holding 11 bytes.
  other.Write(TIdBytes(1, 'y')); // 2059
  other.Remove(3);
  // Without shrinking, compaction only moves the data and keeps the capacity.
  other.CompactHead(false);
  EXPECT_EQ(other.Capacity(), 2059);
  other.Remove(1);
  other.CompactHead(true); // free space 2059 - 7 is beyond the factor
  EXPECT_EQ(other.Capacity(), 7 + 2048);
  EXPECT_EQ(Contents(other), "xxxxxxy");
}

TEST(IdBufferStorage, ConstructionFromBytesAndTheStackUsage) {
  // While it lives, each buffer counts as one use of the stack. The failed constructions below
  // leave the count unchanged.
  const int32_t before = TIdStack::UsageCount();
  {
    TIdBuffer whole(B("hello"), -1);
    EXPECT_EQ(TIdStack::UsageCount(), before + 1);
    EXPECT_EQ(Contents(whole), "hello");
    EXPECT_EQ(whole.Capacity(), 5);
    TIdBuffer part(B("hello"), 2);
    EXPECT_EQ(Contents(part), "he");
    EXPECT_EQ(part.Capacity(), 2);
    EXPECT_EQ(TIdStack::UsageCount(), before + 2);
    // A length of 6 is more than the 5 bytes given. The -1 in the next line is a negative growth
    // factor.
    EXPECT_THROW(TIdBuffer(B("hello"), 6), EArgumentOutOfRangeException);
    EXPECT_THROW(TIdBuffer(-1), EArgumentOutOfRangeException);
    EXPECT_EQ(TIdStack::UsageCount(), before + 2);
  }
  EXPECT_EQ(TIdStack::UsageCount(), before);
}

// --- Writing at a position and reading at an index ----------------------------

TEST(IdBufferIndexed, WritesOverwriteAndExtendFromTheHead) {
  TIdBuffer buffer;
  buffer.Write(B("xxabcdef"));
  buffer.Remove(2);
  // Indexes count from the head. After Remove(2) the content is "abcdef", and "XY" at index 1
  // overwrites "bc".
  buffer.Write(B("XY"), 1);
  EXPECT_EQ(Contents(buffer), "aXYdef");
  // The arguments are bytes, count, source offset and index: 3 bytes from offset 2 at index 5
  // overwrite "f" and add two bytes.
  buffer.Write(B("0123456789"), 3, 2, 5); // "234" at 5: extends by 2
  EXPECT_EQ(Contents(buffer), "aXYde234");
  buffer.Write(B("!"), buffer.Size()); // at Size: an append
  EXPECT_EQ(Contents(buffer), "aXYde234!");
  buffer.Write(B("abc"), 5, 7); // offset past the array: nothing
  EXPECT_EQ(Contents(buffer), "aXYde234!");
  // Index 10 lies beyond Size 9, which is the furthest a write may start.
  EXPECT_THROW(buffer.Write(B("z"), 10), EArgumentOutOfRangeException);
  EXPECT_EQ(Contents(buffer), "aXYde234!");
}

TEST(IdBufferIndexed, ExtractionAtAnIndexCopiesWithoutRemoving) {
  TIdBuffer buffer;
  buffer.Write(B("__0123456789"));
  buffer.Remove(2);
  TIdBytes out = B("AB");
  // The third argument appends to out. False in the next call overwrites from the start of out, so
  // out is never shortened.
  buffer.ExtractToBytes(out, 3, true, 4);
  EXPECT_EQ(Str(out), "AB456");
  out = B("abcdef");
  buffer.ExtractToBytes(out, 2, false, 8); // shorter run: the length stays
  EXPECT_EQ(Str(out), "89cdef");
  out.clear();
  buffer.ExtractToBytes(out, -1, false, 7); // all from 7 on, lengthened
  EXPECT_EQ(Str(out), "789");
  // Even with appending on, an index at Size yields nothing.
  buffer.ExtractToBytes(out, -1, true, 10); // at Size: nothing
  EXPECT_EQ(Str(out), "789");
  // None of these copies removed anything.
  EXPECT_EQ(buffer.Size(), 10);

  // The message gives the requested and the available counts: 4 asked for at index 7 with 3 bytes
  // left.
  EXPECT_EQ(MessageOf<EIdNotEnoughDataInBuffer>([&] { buffer.ExtractToBytes(out, 4, true, 7); }),
            u"Not enough data in buffer. (4/3)");
  EXPECT_THROW(buffer.ExtractToBytes(out, 0, true, 11), EArgumentOutOfRangeException);
  TBytesStream stream;
  // Count 2 at index 3.
  buffer.ExtractToStream(&stream, 2, 3);
  EXPECT_EQ(Str(stream.Bytes()), "34");
  EXPECT_EQ(Contents(buffer), "0123456789");
}

TEST(IdBufferIndexed, ExtractToAnotherBufferOrItself) {
  TIdBuffer buffer;
  TIdBuffer other;
  buffer.Write(B("abcdef"));
  buffer.ExtractToIdBuffer(other, 2);
  // Given an index, the bytes are copied without being removed: "ef" goes to other while buffer
  // stays "cdef".
  buffer.ExtractToIdBuffer(other, 2, 2);
  EXPECT_EQ(Contents(other), "abef");
  EXPECT_EQ(Contents(buffer), "cdef");
  // Extracting into itself moves the head bytes to the tail.
  buffer.ExtractToIdBuffer(buffer, 3); // head to tail
  EXPECT_EQ(Contents(buffer), "fcde");
  // An indexed self-copy appends "cd" and keeps the rest in place.
  buffer.ExtractToIdBuffer(buffer, 2, 1);
  EXPECT_EQ(Contents(buffer), "fcdecd");
}

// --- Searching --------------------------------------------------------------------

TEST(IdBufferSearch, IndexOfTable) {
  struct TCase {
    std::string Data, Needle;
    // The cases cover a partial needle at the end, a start at or past a match, and overlapping
    // partial matches ("aaaaab" / "aab"). They also include a needle longer than the data and a
    // false start before a boundary.
    int32_t Start, Expected;
  } cases[] = {
      {"abc\r\n", "\r\n", 0, 3},     {"abc\r", "\r\n", 0, -1},
      {"a\r\nb\r\n", "\r\n", 1, 1},  {"a\r\nb\r\n", "\r\n", 2, 4},
      {"a\r\nb\r\n", "\r\n", 5, -1}, {"abcabd", "abd", 0, 3},
      {"aaaaab", "aab", 0, 3},       {"xy", "xyz", 0, -1},
      {"x\n", "\n", 1, 1},           {"--b--boundary", "--boundary", 0, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Data + " / " + c.Needle);
    // Behind a consumed prefix, so positions must count from the head.
    TIdBuffer buffer;
    buffer.Write(B("#####" + c.Data));
    buffer.Remove(5);
    EXPECT_EQ(buffer.IndexOf(B(c.Needle), c.Start), c.Expected);
    // The single-byte overload must give the same answer.
    if (c.Needle.size() == 1) {
      EXPECT_EQ(buffer.IndexOf(static_cast<uint8_t>(c.Needle[0]), c.Start), c.Expected);
    }
  }
}

// Long searches run in growing windows; a sequence lying across a window edge
// must still be found, and only once it is whole.
TEST(IdBufferSearch, SequencesAcrossLongRuns) {
  for (int32_t start : {0, 5}) {
    // The sequence spans at to at + 2. At 9997 it ends at the last byte. Only one "\r" exists, so
    // the first match is unique.
    for (int32_t at : {1021, 1022, 1023, 1024, 3068, 3069, 3070, 3071, 7161, 7162, 9997}) {
      std::string data(10000, 'x');
      data.replace(static_cast<size_t>(at), 3, "x\r\n");
      TIdBuffer buffer;
      buffer.Write(B("++" + data));
      buffer.Remove(2);
      EXPECT_EQ(buffer.IndexOf(B("x\r\n"), start), at) << at;
      EXPECT_EQ(buffer.IndexOf(B("\r\n"), start), at + 1) << at;
    }
  }
  TIdBuffer buffer;
  // "--" matches everywhere but "--b" never does, so the search runs to the very end and still
  // returns -1.
  buffer.Write(B(std::string(10000, '-') + "-"));
  EXPECT_EQ(buffer.IndexOf(B("--b")), -1);
}

TEST(IdBufferSearch, ErrorsAndTheEmptyBuffer) {
  TIdBuffer buffer;
  // An empty buffer answers -1 even for an empty needle or a bad start, without raising.
  EXPECT_EQ(buffer.IndexOf(TIdBytes()), -1);
  EXPECT_EQ(buffer.IndexOf(B("x"), 7), -1);
  EXPECT_EQ(buffer.IndexOf(uint8_t{'x'}, -3), -1);
  buffer.Write(B("abc"));
  EXPECT_EQ(MessageOf<EIdException>([&] { buffer.IndexOf(TIdBytes()); }), RSBufferMissingTerminator);
  // A start of 3 equals Size, which is already outside the data.
  for (int32_t start : {-1, 3}) {
    EXPECT_EQ(MessageOf<EIdException>([&] { buffer.IndexOf(B("a"), start); }), RSBufferInvalidStartPos);
    EXPECT_EQ(MessageOf<EIdException>([&] { buffer.IndexOf(uint8_t{'a'}, start); }), RSBufferInvalidStartPos);
  }
  EXPECT_EQ(MessageOf<EIdException>([&] { buffer.PeekByte(3); }), RSBufferIndexOutOfBounds);
  EXPECT_EQ(MessageOf<EIdException>([&] { buffer.PeekByte(-1); }), RSBufferIndexOutOfBounds);
  buffer.Remove(1);
  // PeekByte also counts from the head: after Remove(1), index 1 is 'c'.
  EXPECT_EQ(buffer.PeekByte(1), 'c');
  buffer.Clear();
  // An empty buffer raises its own error rather than the out-of-bounds one.
  EXPECT_EQ(MessageOf<EIdException>([&] { buffer.PeekByte(0); }), RSNoBytesInBuffer);
}

// A line reader resumes where its last search stopped as data trickles in.
TEST(IdBufferSearch, ResumesAcrossArrivingData) {
  TIdBuffer buffer;
  const TIdBytes crlf = B("\r\n");
  int32_t resume = 0;
  int32_t found = -1;
  for (const char* piece : {"GET / HT", "TP/1.1\r", "\nHost"}) {
    buffer.Write(B(piece));
    found = buffer.IndexOf(crlf, resume);
    if (found >= 0) break;
    // Backing up one byte lets a "\r\n" split across pieces still be found. Here "\r" ends the
    // second piece at 14, and the third piece completes it.
    resume = std::max(0, buffer.Size() - 1);
  }
  EXPECT_EQ(found, 14);
  // Extracting up to the terminator's index leaves the terminator itself in the buffer.
  EXPECT_EQ(buffer.ExtractToString(found), u"GET / HTTP/1.1");
}

// --- Text -------------------------------------------------------------------------

TEST(IdBufferText, EncodingsInOrderOfPrecedence) {
  struct TCase {
    const char* Name;
    IIdTextEncodingPtr Encoding;
    std::string Bytes;
    String Text;
  } cases[] = {
      {"default", nullptr, "h\xE9!", u"h\uFFFD!"}, // ASCII when no encoding is given anywhere
      {"ascii", SharedASCIIEncoding(), "h\xE9!", u"h\uFFFD!"},
      {"8bit", Shared8BitEncoding(), "h\xE9!", u"h\u00E9!"},
      {"utf8", SharedUTF8Encoding(), "h\xC3\xA9\xF0\x9F\x98\x80", u"h\u00E9\U0001F600"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdBuffer buffer;
    buffer.Write(B(c.Bytes));
    EXPECT_EQ(buffer.ExtractToString(-1, c.Encoding), c.Text);
    // Extracting everything drops the storage.
    EXPECT_EQ(buffer.Capacity(), 0);

    // The buffer's own encoding applies when a call names none.
    buffer.SetEncoding(c.Encoding);
    buffer.Write(B(c.Bytes));
    // AsString decodes without removing. Extract then removes everything.
    EXPECT_EQ(buffer.AsString(), c.Text);
    EXPECT_EQ(buffer.Size(), static_cast<int32_t>(c.Bytes.size()));
    EXPECT_EQ(buffer.Extract(), c.Text);
  }
}

TEST(IdBufferText, WritingAndSearchingText) {
  TIdBuffer buffer;
  buffer.Write(u"caf\u00E9");
  // ASCII cannot hold é, so it is written as '?'.
  EXPECT_EQ(Contents(buffer), "caf?"); // ASCII
  buffer.Write(u"caf\u00E9", SharedUTF8Encoding());
  EXPECT_EQ(Contents(buffer), "caf?caf\xC3\xA9");
  // The text needle is encoded with the given encoding, so é becomes two bytes, found at index 7.
  EXPECT_EQ(buffer.IndexOf(u"\u00E9", 0, SharedUTF8Encoding()), 7);
  EXPECT_EQ(buffer.IndexOf(u"f?"), 2);
  buffer.SetEncoding(Shared8BitEncoding());
  // Index 0 overwrites the first byte, using the buffer's own 8-bit encoding.
  buffer.Write(u"\u00FF", nullptr, 0);
  EXPECT_EQ(Contents(buffer), "\xFF"
                              "af?caf\xC3\xA9");
  // A count of 0 gives empty text and removes nothing.
  EXPECT_EQ(buffer.ExtractToString(0), u"");
  EXPECT_EQ(buffer.ExtractToString(4), u"\u00FFaf?");
}

// A count is a byte count: cutting a character leaves two invalid pieces,
// which a caller avoids by extracting up to a terminator it searched for.
TEST(IdBufferText, CountThatCutsACharacter) {
  TIdBuffer buffer;
  buffer.Write(B("a\xC3\xA9"));
  EXPECT_EQ(buffer.ExtractToString(2, SharedUTF8Encoding()), u"a\uFFFD");
  EXPECT_EQ(buffer.ExtractToString(-1, SharedUTF8Encoding()), u"\uFFFD");
}

// --- Integers in network byte order --------------------------------------------

TEST(IdBufferIntegers, ExactLayoutsAndRoundTrips) {
  TIdBuffer buffer;
  buffer.WriteUInt8(0xAB);
  buffer.WriteUInt16(0x0102);
  buffer.WriteUInt32(0x03040506);
  buffer.WriteUInt64(0x0708090A0B0C0D0Eull);
  // Each of the eight 16-bit groups is written high byte first. The total of 1 + 2 + 4 + 8 + 16
  // bytes makes 31.
  buffer.WriteIPv6({0x2001, 0x0DB8, 0, 0, 0, 0, 0xFF00, 0x0042});
  EXPECT_EQ(Contents(buffer), std::string("\xAB\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"
                                          "\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\xFF\x00\x00\x42",
                                          31));
  EXPECT_EQ(buffer.ExtractToUInt32(3), 0x03040506u); // at an index: stays
  EXPECT_EQ(buffer.ExtractToUInt8(), 0xAB);
  EXPECT_EQ(buffer.ExtractToWord(), 0x0102);
  EXPECT_EQ(buffer.ExtractToLongWord(), 0x03040506u);
  EXPECT_EQ(buffer.ExtractToUInt64(), 0x0708090A0B0C0D0Eull);
  TIdIPv6Address address{};
  // An index of -1 reads from the head and removes the 16 bytes.
  buffer.ExtractToIPv6(-1, address);
  EXPECT_EQ(address, (TIdIPv6Address{0x2001, 0x0DB8, 0, 0, 0, 0, 0xFF00, 0x0042}));
  EXPECT_EQ(buffer.Size(), 0);

  buffer.Write(B("abcd"));
  buffer.WriteUInt16(0xBEEF, 3); // overwrites one byte and extends by one
  EXPECT_EQ(Contents(buffer), "abc\xBE\xEF");
  // Eight bytes are needed but five are held.
  EXPECT_EQ(MessageOf<EIdNotEnoughDataInBuffer>([&] { buffer.ExtractToUInt64(); }),
            u"Not enough data in buffer. (8/5)");
  EXPECT_EQ(MessageOf<EIdNotEnoughDataInBuffer>([&] { buffer.ExtractToUInt32(2); }),
            u"Not enough data in buffer. (4/3)");
  EXPECT_EQ(Contents(buffer), "abc\xBE\xEF");
}

// --- Streams ------------------------------------------------------------------------

TEST(IdBufferStreams, WritingFromAStream) {
  // A count of 0 rewinds and takes the whole stream. A count of -1 takes the rest from the current
  // position. A larger count is cut to what remains, as {8, 5} gives "89".
  struct TCase {
    int64_t Position, Count;
    std::string Expected;
  } cases[] = {
      {7, 0, "0123456789"}, // 0: the whole stream, rewound even from its end
      {10, 0, "0123456789"}, {4, -1, "456789"}, {4, 3, "456"}, {8, 5, "89"}, {10, -1, ""}, {10, 3, ""},
  };
  for (const TCase& c : cases) {
    // Labels each case by number: {4, 3} shows as 403.
    SCOPED_TRACE(c.Position * 100 + c.Count);
    TBytesStream stream(B("0123456789"));
    stream.SetPosition(c.Position);
    TIdBuffer buffer;
    buffer.Write(B("xyz"));
    buffer.Remove(1);
    buffer.Write(&stream, c.Count);
    EXPECT_EQ(Contents(buffer), "yz" + c.Expected);
    // The storage is exactly the old size plus the count.
    EXPECT_EQ(buffer.Capacity(), c.Expected.empty() ? 3 : static_cast<int32_t>(2 + c.Expected.size()));
  }
}

TEST(IdBufferStreams, AStreamThatDeliversLessLeavesTheDataAlone) {
  TShortStream stream(B("abc"));
  TIdBuffer buffer;
  // The stream claims 8 bytes but delivers 3, so the write raises and the buffer takes no storage.
  EXPECT_THROW(buffer.Write(&stream, -1), EReadError);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
  buffer.Write(B("12"));
  stream.SetPosition(0);
  // A count of 0 trusts Size too, and it fails the same way without touching the held bytes.
  EXPECT_THROW(buffer.Write(&stream, 0), EReadError);
  EXPECT_EQ(Contents(buffer), "12");
}

TEST(IdBufferStreams, ExtractingAndSaving) {
  TIdBuffer buffer;
  buffer.Write(B("0123456789"));
  TBytesStream part;
  buffer.ExtractToStream(&part, 4);
  EXPECT_EQ(Str(part.Bytes()), "0123");
  EXPECT_EQ(Contents(buffer), "456789");

  TBytesStream saved;
  // Saving copies without removing.
  buffer.SaveToStream(&saved);
  EXPECT_EQ(Str(saved.Bytes()), "456789");
  EXPECT_EQ(Contents(buffer), "456789");

  TBytesStream rest;
  // A count of 0 writes nothing. With no count, everything is extracted and the storage is
  // dropped.
  buffer.ExtractToStream(&rest, 0);
  EXPECT_EQ(rest.Size(), 0);
  buffer.ExtractToStream(&rest);
  EXPECT_EQ(Str(rest.Bytes()), "456789");
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
}

// --- Failures -------------------------------------------------------------------

TEST(IdBufferFailures, ChecksLeaveTheBufferUnchanged) {
  TIdBuffer buffer;
  buffer.Write(B("abc"));
  TIdBytes out = B("keep");
  // Every failed extraction leaves both the buffer and the target bytes unchanged.
  EXPECT_EQ(MessageOf<EIdNotEnoughDataInBuffer>([&] { buffer.ExtractToBytes(out, 5); }),
            u"Not enough data in buffer. (5/3)");
  EXPECT_EQ(MessageOf<EIdNotEnoughDataInBuffer>([&] { buffer.ExtractToString(4); }),
            u"Not enough data in buffer. (4/3)");
  TBytesStream stream;
  EXPECT_THROW(buffer.ExtractToStream(&stream, 4), EIdNotEnoughDataInBuffer);
  EXPECT_THROW(buffer.ExtractToIdBuffer(buffer, 4), EIdNotEnoughDataInBuffer);
  EXPECT_EQ(Str(out), "keep");

  // The size limit is checked before any memory is taken.
  EXPECT_EQ(MessageOf<EIdTooMuchDataInBuffer>([&] { buffer.ReserveTail(INT32_MAX - 2); }),
            RSTooMuchDataInBuffer);
  TShortStream huge(B("x"));
  // The claimed size is now 1 + INT32_MAX.
  huge.Missing = INT32_MAX;
  EXPECT_THROW(buffer.Write(&huge, -1), EIdTooMuchDataInBuffer);

  EXPECT_THROW(buffer.Remove(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(buffer.SetGrowthFactor(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(buffer.Write(static_cast<TStream*>(nullptr)), EArgumentException);
  EXPECT_THROW(buffer.ExtractToStream(nullptr), EArgumentException);
  EXPECT_THROW(buffer.SaveToStream(nullptr), EArgumentException);
  EXPECT_EQ(Contents(buffer), "abc");
  EXPECT_EQ(buffer.Capacity(), 3);
}

// --- Direct tail access ----------------------------------------------------------

TEST(IdBufferTail, ReserveAndCommit) {
  TIdBuffer buffer;
  uint8_t* tail = buffer.ReserveTail(100);
  // Reserving in an empty buffer takes exactly the room asked for, with no slack.
  EXPECT_EQ(buffer.Capacity(), 100); // an empty buffer: exactly the room asked for
  std::memcpy(tail, "hello", 5);
  // At most the reserved room can be committed. Once a commit is done, the reservation is gone.
  EXPECT_THROW(buffer.CommitTail(101), EArgumentOutOfRangeException);
  buffer.CommitTail(5);
  EXPECT_EQ(Contents(buffer), "hello");
  EXPECT_THROW(buffer.CommitTail(1), EArgumentOutOfRangeException); // nothing reserved any more

  buffer.Remove(3);
  // Two bytes remain, so the reservation grows like an append: 200 + 2 + 2048 = 2250.
  tail = buffer.ReserveTail(200); // like an append of 200: 200 + 2 + 2048
  EXPECT_EQ(buffer.Capacity(), 2250);
  std::memcpy(tail, " world", 6);
  buffer.CommitTail(6);
  EXPECT_EQ(Contents(buffer), "lo world");

  buffer.ReserveTail(10);
  buffer.Remove(1); // any other change cancels the reservation
  EXPECT_THROW(buffer.CommitTail(1), EArgumentOutOfRangeException);
  // Committing 0 is accepted even with no reservation, and changes nothing.
  buffer.CommitTail(0);
  EXPECT_EQ(Contents(buffer), "o world");

  TIdBuffer idle;
  idle.ReserveTail(4096);
  idle.CommitTail(0); // nothing arrived: no storage is held
  EXPECT_EQ(idle.Capacity(), 0);
  // An empty reservation is rejected.
  EXPECT_THROW(idle.ReserveTail(0), EArgumentOutOfRangeException);
}
