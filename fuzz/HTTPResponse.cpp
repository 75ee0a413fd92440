// Fuzz target: the HTTP client reading a response from the peer: the status
// line, the header block with its bounds, the decision table (redirects,
// challenges, error statuses) and the body framing (length, chunks with
// extensions and trailers, multipart, until close), with charset decoding of
// the result. The request goes nowhere; the peer's bytes come from memory.
//
//   byte 0  bit 0  HEAD instead of GET
//           bit 1  follow redirects
//           bit 2  read into a stream instead of a string
//           bit 3  hoInProcessAuth with a user name and password set
//           bit 4  with the zlib compressor (inflating while reading, output
//                  bounded to 1 MiB)
//           bit 5  read into a stream that is not memory (with bit 2)
//   byte 1  the peer's bytes come in pieces of this size (0: one piece)
// The rest are the peer's bytes; after them the peer closes. Every outcome
// must be a result or an exception of the stack's tree.
#include <cstddef>
#include <cstdint>

#include "MemoryIOHandler.h"
#include "http/IdHTTP.h"
#include "mime/IdCompressorZLib.h"
#include "platform/Streams.h"

using namespace bw;

namespace {

// Takes what is written and keeps only its count, as a file would take it.
class TCountingStream : public TStream {
public:
  using TStream::Read;
  using TStream::Write;
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    if (ACount > 0) FCount += ACount;
    return ACount > 0 ? ACount : 0;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FCount; }

private:
  int64_t FCount = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  fuzzio::KeepStack();
  const uint8_t flags = AData[0];
  fuzzio::TMemoryIOHandler io;
  io.Load(AData + 2, ASize - 2, 0, AData[1], false, false);
  TIdHTTP http;
  http.SetIOHandler(&io);
  http.SetHandleRedirects((flags & 2) != 0);
  if (flags & 8) {
    http.SetHTTPOptions({hoInProcessAuth});
    http.Request()->SetUsername(u"user");
    http.Request()->SetPassword(u"secret");
  }
  TIdCompressorZLib zlib;
  zlib.SetMaxDecompressedSize(1 << 20);
  if (flags & 16) http.SetCompressor(&zlib);
  try {
    if (flags & 1) {
      http.Head(u"http://fuzz.test/a/b");
    } else if ((flags & 36) == 36) {
      TCountingStream content;
      http.Get(u"http://fuzz.test/a/b", &content);
    } else if (flags & 4) {
      TMemoryStream content;
      http.Get(u"http://fuzz.test/a/b", &content);
    } else {
      http.Get(u"http://fuzz.test/a/b");
    }
  } catch (const Exception&) {
  }
  http.SetCompressor(nullptr);
  http.SetIOHandler(nullptr);
  return 0;
}
