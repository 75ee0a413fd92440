/*
 * Gives each encoder and decoder the text, string-list and memory forms around its one abstract
 * stream operation, and a source reader that stops at a byte limit. Text input becomes bytes in a
 * memory stream that the stream form reads, and text output is a memory destination read back one
 * character per byte. A decoder keeps its destination in FStream from DecodeBegin until DecodeEnd,
 * and DestStream raises while none is set, so Decode has to run between the two.
 */
#include "mime/IdCoder.h"

#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

IIdTextEncodingPtr ByteEncodingOr8Bit(IIdTextEncodingPtr AByteEncoding) {
  // A null encoding means the shared 8-bit one.
  return AByteEncoding ? AByteEncoding : Shared8BitEncoding();
}

} // namespace

// --- TIdCoderSource -------------------------------------------------------------

TIdCoderSource::TIdCoderSource(TStream* AStream, int64_t ABytes) : FStream(AStream), FRemaining(ABytes) {
  if (!AStream) throw EArgumentException(RSStreamRequired);
}

int64_t TIdCoderSource::Read(uint8_t* ABuffer, int64_t ACount) {
  // With FRemaining 10 and ACount 4096 only 10 bytes are asked for, and later calls then return 0.
  if (FRemaining >= 0 && ACount > FRemaining) ACount = FRemaining;
  int64_t total = 0;
  while (total < ACount) {
    const int64_t got = FStream->Read(ABuffer + total, ACount - total);
    // Short reads are retried, so only the end of the stream gives fewer bytes than asked.
    if (got <= 0) break;
    total += got;
  }
  if (FRemaining >= 0) FRemaining -= total;
  return total;
}

// --- TIdEncoder ------------------------------------------------------------------

String TIdEncoder::Encode(TStream* ASrcStream, int64_t ABytes) {
  TBytesStream dest;
  Encode(ASrcStream, &dest, ABytes);
  return BytesToText8Bit(dest.Bytes());
}

void TIdEncoder::Encode(TStream* ASrcStream, TStrings* ADestStrings, int64_t ABytes) {
  if (!ADestStrings) throw EArgumentException(RSListRequired);
  ADestStrings->Clear();
  ADestStrings->SetText(Encode(ASrcStream, ABytes));
}

String TIdEncoder::Encode(const String& AIn, IIdTextEncodingPtr AByteEncoding) {
  // Empty text never reaches the stream form, so no coder writes anything for it.
  if (AIn.empty()) return String();
  TBytesStream source(ByteEncodingOr8Bit(AByteEncoding)->GetBytes(AIn));
  return Encode(&source);
}

void TIdEncoder::Encode(const String& AIn, TStrings* ADestStrings, IIdTextEncodingPtr AByteEncoding) {
  if (!ADestStrings) throw EArgumentException(RSListRequired);
  if (AIn.empty()) {
    ADestStrings->Clear();
    return;
  }
  TBytesStream source(ByteEncodingOr8Bit(AByteEncoding)->GetBytes(AIn));
  Encode(&source, ADestStrings);
}

void TIdEncoder::Encode(const String& AIn, TStream* ADestStream, IIdTextEncodingPtr AByteEncoding) {
  // ADestStream is not checked before this return, so empty text with no stream raises nothing.
  if (AIn.empty()) return;
  TBytesStream source(ByteEncodingOr8Bit(AByteEncoding)->GetBytes(AIn));
  Encode(&source, ADestStream);
}

// --- TIdDecoder ------------------------------------------------------------------

void TIdDecoder::DecodeBegin(TStream* ADestStream) { FStream = ADestStream; }

void TIdDecoder::DecodeEnd() { FStream = nullptr; }

void TIdDecoder::Decode(const String& AIn) {
  TBytesStream source(Shared8BitEncoding()->GetBytes(AIn));
  Decode(&source);
}

TStream* TIdDecoder::DestStream() const {
  if (!FStream) throw EArgumentException(RSStreamRequired);
  return FStream;
}

} // namespace bw
