// The message-digest base classes.
#include "tls/IdHash.h"

#include <algorithm>
#include <array>

#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// A read-only stream over bytes someone else owns, so a byte array or an
// encoded text is digested where it lies instead of being copied into a
// stream first.
class TIdReadOnlyBytesStream final : public TCustomMemoryStream {
public:
  explicit TIdReadOnlyBytesStream(const TIdBytes& ABytes) {
    // The cast is safe: this stream never writes.
    SetPointer(const_cast<uint8_t*>(ABytes.data()), static_cast<int64_t>(ABytes.size()));
  }
  using TCustomMemoryStream::Write;
  int64_t Write(const void*, int64_t) override { return 0; }
};

} // namespace

// --- TIdHash ----------------------------------------------------------------------

TIdBytes TIdHash::HashString(const String& ASrc, IIdTextEncodingPtr ADestEncoding) {
  EnsureEncodingSet(ADestEncoding);
  return HashBytes(ADestEncoding->GetBytes(ASrc));
}

String TIdHash::HashStringAsHex(const String& AStr, IIdTextEncodingPtr ADestEncoding) {
  return DigestToHex(HashString(AStr, std::move(ADestEncoding)));
}

TIdBytes TIdHash::HashBytes(const TIdBytes& ASrc) {
  TIdReadOnlyBytesStream LStream(ASrc);
  return DigestRange(&LStream, LStream.Size());
}

String TIdHash::HashBytesAsHex(const TIdBytes& ASrc) { return DigestToHex(HashBytes(ASrc)); }

TIdBytes TIdHash::HashStream(TStream* AStream) { return HashStream(AStream, -1, -1); }

String TIdHash::HashStreamAsHex(TStream* AStream) { return DigestToHex(HashStream(AStream)); }

TIdBytes TIdHash::HashStream(TStream* AStream, int64_t AStartPos, int64_t ASize) {
  if (!AStream) throw EArgumentException(RSStreamRequired);
  if (AStartPos >= 0) AStream->SetPosition(AStartPos);
  return DigestRange(AStream, ClampLength(AStream, ASize));
}

String TIdHash::HashStreamAsHex(TStream* AStream, int64_t AStartPos, int64_t ASize) {
  return DigestToHex(HashStream(AStream, AStartPos, ASize));
}

int64_t TIdHash::ReadChunk(TStream* AStream, uint8_t* ABuffer, int64_t ACount) {
  int64_t LDone = 0;
  while (LDone < ACount) {
    const int64_t LRead = AStream->Read(ABuffer + LDone, ACount - LDone);
    if (LRead <= 0) break;
    LDone += LRead;
  }
  return LDone;
}

// --- TIdHashIntF ------------------------------------------------------------------

String TIdHashIntF::DigestToHex(const TIdBytes& AValue) { return HexOfBytes(AValue); }

TIdBytes TIdHashIntF::DigestRange(TStream* AStream, int64_t ASize) {
  TIdHashIntCtx LCtx = NewHookContext();
  try {
    std::array<uint8_t, HookChunkSize> LBuffer;
    int64_t LLeft = ASize;
    while (LLeft > 0) {
      const int64_t LWanted = std::min(LLeft, HookChunkSize);
      const int64_t LRead = ReadChunk(AStream, LBuffer.data(), LWanted);
      UpdateHashInst(LCtx, LBuffer.data(), static_cast<size_t>(LRead));
      if (LRead < LWanted) break;
      LLeft -= LRead;
    }
  } catch (...) {
    // The final entry is what releases the context. The failure that got us
    // here is the one worth reporting, not a second one from the cleanup.
    try {
      FinalHashInst(LCtx);
    } catch (...) {
    }
    throw;
  }
  return FinalHashInst(LCtx);
}

// --- TIdHashNativeAndIntF ---------------------------------------------------------

TIdBytes TIdHashNativeAndIntF::OwnDigestRange(TStream*, int64_t) { return {}; }

TIdBytes TIdHashNativeAndIntF::DigestRange(TStream* AStream, int64_t ASize) {
  if (IsIntfAvailable()) return TIdHashIntF::DigestRange(AStream, ASize);
  return OwnDigestRange(AStream, ASize);
}

} // namespace bw
