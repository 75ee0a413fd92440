// Fuzz target: bytes from the wire decoded as Base64, whole and through a
// decoder fed in two reads.
//
// Decoding never raises and never reads or writes outside its buffers; the
// output has three bytes per whole group of four characters, less one for
// each fill character ending the last group; a text of whole groups that
// came from the encoder decodes back to what was encoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "mime/IdCoderMIME.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "Base64Decode: check failed: %s\n", AWhat);
  std::abort();
}

void Check(const uint8_t* AData, size_t ASize) {
  const TIdBytes input(AData, AData + ASize);
  String text(input.begin(), input.end());
  const TIdBytes decoded = TIdDecoderMIME::DecodeBytes(text);

  const size_t groups = ASize / 4;
  size_t expected = groups * 3;
  if (groups > 0 && AData[groups * 4 - 1] == '=') expected -= AData[groups * 4 - 2] == '=' ? 2 : 1;
  Require(decoded.size() == expected, "output length");

  // Over a stream, with a count that stops inside the input.
  TBytesStream source(input);
  TBytesStream dest;
  TIdDecoderMIME decoder;
  decoder.DecodeBegin(&dest);
  decoder.Decode(&source, static_cast<int64_t>(ASize / 2));
  decoder.DecodeEnd();
  Require(dest.Size() <= static_cast<int64_t>(ASize / 2 / 4 * 3), "counted decode length");

  // The input as bytes to encode, and back.
  const String encoded = TIdEncoderMIME::EncodeBytes(input);
  Require(encoded.size() == (ASize + 2) / 3 * 4, "encoded length");
  Require(TIdDecoderMIME::DecodeBytes(encoded) == input, "round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > (1u << 20)) return 0;
  try {
    Check(AData, ASize);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Base64Decode: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
