// The HTTP/1.x response side as a parser without I/O: bytes in, events out.
//
// The caller owns the bytes. Parse looks at the bytes it is given, reports
// one event and how many of them that event used; the bytes not used must be
// given again, at the start of the next call, with whatever arrived behind
// them. A line (status, field, chunk size, trailer) is used only once it is
// whole, so nothing is copied here while it arrives in pieces; body bytes
// are reported as a span into the caller's bytes, as large as they hold (a
// chunk's data comes in pieces only where the input ends inside it).
//
// Events, in order: StatusLine, Field per header line (a continuation line
// of an obsolete fold is a line of its own, as the header list keeps it),
// HeadEnd; after an interim (1xx but 101) answer another StatusLine follows.
// Then Body pieces, Trailer lines after the last chunk, and End; bytes after
// End belong to the next message. NeedMore means nothing can be made of the
// bytes given: read more, or tell the parser of the close with Finish.
//
// Every framing rule and bound of the client's reading lives here, with the
// client's exceptions and texts (EIdHTTPBadResponse): the header block, and
// the trailer block again, bounded by MaxHeaderSize bytes (one line may take
// all of it) and MaxHeaderLines lines; without a byte bound, and for chunk
// size lines always, one line is bounded by MaxLineLength
// (EIdReadLnMaxLineLengthExceeded, as the I/O handler raises it); a status
// line must start with "HTTP/"; white space before a field name's colon is
// refused; every Content-Length must be the same number of at most 18
// digits; a transfer coding list makes the body end at its last chunk when
// "chunked" is the last coding, at the close otherwise, and replaces the
// length; without either the close ends the body. A chunk size is
// hexadecimal with at most 15 significant digits (leading zeros allowed, an
// extension after ';' ignored), and chunk data must be followed by a line
// break. Interim answers are bounded by MaxInterim. A HEAD request, an opened
// CONNECT tunnel, 1xx, 204 and 304 have no body, unless the caller asks to
// read one all the same (ReadBody).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/System.h"

namespace bw {

enum TIdHTTPResponseEvent : uint8_t {
  reNeedMore,
  reStatusLine,
  reField,
  reHeadEnd,
  reBody,
  reTrailer,
  reEnd
};

// How the body of the response ends, by its header lines.
enum TIdHTTPBodyFraming : uint8_t { bfLength, bfChunked, bfClose };

struct TIdHTTPResponseLimits {
  // Bytes of one header block (status line and field lines, the trailer
  // lines again); 0 or less: no bound.
  int32_t MaxHeaderSize = 256 * 1024;
  // Field lines of one block; 0 or less: no count.
  int32_t MaxHeaderLines = 0;
  // One chunk size line, and one header line where MaxHeaderSize sets no
  // bound; 0 or less: no bound.
  int32_t MaxLineLength = 16384;
  // Interim answers before the final one (the last of them is refused).
  int32_t MaxInterim = 32;
};

class TIdHTTPResponseParser {
public:
  explicit TIdHTTPResponseParser(const TIdHTTPResponseLimits& ALimits = {}) : FLimits(ALimits) {}

  // Starts a new response to a request: a HEAD has no body, nor has an
  // opened CONNECT tunnel, for which an empty line in place of the status
  // line also counts as opened (some proxies answer so).
  void Reset(bool AHead = false, bool AConnect = false);
  TIdHTTPResponseLimits& Limits() { return FLimits; }
  // Counts interim answers from zero again (a new wait for the final one).
  void ResetInterimCount() { FInterim = 0; }

  // Looks at ALength bytes from AData and reports the next event; VUsed is
  // how many of them it used (the rest come again, first, next time).
  // Raises EIdHTTPBadResponse (or EIdReadLnMaxLineLengthExceeded) where the
  // bytes break a rule; the parser is then of no further use.
  TIdHTTPResponseEvent Parse(const uint8_t* AData, size_t ALength, size_t& VUsed);
  // The peer closed behind the bytes given last. True: the message has
  // ended (a body framed by the close, trailers cut by the close, or the
  // message was over): Parse reports End now. False: no answer had begun,
  // or only part of its status line: the caller's close stands. Raises
  // EIdHTTPBadResponse for a message cut anywhere else.
  bool Finish();

  // The line of a StatusLine, Field or Trailer event (without CR LF), and
  // the bytes of a Body event; valid as long as the bytes given are.
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(FData), FSize}; }
  // The line as text (see HTTPHeaderLineText).
  String LineText() const;

  // From the status line on: its code (-1 without one), and whether the
  // answer is an interim one.
  int32_t Code() const { return FCode; }
  bool IsInterim() const { return FCode / 100 == 1 && FCode != 101; }
  // From HeadEnd on: how the body ends by the header lines, its length
  // (-1 without one), and whether the request and status say there is none.
  TIdHTTPBodyFraming Framing() const { return FFraming; }
  int64_t ContentLength() const { return FContentLength; }
  bool NoBody() const { return FNoBody; }
  // Right after the HeadEnd of a final answer: read the body by its framing
  // (even where NoBody says there is none, when bytes came all the same), or
  // end the message here without it.
  void ReadBody(bool ARead);
  // A Body event's chunk has this many bytes after the piece; 0 for the
  // other framings.
  int64_t ChunkLeft() const { return FChunkLeft; }
  // Body bytes reported so far.
  int64_t BodyRead() const { return FBodyRead; }
  // Body bytes the parser takes as they come before it needs a line again:
  // the rest of the length or of the chunk, all for a body ending at the
  // close; 0 outside body data.
  int64_t DataLeft() const;
  // The body ends where the connection closes (and is being read).
  bool ReadingToClose() const { return FState == sClose; }
  bool Done() const { return FState == sDone; }

private:
  enum TState : uint8_t {
    sStatus,
    sFields,
    sBodyStart,
    sLength,
    sChunkSize,
    sChunkData,
    sChunkEnd,
    sTrailers,
    sClose,
    sDone
  };

  // The next whole line, or false when there is none yet. A line longer than
  // AMax bytes up to its LF (0 or less: no bound) calls AOverlong.
  template <class F>
  bool NextLine(const uint8_t* AData, size_t ALength, int64_t AMax, size_t& VUsed, F AOverlong);
  TIdHTTPResponseEvent FieldLine(const uint8_t* AData, size_t ALength, size_t& VUsed, bool ATrailer);
  void NoteField();
  void FinishHead();
  void StartBody();
  [[noreturn]] void Refuse(const String& AMessage);

  TIdHTTPResponseLimits FLimits;
  TState FState = sStatus;
  bool FHead = false;
  bool FConnect = false;
  // The next line starts with the LF search this far in (a line that came
  // in pieces is searched once).
  size_t FScanned = 0;
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  int32_t FCode = -1;
  int32_t FInterim = 0;
  // The header block (or trailer block) so far: bytes and lines.
  int64_t FBlockUsed = 0;
  int32_t FBlockLines = 0;
  TIdHTTPBodyFraming FFraming = bfClose;
  int64_t FContentLength = -1;
  std::string FContentLengthText;
  // The first Transfer-Encoding header, unfolded; while its continuation
  // lines may follow, FInTransferEncoding.
  std::string FTransferEncoding;
  bool FHasTransferEncoding = false;
  bool FInTransferEncoding = false;
  bool FNoBody = false;
  bool FReadBody = true;
  int64_t FLeft = 0;
  int64_t FChunkLeft = 0;
  int64_t FBodyRead = 0;
};

// A header line read byte for character: UTF-8 when it is valid UTF-8, the
// bytes as ISO-8859-1 characters otherwise.
String HTTPHeaderLineText(std::string_view ABytes);
// The status code of a status line, -1 when it has none.
int32_t HTTPStatusCode(const String& ALine);
// A piece of a server's text for a message: short, and without controls.
String HTTPExcerpt(const String& AText);

} // namespace bw
