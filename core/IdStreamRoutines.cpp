// Streams and byte arrays: runs, text, lines and the byte-array stream classes.
#include "core/IdStreamRoutines.h"

#include <algorithm>
#include <cstring>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdStreamVCL.h"
#include "core/IdTextEncoding.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

void CheckStream(const TStream* AStream) {
  if (!AStream) throw EArgumentException(RSStreamRequired);
}

// A + B, held at the ends of the 64-bit range instead of wrapping.
int64_t SaturatedAdd(int64_t A, int64_t B) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(A, B, &sum)) return sum;
  return B > 0 ? INT64_MAX : INT64_MIN;
}

String Decode(const uint8_t* ABytes, size_t ACount, IIdTextEncodingPtr AEncoding) {
  if (ACount == 0) return String();
  EnsureEncodingSet(AEncoding);
  return AEncoding->GetString(ABytes, static_cast<int32_t>(ACount));
}

} // namespace

int64_t ReadBytesFromStream(TStream* AStream, TIdBytes& VBytes, int64_t ACount, int32_t AIndex) {
  CheckStream(AStream);
  if (AIndex < 0) return 0;
  // Never size the array beyond what the stream still holds: a large count is
  // a limit, not a request to allocate.
  const int64_t count = std::min<int64_t>(ClampLength(AStream, ACount), INT32_MAX - int64_t{AIndex});
  if (count <= 0) return 0;
  return TIdStreamHelperVCL::ReadBytes(AStream, VBytes, static_cast<int32_t>(count), AIndex);
}

String ReadTextFromStream(TStream* AStream, int64_t ASize, IIdTextEncodingPtr AEncoding) {
  CheckStream(AStream);
  TIdBytes bytes;
  const int64_t got = ReadBytesFromStream(AStream, bytes, ASize, 0);
  return Decode(bytes.data(), static_cast<size_t>(std::max<int64_t>(got, 0)), std::move(AEncoding));
}

void WriteBytesToStream(TStream* AStream, const TIdBytes& ABytes, int32_t ASize, int32_t AIndex) {
  CheckStream(AStream);
  const int32_t count = ClampLength(ABytes, ASize, AIndex);
  if (count > 0) AStream->WriteBuffer(ABytes.data() + AIndex, count);
}

void WriteTextToStream(TStream* AStream, const String& AText, int32_t ALength, int32_t AIndex,
                       IIdTextEncodingPtr AEncoding) {
  CheckStream(AStream);
  const TIdBytes bytes = MakeBytes(AText, ALength, AIndex, std::move(AEncoding));
  if (!bytes.empty()) AStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Each chunk is scanned with memchr and its run appended whole, so a line costs
// one read of up to a chunk and at most one seek back. A line that fits in one
// chunk is decoded straight from the chunk; only longer lines collect their
// runs in an array.
bool ReadLnFromStream(TStream* AStream, String& VLine, int32_t AMaxLineLength, IIdTextEncodingPtr AEncoding) {
  CheckStream(AStream);
  VLine.clear();
  const size_t maxLength = AMaxLineLength < 0 ? INT32_MAX : static_cast<size_t>(AMaxLineLength);
  const int64_t size = AStream->Size();
  const int64_t start = AStream->Position();
  if (start >= size) return false;
  int64_t consumedTo = start; // the stream is to be left here

  uint8_t chunk[ReadLnChunkSize];
  int64_t readTo = consumedTo; // where the reads have taken the stream
  TIdBytes spill;              // the runs of a line that spans chunks
  size_t runLength = 0;        // the line's bytes at the start of the chunk
  bool crEndedChunk = false;

  for (;;) {
    const int64_t want = std::min<int64_t>(size - readTo, ReadLnChunkSize);
    if (want <= 0) break;
    const int64_t got = AStream->Read(chunk, want);
    if (got <= 0) {
      // A stream that yields nothing before its stated size has ended all the
      // same; reporting a line here would let a caller's loop spin forever.
      if (readTo == start) return false;
      break;
    }
    readTo += got;
    const auto length = static_cast<size_t>(got);

    if (crEndedChunk) {
      // The previous chunk ended in CR: an LF here belongs to the same terminator.
      if (chunk[0] == '\n') ++consumedTo;
      break;
    }

    const auto* lf = static_cast<const uint8_t*>(std::memchr(chunk, '\n', length));
    const size_t lfAt = lf ? static_cast<size_t>(lf - chunk) : length;
    const auto* cr = static_cast<const uint8_t*>(std::memchr(chunk, '\r', lfAt));
    const size_t endAt = cr ? static_cast<size_t>(cr - chunk) : lfAt;

    const size_t room = maxLength - spill.size();
    if (endAt > room) {
      // Too long: take what fits and leave the rest for the next call.
      runLength = room;
      consumedTo += static_cast<int64_t>(room);
      break;
    }
    runLength = endAt;
    consumedTo += static_cast<int64_t>(endAt);
    if (endAt == length) {
      // No terminator in this chunk: keep the run and read on.
      spill.insert(spill.end(), chunk, chunk + endAt);
      runLength = 0;
      continue;
    }
    ++consumedTo; // the CR or LF
    if (!cr) break;
    if (endAt + 1 < length) {
      if (chunk[endAt + 1] == '\n') ++consumedTo;
      break;
    }
    // The next read reuses the chunk: keep the run before looking at the byte
    // that follows the CR.
    spill.insert(spill.end(), chunk, chunk + endAt);
    runLength = 0;
    crEndedChunk = true;
  }

  if (readTo != consumedTo) AStream->Seek(consumedTo, soBeginning);
  if (spill.empty()) {
    VLine = Decode(chunk, runLength, std::move(AEncoding));
  } else {
    spill.insert(spill.end(), chunk, chunk + runLength);
    VLine = Decode(spill.data(), spill.size(), std::move(AEncoding));
  }
  return true;
}

String ReadLnFromStream(TStream* AStream, int32_t AMaxLineLength, bool AExceptionIfEOF,
                        IIdTextEncodingPtr AEncoding) {
  String line;
  if (!ReadLnFromStream(AStream, line, AMaxLineLength, std::move(AEncoding)) && AExceptionIfEOF) {
    throw EIdEndOfStream(RSEndOfStream, {u"ReadLnFromStream", AStream->Position()});
  }
  return line;
}

// --- TIdBaseStream -----------------------------------------------------------------

int64_t TIdBaseStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const auto count = static_cast<int32_t>(std::min<int64_t>(ACount, INT32_MAX));
  TIdBytes buffer(static_cast<size_t>(count));
  // A subclass that claims more than it was asked for (or than its array
  // holds) is held to what can be copied.
  const int32_t got = std::clamp(DoRead(buffer, 0, count), 0, count);
  const size_t copied = std::min(static_cast<size_t>(got), buffer.size());
  if (copied > 0) std::memcpy(ABuffer, buffer.data(), copied);
  return static_cast<int64_t>(copied);
}

int64_t TIdBaseStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const auto count = static_cast<int32_t>(std::min<int64_t>(ACount, INT32_MAX));
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  const TIdBytes buffer(p, p + count);
  return std::clamp(DoWrite(buffer, 0, count), 0, count);
}

int64_t TIdBaseStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) { return DoSeek(AOffset, AOrigin); }

void TIdBaseStream::SetSize(int64_t ANewSize) { DoSetSize(ANewSize); }

// --- TIdCalculateSizeStream ------------------------------------------------------------

int32_t TIdCalculateSizeStream::DoRead(TIdBytes&, int32_t, int32_t) { return 0; }

int32_t TIdCalculateSizeStream::DoWrite(const TIdBytes& ABuffer, int32_t AOffset, int32_t ACount) {
  const int32_t count = ClampLength(ABuffer, ACount, AOffset);
  FPosition = SaturatedAdd(FPosition, count);
  if (FPosition > FSize) FSize = FPosition;
  return count;
}

int64_t TIdCalculateSizeStream::DoSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  if (AOrigin == soCurrent) base = FPosition;
  if (AOrigin == soEnd) base = FSize;
  FPosition = std::max<int64_t>(SaturatedAdd(base, AOffset), 0);
  return FPosition;
}

void TIdCalculateSizeStream::DoSetSize(int64_t ANewSize) {
  FSize = std::max<int64_t>(ANewSize, 0);
  if (FPosition > FSize) FPosition = FSize;
}

// --- TIdReadFileExclusiveStream --------------------------------------------------------

TIdReadFileExclusiveStream::TIdReadFileExclusiveStream(const String& AFileName)
    : TFileStream(AFileName, fmOpenRead | fmShareDenyWrite) {}

} // namespace bw
