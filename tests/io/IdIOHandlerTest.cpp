// The I/O handler base over a scripted in-memory transport: line, byte, text,
// integer and stream reads, time-outs, a peer that closes, resets or trickles,
// the writes with their buffering, work progress, the encoding rule and the
// class registry. The socket versions are tested with the socket handler.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptedIOHandler.h"
#include "core/IdTextEncoding.h"
#include "io/IdIntercept.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

using namespace bw;
using namespace iohtest;

namespace {

// Runs the action and returns the message of the first E it raises. Any other std::exception, or
// no exception at all, records a gtest failure and returns an empty String, so the caller's
// EXPECT_EQ against the expected message fails too. E is caught first, so an E derived from
// std::exception never reaches the second handler.
template <class E> String MessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception raised: " << e.what();
    return String();
  }
  ADD_FAILURE() << "nothing raised";
  return String();
}

// Copies the unread input buffer into a std::string for comparison. A null Data() pointer is taken
// as an empty buffer and gives "" rather than a string built from null.
std::string Buffered(TIdIOHandler& AHandler) {
  const TIdBuffer* buffer = AHandler.InputBuffer();
  const uint8_t* data = buffer->Data();
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(buffer->Size()))
              : std::string();
}

// Copies the whole stream memory from offset 0 to Size(), whatever the current position, so tests
// also see bytes written before the call.
std::string StreamText(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// A memory stream that records every size it is given and refuses sizes
// beyond Limit (0: none) instead of allocating them.
class TSizeLogStream : public TMemoryStream {
public:
  // Logs the size before checking it, so a refused size still shows in Sizes. With Limit 1<<20, a
  // request for 1<<21 bytes is recorded and then throws std::length_error without reaching the
  // base allocation.
  void SetSize(int64_t ANewSize) override {
    Sizes.push_back(ANewSize);
    if (Limit > 0 && ANewSize > Limit) throw std::length_error("stream sized beyond the test's limit");
    TMemoryStream::SetSize(ANewSize);
  }
  // Every size passed to SetSize, in call order, including the refused ones.
  std::vector<int64_t> Sizes;
  int64_t Limit = 0;
};

// An intercept whose OnSend doubles every byte.
std::unique_ptr<TIdConnectionIntercept> MakeDoubler() {
  // The caller owns the returned intercept and must keep it alive while a handler uses it. The
  // lambda swaps in the doubled buffer, so "ab" leaves as "aabb".
  auto intercept = std::make_unique<TIdConnectionIntercept>();
  intercept->SetOnSend([](TIdConnectionIntercept*, TIdBytes& VBuffer) {
    TIdBytes doubled;
    for (uint8_t b : VBuffer) doubled.insert(doubled.end(), {b, b});
    VBuffer.swap(doubled);
  });
  return intercept;
}

// Reaches the protected capture with any destination object.
class TCaptureProbe : public TScriptedIOHandler {
public:
  using TIdIOHandler::CaptureLines;
};

// Fixture for tests on one open handler under the fake clock.
class IOHandlerTest : public ::testing::Test {
protected:
  // The fake clock is installed before Now() is read and before H opens, so FStart and every wait
  // H makes use fake time. TearDown restores the real clock.
  void SetUp() override {
    TFakeClock::Install();
    FStart = TFakeClock::Now();
    H.Open();
  }
  void TearDown() override { TFakeClock::Restore(); }
  // Fake time since SetUp, so a read that gives up after ReadTimeout 1000 is expected to show
  // exactly 1000.
  uint64_t Elapsed() const { return TFakeClock::Now() - FStart; }

  TScriptedIOHandler H;

private:
  uint64_t FStart = 0;
};

// Every read runs on both receive paths: the base's array (which intercepts
// also use) and straight into the input buffer's tail.
class IOHandlerReadTest : public IOHandlerTest, public ::testing::WithParamInterface<bool> {
protected:
  // Direct is set before the base SetUp opens H, the same order Fresh follows, so H is on the
  // chosen receive path when it opens.
  void SetUp() override {
    H.Direct = GetParam();
    IOHandlerTest::SetUp();
  }
  // Another open handler on the same receive path as H, for table rows and sub-cases that need an
  // empty buffer and a fresh script.
  std::unique_ptr<TScriptedIOHandler> Fresh() {
    auto handler = std::make_unique<TScriptedIOHandler>();
    handler->Direct = GetParam();
    handler->Open();
    return handler;
  }
};

// Runs every IOHandlerReadTest twice, with false and with true. Each instance is named after its
// receive path, so a failure shows which path broke.
INSTANTIATE_TEST_SUITE_P(ReceivePath, IOHandlerReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? "IntoBufferTail" : "ThroughArray";
                         });

// --- ReadLn ----------------------------------------------------------------------------------

TEST_P(IOHandlerReadTest, ReadLnTerminators) {
  struct TCase {
    std::vector<std::string> Chunks;
    std::u16string Terminator;
    std::vector<std::string> Lines;
    std::string Left;
  };
  // Each row gives the chunks, delivered as separate receives; the terminator, where empty means
  // the default LF rule; the lines expected in order; and what must stay buffered. Under the empty
  // terminator a lone CR stays in the line, and only one CR directly before the LF is stripped, as
  // the "p\r\r\n" row shows.
  const TCase cases[] = {
      {{"abc\r\n"}, u"", {"abc"}, ""},
      {{"abc\n"}, u"\n", {"abc"}, ""},
      {{"a\nb\r\n"}, u"\r\n", {"a\nb"}, ""},
      {{"ab\r", "\ncd\r\n"}, u"\r\n", {"ab", "cd"}, ""}, // terminator split between receives
      {{"\n", "x\r\n"}, u"", {"", "x"}, ""},
      {{"a\rb\n"}, u"", {"a\rb"}, ""},
      {{"p\r\r\n"}, u"", {"p\r"}, ""}, // only the CR right before the LF goes
      {{"xxE", "N", "Dyy"}, u"END", {"xx"}, "yy"},
      {{"one\ntwo\nthr"}, u"", {"one", "two"}, "thr"},
  };
  // A fresh handler per row, so leftovers from one row never feed the next.
  for (const TCase& c : cases) {
    auto h = Fresh();
    for (const std::string& chunk : c.Chunks) h->Data(chunk);
    for (const std::string& line : c.Lines) EXPECT_EQ(Utf8(h->ReadLn(c.Terminator, nullptr)), line);
    EXPECT_EQ(Buffered(*h), c.Left) << c.Chunks[0];
    EXPECT_FALSE(h->ReadLnTimedout());
    EXPECT_FALSE(h->ReadLnSplit());
  }
}

TEST_P(IOHandlerReadTest, MaxLineLengthBoundary) {
  struct TCase {
    std::string Input;
    std::u16string Terminator;
    TIdMaxLineAction Action;
    bool Raises;
    std::string Line; // returned line, or the buffer after the failure
    bool Split;
  };
  // The limit is 10. "123456789\r\n" passes because the line counted with its CR is 10 long.
  // "12345678901\n" is 11 long: maException raises with the buffer untouched, while maSplit
  // returns the first 10 and sets ReadLnSplit. The last row raises even though no terminator has
  // come.
  const TCase cases[] = {
      {"123456789\r\n", u"\n", maException, false, "123456789", false}, // LF at 10, CR included
      {"1234567890\n", u"\n", maException, false, "1234567890", false},
      {"1234567890\r\n", u"\r\n", maException, false, "1234567890", false},
      {"12345678901\n", u"\n", maException, true, "12345678901\n", false},
      {"12345678901\n", u"\n", maSplit, false, "1234567890", true},
      {"12345678901", u"\n", maException, true, "12345678901", false}, // no terminator yet
  };
  for (const TCase& c : cases) {
    auto h = Fresh();
    h->SetMaxLineLength(10);
    h->SetMaxLineAction(c.Action);
    h->Data(c.Input);
    if (c.Raises) {
      EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { h->ReadLn(c.Terminator, nullptr); }),
                u"Max line length exceeded.");
      EXPECT_EQ(Buffered(*h), c.Line) << "nothing is lost";
    } else {
      EXPECT_EQ(Utf8(h->ReadLn(c.Terminator, nullptr)), c.Line) << c.Input;
    }
    EXPECT_EQ(h->ReadLnSplit(), c.Split) << c.Input;
  }
}

TEST_P(IOHandlerReadTest, SplitLineLeavesTheRestAndReadLnSplitRestoresTheAction) {
  H.Data("abcdefghij\n");
  bool wasSplit = false;
  // With a limit of 4 the call returns "abcd" and reports the split. The next call with limit 6
  // gets "efghij", which fits exactly, so there is no split. In between, MaxLineAction is back at
  // maException.
  EXPECT_EQ(H.ReadLnSplit(wasSplit, u"\n", IdTimeoutDefault, 4), u"abcd");
  EXPECT_TRUE(wasSplit);
  EXPECT_EQ(H.MaxLineAction(), maException);
  EXPECT_EQ(H.ReadLnSplit(wasSplit, u"\n", IdTimeoutDefault, 6), u"efghij");
  EXPECT_FALSE(wasSplit);
  // Restored after a failure as well.
  H.Data("x").PeerClose();
  EXPECT_THROW(H.ReadLnSplit(wasSplit), EIdConnClosedGracefully);
  EXPECT_EQ(H.MaxLineAction(), maException);
}

// A peer that trickles one byte per receive past the maximum: the failure
// comes as soon as the line is too long, not after reading on.
TEST_P(IOHandlerReadTest, TrickledOverlongLineFailsAtTheLimit) {
  H.SetMaxLineLength(10);
  H.Trickle("123456789012345\n");
  EXPECT_THROW(H.ReadLn(), EIdReadLnMaxLineLengthExceeded);
  EXPECT_EQ(Buffered(H), "12345678901");
  // Sixteen bytes are trickled, one per receive. The read stops once 11 are buffered, one over the
  // limit of 10. That leaves 16 − 11 = 5 steps in the script, which shows the peer was not read
  // further.
  EXPECT_EQ(H.Script.size(), 5u);
}

TEST_P(IOHandlerReadTest, TrickledLineIsFound) {
  H.Trickle("hello\r\nworld\r\n");
  EXPECT_EQ(H.ReadLn(u"\r\n", nullptr), u"hello");
  EXPECT_EQ(H.ReadLn(u"\r\n", nullptr), u"world");
}

TEST_P(IOHandlerReadTest, ReadLnRFCAndReadStrings) {
  H.Data("..hidden\n.\nplain\n");
  bool msgEnd = true;
  // RFC reading strips one leading dot from "..hidden". A lone "." is reported through msgEnd as
  // the message end, not as text.
  EXPECT_EQ(H.ReadLnRFC(msgEnd), u".hidden");
  EXPECT_FALSE(msgEnd);
  H.ReadLnRFC(msgEnd);
  EXPECT_TRUE(msgEnd);
  EXPECT_EQ(H.ReadLnRFC(msgEnd), u"plain");
  EXPECT_FALSE(msgEnd);

  // A four-byte count prefix precedes the lines, and ReadStrings without a count reads that many
  // lines, whether they end in CRLF or LF. The later call with an explicit count of 1 reads no
  // prefix and appends "c" as list[2], so the list is not cleared first.
  H.DataBytes({0, 0, 0, 2}).Data("a\r\nb\nc\n");
  TStringList list;
  H.ReadStrings(&list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], u"a");
  EXPECT_EQ(list[1], u"b");
  H.ReadStrings(&list, 1);
  EXPECT_EQ(list[2], u"c");
}

// A count from the peer with too few lines behind it: a line that does not
// come fails the read instead of standing in as an empty line (so a silent
// peer cannot have two billion of them added).
TEST_P(IOHandlerReadTest, ReadStringsFailsOnALineThatDoesNotCome) {
  H.SetReadTimeout(1000);
  // The count prefix names far more lines than the two sent. After those two, the next line times
  // out and the read raises, leaving exactly the two real lines in the list.
  H.DataBytes({0, 0, 0x03, 0xE8}).Data("a\nb\n");
  TStringList list;
  EXPECT_THROW(H.ReadStrings(&list), EIdReadTimeout);
  EXPECT_EQ(list.Count(), 2);
}

// --- Time-outs -------------------------------------------------------------------------------

TEST_P(IOHandlerReadTest, ReadLnWithTheDefaultTimeoutGivesUpAfterReadTimeout) {
  // With default arguments, ReadLn gives up after ReadTimeout. It returns "" and sets
  // ReadLnTimedout instead of raising, unlike ReadBytes further down.
  H.SetReadTimeout(1000);
  EXPECT_EQ(H.ReadLn(), u"");
  EXPECT_TRUE(H.ReadLnTimedout());
  EXPECT_EQ(Elapsed(), 1000u);
}

TEST_P(IOHandlerReadTest, ReadLnWithAnExplicitTimeoutGivesUpAfterIt) {
  EXPECT_EQ(H.ReadLn(u"\n", 1000), u"");
  EXPECT_TRUE(H.ReadLnTimedout());
  EXPECT_EQ(Elapsed(), 1000u);
}

// A peer that keeps sending without ending the line: an explicit time-out
// bounds the whole call, the default one each wait.
TEST_P(IOHandlerReadTest, ExplicitTimeoutBoundsTheCallDefaultTimeoutEachWait) {
  // One byte arrives every 300 ms against an explicit 1000 ms time-out. Each wait gets what
  // remains of the call's budget: 1000, then 700, 400 and 100 after bytes at 300, 600 and 900 ms.
  // So the call ends at 1000 with "abc" buffered.
  H.Trickle("abcdefgh", 300);
  EXPECT_EQ(H.ReadLn(u"\n", 1000), u"");
  EXPECT_TRUE(H.ReadLnTimedout());
  EXPECT_EQ(Elapsed(), 1000u);
  EXPECT_EQ(Buffered(H), "abc") << "the bytes that came stay";
  EXPECT_EQ(H.Waits, (std::vector<int32_t>{1000, 700, 400, 100}));

  auto h = Fresh();
  // A ReadTimeout of 500 bounds each wait on its own, so the 300 ms gaps never expire and the
  // whole line arrives.
  h->SetReadTimeout(500);
  h->Trickle("abcdefgh\n", 300);
  EXPECT_EQ(h->ReadLn(), u"abcdefgh");
  EXPECT_FALSE(h->ReadLnTimedout());
}

TEST_P(IOHandlerReadTest, ReadTimeoutZeroOrMinusOneWaitsWithoutLimit) {
  // Both 0 and -1 as ReadTimeout become an infinite wait. The line arrives after an hour of fake
  // time, and the first wait must be IdTimeoutInfinite.
  for (int32_t timeout : {0, -1}) {
    auto h = Fresh();
    h->SetReadTimeout(timeout);
    h->Data("late\n", 3'600'000);
    EXPECT_EQ(h->ReadLn(), u"late");
    ASSERT_FALSE(h->Waits.empty());
    EXPECT_EQ(h->Waits[0], IdTimeoutInfinite);
  }
}

TEST_P(IOHandlerReadTest, ReadBytesRaisesReadTimeout) {
  // Unlike ReadLn, a counted byte read raises on time-out, after exactly ReadTimeout of fake time.
  // The handler stays open.
  H.SetReadTimeout(1000);
  TIdBytes bytes;
  EXPECT_EQ(MessageOf<EIdReadTimeout>([&] { H.ReadBytes(bytes, 5); }), u"Read timed out.");
  EXPECT_EQ(Elapsed(), 1000u);
  EXPECT_TRUE(H.Opened());
}

TEST_P(IOHandlerReadTest, ReadLnWait) {
  // ReadLnWait skips empty and blank lines and trims the line it returns. With a limit of 3
  // attempts, the three empty lines use them up and it raises, leaving "late" unread. A silent
  // peer makes it raise a read time-out.
  H.Data("\n  \r\n x y \n");
  EXPECT_EQ(H.ReadLnWait(), u"x y");

  auto h = Fresh();
  h->Data("\n\n\nlate\n");
  EXPECT_EQ(MessageOf<EIdReadLnWaitMaxAttemptsExceeded>([&] { h->ReadLnWait(3); }),
            u"Max line read attempts exceeded.");
  EXPECT_EQ(h->ReadLn(), u"late");

  auto silent = Fresh();
  silent->SetReadTimeout(200);
  EXPECT_EQ(MessageOf<EIdReadTimeout>([&] { silent->ReadLnWait(); }), u"Read timed out.");
}

// --- Faults ------------------------------------------------------------------------------------

TEST_P(IOHandlerReadTest, PeerClosingMidLineKeepsThePartialLine) {
  // A graceful close mid-line raises but keeps "abc" buffered. Connected stays true while unread
  // input remains and turns false once InputBufferAsString drains it.
  H.Data("abc").PeerClose();
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { H.ReadLn(); }), u"Connection Closed Gracefully.");
  EXPECT_TRUE(H.ClosedGracefully());
  EXPECT_EQ(Buffered(H), "abc");
  EXPECT_TRUE(H.Connected()) << "buffered input keeps the connection readable";
  EXPECT_EQ(H.InputBufferAsString(), u"abc");
  EXPECT_FALSE(H.Connected());
}

TEST_P(IOHandlerReadTest, ReadBytesFailsOnCloseAndKeepsWhatCame) {
  H.Data("ab").Data("cd").PeerClose();
  // On a close after four of ten requested bytes, ReadBytes raises. All four stay in the input
  // buffer and the destination keeps only its earlier 'z', so a count read never hands over a
  // partial result.
  TIdBytes bytes{'z'};
  EXPECT_THROW(H.ReadBytes(bytes, 10), EIdConnClosedGracefully);
  EXPECT_EQ(Buffered(H), "abcd");
  EXPECT_EQ(Text(bytes), "z");
}

TEST_P(IOHandlerReadTest, TransportFailures) {
  // Raised by the transport's own receive: passed on, the handler stays open.
  H.Raise(Id_WSAECONNRESET);
  try {
    H.ReadLn();
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), Id_WSAECONNRESET);
  }
  EXPECT_TRUE(H.Opened());
  EXPECT_FALSE(H.ClosedGracefully());

  // Reported by count: the handler closes, then the error is raised.
  auto h = Fresh();
  // When the error is reported by count, the handler is closed and marked closed gracefully before
  // the socket error is raised.
  h->Fail(Id_WSAECONNRESET);
  EXPECT_THROW(h->ReadLn(), EIdSocketError);
  EXPECT_TRUE(h->ClosedGracefully());
  EXPECT_FALSE(h->Opened());

  // ... but not over buffered input, which can still be read.
  auto buffered = Fresh();
  // With "ab" buffered, ReadLn does not raise the reported abort; it sees a close instead, and
  // "ab" stays readable.
  buffered->Data("ab").Fail(Id_WSAECONNABORTED);
  EXPECT_THROW(buffered->ReadLn(), EIdConnClosedGracefully);
  EXPECT_EQ(Buffered(*buffered), "ab");

  // A read of a count, and a read of more for a parser, raise the failure
  // itself, with or without bytes buffered: those bytes are not enough, and
  // the cause is the failure, not a close.
  for (const std::string& before : {std::string(), std::string("ab")}) {
    SCOPED_TRACE("buffered '" + before + "'");
    auto counted = Fresh();
    if (!before.empty()) counted->Data(before);
    counted->Fail(Id_WSAECONNRESET);
    TIdBytes some;
    try {
      counted->ReadBytes(some, 3);
      ADD_FAILURE() << "nothing raised";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), Id_WSAECONNRESET);
    }
    auto more = Fresh();
    if (!before.empty()) more->Data(before);
    more->Fail(Id_WSAECONNRESET);
    // ReadMore first returns the 2 buffered bytes, then raises the socket error on the next call.
    if (!before.empty()) EXPECT_EQ(more->ReadMore(false), 2);
    EXPECT_THROW(more->ReadMore(false), EIdSocketError);
  }

  // The time-out code never closes.
  auto timeout = Fresh();
  // Two time-out reports are queued. ReadBytes takes one and raises a read time-out; ReadLn takes
  // the other, returns "" and sets ReadLnTimedout. Neither closes the handler.
  timeout->Fail(Id_WSAETIMEDOUT).Fail(Id_WSAETIMEDOUT);
  TIdBytes bytes;
  EXPECT_THROW(timeout->ReadBytes(bytes, 1), EIdReadTimeout);
  EXPECT_EQ(timeout->ReadLn(), u"");
  EXPECT_TRUE(timeout->ReadLnTimedout());
  EXPECT_TRUE(timeout->Opened());
  EXPECT_FALSE(timeout->ClosedGracefully());

  // A code the base does not handle raises from CheckTransportResult.
  auto other = Fresh();
  // An error code other than those above reaches CheckTransportResult and is raised from there as
  // a socket error.
  other->Fail(Id_WSAECONNREFUSED);
  EXPECT_THROW(other->ReadLn(), EIdSocketError);
}

// --- Bytes, text and integers -------------------------------------------------------------------

TEST_P(IOHandlerReadTest, ReadBytesCounts) {
  H.Data("abcdef").Data("ghi");
  TIdBytes bytes{'x', 'y', 'z', 'w'};
  // With append false, the two bytes overwrite the start of "xyzw", giving "abzw" at the same
  // length; the next call appends.
  H.ReadBytes(bytes, 2, false); // copied to the start
  EXPECT_EQ(Text(bytes), "abzw");
  H.ReadBytes(bytes, 2); // appended
  EXPECT_EQ(Text(bytes), "abzwcd");
  const int32_t receives = H.Receives;
  // A count of 0 reads nothing and starts no receive, which the unchanged Receives counter shows.
  H.ReadBytes(bytes, 0);
  EXPECT_EQ(H.Receives, receives);
  EXPECT_EQ(Text(bytes), "abzwcd");
  // Negative: what is buffered plus what one fill brings.
  TIdBytes rest;
  // After "abcd" is consumed, "ef" is buffered and one fill brings "ghi", giving "efghi".
  H.ReadBytes(rest, -1);
  EXPECT_EQ(Text(rest), "efghi");
}

TEST_P(IOHandlerReadTest, ReadBytesNegativeUsesReadTimeoutItself) {
  // Here ReadTimeout 0 is used as is, as one zero-length poll, not as the infinite wait ReadLn
  // makes of it. Data due at 100 ms is not there yet, so the result is empty.
  H.SetReadTimeout(0);
  H.Data("late", 100);
  TIdBytes bytes;
  H.ReadBytes(bytes, -1);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(H.Waits, std::vector<int32_t>{0}) << "0 polls";
}

TEST_P(IOHandlerReadTest, IntegersStringsAndCharacters) {
  // The bytes are read in order as two 16-bit, one 32-bit and two 64-bit values in network order,
  // then one word in host order. The last expectation builds the host value from the same two raw
  // bytes, so it holds on either byte order.
  H.DataBytes({0x00, 0x01, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x2A, 0x80, 0,    0,    0,    0,
               0,    0,    0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6, 0x01, 0x02});
  EXPECT_EQ(H.ReadUInt16(), 1);
  EXPECT_EQ(H.ReadInt16(), -2);
  EXPECT_EQ(H.ReadLongInt(), 42);
  EXPECT_EQ(H.ReadUInt64(), 0x8000000000000001ull);
  EXPECT_EQ(H.ReadInt64(), -10);
  const uint8_t raw[2] = {0x01, 0x02};
  uint16_t host;
  std::memcpy(&host, raw, 2);
  EXPECT_EQ(H.ReadWord(false), host) << "host order without conversion";

  // The data ends with two bytes of a three-byte UTF-8 sequence. ReadString(0) reads nothing,
  // ReadChar with UTF-8 takes the two-byte é whole, and the default ReadChar then takes 'z'.
  H.Data("abc\xC3\xA9z\xE2\x82");
  EXPECT_EQ(H.ReadString(0), u"");
  EXPECT_EQ(H.ReadString(3), u"abc");
  EXPECT_EQ(H.ReadChar(SharedUTF8Encoding()), u'\u00E9');
  EXPECT_EQ(H.ReadChar(), u'z');
  // The missing third byte arrives only now, and the pending UTF-8 read completes with it.
  H.DataBytes({0xAC});
  EXPECT_EQ(H.ReadChar(SharedUTF8Encoding()), u'\u20AC') << "completed by a later receive";
}

// --- Streams ----------------------------------------------------------------------------------

TEST_P(IOHandlerReadTest, ReadStreamSizePrefixes) {
  // The four-byte size prefix takes exactly "hello" and leaves "rest" buffered. With LargeStream
  // the prefix is eight bytes.
  H.DataBytes({0, 0, 0, 5}).Data("hellorest");
  TMemoryStream stream;
  H.ReadStream(&stream);
  EXPECT_EQ(StreamText(stream), "hello");
  EXPECT_EQ(Buffered(H), "rest");

  auto h = Fresh();
  h->SetLargeStream(true);
  h->DataBytes({0, 0, 0, 0, 0, 0, 0, 3}).Data("abc");
  TMemoryStream large;
  h->ReadStream(&large);
  EXPECT_EQ(StreamText(large), "abc");
}

TEST_P(IOHandlerReadTest, ReadStreamUntilDisconnectEndsNormallyOnCloseOrReset) {
  using TEnd = std::function<void(TScriptedIOHandler&)>;
  const TEnd ends[] = {
      [](TScriptedIOHandler& h) { h.PeerClose(); },
      [](TScriptedIOHandler& h) { h.Raise(Id_WSAECONNRESET); },
      [](TScriptedIOHandler& h) { h.Raise(Id_WSAECONNABORTED); },
      [](TScriptedIOHandler& h) { h.Raise(Id_WSAESHUTDOWN); },
  };
  for (const TEnd& end : ends) {
    auto h = Fresh();
    // RecvBufferSize 4 splits the chunks further. After the line, ReadStream with -1 and true
    // reads until the peer ends. Each of the four endings counts as a normal end, with all ten
    // body bytes written.
    h->SetRecvBufferSize(4);
    h->Data("x\n").Data("abc").Data("defgh", 50).Data("ij");
    end(*h);
    EXPECT_EQ(h->ReadLn(), u"x");
    TMemoryStream stream;
    EXPECT_NO_THROW(h->ReadStream(&stream, -1, true));
    EXPECT_EQ(StreamText(stream), "abcdefghij");
  }
  // Any other failure passes on, after the bytes that came were written.
  auto h = Fresh();
  h->Data("abc").Raise(Id_WSAENETDOWN);
  TMemoryStream stream;
  EXPECT_THROW(h->ReadStream(&stream, -1, true), EIdSocketError);
  EXPECT_EQ(StreamText(stream), "abc");
}

// A size from the peer (or a size the caller took from the peer) allocates
// nothing before its bytes are there: the stream grows with what arrives, and
// a huge size with little behind it ends in the usual failure, the stream
// holding exactly the bytes that came.
TEST_P(IOHandlerReadTest, ReadStreamGrowsOnlyWithTheBytesThatArrive) {
  // kHuge is 2^40 bytes, far beyond Limit, so presizing the stream to a caller's count would be
  // refused by TSizeLogStream.
  constexpr int64_t kHuge = int64_t{1} << 40;
  struct TCase {
    const char* Name;
    TIdBytes Prefix; // sent before the body
    bool Large;      // LargeStream
    int64_t Count;   // ReadStream's AByteCount
    size_t Existing; // bytes in the stream before the call (position at the end)
    size_t Arriving; // body bytes the peer sends
    bool Silent;     // the peer falls silent instead of closing
  };
  // The prefix rows send a size far above what follows, and the caller rows pass kHuge directly.
  // In the last row, the 300 arriving bytes fall short of the count of 1000 before the close.
  const TCase cases[] = {
      {"32-bit prefix", {0x7F, 0xFF, 0xFF, 0xFF}, false, -1, 0, 300, false},
      {"32-bit prefix, silent peer", {0x7F, 0xFF, 0xFF, 0xFF}, false, -1, 0, 300, true},
      {"64-bit prefix", {0, 0, 0x01, 0, 0, 0, 0, 0}, true, -1, 0, 300, false},
      {"64-bit prefix, nothing behind it", {0x7F, 0, 0, 0, 0, 0, 0, 0}, true, -1, 0, 0, true},
      {"count from the caller", {}, false, kHuge, 0, 300, false},
      {"count from the caller into a stream with data", {}, false, kHuge, 100, 300, true},
      {"small count, fails after 300 bytes", {}, false, 1000, 100, 300, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto h = Fresh();
    h->SetRecvBufferSize(128);
    h->SetReadTimeout(1000);
    h->SetLargeStream(c.Large);
    // (An empty step would read as a close.)
    if (!c.Prefix.empty()) h->DataBytes(c.Prefix);
    if (c.Arriving > 0) h->Data(std::string(c.Arriving, 'x'));
    if (!c.Silent) h->PeerClose();
    TSizeLogStream stream;
    const std::string existing(c.Existing, '-');
    stream.WriteBuffer(existing.data(), static_cast<int64_t>(existing.size()));
    // A size far beyond what came would take the memory it names: refused
    // here, so that the old behaviour fails the test rather than the machine.
    stream.Limit = 1 << 20;
    if (c.Silent) {
      EXPECT_THROW(h->ReadStream(&stream, c.Count), EIdReadTimeout);
    } else {
      EXPECT_THROW(h->ReadStream(&stream, c.Count), EIdConnClosedGracefully);
    }
    // Whatever the failure, the stream must hold its old bytes followed by exactly the arrived
    // ones, with the position at the end. No SetSize may ask for more than existing plus arriving,
    // for example 100 + 300 = 400 in the last row.
    EXPECT_EQ(StreamText(stream), existing + std::string(c.Arriving, 'x'));
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_LE(stream.Capacity(), 4096);
    for (const int64_t size : stream.Sizes) EXPECT_LE(size, static_cast<int64_t>(c.Existing + c.Arriving));
  }
}

// Ten bytes at position 10 plus a count of max − 5 would overflow the 64-bit position. The call
// must raise before any receive and leave the stream at 10 bytes.
TEST_P(IOHandlerReadTest, ReadStreamRejectsASizeThePositionCannotHold) {
  TMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  EXPECT_EQ(MessageOf<EIdIOHandlerStreamDataTooLarge>(
                [&] { H.ReadStream(&stream, std::numeric_limits<int64_t>::max() - 5); }),
            u"Data is too large for stream");
  EXPECT_EQ(H.Receives, 0);
  EXPECT_EQ(stream.Size(), 10);
}

TEST_P(IOHandlerReadTest, ReadStreamUsesBufferedBytesFirstAndReportsWork) {
  TWorkLog log;
  log.Attach(H);
  H.SetRecvBufferSize(3);
  // With three bytes per receive, the first fill is "x\na". ReadLn takes "x\n" and leaves "a",
  // which ReadStream uses before receiving more. Work is begun once with the full count of 10,
  // summed to 10, and ended once.
  H.Data("x\nab").Data("cdefgh").Data("ijk");
  EXPECT_EQ(H.ReadLn(), u"x");
  EXPECT_EQ(Buffered(H), "a"); // three bytes per receive
  TMemoryStream stream;
  H.ReadStream(&stream, 10);
  EXPECT_EQ(StreamText(stream), "abcdefghij");
  EXPECT_EQ(log.Begins[wmRead], std::vector<int64_t>{10});
  EXPECT_EQ(log.Total(wmRead), 10);
  EXPECT_EQ(log.Ends[wmRead], 1);
  // Without a stream the bytes are dropped.
  H.Data("lmn");
  // A null stream still consumes the count. The leftover "k" and then "l" are dropped, leaving
  // "mn".
  H.ReadStream(nullptr, 2);
  EXPECT_EQ(H.ReadString(2), u"mn");
}

// --- Discarding, all data, waiting for a text, capturing -----------------------------------------

TEST_P(IOHandlerReadTest, DiscardAndDiscardAll) {
  TWorkLog log;
  log.Attach(H);
  H.Data("hel").Data("lo world");
  // Discard spans two receives and reports its 5 bytes as read work. Discard(20) with only 3 bytes
  // left raises on the close.
  H.Discard(5);
  EXPECT_EQ(log.Begins[wmRead], std::vector<int64_t>{5});
  EXPECT_EQ(log.Total(wmRead), 5);
  EXPECT_EQ(H.ReadString(6), u" world");
  H.Data("abc").PeerClose();
  EXPECT_THROW(H.Discard(20), EIdConnClosedGracefully);

  auto h = Fresh();
  // DiscardAll drains through the delayed chunk up to the close and ends normally. A reset, in
  // contrast, is raised.
  h->Data("a").Data("b", 10).Data("c").PeerClose();
  EXPECT_NO_THROW(h->DiscardAll());
  EXPECT_TRUE(h->InputBufferIsEmpty());

  auto reset = Fresh();
  reset->Data("a").Raise(Id_WSAECONNRESET);
  EXPECT_THROW(reset->DiscardAll(), EIdSocketError);
}

TEST_P(IOHandlerReadTest, AllDataCollectsUntilThePeerCloses) {
  // AllData collects until the close. Every wait it makes is 250 ms, regardless of the 600 ms
  // delay of "cd".
  H.Data("ab").Data("cd", 600).PeerClose(300);
  EXPECT_EQ(H.AllData(), u"abcd");
  for (int32_t wait : H.Waits) EXPECT_EQ(wait, 250);

  auto h = Fresh();
  h->Data("xy").Raise(Id_WSAECONNRESET);
  EXPECT_EQ(h->AllData(), u"xy") << "a failure ends the collection silently";
}

TEST_P(IOHandlerReadTest, WaitFor) {
  struct TCase {
    bool Remove, Inclusive;
    std::u16string Result;
    std::string Left;
  };
  // Remove decides whether the text itself leaves the buffer; in every row the bytes before it do
  // leave. Inclusive decides whether the text is part of the result. The text arrives split over
  // three receives.
  const TCase cases[] = {
      {true, false, u"xx", "yy"},
      {true, true, u"xxEND", "yy"},
      {false, false, u"xx", "ENDyy"},
      {false, true, u"xxEND", "ENDyy"},
  };
  for (const TCase& c : cases) {
    auto h = Fresh();
    h->Data("xxE").Data("N").Data("Dyy");
    EXPECT_EQ(h->WaitFor(u"END", c.Remove, c.Inclusive), c.Result);
    EXPECT_EQ(Buffered(*h), c.Left);
  }
  // A text that never comes raises a read time-out and leaves the buffered bytes as they were. An
  // empty text is rejected with EArgumentException.
  H.SetReadTimeout(100);
  H.Data("abc");
  EXPECT_THROW(H.WaitFor(u"END"), EIdReadTimeout);
  EXPECT_EQ(Buffered(H), "abc");
  EXPECT_THROW(H.WaitFor(u""), EArgumentException);
}

TEST_P(IOHandlerReadTest, CaptureIntoListsAndStreams) {
  // The default Capture ends at a lone "." and removes one leading dot from a doubled one, so
  // "..b" becomes ".b" while ".c" stays. count is 3, the lines kept, and the line after "."
  // remains for ReadLn.
  H.Data("a\r\n..b\r\n.c\r\n.\r\nnext\n");
  TStringList list;
  int32_t count = -1;
  H.Capture(&list, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Utf8(list.Text()), "a\r\n.b\r\n.c\r\n");
  EXPECT_EQ(H.ReadLn(), u"next");

  H.Data("..x\n--\n");
  TMemoryStream stream;
  // With "--" as the end and false as the last argument, "..x" is kept as is, and the line is
  // written to the stream with CRLF.
  H.Capture(&stream, count, u"--", false);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(StreamText(stream), "..x\r\n");
}

TEST_P(IOHandlerReadTest, CaptureLimitsAndFailures) {
  // MaxCapturedLines 2 still lets three lines through. Four lines raise once the third is stored,
  // so the list holds 3.
  H.SetMaxCapturedLines(2);
  H.Data("1\n2\n3\n.\n");
  TStringList list;
  EXPECT_NO_THROW(H.Capture(&list));
  EXPECT_EQ(list.Count(), 3) << "MaxCapturedLines + 1 lines get through";

  H.Data("1\n2\n3\n4\n.\n");
  list.Clear();
  EXPECT_EQ(MessageOf<EIdMaxCaptureLineExceeded>([&] { H.Capture(&list); }),
            u"Maximum number of line allowed exceeded");
  EXPECT_EQ(list.Count(), 3);

  // TCaptureProbe reaches the protected CaptureLines so that a plain TObject, neither list nor
  // stream, can be passed and rejected.
  TCaptureProbe probe;
  probe.Open();
  TObject other;
  int32_t count = 0;
  EXPECT_EQ(
      MessageOf<EIdObjectTypeNotSupported>([&] { probe.CaptureLines(&other, count, u".", true, nullptr); }),
      u"Object type not supported.");

  // After "1\n" the peer falls silent, and the missing end line must raise a read time-out.
  auto silent = Fresh();
  silent->SetReadTimeout(100);
  silent->Data("1\n");
  EXPECT_THROW(silent->Capture(&list), EIdReadTimeout) << "a silent peer does not add empty lines forever";
}

// --- Interactive input and data on the source -----------------------------------------------------

TEST_P(IOHandlerReadTest, InputLnEditsAndEchoes) {
  // Backspace removes 'b' and echoes "\b \b". The tab becomes six spaces, bringing "ac" to column
  // 8. The escape is dropped without echo, and CRLF ends input and is echoed.
  H.Data("ab\bc\td\x1b\r\n");
  EXPECT_EQ(H.InputLn(), u"ac      d");
  EXPECT_EQ(H.SentText(), "ab\b \bc      d\r\n");

  auto masked = Fresh();
  // With "*" as mask and echo on, each kept character echoes as "*", while backspace still echoes
  // "\b \b".
  masked->Data("pw\bx\n");
  EXPECT_EQ(masked->InputLn(u"*", true, 0), u"px");
  EXPECT_EQ(masked->SentText(), "**\b \b*\r\n");

  auto quiet = Fresh();
  quiet->Data("a\tbcdef\n");
  // With echo off nothing is sent. The tab stays literal, and the limit of 4 stops the line at
  // "a\tbc".
  EXPECT_EQ(quiet->InputLn(u"", false, 0, 4), u"a\tbc");
  EXPECT_TRUE(quiet->Sends.empty());
}

TEST_P(IOHandlerReadTest, CheckForDataOnSource) {
  // Data due at 50 ms arrives within the 100 ms wait, so the check returns true and leaves "abc"
  // buffered. The second check waits the full 100 and returns false. A never-opened handler
  // returns false.
  H.Data("abc", 50);
  EXPECT_TRUE(H.CheckForDataOnSource(100));
  EXPECT_EQ(Buffered(H), "abc");
  EXPECT_FALSE(H.CheckForDataOnSource(100));
  EXPECT_EQ(H.Waits.back(), 100);

  TScriptedIOHandler closed; // never opened
  EXPECT_FALSE(closed.CheckForDataOnSource(100));
}

// --- Writing -----------------------------------------------------------------------------------

TEST_F(IOHandlerTest, WriteBytesByTheLengthRule) {
  struct TCase {
    int32_t Length, Offset;
    std::string Sent;
  };
  // Length -1 means from Offset to the end. A length past the end is cut to what remains, so 100
  // from offset 8 sends "89". Zero length, an offset at the end or a negative offset sends
  // nothing.
  const TCase cases[] = {
      {-1, 0, "0123456789"}, {3, 2, "234"}, {100, 8, "89"}, {0, 0, ""}, {-1, 10, ""}, {2, -1, ""},
  };
  const TIdBytes data = Bytes("0123456789");
  for (const TCase& c : cases) {
    H.Sends.clear();
    H.Write(data, c.Length, c.Offset);
    EXPECT_EQ(H.SentText(), c.Sent) << c.Length << "/" << c.Offset;
    EXPECT_LE(H.Sends.size(), 1u);
  }
}

TEST_F(IOHandlerTest, WriteTextLinesAndValues) {
  // An empty String sends nothing. Each WriteLn is its own send ending in CRLF, and WriteLnRFC
  // doubles only a leading dot.
  H.Write(String());
  EXPECT_TRUE(H.Sends.empty());
  H.WriteLn(u"abc");
  H.WriteLn();
  H.WriteLnRFC(u".hidden");
  H.WriteLnRFC(u"a.b");
  H.Write(u'Z');
  H.Write(uint8_t(0x7F));
  ASSERT_EQ(H.Sends.size(), 6u);
  EXPECT_EQ(Text(H.Sends[0]), "abc\r\n") << "one write per line";
  EXPECT_EQ(H.SentText(), "abc\r\n\r\n..hidden\r\na.b\r\nZ\x7F");

  H.Sends.clear();
  // Integers go out in network order. The false on the last write keeps host order, checked
  // against the host bytes of the same value.
  H.Write(int16_t(-2));
  H.Write(uint32_t(0x01020304));
  H.Write(int64_t(-10));
  H.Write(uint16_t(0x0102), false);
  EXPECT_EQ(H.Sends[0], (TIdBytes{0xFF, 0xFE}));
  EXPECT_EQ(H.Sends[1], (TIdBytes{1, 2, 3, 4}));
  EXPECT_EQ(H.Sends[2], (TIdBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6}));
  uint16_t host = 0x0102;
  EXPECT_EQ(std::memcmp(H.Sends[3].data(), &host, 2), 0);
}

TEST_F(IOHandlerTest, EncodingRule) {
  // ASCII is the default and turns é into "?". Under UTF-8 it becomes two bytes, and an encoding
  // passed to WriteLn overrides the default for that call. Setting nullptr falls back to ASCII.
  EXPECT_EQ(H.DefStringEncoding(), SharedASCIIEncoding());
  H.WriteLn(u"\u00E9");
  EXPECT_EQ(H.SentText(), "?\r\n");
  H.SetDefStringEncoding(SharedUTF8Encoding());
  H.Sends.clear();
  H.WriteLn(u"\u00E9");
  H.WriteLn(u"\u00E9", Shared8BitEncoding());
  EXPECT_EQ(H.SentText(), "\xC3\xA9\r\n\xE9\r\n");
  H.SetDefStringEncoding(nullptr);
  EXPECT_EQ(H.DefStringEncoding(), SharedASCIIEncoding());
}

TEST_F(IOHandlerTest, WriteListsGoOutInOneSend) {
  TStringList list;
  list.Add(u"one");
  list.Add(u".two");
  // With true, a four-byte count goes out before the lines, count and lines in one send, and
  // buffering is over afterwards.
  H.Write(&list, true);
  ASSERT_EQ(H.Sends.size(), 1u);
  EXPECT_EQ(H.SentText(), std::string("\0\0\0\2one\r\n.two\r\n", 15));
  EXPECT_FALSE(H.WriteBufferingActive());

  H.Sends.clear();
  H.WriteRFCStrings(&list);
  EXPECT_EQ(H.SentText(), "one\r\n..two\r\n.\r\n");

  // A failed send cancels the buffering the call opened and passes the failure on.
  H.Sends.clear();
  // SendResults {0} makes the send report a close. Write raises, the buffering it opened is
  // cancelled, and no send is recorded.
  H.SendResults = {0};
  EXPECT_THROW(H.Write(&list), EIdConnClosedGracefully);
  EXPECT_FALSE(H.WriteBufferingActive());
  EXPECT_TRUE(H.Sends.empty());
}

TEST_F(IOHandlerTest, WriteBufferThresholdSendsWholeChunks) {
  // With a threshold of 100, 250 bytes go out as two 100-byte sends while 50 wait.
  // WriteBufferClose sends those 50 and ends buffering.
  H.WriteBufferOpen(100);
  EXPECT_EQ(H.WriteBufferThreshold(), 100);
  H.Write(TIdBytes(250, 'x'));
  ASSERT_EQ(H.Sends.size(), 2u);
  EXPECT_EQ(H.Sends[0].size(), 100u);
  EXPECT_EQ(H.Sends[1].size(), 100u);
  H.WriteBufferClose();
  ASSERT_EQ(H.Sends.size(), 3u);
  EXPECT_EQ(H.Sends[2].size(), 50u);
  EXPECT_FALSE(H.WriteBufferingActive());
}

TEST_F(IOHandlerTest, WriteBufferingCollectsFlushesClearsAndCancels) {
  H.WriteBufferOpen();
  // Five "header\r\n" lines make 40 held bytes. WriteBufferFlush(3) sends "hea", and Close sends
  // the other 37 in one send.
  for (int i = 0; i < 5; ++i) H.WriteLn(u"header");
  EXPECT_TRUE(H.Sends.empty());
  H.WriteBufferFlush(3);
  EXPECT_EQ(H.SentText(), "hea");
  H.WriteBufferClose();
  ASSERT_EQ(H.Sends.size(), 2u) << "the rest in one send";
  EXPECT_EQ(H.Sends[1].size(), 5u * 8u - 3u);

  H.Sends.clear();
  H.WriteBufferOpen();
  H.WriteLn(u"dropped");
  H.WriteBufferClear();
  EXPECT_TRUE(H.WriteBufferingActive());
  H.WriteLn(u"kept");
  // Open drops "kept" from the buffer but leaves buffering active. The later Cancel drops "late"
  // too, so nothing is ever sent.
  H.Open(); // empties the write buffer without ending buffering
  EXPECT_TRUE(H.WriteBufferingActive());
  H.WriteLn(u"late");
  H.WriteBufferCancel();
  EXPECT_FALSE(H.WriteBufferingActive());
  EXPECT_TRUE(H.Sends.empty());
}

TEST_F(IOHandlerTest, WriteDirectSendsEverythingAndCountsEachSend) {
  TWorkLog log;
  log.Attach(H);
  // With MaxSendChunk 3, ten bytes need sends of 3, 3, 3 and 1. After each send, work reports the
  // running total: 3, 6, 9, 10.
  H.MaxSendChunk = 3;
  H.BeginWork(wmWrite, 10);
  H.Write(Bytes("0123456789"));
  H.EndWork(wmWrite);
  ASSERT_EQ(H.Sends.size(), 4u);
  EXPECT_EQ(H.SentText(), "0123456789");
  EXPECT_EQ(log.Counts[wmWrite], (std::vector<int64_t>{3, 6, 9, 10}));
}

TEST_F(IOHandlerTest, WriteDirectFailures) {
  // A send returning 0 raises a graceful close. A send returning -1 with the default code closes
  // the handler and raises a socket error. With the time-out code it raises but leaves the handler
  // open and not closed gracefully.
  H.SendResults = {0};
  EXPECT_THROW(H.Write(Bytes("abc")), EIdConnClosedGracefully);
  EXPECT_TRUE(H.ClosedGracefully());

  TScriptedIOHandler reset;
  reset.Open();
  reset.SendResults = {-1};
  EXPECT_THROW(reset.Write(Bytes("abc")), EIdSocketError);
  EXPECT_TRUE(reset.ClosedGracefully());
  EXPECT_FALSE(reset.Opened());

  TScriptedIOHandler timeout;
  timeout.Open();
  timeout.SendResults = {-1};
  timeout.SendErrorCode = Id_WSAETIMEDOUT;
  EXPECT_THROW(timeout.Write(Bytes("abc")), EIdSocketError);
  EXPECT_FALSE(timeout.ClosedGracefully());
  EXPECT_TRUE(timeout.Opened());
}

TEST_F(IOHandlerTest, WriteStreamSizes) {
  struct TCase {
    int64_t Size;
    bool Count, Large;
    std::string Sent;
  };
  // The stream sits at position 4 of ten bytes. Size -1 sends from there to the end, 0 sends the
  // whole stream from the start, and 3 sends three bytes from the position. With the count flag a
  // size prefix goes first: four bytes, or eight with LargeStream.
  const TCase cases[] = {
      {-1, false, false, "456789"},
      {0, false, false, "0123456789"},
      {3, false, false, "456"},
      {3, true, false, std::string("\0\0\0\3", 4) + "456"},
      {-1, true, true, std::string("\0\0\0\0\0\0\0\6", 8) + "456789"},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream;
    stream.WriteBuffer("0123456789", 10);
    stream.SetPosition(4);
    H.Sends.clear();
    H.SetLargeStream(c.Large);
    H.Write(&stream, c.Size, c.Count);
    EXPECT_EQ(H.SentText(), c.Sent) << c.Size;
  }
  H.SetLargeStream(false);

  TMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  // A send buffer of 4 splits the ten bytes into sends of 4, 4 and 2.
  H.SetSendBufferSize(4);
  H.Sends.clear();
  H.Write(&stream);
  ASSERT_EQ(H.Sends.size(), 3u);
  EXPECT_EQ(H.Sends[2].size(), 2u);

  H.Sends.clear();
  // A size over 2 GB with the count flag but without LargeStream is refused before anything goes
  // out.
  EXPECT_EQ(MessageOf<EIdIOHandlerRequiresLargeStream>([&] { H.Write(&stream, 3'000'000'000LL, true); }),
            u"Set LargeStream to True to send streams greater than 2GB");
  EXPECT_TRUE(H.Sends.empty()) << "nothing is sent before the check";

  stream.SetPosition(0);
  // Asking for 20 from a ten-byte stream sends the ten, then raises EIdNoDataToRead.
  EXPECT_EQ(MessageOf<EIdNoDataToRead>([&] { H.Write(&stream, 20); }), u"No data to read.");
  EXPECT_EQ(H.SentText(), "0123456789");
}

TEST_F(IOHandlerTest, WriteFile) {
  const String missing = u"/nonexistent/brackwater-ioh.txt";
  EXPECT_EQ(MessageOf<EIdFileNotFound>([&] { H.WriteFile(missing); }),
            u"File \"/nonexistent/brackwater-ioh.txt\" not found");

  // mkstemp creates a unique file under /tmp. Nine bytes are written and the file is closed;
  // WriteFile must report 9 and send the body, and the file is removed afterwards.
  char name[] = "/tmp/bw-ioh-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "file body", 9), 9);
  ::close(fd);
  EXPECT_EQ(H.WriteFile(Str(name)), 9);
  EXPECT_EQ(H.SentText(), "file body");
  std::remove(name);
}

// Work progress counts the bytes that really go out: an intercept that
// doubles them doubles the count.
TEST_F(IOHandlerTest, WorkEventsCountInterceptedBytes) {
  TWorkLog log;
  log.Attach(H);
  auto doubler = MakeDoubler();
  // With the doubler set, work begins with the stream's 10 bytes. The counts sum to the 20 bytes
  // that leave after the intercept, and nothing is counted as read.
  H.SetIntercept(doubler.get());
  TMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  H.Write(&stream);
  EXPECT_EQ(H.SentText(), "00112233445566778899");
  EXPECT_EQ(log.Begins[wmWrite], std::vector<int64_t>{10});
  EXPECT_EQ(log.Total(wmWrite), 20);
  EXPECT_EQ(log.Ends[wmWrite], 1);
  EXPECT_TRUE(log.Counts[wmRead].empty());
}

// --- Flags and life cycle ------------------------------------------------------------------------

TEST_F(IOHandlerTest, FlagsAndLifeCycle) {
  EXPECT_TRUE(H.Opened());
  EXPECT_TRUE(H.Connected());
  // CloseGracefully marks the handler closed and no longer connected; the next Open clears that
  // mark.
  H.CloseGracefully();
  EXPECT_TRUE(H.ClosedGracefully());
  EXPECT_FALSE(H.Connected());
  H.Data("abc");
  H.Open();
  EXPECT_FALSE(H.ClosedGracefully());
  EXPECT_TRUE(H.Connected());
  EXPECT_EQ(H.ReadString(3), u"abc");
  H.Data("kept\n");
  EXPECT_TRUE(H.CheckForDataOnSource(0));
  // Close keeps buffered input while Opened turns false. The following Open empties the input
  // buffer.
  H.Close();
  EXPECT_FALSE(H.Opened());
  EXPECT_EQ(Buffered(H), "kept\n") << "the close keeps received input";
  H.Open();
  EXPECT_TRUE(H.InputBufferIsEmpty());

  // Setting host and port afterwards leaves the destination string unchanged.
  H.SetDestination(u"host:80");
  H.SetHost(u"h");
  H.SetPort(81);
  EXPECT_EQ(H.Destination(), u"host:80");
  EXPECT_EQ(H.Host(), u"h");
  EXPECT_EQ(H.Port(), 81);
  // The defaults of an opened handler are MaxLineLength 16384, ReadTimeout -1, RecvBufferSize
  // 32768 and MaxCapturedLines -1.
  EXPECT_EQ(H.MaxLineLength(), 16384);
  EXPECT_EQ(H.ReadTimeout(), -1);
  EXPECT_EQ(H.RecvBufferSize(), 32768);
  EXPECT_EQ(H.MaxCapturedLines(), -1);
}

// --- Class registry ---------------------------------------------------------------------------

class TRegistryBase : public TScriptedIOHandler {
public:
  // An abstract class: it can be registered, but MakeIOHandler never creates it.
  BW_IOHANDLER_ABSTRACT_CLASS(TRegistryBase, TScriptedIOHandler)
  using TScriptedIOHandler::TScriptedIOHandler;
};

class TRegistryFirst : public TRegistryBase {
public:
  BW_IOHANDLER_CLASS(TRegistryFirst, TRegistryBase)
  using TRegistryBase::TRegistryBase;
};

class TRegistrySecond : public TRegistryBase {
public:
  BW_IOHANDLER_CLASS(TRegistrySecond, TRegistryBase)
  using TRegistryBase::TRegistryBase;
};

class TRegistryUnregistered : public TScriptedIOHandler {
public:
  BW_IOHANDLER_CLASS(TRegistryUnregistered, TScriptedIOHandler)
  using TScriptedIOHandler::TScriptedIOHandler;
};

class TRegistryDefault : public TScriptedIOHandler {
public:
  BW_IOHANDLER_CLASS(TRegistryDefault, TScriptedIOHandler)
  using TScriptedIOHandler::TScriptedIOHandler;
};

TEST(IOHandlerRegistry, MakesTheLastRegisteredMatchingClass) {
  EXPECT_TRUE(TRegistrySecond::ClassInfo()->InheritsFrom(TIdIOHandler::ClassInfo()));
  EXPECT_FALSE(TRegistryBase::ClassInfo()->InheritsFrom(TRegistryFirst::ClassInfo()));

  // Registrations go into a static registry and stay for later tests in the process. MakeIOHandler
  // for TRegistryBase makes the registered subclass, here only First, and sets the owner.
  TIdIOHandler::RegisterIOHandler(TRegistryBase::ClassInfo()); // abstract: never made
  TIdIOHandler::RegisterIOHandler(TRegistryFirst::ClassInfo());
  TComponent owner;
  TIdIOHandler* made = TIdIOHandler::MakeIOHandler(TRegistryBase::ClassInfo(), &owner);
  EXPECT_NE(dynamic_cast<TRegistryFirst*>(made), nullptr);
  EXPECT_EQ(made->Owner(), &owner);

  TIdIOHandler::RegisterIOHandler(TRegistrySecond::ClassInfo());
  // Registering First again after Second does not move it. So TryMake for the base gives Second,
  // the last registered match, while asking for First directly still gives First.
  TIdIOHandler::RegisterIOHandler(TRegistryFirst::ClassInfo()); // already there: stays first
  std::unique_ptr<TIdIOHandler> second(TIdIOHandler::TryMakeIOHandler(TRegistryBase::ClassInfo()));
  EXPECT_NE(dynamic_cast<TRegistrySecond*>(second.get()), nullptr);
  std::unique_ptr<TIdIOHandler> first(TIdIOHandler::TryMakeIOHandler(TRegistryFirst::ClassInfo()));
  EXPECT_NE(dynamic_cast<TRegistryFirst*>(first.get()), nullptr);

  // For a class never registered, TryMake returns nullptr and MakeIOHandler raises with the class
  // name.
  EXPECT_EQ(TIdIOHandler::TryMakeIOHandler(TRegistryUnregistered::ClassInfo()), nullptr);
  EXPECT_EQ(MessageOf<EIdException>([] { TIdIOHandler::MakeIOHandler(TRegistryUnregistered::ClassInfo()); }),
            u"No IOHandler of type TRegistryUnregistered is installed.");
}

TEST(IOHandlerRegistry, DefaultClass) {
  // The default class is static, shared state, so it is saved here and restored at the end.
  // Setting an abstract default makes MakeDefaultIOHandler raise.
  const TIdIOHandlerClass saved = TIdIOHandler::DefaultClass();
  TIdIOHandler::SetDefaultClass(TRegistryDefault::ClassInfo());
  std::unique_ptr<TIdIOHandler> made(TIdIOHandler::MakeDefaultIOHandler());
  EXPECT_NE(dynamic_cast<TRegistryDefault*>(made.get()), nullptr);
  std::unique_ptr<TIdIOHandler> registered(TIdIOHandler::MakeIOHandler(TRegistryDefault::ClassInfo()));
  EXPECT_NE(registered, nullptr) << "the default class is registered too";
  TIdIOHandler::SetDefaultClass(TRegistryBase::ClassInfo());
  EXPECT_EQ(MessageOf<EIdException>([] { TIdIOHandler::MakeDefaultIOHandler(); }),
            u"No IOHandler of type TRegistryBase is installed.");
  TIdIOHandler::SetDefaultClass(saved);
}

} // namespace
