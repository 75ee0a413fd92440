// Fuzz target: a compressed body from the wire inflated the way the HTTP
// client and its callers do.
//
// The first byte picks the operation: the "deflate" body with its format
// found by looking, a gzip body, zlib data, the HTTP deflate form with its
// header check, or the FTP form with either header. Whatever the bytes, the
// only failures are the compressor's own exceptions (and the header error of
// the HTTP deflate form), the output stays within the bound, and the rest of
// the input compressed in each format inflates back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/IdBytes.h"
#include "mime/IdCompressorZLib.h"

namespace {

using namespace bw;

constexpr int64_t kBound = 1 << 20;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "Inflate: check failed: %s\n", AWhat);
  std::abort();
}

void Inflate(uint8_t AWhich, const TIdBytes& ABody) {
  TIdCompressorZLib compressor;
  compressor.SetMaxDecompressedSize(kBound);
  TBytesStream in(ABody);
  TBytesStream out;
  try {
    switch (AWhich % 5) {
    case 0:
      compressor.DecompressDeflateStream(&in, &out);
      break;
    case 1:
      compressor.DecompressGZipStream(&in, &out);
      break;
    case 2:
      compressor.InflateStream(&in, &out);
      break;
    case 3:
      compressor.DecompressHTTPDeflate(&in, &out);
      break;
    default:
      compressor.DecompressFTPDeflate(&in, &out, 15);
      break;
    }
  } catch (const EIdCompressorError&) {
  } catch (const EIdException& e) {
    Require(e.Message() == RSZLibInvalidHeader, "unexpected EIdException");
  }
  Require(out.Size() <= kBound, "output beyond the bound");
  Require(in.Position() >= 0 && in.Position() <= in.Size(), "input position outside the input");
}

void RoundTrip(const TIdBytes& APlain) {
  TIdCompressorZLib compressor;
  for (int32_t windowBits : {15, -15, 31}) {
    TBytesStream in(APlain);
    TBytesStream packed;
    compressor.CompressStream(&in, &packed, 6, windowBits, 8, 0);
    packed.SetPosition(0);
    TBytesStream out;
    if (windowBits == 31) {
      compressor.DecompressGZipStream(&packed, &out);
    } else {
      compressor.DecompressDeflateStream(&packed, &out);
    }
    Require(out.Bytes() == APlain, "round trip");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > (1u << 20)) return 0;
  const TIdBytes body(AData + 1, AData + ASize);
  try {
    Inflate(AData[0], body);
    RoundTrip(body);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Inflate: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
