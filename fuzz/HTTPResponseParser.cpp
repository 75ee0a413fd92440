// Fuzz target: the response parser without I/O, fed the same bytes whole and
// in pieces that the input chooses; both must give the same events, the same
// end (or the same error) at the same byte. The layout is that of the
// HTTPResponse target, whose corpus seeds this one:
//
//   byte 0  bit 0  the request was a HEAD
//           bit 6  the request was a CONNECT
//           bit 7  small bounds (header block, lines, line length)
//   byte 1  the pieces are at most this long (0: byte by byte), their
//           lengths cycling through a pattern this byte picks
// The rest are the peer's bytes; after them the peer closes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/IdHTTPResponseParser.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// The events as text: S<code>, F:<line>, H<framing><length>, B:<bytes> (the
// pieces of a run joined), T:<line>, E@<offset>; "closed", or !<message>.
std::string Feed(const uint8_t* AData, size_t ASize, uint8_t AFlags, int AMaxPiece) {
  TIdHTTPResponseLimits limits;
  if (AFlags & 0x80) {
    limits.MaxHeaderSize = 96;
    limits.MaxHeaderLines = 4;
    limits.MaxLineLength = 40;
    limits.MaxInterim = 3;
  }
  TIdHTTPResponseParser parser(limits);
  parser.Reset((AFlags & 1) != 0, (AFlags & 0x40) != 0);
  std::string out;
  // The caller's buffer: bytes given so far, the used ones before FHead.
  std::string buffer;
  size_t head = 0;
  bool inBody = false;
  bool ended = false;
  auto pump = [&] {
    while (!ended) {
      size_t used = 0;
      const size_t available = buffer.size() - head;
      const TIdHTTPResponseEvent event =
          parser.Parse(reinterpret_cast<const uint8_t*>(buffer.data()) + head, available, used);
      if (used > available) std::abort();
      if (event != reBody && event != reNeedMore) inBody = false;
      switch (event) {
      case reNeedMore:
        break;
      case reStatusLine:
        out += "|S" + std::to_string(parser.Code());
        break;
      case reField:
        out += "|F:" + std::string(parser.Bytes());
        break;
      case reHeadEnd:
        out += "|H" + std::to_string(parser.Framing()) + std::to_string(parser.ContentLength());
        break;
      case reBody:
        // A piece of the bytes given, ending where the used bytes end.
        if (parser.Size() == 0 ||
            parser.Data() + parser.Size() != reinterpret_cast<const uint8_t*>(buffer.data()) + head + used)
          std::abort();
        if (!inBody) out += "|B:";
        out += parser.Bytes();
        inBody = true;
        break;
      case reTrailer:
        out += "|T:" + std::string(parser.Bytes());
        break;
      case reEnd:
        ended = true;
        out += "|E@" + std::to_string(head + used);
        break;
      }
      head += used;
      if (event == reNeedMore) return;
    }
  };
  try {
    size_t at = 0;
    unsigned step = 0;
    while (at < ASize && !ended) {
      size_t piece = ASize - at;
      if (AMaxPiece >= 0) {
        piece = AMaxPiece == 0 ? 1 : 1 + (step * 7u + static_cast<unsigned>(AMaxPiece)) % AMaxPiece;
        piece = std::min(piece, ASize - at);
      }
      buffer.append(reinterpret_cast<const char*>(AData) + at, piece);
      at += piece;
      ++step;
      pump();
    }
    if (!ended) {
      if (parser.Finish()) {
        pump();
      } else {
        out += "|closed";
      }
    }
  } catch (const Exception& e) {
    out += "|!" + UTF8Encode(e.Message());
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const uint8_t flags = AData[0];
  const std::string whole = Feed(AData + 2, ASize - 2, flags, -1);
  const std::string split = Feed(AData + 2, ASize - 2, flags, AData[1]);
  if (whole != split) std::abort();
  return 0;
}
