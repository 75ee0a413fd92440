// The first-in, first-out byte store under every connection: the I/O handler
// keeps received data in one (its input buffer) and pending output in another
// (its write buffer). Bytes go in at the tail and come out at the head; the
// buffer searches for terminators, hands runs out as bytes, text or stream
// data, and reads and writes integers in network byte order. It owns its
// storage and nothing else; one thread uses a buffer at a time (no lock).
//
// Storage rules. Consuming moves a head index, never the remaining bytes. The
// numbers a caller can see follow one growth factor (2048 unless given):
// - an append to an empty buffer gives storage of exactly the appended count;
// - an append that does not fit behind the unread data grows the storage to
//   count + Size + GrowthFactor;
// - when the head index passes GrowthFactor after a removal, the head is
//   compacted and trimmed: free space beyond GrowthFactor is given back, so the
//   storage becomes Size + GrowthFactor;
// - removing the last unread byte drops the storage, so an idle connection
//   holds none.
// Capacity() reports the storage length those rules give. The memory block
// beneath it is managed so that the cost stays linear whatever the pattern:
// it is at least Capacity() long, at least doubles when it has to grow, and is
// given back once it is more than four times Capacity(). Compacting is
// bookkeeping (the head index returns to 0). The unread bytes are physically
// moved only when an append needs the room before them and that consumed room
// is at least as large as what moves, or when the block is resized (doubled or
// given back), so every move is paid for by bytes consumed or appended before
// it; a large block is resized by remapping its pages rather than copying
// them. Draining a large buffer in small pieces, or reading many short lines
// from it, is therefore linear, not quadratic.
//
// Positions passed to and returned by IndexOf, PeekByte and the explicit-index
// forms count from the first unread byte (0 = head).
//
// Settled here, where the rules leave a choice:
// - Explicit-index extraction (AIndex >= 0) copies from that position without
//   removing anything. AIndex may be 0..Size; an index past Size raises
//   EArgumentOutOfRangeException, a count beyond the bytes from AIndex on
//   raises EIdNotEnoughDataInBuffer with the count and those bytes; a negative
//   count means all bytes from AIndex on.
// - Explicit-index writes (ADestIndex >= 0) overwrite from that position and
//   raise Size to cover the end of the run. ADestIndex may be 0..Size (at Size
//   it is an append); past Size raises EArgumentOutOfRangeException, since a
//   gap would expose bytes nobody wrote.
// - Write(AStream, ...) fixes the count from the stream's size and position
//   before reading and sizes the storage for it. A stream that then delivers
//   fewer bytes raises EReadError ("Stream read error") and the unread data
//   stay as they were (nothing read from the stream is kept).
// - ExtractToStream and SaveToStream write straight from the head; a stream
//   that fails leaves every byte in the buffer. ExtractToBytes and
//   ExtractToStream with a count of 0 do nothing at all (no OnBytesRemoved).
// - Growth that would take the storage length past 2147483647 stops there.
// - Remove with a negative count, a negative growth factor, and the direct
//   tail calls used wrongly raise EArgumentOutOfRangeException; a missing
//   stream raises EArgumentException "A stream is required".
// - Integer writes carry their width in their name (WriteUInt16, ...): an
//   overload picked by the type an expression happens to have would silently
//   change the number of bytes written.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/IdBytes.h"
#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/System.h"
#include "stack/IdStack.h"

namespace bw {

// Called after bytes were consumed, with the count asked to be removed (which
// may exceed what was there when a removal emptied the buffer).
using TIdBufferBytesRemoved = std::function<void(TObject* ASender, int32_t ABytes)>;

class TIdBuffer : public TObject {
public:
  static constexpr int32_t DefaultGrowthFactor = 2048;

  TIdBuffer();
  explicit TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved);
  // EArgumentOutOfRangeException for a negative factor.
  explicit TIdBuffer(int32_t AGrowthFactor);
  // Initial content: with a negative ALength the whole array (size = its
  // length, storage exactly that long), otherwise its first ALength bytes; a
  // length beyond the array raises EArgumentOutOfRangeException.
  TIdBuffer(const TIdBytes& ABytes, int32_t ALength);
  ~TIdBuffer() override;

  TIdBuffer(const TIdBuffer&) = delete;
  TIdBuffer& operator=(const TIdBuffer&) = delete;

  // --- Properties -------------------------------------------------------------

  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return FLength; }
  // Below Size: EIdException "Capacity cannot be smaller than Size". Otherwise
  // the head is compacted (with trimming) and the storage gets that length.
  void SetCapacity(int32_t AValue);
  int32_t GrowthFactor() const { return FGrowthFactor; }
  void SetGrowthFactor(int32_t AValue);
  // Used for text when a call gives no encoding; empty means the default
  // encoding (ASCII).
  const IIdTextEncodingPtr& Encoding() const { return FByteEncoding; }
  void SetEncoding(IIdTextEncodingPtr AValue) { FByteEncoding = std::move(AValue); }
  // The unread bytes decoded with Encoding; nothing is removed.
  String AsString() const;
  const TIdBufferBytesRemoved& OnBytesRemoved() const { return FOnBytesRemoved; }
  void SetOnBytesRemoved(TIdBufferBytesRemoved AValue) { FOnBytesRemoved = std::move(AValue); }

  // --- Consuming and housekeeping ---------------------------------------------

  // Drops the storage; OnBytesRemoved does not fire.
  void Clear();
  // Consumes AByteCount bytes at the head (all of them, dropping the storage,
  // when it is Size or more), then fires OnBytesRemoved with AByteCount.
  void Remove(int32_t AByteCount);
  // Returns the head index to 0; with ACanShrink, free space beyond
  // GrowthFactor is given back. Nothing happens when the head index is 0.
  void CompactHead(bool ACanShrink = true);

  // --- Appending (ADestIndex < 0) or overwriting (ADestIndex >= 0) -------------
  // An append of n bytes that would take Size past 2147483647 raises
  // EIdTooMuchDataInBuffer "Too much data in buffer." and changes nothing.

  // The whole array.
  void Write(const TIdBytes& ABytes, int32_t ADestIndex = -1);
  // The run of ABytes chosen by the length rule (ClampLength: a negative
  // length means the rest of the array; an offset outside it gives nothing).
  void Write(const TIdBytes& ABytes, int32_t ALength, int32_t AOffset, int32_t ADestIndex = -1);
  // The text encoded with AByteEncoding, else Encoding, else the default.
  void Write(const String& AString, IIdTextEncodingPtr AByteEncoding = {}, int32_t ADestIndex = -1);
  // Bytes from a stream: a negative count means from its position to its end,
  // a positive one that many but no more than lie there, 0 the whole stream
  // (rewound to 0 first). Nothing happens when that comes to less than 1 byte.
  void Write(TStream* AStream, int64_t AByteCount = 0);
  // Integers in network byte order (through the stack's HostToNetwork); the
  // IPv6 form is eight 16-bit groups, each in network order.
  void WriteUInt8(uint8_t AValue, int32_t ADestIndex = -1);
  void WriteUInt16(uint16_t AValue, int32_t ADestIndex = -1);
  void WriteUInt32(uint32_t AValue, int32_t ADestIndex = -1);
  void WriteUInt64(uint64_t AValue, int32_t ADestIndex = -1);
  void WriteIPv6(const TIdIPv6Address& AValue, int32_t ADestIndex = -1);

  // --- Extracting -------------------------------------------------------------
  // With AIndex < 0 (the default) the bytes come from the head and are removed
  // (OnBytesRemoved fires); with AIndex >= 0 they are copied from that position
  // and stay. Asking for more bytes than there are raises
  // EIdNotEnoughDataInBuffer "Not enough data in buffer. (%d/%d)" with the
  // count and the bytes available, and changes nothing.

  // A negative count means all; a count of 0 does nothing. With AAppend the
  // bytes go to the end of VBytes; otherwise they are copied to its start,
  // lengthening it to the count if it is shorter.
  void ExtractToBytes(TIdBytes& VBytes, int32_t AByteCount = -1, bool AAppend = true, int32_t AIndex = -1);
  // A negative count means all; fewer than 1 byte gives an empty text. The
  // bytes are decoded as given: a count that cuts a multi-byte character
  // decodes the cut pieces as the encoding decodes invalid input.
  String ExtractToString(int32_t AByteCount = -1, IIdTextEncodingPtr AByteEncoding = {});
  String Extract(int32_t AByteCount = -1, IIdTextEncodingPtr AByteEncoding = {}) {
    return ExtractToString(AByteCount, std::move(AByteEncoding));
  }
  // A negative count means all; a count of 0 does nothing.
  void ExtractToStream(TStream* AStream, int32_t AByteCount = -1, int32_t AIndex = -1);
  // Appends the bytes to ABuffer (which may be this buffer: the bytes then go
  // from the head to the tail).
  void ExtractToIdBuffer(TIdBuffer& ABuffer, int32_t AByteCount = -1, int32_t AIndex = -1);
  // Integers from network byte order (through the stack's NetworkToHost).
  uint8_t ExtractToUInt8(int32_t AIndex = -1);
  uint16_t ExtractToUInt16(int32_t AIndex = -1);
  uint32_t ExtractToUInt32(int32_t AIndex = -1);
  uint64_t ExtractToUInt64(int32_t AIndex = -1);
  void ExtractToIPv6(int32_t AIndex, TIdIPv6Address& VAddress);
  uint8_t ExtractToByte(int32_t AIndex = -1) { return ExtractToUInt8(AIndex); }
  uint16_t ExtractToWord(int32_t AIndex = -1) { return ExtractToUInt16(AIndex); }
  uint32_t ExtractToLongWord(int32_t AIndex = -1) { return ExtractToUInt32(AIndex); }

  // --- Inspecting -------------------------------------------------------------

  // The first position at or after AStartPos where the whole sequence lies in
  // the unread data; -1 when there is none (and on an empty buffer, before any
  // check). EIdException "Buffer terminator must be specified." for an empty
  // sequence, "Buffer start position is invalid." for a start below 0 or at or
  // past Size. The search is linear (no allocation), so a line reader that
  // found nothing can resume at max(0, Size - (length - 1)) once more data has
  // arrived instead of scanning from the head again.
  int32_t IndexOf(const TIdBytes& ABytes, int32_t AStartPos = 0) const;
  int32_t IndexOf(uint8_t AByte, int32_t AStartPos = 0) const;
  // The text encoded with AByteEncoding, else Encoding, else the default.
  int32_t IndexOf(const String& AString, int32_t AStartPos = 0, IIdTextEncodingPtr AByteEncoding = {}) const;
  // EIdException "No bytes in buffer." when empty, "Index out of bounds." for a
  // position outside the unread data.
  uint8_t PeekByte(int32_t AIndex) const;
  // Writes all unread bytes to the stream; the buffer keeps them.
  void SaveToStream(TStream* AStream);

  // --- Direct access for the I/O handler ----------------------------------------
  // Reading from a socket straight into the tail, without a copy:
  //   uint8_t* p = buffer.ReserveTail(n);      // room for n bytes
  //   int32_t got = recv(fd, p, n, 0);           // fill up to n of them
  //   buffer.CommitTail(got > 0 ? got : 0);      // they become unread data
  // ReserveTail lays out storage exactly as an append of ACount bytes would
  // (capacity check and growth included) and returns where the bytes go.
  // CommitTail adds the first ACount of them (0..the reserved count) to the
  // data; committing 0 to an empty buffer drops the storage again. Any other
  // call that changes the buffer cancels the reservation (CommitTail then
  // accepts only 0), and the pointer is valid only until such a call.
  // ReserveTail raises EArgumentOutOfRangeException for a count below 1;
  // CommitTail for a count below 0 or above the reservation.
  uint8_t* ReserveTail(int32_t ACount);
  void CommitTail(int32_t ACount);
  // The unread bytes (Size of them) for sending without a copy, e.g.
  // send(fd, Data(), Size()) then Remove(sent); null when the buffer is empty.
  // Valid until the next call that changes the buffer.
  const uint8_t* Data() const { return FSize > 0 ? FBlock.get() + FOffset : nullptr; }

private:
  uint8_t* Head() const { return FBlock.get() + FOffset; }
  TIdStack& Stack() const;
  IIdTextEncodingPtr EncodingFor(const IIdTextEncodingPtr& AByteEncoding) const;
  void CheckCanAdd(int64_t AByteCount) const;
  // Validates an extraction of VByteCount bytes at AIndex (negative: the head;
  // a negative count becomes all available) and returns its position.
  int32_t CheckExtract(int32_t& VByteCount, int32_t AIndex) const;
  // Lays out storage for ACount (>= 1) more bytes and returns the tail. With
  // AExact the storage becomes exactly Size + ACount long.
  uint8_t* PrepareAppend(int32_t ACount, bool AExact = false);
  void WriteRaw(const void* ABytes, int32_t ACount, int32_t ADestIndex);
  template <class T> T ExtractRaw(int32_t AIndex);
  void Reallocate(size_t ABlockSize);
  void ReleaseSlack();
  size_t GrownBlockSize() const;

  // Declared first so that the stack is released last, after the storage.
  TIdStackUser FStackUser;
  IIdTextEncodingPtr FByteEncoding;
  int32_t FGrowthFactor = DefaultGrowthFactor;
  // Storage index of the first unread byte as the storage rules count it.
  int32_t FHeadIndex = 0;
  TIdBufferBytesRemoved FOnBytesRemoved;
  int32_t FSize = 0;
  // The storage length the rules give (Capacity).
  int32_t FLength = 0;
  // The memory beneath: FBlockSize bytes, the unread ones at FOffset. It comes
  // from malloc so that resizing a large block can remap its pages instead of
  // copying them and touching new ones.
  struct TFreeBlock {
    void operator()(uint8_t* ABlock) const noexcept { std::free(ABlock); }
  };
  std::unique_ptr<uint8_t, TFreeBlock> FBlock;
  size_t FBlockSize = 0;
  size_t FOffset = 0;
  // Bytes promised by the last ReserveTail, 0 once anything else happened.
  int32_t FReserved = 0;
};

} // namespace bw
