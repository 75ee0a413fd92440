// The response parser without I/O: each response of a table gives the same
// events, the same error and the same end whether it comes whole, cut in two
// at every offset, or byte by byte; every framing rule and bound once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/IdHTTP.h"
#include "http/IdHTTPResponseParser.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

struct TCase {
  const char* Name;
  std::string Input;
  // Events: S<code> per status line, F:<line>, H<framing><length> at each
  // head's end, B:<bytes> (pieces joined), T:<line>, E@<bytes used>; or
  // "closed" where no answer began; "!<message>" for an error.
  std::string Expected;
  bool Head = false;
  bool Connect = false;
  TIdHTTPResponseLimits Limits = {};
};

// Feeds AInput in the pieces that ACuts (ascending offsets) make, keeping the
// bytes not used in front of the next piece as a caller's buffer does; the
// peer closes after the last piece.
std::string Feed(const TCase& ACase, const std::vector<size_t>& ACuts) {
  // Each call to Feed builds a fresh parser, so the whole feed, every two-piece split and the
  // byte-by-byte run never share state.
  TIdHTTPResponseParser parser(ACase.Limits);
  parser.Reset(ACase.Head, ACase.Connect);
  std::string out;
  // Holds the bytes handed over but not yet consumed. Anything Parse leaves unused is kept in
  // front of the next piece, as a caller's receive buffer would do.
  std::string pending;
  // Counts the input bytes handed over so far. Together with pending and used, it turns the end
  // event into an absolute offset into Input.
  size_t fed = 0;
  // True while consecutive reBody events are running. It merges them into one "B:" entry, so the
  // way a body was split across chunks or cuts never shows in the result.
  bool inBody = false;
  bool ended = false;
  // Joins events with '|'. A body's bytes are appended to its "B:" entry directly, without a
  // separator.
  auto note = [&](const std::string& AText) {
    if (!out.empty()) out += '|';
    out += AText;
  };
  // Parses until the parser asks for more bytes or the answer ends. Each event's used bytes are
  // dropped from the front of pending.
  auto pump = [&] {
    while (!ended) {
      size_t used = 0;
      const TIdHTTPResponseEvent event =
          parser.Parse(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), used);
      // Copied at once, before pending is erased below. Body bytes are spans into the input, as
      // the last test shows, so they would not survive the erase.
      const std::string bytes(parser.Bytes());
      // reNeedMore does not end a body run. A body split across pieces therefore stays one "B:"
      // entry, whatever the cut.
      if (event != reBody && event != reNeedMore) inBody = false;
      switch (event) {
      case reNeedMore:
        break;
      case reStatusLine:
        note("S" + std::to_string(parser.Code()));
        break;
      case reField:
        note("F:" + bytes);
        break;
      case reHeadEnd:
        // Framing() indexes "LCX": L for a Content-Length, C for chunked, X for the rest, which
        // covers a body to the close and answers without framing such as interim ones.
        // ContentLength() prints -1 when no length was given.
        note("H" + std::string(1, "LCX"[parser.Framing()]) + std::to_string(parser.ContentLength()));
        break;
      case reBody:
        if (!inBody) note("B:");
        out += bytes;
        inBody = true;
        break;
      case reTrailer:
        note("T:" + bytes);
        break;
      case reEnd:
        ended = true;
        // The absolute offset just past the answer. For example, "length" feeds 47 bytes, and
        // "NEXT" (4 bytes) is left unused, giving E@43.
        note("E@" + std::to_string(fed - pending.size() + used));
        break;
      }
      // On reNeedMore, whatever Parse did not take stays in pending, ready to be joined with the
      // next piece.
      pending.erase(0, used);
      // Returns to the outer loop so that the next piece can be appended.
      if (event == reNeedMore) return;
    }
  };
  try {
    size_t at = 0;
    for (size_t cut : ACuts) {
      // Appends only the bytes between the previous cut and this one. The cuts must be ascending,
      // or the offset arithmetic here fails.
      pending += ACase.Input.substr(at, cut - at);
      fed = cut;
      at = cut;
      pump();
    }
    pending += ACase.Input.substr(at);
    fed = ACase.Input.size();
    pump();
    // Reached when the input ran out before reEnd. Finish reports the peer's close: when it
    // returns true, the close completes the answer and the final events are pumped ("until the
    // close" ends at E@60). When it returns false, no answer had begun ("no answer", "part of a
    // status line").
    if (!ended) {
      if (parser.Finish()) {
        pump();
      } else {
        note("closed");
      }
    }
  } catch (const Exception& e) {
    // Errors thrown by Parse or Finish become "!" plus the message, encoded to UTF-8 so they
    // compare with the std::string table.
    note("!" + UTF8Encode(e.Message()));
  }
  return out;
}

// Builds limits for the Bounds cases. A 0 is passed where that bound is not under test.
TIdHTTPResponseLimits Limits(int32_t AMaxHeaderSize, int32_t AMaxHeaderLines, int32_t AMaxLineLength) {
  TIdHTTPResponseLimits limits;
  limits.MaxHeaderSize = AMaxHeaderSize;
  limits.MaxHeaderLines = AMaxHeaderLines;
  limits.MaxLineLength = AMaxLineLength;
  return limits;
}

// The status line shared by most cases, 17 bytes including CRLF.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

std::vector<TCase> Cases() {
  // Each interim answer is 27 bytes. 31 of them, kOk (17), "Content-Length: 0\r\n" (19) and the
  // blank line (2) add up to the 875 expected at the end.
  std::string interim;
  for (int i = 0; i < 31; ++i) interim += "HTTP/1.1 102 Processing\r\n\r\n";
  std::vector<TCase> cases = {
      // Framing
      {"length", kOk + "Content-Length: 5\r\n\r\nhelloNEXT", "S200|F:Content-Length: 5|HL5|B:hello|E@43"},
      {"zero length", kOk + "Content-Length: 0\r\n\r\nNEXT", "S200|F:Content-Length: 0|HL0|E@38"},
      {"same length twice", kOk + "Content-Length: 2\r\ncontent-length:2 \r\n\r\nab",
       "S200|F:Content-Length: 2|F:content-length:2 |HL2|B:ab|E@59"},
      {"chunked",
       kOk + "Transfer-Encoding: chunked\r\n\r\n5;name=\"v\"\r\nhello\r\n000A\r\n0123456789\r\n0\r\n\r\nX",
       "S200|F:Transfer-Encoding: chunked|HC-1|B:hello0123456789|E@89"},
      {"chunked trailers",
       kOk + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|B:a|T:X-Sum: 1|T:X-B: 2|E@76"},
      {"trailers cut by the close", kOk + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Sum",
       "S200|F:Transfer-Encoding: chunked|HC-1|B:a|E@56"},
      {"chunked after another coding", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "S200|F:Transfer-Encoding: gzip, chunked|HC-1|E@58"},
      {"chunked not last", kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       "S200|F:Transfer-Encoding: chunked, gzip|HX-1|B:0\r\n\r\n|E@58"},
      {"coding folded onto the next line", kOk + "Transfer-Encoding: gzip,\r\n chunked\r\n\r\n0\r\n\r\n",
       "S200|F:Transfer-Encoding: gzip,|F: chunked|HC-1|E@60"},
      {"codings replace the length",
       kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "S200|F:Content-Length: 3|F:Transfer-Encoding: chunked|HC3|B:ab|E@78"},
      {"until the close", "HTTP/1.0 200 OK\r\nContent-Type: multipart/mixed\r\n\r\n--b\r\nall\r\n",
       "S200|F:Content-Type: multipart/mixed|HX-1|B:--b\r\nall\r\n|E@60"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", "S200|F:Content-Length: 1|HL1|B:x|E@36"},
      {"folded field", kOk + "X-A: one\r\n\ttwo\r\nContent-Length: 0\r\n\r\n",
       "S200|F:X-A: one|F:\ttwo|F:Content-Length: 0|HL0|E@54"},
      // No body
      {"HEAD", kOk + "Content-Length: 9\r\n\r\nNEXT", "S200|F:Content-Length: 9|HL9|E@38", true},
      {"204 and 304", "HTTP/1.1 204 No\r\nContent-Length: 4\r\n\r\nNEXT",
       "S204|F:Content-Length: 4|HL4|E@38"},
      {"304", "HTTP/1.1 304 Same\r\nTransfer-Encoding: chunked\r\n\r\nNEXT",
       "S304|F:Transfer-Encoding: chunked|HC-1|E@49"},
      {"interim answers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: </a>\r\n\r\n" + kOk +
           "Content-Length: 1\r\n\r\nz",
       "S100|HX-1|S103|F:Link: </a>|HX-1|S200|F:Content-Length: 1|HL1|B:z|E@98"},
      {"101 is final", "HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\nRAW", "S101|F:Upgrade: x|HX-1|E@38"},
      {"31 interim answers", interim + kOk + "Content-Length: 0\r\n\r\n",
       [] {
         // One "S102|HX-1" pair per interim answer, followed by the final answer's events.
         std::string e;
         for (int i = 0; i < 31; ++i) e += "S102|HX-1|";
         return e + "S200|F:Content-Length: 0|HL0|E@875";
       }()},
      {"tunnel opened", "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03", "S200|HX-1|E@39", false, true},
      {"tunnel opened by an empty line", "\r\n\x16\x03", "S-1|E@2", false, true},
      {"tunnel refused", "HTTP/1.1 403 No\r\nContent-Length: 2\r\n\r\nno",
       "S403|F:Content-Length: 2|HL2|B:no|E@40", false, true},
      // Errors
      {"no answer", "", "closed"},
      {"part of a status line", "HTTP/1.", "closed"},
      {"not a status line", "ICY 200 OK\r\n\r\n",
       "!The response does not start with an HTTP status line: ICY 200 OK"},
      {"empty status line", "\r\nHTTP/1.1 200 OK\r\n\r\n",
       "!The response does not start with an HTTP status line: "},
      {"head cut", kOk + "Content-Length: 1\r\n",
       "S200|F:Content-Length: 1|!The connection closed in the middle of "
       "the response's header block."},
      {"space before colon", kOk + "Content-Length : 1\r\n\r\nx",
       "S200|!The response has white space before the colon of a header: Content-Length : 1"},
      {"colon first", kOk + ":x\r\n\r\n",
       "S200|!The response has white space before the colon of a header: :x"},
      {"two lengths", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       "S200|F:Content-Length: 5|!The response has an invalid Content-Length: 6"},
      {"length not a number", kOk + "Content-Length: -1\r\n\r\n",
       "S200|!The response has an invalid Content-Length: -1"},
      {"length too long", kOk + "Content-Length: 1234567890123456789\r\n\r\n",
       "S200|!The response has an invalid Content-Length: 1234567890123456789"},
      {"length in a continuation line", kOk + "Content-Length: 1\r\n Content-Length: 2\r\n\r\n",
       "S200|F:Content-Length: 1|!The response has an invalid Content-Length: 2"},
      {"body cut", kOk + "Content-Length: 10\r\n\r\nabc",
       "S200|F:Content-Length: 10|HL10|B:abc|!The connection closed before the whole response body arrived "
       "(3 of 10 "
       "bytes)."},
      {"chunk size not hexadecimal", kOk + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|!The response has an invalid chunk size: 0x5"},
      {"chunk size too large", kOk + "Transfer-Encoding: chunked\r\n\r\n00001000000000000000\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|!The response has an invalid chunk size: "
       "00001000000000000000"},
      {"chunk size empty", kOk + "Transfer-Encoding: chunked\r\n\r\n;x\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|!The response has an invalid chunk size: ;x"},
      {"chunk longer than its size", kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|B:abc|!The response's chunk data is not followed by a line "
       "break."},
      {"chunk cut", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel",
       "S200|F:Transfer-Encoding: chunked|HC-1|B:hel|!The connection closed in the middle of a chunked "
       "response body."},
      {"last chunk missing", kOk + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|B:a|!The connection closed in the middle of a chunked "
       "response body."},
      {"32 interim answers", interim + "HTTP/1.1 100 Continue\r\n\r\n",
       [] {
         // After the same 31 pairs, one more interim answer still reports its status line, and
         // only then the interim-answer error.
         std::string e;
         for (int i = 0; i < 31; ++i) e += "S102|HX-1|";
         return e + "S100|!The response sent more than 32 interim (1xx) answers.";
       }()},
      // Bounds
      {"head within its bound", kOk + "A: 1\r\n\r\n", "S200|F:A: 1|HX-1|E@25", false, false,
       Limits(25, 0, 0)},
      {"head past its bound", kOk + "A: 1234\r\n\r\n",
       "S200|!The response's header block is larger than 25 bytes.", false, false, Limits(25, 0, 0)},
      {"status line past the bound", kOk, "!The response's header block is larger than 10 bytes.", false,
       false, Limits(10, 0, 0)},
      {"line without end past the bound", kOk + "A: 1234567890",
       "S200|!The response's header block is larger than "
       "25 bytes.",
       false, false, Limits(25, 0, 0)},
      {"lines within their count", kOk + "A: 1\r\nB: 2\r\n\r\n", "S200|F:A: 1|F:B: 2|HX-1|E@31", false, false,
       Limits(0, 2, 0)},
      {"lines past their count", kOk + "A: 1\r\nB: 2\r\nC: 3\r\n\r\n",
       "S200|F:A: 1|F:B: 2|!The response has more than 2 header lines.", false, false, Limits(0, 2, 0)},
      {"line bound without a byte bound", kOk + "A: 123456789012345678\r\n\r\n",
       "S200|!Max line length exceeded.", false, false, Limits(0, 0, 20)},
      {"chunk size line past the line bound",
       kOk + "Transfer-Encoding: chunked\r\n\r\n1;aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "S200|F:Transfer-Encoding: chunked|HC-1|!Max line length exceeded.", false, false, Limits(0, 0, 30)},
      {"trailers past their bound",
       kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: "
             "1234567890123456789012345678901234567890\r\n\r\n",
       "S200|F:Transfer-Encoding: chunked|HC-1|!The response's header block is larger than 48 bytes.", false,
       false, Limits(48, 0, 100)},
  };
  return cases;
}

// Lets gtest print a failing parameter as its case name instead of its raw bytes.
void PrintTo(const TCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ResponseParserTest : public ::testing::TestWithParam<TCase> {};

TEST_P(ResponseParserTest, SameEventsHoweverTheBytesArrive) {
  const TCase& c = GetParam();
  // Feeding the whole input in one piece is the reference. Every other way of splitting it must
  // give exactly this string.
  const std::string whole = Feed(c, {});
  EXPECT_EQ(whole, c.Expected);
  std::vector<size_t> bytewise;
  // Offsets 1 to size-1 are the real two-piece splits; a cut at 0 or at the end would only add an
  // empty piece. ASSERT stops at the first split that differs, so one failure is reported, not
  // hundreds.
  for (size_t i = 1; i < c.Input.size(); ++i) {
    ASSERT_EQ(Feed(c, {i}), whole) << "cut at " << i;
    bytewise.push_back(i);
  }
  // Cutting at every offset makes each piece a single byte. This is the worst case for any state
  // carried between calls.
  EXPECT_EQ(Feed(c, bytewise), whole) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Table, ResponseParserTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) {
                           std::string name;
                           // Test names may hold only letters, digits and '_', so every other
                           // character of a case name becomes '_'.
                           for (const char* c = AInfo.param.Name; *c; ++c) name += isalnum(*c) ? *c : '_';
                           return name;
                         });

// The caller decides the body of a final answer: a HEAD answer that came with
// bytes all the same is read by its length, and an ignored body ends the
// message at once.
TEST(ResponseParser, CallerChoosesToReadOrSkipTheBody) {
  const std::string input = kOk + "Content-Length: 3\r\n\r\nabc";
  for (bool head : {false, true}) {
    TIdHTTPResponseParser parser;
    parser.Reset(head, false);
    size_t at = 0;
    size_t used = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    while (parser.Parse(data + at, input.size() - at, used) != reHeadEnd) at += used;
    at += used;
    EXPECT_EQ(parser.NoBody(), head);
    // The argument to ReadBody, not NoBody, decides whether the body is read. Here it is the
    // reverse of NoBody, so the HEAD answer reads its 3 bytes by its length, and the other skips
    // them and ends with 0 used.
    parser.ReadBody(head);
    const TIdHTTPResponseEvent event = parser.Parse(data + at, input.size() - at, used);
    EXPECT_EQ(event, head ? reBody : reEnd);
    EXPECT_EQ(used, head ? 3u : 0u);
  }
}

// Body bytes come as spans into the caller's bytes, as large as they are:
// no piece is copied or cut smaller than the input holds.
TEST(ResponseParser, BodyComesAsSpansOfTheInput) {
  // 100000 is 0x186a0, the chunk size written on the line below.
  const std::string body(100000, 'x');
  const std::string input = kOk + "Transfer-Encoding: chunked\r\n\r\n186a0\r\n" + body + "\r\n0\r\n\r\n";
  TIdHTTPResponseParser parser;
  parser.Reset();
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  size_t at = 0;
  size_t used = 0;
  TIdHTTPResponseEvent event;
  while ((event = parser.Parse(data + at, input.size() - at, used)) != reBody) at += used;
  // The expression reduces to the address of the first 'x' in input. The span points into the
  // caller's bytes and is not a copy.
  EXPECT_EQ(parser.Data(), data + at + input.find("xxx") - at);
  // The whole 100000-byte chunk comes in a single span, because the input held all of it.
  EXPECT_EQ(parser.Size(), body.size());
  // No part of the chunk is left once this one span has been handed out.
  EXPECT_EQ(parser.ChunkLeft(), 0);
}

} // namespace
