#include "io/IdBuffer.h"

#include <string.h> // memmem

#include <algorithm>
#include <cstring>
#include <new>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

constexpr int64_t kMaxSize = INT32_MAX;

[[noreturn]] void RaiseInvalidCount(int32_t ACount) {
  throw EArgumentOutOfRangeException(Format(RSBufferInvalidCount, {ACount}));
}

[[noreturn]] void RaisePositionOutside(int32_t AIndex, int32_t ASize) {
  throw EArgumentOutOfRangeException(Format(RSBufferPositionOutside, {AIndex, ASize}));
}

void CheckStream(TStream* AStream) {
  if (!AStream) throw EArgumentException(RSStreamRequired);
}

// The first occurrence of the sequence, in windows that double from 1 KiB and
// overlap by the sequence length less one, so that a match across a window
// edge is still found. memmem alone would be linear too, but an instrumented
// build checks the whole range it is given on every call: a line reader
// calling it once per line over a large buffer would turn quadratic there.
// With the windows each call costs in proportion to how far the match lies.
const void* FindSequence(const uint8_t* AData, size_t ASize, const uint8_t* ASeq, size_t ALength) {
  size_t window = std::max<size_t>(1024, 2 * ALength);
  size_t from = 0;
  for (;;) {
    const size_t to = std::min(ASize, from + window);
    if (const void* hit = memmem(AData + from, to - from, ASeq, ALength)) return hit;
    if (to == ASize) return nullptr;
    from = to - (ALength - 1);
    window *= 2;
  }
}

} // namespace

// --- Construction -----------------------------------------------------------------

TIdBuffer::TIdBuffer() {}

TIdBuffer::TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved) : TIdBuffer() {
  FOnBytesRemoved = std::move(AOnBytesRemoved);
}

TIdBuffer::TIdBuffer(int32_t AGrowthFactor) : TIdBuffer() { SetGrowthFactor(AGrowthFactor); }

TIdBuffer::TIdBuffer(const TIdBytes& ABytes, int32_t ALength) : TIdBuffer() {
  if (ALength >= 0 && static_cast<size_t>(ALength) > ABytes.size()) {
    throw EArgumentOutOfRangeException(
        Format(RSByteRangeOutside, {0, ALength, static_cast<int64_t>(ABytes.size())}));
  }
  const int64_t count = ALength < 0 ? static_cast<int64_t>(ABytes.size()) : ALength;
  CheckCanAdd(count);
  if (count > 0) {
    Reallocate(static_cast<size_t>(count));
    std::memcpy(FBlock.get(), ABytes.data(), static_cast<size_t>(count));
    FSize = static_cast<int32_t>(count);
    FLength = FSize;
  }
}

// The stack usage is released by FStackUser after this body, once the storage is gone.
TIdBuffer::~TIdBuffer() { Clear(); }

// --- Storage ----------------------------------------------------------------------

TIdStack& TIdBuffer::Stack() const {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdException::Toss(RSSocketStackNotInUse);
  return *stack;
}

IIdTextEncodingPtr TIdBuffer::EncodingFor(const IIdTextEncodingPtr& AByteEncoding) const {
  if (AByteEncoding) return AByteEncoding;
  if (FByteEncoding) return FByteEncoding;
  return SharedDefaultEncoding();
}

void TIdBuffer::CheckCanAdd(int64_t AByteCount) const {
  if (AByteCount + FSize > kMaxSize) EIdTooMuchDataInBuffer::Toss(RSTooMuchDataInBuffer);
}

int32_t TIdBuffer::CheckExtract(int32_t& VByteCount, int32_t AIndex) const {
  int32_t position = 0;
  int32_t available = FSize;
  if (AIndex >= 0) {
    if (AIndex > FSize) RaisePositionOutside(AIndex, FSize);
    position = AIndex;
    available = FSize - AIndex;
  }
  if (VByteCount < 0) {
    VByteCount = available;
  } else if (VByteCount > available) {
    EIdNotEnoughDataInBuffer::Toss(Format(RSNotEnoughDataInBuffer, {VByteCount, available}));
  }
  return position;
}

// Gives the block ABlockSize (>= Size) bytes with the unread bytes at its
// start; 0 drops it (only when nothing is unread). The data are first moved to
// the front of the old block, then the block is resized in place where the
// allocator can (a large block is remapped, not copied). New bytes are left
// uninitialised: every byte that becomes data is written first.
void TIdBuffer::Reallocate(size_t ABlockSize) {
  FReserved = 0;
  if (FSize == 0) {
    // Nothing to keep: a fresh block (or none) instead of copying stale bytes.
    FBlock.reset();
    FBlockSize = 0;
    FOffset = 0;
    if (ABlockSize == 0) return;
    FBlock.reset(static_cast<uint8_t*>(std::malloc(ABlockSize)));
    if (!FBlock) throw std::bad_alloc();
  } else {
    if (FOffset > 0) {
      std::memmove(FBlock.get(), Head(), static_cast<size_t>(FSize));
      FOffset = 0;
    }
    auto* block = static_cast<uint8_t*>(std::realloc(FBlock.get(), ABlockSize));
    if (!block) throw std::bad_alloc(); // the old block still holds the data
    (void)FBlock.release();             // realloc has taken it over
    FBlock.reset(block);
  }
  FBlockSize = ABlockSize;
}

// Gives memory back once the block is more than four times the storage length.
// Growth doubles and release waits for a quarter, so the two never alternate
// on a buffer whose size hovers around one value.
void TIdBuffer::ReleaseSlack() {
  if (FBlockSize / 4 > static_cast<size_t>(FLength)) Reallocate(static_cast<size_t>(FLength));
}

size_t TIdBuffer::GrownBlockSize() const {
  const size_t doubled = std::min(FBlockSize * 2, static_cast<size_t>(kMaxSize));
  return std::max(static_cast<size_t>(FLength), doubled);
}

uint8_t* TIdBuffer::PrepareAppend(int32_t ACount, bool AExact) {
  FReserved = 0;
  if (FSize == 0) {
    // An empty buffer gets storage of exactly the count, without slack.
    FHeadIndex = 0;
    FOffset = 0;
    FLength = ACount;
    const size_t count = static_cast<size_t>(ACount);
    if (FBlockSize < count || FBlockSize / 4 > count) Reallocate(count);
    return FBlock.get();
  }
  // The rules compact the head (without trimming) before every append, then
  // grow the storage when the free space behind the data is too small.
  FHeadIndex = 0;
  if (AExact) {
    FLength = FSize + ACount;
  } else if (FLength - FSize < ACount) {
    FLength = static_cast<int32_t>(std::min<int64_t>(kMaxSize, int64_t{ACount} + FSize + FGrowthFactor));
  }
  const size_t needed = FOffset + static_cast<size_t>(FSize) + static_cast<size_t>(ACount);
  if (FBlockSize < static_cast<size_t>(FLength)) {
    Reallocate(GrownBlockSize());
  } else if (FBlockSize / 4 > static_cast<size_t>(FLength)) {
    Reallocate(static_cast<size_t>(FLength));
  } else if (needed > FBlockSize) {
    // The block is long enough, but the consumed bytes before the data hold
    // the room. Moving is paid for only when they are at least as many as the
    // bytes that would move; otherwise a larger block takes the data.
    if (FOffset >= static_cast<size_t>(FSize)) {
      std::memmove(FBlock.get(), Head(), static_cast<size_t>(FSize));
      FOffset = 0;
    } else {
      Reallocate(GrownBlockSize());
    }
  }
  return Head() + FSize;
}

// --- Properties -------------------------------------------------------------------

void TIdBuffer::SetCapacity(int32_t AValue) {
  if (AValue < FSize) EIdException::Toss(RSCapacityTooSmall);
  CompactHead(true);
  FReserved = 0;
  FLength = AValue;
  if (FBlockSize < static_cast<size_t>(AValue)) {
    Reallocate(static_cast<size_t>(AValue));
  } else {
    ReleaseSlack();
  }
}

void TIdBuffer::SetGrowthFactor(int32_t AValue) {
  if (AValue < 0) throw EArgumentOutOfRangeException(Format(RSBufferInvalidGrowthFactor, {AValue}));
  FGrowthFactor = AValue;
}

String TIdBuffer::AsString() const {
  if (FSize == 0) return String();
  return EncodingFor(nullptr)->GetString(Head(), FSize);
}

// --- Consuming and housekeeping ---------------------------------------------------

void TIdBuffer::Clear() {
  FBlock.reset();
  FBlockSize = 0;
  FOffset = 0;
  FLength = 0;
  FHeadIndex = 0;
  FSize = 0;
  FReserved = 0;
}

void TIdBuffer::Remove(int32_t AByteCount) {
  if (AByteCount < 0) RaiseInvalidCount(AByteCount);
  if (AByteCount >= FSize) {
    Clear();
  } else {
    FReserved = 0;
    FHeadIndex += AByteCount;
    FOffset += static_cast<size_t>(AByteCount);
    FSize -= AByteCount;
    if (FHeadIndex > FGrowthFactor) CompactHead(true);
  }
  if (FOnBytesRemoved) FOnBytesRemoved(this, AByteCount);
}

void TIdBuffer::CompactHead(bool ACanShrink) {
  if (FHeadIndex == 0) return;
  FReserved = 0;
  FHeadIndex = 0;
  // The visible capacity follows the shrink rule; the block itself is kept,
  // since a connection that just drained its buffer fills it again at once
  // (giving the memory back on every read and taking it again would cost
  // more than the copy the buffer saves). It is released when the buffer is
  // cleared or a small append meets a block far too large.
  if (ACanShrink && FLength - FSize > FGrowthFactor) FLength = FSize + FGrowthFactor;
}

// --- Appending --------------------------------------------------------------------

void TIdBuffer::WriteRaw(const void* ABytes, int32_t ACount, int32_t ADestIndex) {
  if (ADestIndex > FSize) RaisePositionOutside(ADestIndex, FSize);
  if (ACount < 1) return;
  if (ADestIndex < 0 || ADestIndex == FSize) {
    CheckCanAdd(ACount);
    std::memcpy(PrepareAppend(ACount), ABytes, static_cast<size_t>(ACount));
    FSize += ACount;
    return;
  }
  FReserved = 0;
  const int64_t end = int64_t{ADestIndex} + ACount;
  if (end > FSize) {
    const int32_t extra = static_cast<int32_t>(end - FSize);
    CheckCanAdd(extra);
    PrepareAppend(extra);
    FSize += extra;
  }
  std::memcpy(Head() + ADestIndex, ABytes, static_cast<size_t>(ACount));
}

void TIdBuffer::Write(const TIdBytes& ABytes, int32_t ADestIndex) { Write(ABytes, -1, 0, ADestIndex); }

void TIdBuffer::Write(const TIdBytes& ABytes, int32_t ALength, int32_t AOffset, int32_t ADestIndex) {
  const int32_t count = ClampLength(ABytes, ALength, AOffset);
  WriteRaw(count > 0 ? ABytes.data() + AOffset : nullptr, count, ADestIndex);
}

void TIdBuffer::Write(const String& AString, IIdTextEncodingPtr AByteEncoding, int32_t ADestIndex) {
  const IIdTextEncodingPtr encoding = EncodingFor(AByteEncoding);
  if (ADestIndex >= 0) {
    Write(encoding->GetBytes(AString), ADestIndex);
    return;
  }
  if (AString.empty()) return;
  // Appending encodes straight into the tail: no array in between.
  const int32_t count = encoding->GetByteCount(AString);
  if (count < 1) return;
  CheckCanAdd(count);
  uint8_t* tail = PrepareAppend(count);
  const int32_t written =
      encoding->GetBytes(AString.data(), static_cast<int32_t>(AString.size()), tail, count);
  FSize += std::max(written, 0);
  if (FSize == 0) Clear();
}

void TIdBuffer::Write(TStream* AStream, int64_t AByteCount) {
  CheckStream(AStream);
  int64_t count;
  if (AByteCount == 0) {
    AStream->SetPosition(0);
    count = AStream->Size();
  } else {
    const int64_t available = AStream->Size() - AStream->Position();
    count = AByteCount < 0 ? available : std::min(AByteCount, available);
  }
  if (count < 1) return;
  CheckCanAdd(count);
  uint8_t* tail = PrepareAppend(static_cast<int32_t>(count), true);
  try {
    AStream->ReadBuffer(tail, count);
  } catch (...) {
    // Nothing read becomes data; an empty buffer holds no storage.
    if (FSize == 0) Clear();
    throw;
  }
  FSize += static_cast<int32_t>(count);
}

void TIdBuffer::WriteUInt8(uint8_t AValue, int32_t ADestIndex) { WriteRaw(&AValue, 1, ADestIndex); }

void TIdBuffer::WriteUInt16(uint16_t AValue, int32_t ADestIndex) {
  const uint16_t value = Stack().HostToNetwork(AValue);
  WriteRaw(&value, sizeof(value), ADestIndex);
}

void TIdBuffer::WriteUInt32(uint32_t AValue, int32_t ADestIndex) {
  const uint32_t value = Stack().HostToNetwork(AValue);
  WriteRaw(&value, sizeof(value), ADestIndex);
}

void TIdBuffer::WriteUInt64(uint64_t AValue, int32_t ADestIndex) {
  const uint64_t value = Stack().HostToNetwork(AValue);
  WriteRaw(&value, sizeof(value), ADestIndex);
}

void TIdBuffer::WriteIPv6(const TIdIPv6Address& AValue, int32_t ADestIndex) {
  const TIdIPv6Address value = Stack().HostToNetwork(AValue);
  WriteRaw(value.data(), sizeof(value), ADestIndex);
}

// --- Extracting -------------------------------------------------------------------

void TIdBuffer::ExtractToBytes(TIdBytes& VBytes, int32_t AByteCount, bool AAppend, int32_t AIndex) {
  const int32_t position = CheckExtract(AByteCount, AIndex);
  if (AByteCount < 1) return;
  const uint8_t* from = Head() + position;
  const size_t count = static_cast<size_t>(AByteCount);
  if (AAppend) {
    VBytes.insert(VBytes.end(), from, from + count);
  } else {
    if (VBytes.size() < count) VBytes.resize(count);
    std::memcpy(VBytes.data(), from, count);
  }
  if (AIndex < 0) Remove(AByteCount);
}

String TIdBuffer::ExtractToString(int32_t AByteCount, IIdTextEncodingPtr AByteEncoding) {
  CheckExtract(AByteCount, -1);
  if (AByteCount < 1) return String();
  String result = EncodingFor(AByteEncoding)->GetString(Head(), AByteCount);
  Remove(AByteCount);
  return result;
}

void TIdBuffer::ExtractToStream(TStream* AStream, int32_t AByteCount, int32_t AIndex) {
  CheckStream(AStream);
  const int32_t position = CheckExtract(AByteCount, AIndex);
  if (AByteCount < 1) return;
  if (AIndex < 0) CompactHead(true);
  AStream->WriteBuffer(Head() + position, AByteCount);
  if (AIndex < 0) Remove(AByteCount);
}

void TIdBuffer::ExtractToIdBuffer(TIdBuffer& ABuffer, int32_t AByteCount, int32_t AIndex) {
  const int32_t position = CheckExtract(AByteCount, AIndex);
  if (AByteCount < 1) return;
  if (&ABuffer == this) {
    // Appending may move the storage the bytes come from: take them out first.
    const TIdBytes bytes(Head() + position, Head() + position + AByteCount);
    if (AIndex < 0) Remove(AByteCount);
    WriteRaw(bytes.data(), AByteCount, -1);
    return;
  }
  ABuffer.WriteRaw(Head() + position, AByteCount, -1);
  if (AIndex < 0) Remove(AByteCount);
}

template <class T> T TIdBuffer::ExtractRaw(int32_t AIndex) {
  int32_t count = sizeof(T);
  const int32_t position = CheckExtract(count, AIndex);
  T value;
  std::memcpy(&value, Head() + position, sizeof(T));
  if (AIndex < 0) Remove(count);
  return value;
}

uint8_t TIdBuffer::ExtractToUInt8(int32_t AIndex) { return ExtractRaw<uint8_t>(AIndex); }

uint16_t TIdBuffer::ExtractToUInt16(int32_t AIndex) {
  TIdStack& stack = Stack();
  return stack.NetworkToHost(ExtractRaw<uint16_t>(AIndex));
}

uint32_t TIdBuffer::ExtractToUInt32(int32_t AIndex) {
  TIdStack& stack = Stack();
  return stack.NetworkToHost(ExtractRaw<uint32_t>(AIndex));
}

uint64_t TIdBuffer::ExtractToUInt64(int32_t AIndex) {
  TIdStack& stack = Stack();
  return stack.NetworkToHost(ExtractRaw<uint64_t>(AIndex));
}

void TIdBuffer::ExtractToIPv6(int32_t AIndex, TIdIPv6Address& VAddress) {
  TIdStack& stack = Stack();
  VAddress = stack.NetworkToHost(ExtractRaw<TIdIPv6Address>(AIndex));
}

// --- Inspecting -------------------------------------------------------------------

int32_t TIdBuffer::IndexOf(const TIdBytes& ABytes, int32_t AStartPos) const {
  if (FSize == 0) return -1;
  if (ABytes.empty()) EIdException::Toss(RSBufferMissingTerminator);
  if (AStartPos < 0 || AStartPos >= FSize) EIdException::Toss(RSBufferInvalidStartPos);
  const size_t available = static_cast<size_t>(FSize - AStartPos);
  if (ABytes.size() > available) return -1;
  const uint8_t* from = Head() + AStartPos;
  const void* hit = ABytes.size() == 1 ? std::memchr(from, ABytes[0], available)
                                       : FindSequence(from, available, ABytes.data(), ABytes.size());
  return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - Head()) : -1;
}

int32_t TIdBuffer::IndexOf(uint8_t AByte, int32_t AStartPos) const {
  if (FSize == 0) return -1;
  if (AStartPos < 0 || AStartPos >= FSize) EIdException::Toss(RSBufferInvalidStartPos);
  const void* hit = std::memchr(Head() + AStartPos, AByte, static_cast<size_t>(FSize - AStartPos));
  return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - Head()) : -1;
}

int32_t TIdBuffer::IndexOf(const String& AString, int32_t AStartPos, IIdTextEncodingPtr AByteEncoding) const {
  if (FSize == 0) return -1;
  return IndexOf(EncodingFor(AByteEncoding)->GetBytes(AString), AStartPos);
}

uint8_t TIdBuffer::PeekByte(int32_t AIndex) const {
  if (FSize == 0) EIdException::Toss(RSNoBytesInBuffer);
  if (AIndex < 0 || AIndex >= FSize) EIdException::Toss(RSBufferIndexOutOfBounds);
  return Head()[AIndex];
}

void TIdBuffer::SaveToStream(TStream* AStream) {
  CheckStream(AStream);
  CompactHead(false);
  if (FSize > 0) AStream->WriteBuffer(Head(), FSize);
}

// --- Direct access ----------------------------------------------------------------

uint8_t* TIdBuffer::ReserveTail(int32_t ACount) {
  if (ACount < 1) RaiseInvalidCount(ACount);
  CheckCanAdd(ACount);
  uint8_t* tail = PrepareAppend(ACount);
  FReserved = ACount;
  return tail;
}

void TIdBuffer::CommitTail(int32_t ACount) {
  if (ACount < 0 || ACount > FReserved) {
    throw EArgumentOutOfRangeException(Format(RSBufferCommitTooLarge, {ACount, FReserved}));
  }
  FReserved = 0;
  FSize += ACount;
  if (FSize == 0) Clear();
}

} // namespace bw
