// Fuzz target: bytes from the wire decoded as quoted-printable, whole and in
// two pieces cut where the first byte says; and the bytes encoded and
// decoded back.
//
// Decoding never raises and never reads or writes outside its buffers; it
// gives the same result wherever the input is cut, never more bytes than it
// was given, and undoes the encoder, whose output is ASCII lines of at most
// 76 characters, up to its line breaks, which all become CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "mime/IdCoderQuotedPrintable.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "QuotedPrintableDecode: check failed: %s\n", AWhat);
  std::abort();
}

// The lines of AInput as the encoder reads them, each ended by CR LF.
TIdBytes WithCanonicalLineBreaks(const TIdBytes& AInput) {
  TIdBytes result;
  bool inLine = false;
  for (size_t i = 0; i < AInput.size(); ++i) {
    const uint8_t b = AInput[i];
    if (b == '\r' || b == '\n') {
      result.push_back('\r');
      result.push_back('\n');
      if (b == '\r' && i + 1 < AInput.size() && AInput[i + 1] == '\n') ++i;
      inLine = false;
    } else {
      result.push_back(b);
      inLine = true;
    }
  }
  if (inLine) {
    result.push_back('\r');
    result.push_back('\n');
  }
  return result;
}

TIdBytes DecodeInTwo(const TIdBytes& AInput, size_t ACut) {
  TBytesStream dest;
  TIdDecoderQuotedPrintable decoder;
  decoder.DecodeBegin(&dest);
  TBytesStream first(TIdBytes(AInput.begin(), AInput.begin() + static_cast<ptrdiff_t>(ACut)));
  TBytesStream second(TIdBytes(AInput.begin() + static_cast<ptrdiff_t>(ACut), AInput.end()));
  decoder.Decode(&first);
  decoder.Decode(&second);
  decoder.DecodeEnd();
  return dest.Bytes();
}

void Check(const uint8_t* AData, size_t ASize) {
  const TIdBytes input(AData, AData + ASize);
  const TIdBytes whole = TIdDecoderQuotedPrintable::DecodeBytes(String(input.begin(), input.end()));
  Require(whole.size() <= ASize, "output longer than input");
  if (ASize > 0) Require(DecodeInTwo(input, AData[0] % (ASize + 1)) == whole, "cut changes the result");

  const String encoded = TIdEncoderQuotedPrintable::EncodeBytes(input);
  size_t lineStart = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    Require(encoded[i] < 128, "encoded text is not ASCII");
    if (encoded[i] == u'\n') {
      Require(i > 0 && encoded[i - 1] == u'\r', "bare LF in encoded text");
      Require(i - 1 - lineStart <= 76, "encoded line too long");
      lineStart = i + 1;
    }
  }
  Require(TIdDecoderQuotedPrintable::DecodeBytes(encoded) == WithCanonicalLineBreaks(input), "round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > (1u << 20)) return 0;
  try {
    Check(AData, ASize);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QuotedPrintableDecode: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
