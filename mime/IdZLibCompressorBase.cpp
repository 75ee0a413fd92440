/*
 * Unpacks deflate data in its gzip, zlib and raw forms, choosing the form from the input's first
 * two bytes and then rewinding. For gzip it reads each member's header, inflates the raw data
 * through a sink that keeps the CRC-32 and length, and checks them against the member's trailer. A
 * running total shared by all members lets FMaxDecompressedSize bound the whole output. Inflating
 * and compressing themselves are left to the engine's DecompressStream, InflateStream,
 * DeflateStream and CompressStream, and the input must be able to seek back.
 */
#include "mime/IdZLibCompressorBase.h"

#include <array>

#include "core/IdResourceStrings.h"
#include "platform/Format.h"

namespace bw {

namespace {

// The two magic bytes that open each gzip member and the deflate method number (CM) its header
// must carry.
constexpr uint8_t kGZipID1 = 0x1F;
constexpr uint8_t kGZipID2 = 0x8B;
constexpr uint8_t kMethodDeflate = 8;
// Raw deflate data in the engine's window-bits convention.
constexpr int32_t kRawDeflateWindowBits = -IdZLibMaxWindowBits;

// Flags of the gzip header.
constexpr uint8_t kFlagHeaderCRC = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
// The top three flag bits are reserved, and a header with any of them set is refused.
constexpr uint8_t kFlagsReserved = 0xE0;

// Builds the standard reflected CRC-32 table that the gzip trailer uses at compile time. Each
// entry is its byte index put through eight shift-and-xor rounds.
constexpr std::array<uint32_t, 256> MakeCRC32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCRC32Table = MakeCRC32Table();

// Bytes 01 02 03 04 give 0x04030201.
uint32_t ReadLE32(const uint8_t* AData) {
  return uint32_t{AData[0]} | uint32_t{AData[1]} << 8 | uint32_t{AData[2]} << 16 | uint32_t{AData[3]} << 24;
}

// Reads up to ACount bytes, fewer only at the end of the stream.
int64_t ReadUpTo(TStream* AStream, uint8_t* ABuffer, int64_t ACount) {
  int64_t total = 0;
  while (total < ACount) {
    const int64_t got = AStream->Read(ABuffer + total, ACount - total);
    // A read of 0 or an error ends it. Callers compare the count with what they asked for to spot
    // a truncated input.
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// A null stream on either side raises before anything is read.
void CheckStreams(TStream* AInStream, TStream* AOutStream) {
  if (!AInStream || !AOutStream) throw EArgumentException(RSStreamRequired);
}

// Reads the gzip header, keeping the CRC-32 of what it read for the header
// checksum.
class TGZipHeaderReader {
public:
  explicit TGZipHeaderReader(TStream* AStream) : FStream(AStream) {}

  // Anything short of the full count raises RSCompressedDataEndsEarly. Every byte read joins the
  // running CRC that the optional header checksum is compared with.
  void Read(uint8_t* ABuffer, int64_t ACount) {
    if (ReadUpTo(FStream, ABuffer, ACount) != ACount) EIdCompressedDataError::Toss(RSCompressedDataEndsEarly);
    FCrc = TIdZLibCompressorBase::UpdateCRC32(FCrc, ABuffer, static_cast<size_t>(ACount));
  }

  // Reads in chunks of 256 instead of seeking, so skipped bytes also enter the CRC. For example,
  // 600 bytes go as 256, 256 and 88.
  void Skip(int64_t ACount) {
    uint8_t buffer[256];
    while (ACount > 0) {
      const int64_t part = ACount < int64_t{sizeof buffer} ? ACount : int64_t{sizeof buffer};
      Read(buffer, part);
      ACount -= part;
    }
  }

  // Up to and including a zero byte.
  void SkipZeroTerminated() {
    // b starts non-zero so that at least one byte is read. A missing terminator ends in
    // RSCompressedDataEndsEarly.
    uint8_t b = 1;
    while (b != 0) Read(&b, 1);
  }

  uint32_t Crc() const { return FCrc; }

private:
  TStream* FStream;
  uint32_t FCrc = 0;
};

// Where the data of one gzip member goes: the output stream, with the CRC-32
// and the length of what passed, and the bound on all members together.
class TGZipMemberSink : public TStream {
public:
  // FWritten refers to the caller's total over all members, while FCrc and FCount belong to this
  // member only.
  TGZipMemberSink(TStream* ADest, int64_t& VWritten, int64_t AMax)
      : FDest(ADest), FWritten(VWritten), FMax(AMax) {}

  using TStream::Read;
  using TStream::Write;
  // The sink takes output only; reading yields nothing.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    // A negative FMax means no limit. The test compares against what remains before writing, so
    // nothing past the limit reaches FDest: with FMax 100 and 90 written, a write of 20 raises.
    if (FMax >= 0 && ACount > FMax - FWritten) RaiseSizeExceeded();
    FDest->WriteBuffer(ABuffer, ACount);
    FCrc = TIdZLibCompressorBase::UpdateCRC32(FCrc, static_cast<const uint8_t*>(ABuffer),
                                              static_cast<size_t>(ACount));
    FCount += ACount;
    FWritten += ACount;
    return ACount;
  }
  // Only position queries work (offset 0 from the current position or the end), and they return
  // the bytes passed through so far.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOffset == 0 && AOrigin != soBeginning) return FCount;
    throw EStreamError(u"The gzip output cannot seek.");
  }
  int64_t Size() override { return FCount; }

  uint32_t Crc() const { return FCrc; }
  int64_t Count() const { return FCount; }

private:
  [[noreturn]] void RaiseSizeExceeded() const {
    EIdDecompressedSizeExceeded::Toss(Format(RSDecompressedSizeExceeded, {FMax}));
  }

  TStream* FDest;
  int64_t& FWritten;
  int64_t FMax;
  uint32_t FCrc = 0;
  int64_t FCount = 0;
};

} // namespace

// A position query returns FTaken, and seeking from the start to FTaken does nothing. Every other
// seek throws.
int64_t TIdDecompressingStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOffset == 0 && AOrigin != soBeginning) return FTaken;
  if (AOrigin == soBeginning && AOffset == FTaken) return FTaken;
  throw EStreamError(u"The decompressing stream cannot seek.");
}

std::unique_ptr<TIdDecompressingStream> TIdZLibCompressorBase::MakeDecompressingStream(TStream*, bool) {
  return nullptr;
}

// The inversion on entry and exit lets calls chain: the CRC of a followed by b equals
// UpdateCRC32(UpdateCRC32(0, a), b). A fresh CRC starts from 0.
uint32_t TIdZLibCompressorBase::UpdateCRC32(uint32_t ACrc, const uint8_t* AData, size_t ACount) {
  uint32_t c = ~ACrc;
  for (size_t i = 0; i < ACount; ++i) c = kCRC32Table[(c ^ AData[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Peeks two bytes and rewinds. The gzip magic goes to the gzip reader. A zlib header (method 8,
// window field at most 7, value a multiple of 31) goes to InflateStream; for example 0x78 0x9C is
// 30876 = 31 × 996. Anything else is read as raw deflate.
void TIdZLibCompressorBase::DecompressDeflateStream(TStream* AInStream, TStream* AOutStream) {
  CheckStreams(AInStream, AOutStream);
  const int64_t start = AInStream->Position();
  uint8_t head[2];
  const int64_t count = ReadUpTo(AInStream, head, 2);
  AInStream->Seek(start, soBeginning);
  // Empty input writes nothing. A single byte falls through to raw deflate.
  if (count == 0) return; // no body at all
  if (count == 2 && head[0] == kGZipID1 && head[1] == kGZipID2) {
    DecompressGZipStream(AInStream, AOutStream);
  } else if (count == 2 && (head[0] & 0x0F) == kMethodDeflate && (head[0] >> 4) <= 7 &&
             (head[0] * 256 + head[1]) % 31 == 0) {
    InflateStream(AInStream, AOutStream);
  } else {
    DecompressStream(AInStream, AOutStream, kRawDeflateWindowBits);
  }
}

// After each member, two bytes decide what comes next: end of input stops, the gzip magic starts
// another member, and anything else, a lone byte included, raises RSGZipTrailingData. Seeking back
// by count returns the peeked bytes to the member reader.
void TIdZLibCompressorBase::DecompressGZipStream(TStream* AInStream, TStream* AOutStream) {
  CheckStreams(AInStream, AOutStream);
  // Shared by every member, so the size limit applies to the whole output.
  int64_t written = 0;
  uint8_t next[2];
  int64_t count = ReadUpTo(AInStream, next, 2);
  if (count == 0) return; // no body at all
  for (;;) {
    AInStream->Seek(-count, soCurrent);
    DecompressGZipMember(AInStream, AOutStream, written);
    count = ReadUpTo(AInStream, next, 2);
    if (count == 0) return;
    if (count < 2 || next[0] != kGZipID1 || next[1] != kGZipID2)
      EIdCompressedDataError::Toss(RSGZipTrailingData);
  }
}

void TIdZLibCompressorBase::DecompressGZipMember(TStream* AInStream, TStream* AOutStream, int64_t& VWritten) {
  // ID1 ID2 CM FLG MTIME(4) XFL OS, then the optional fields FLG announces.
  TGZipHeaderReader header(AInStream);
  uint8_t fixed[10];
  header.Read(fixed, sizeof fixed);
  if (fixed[0] != kGZipID1 || fixed[1] != kGZipID2 || fixed[2] != kMethodDeflate)
    EIdCompressedDataError::Toss(RSGZipNotAMember);
  const uint8_t flags = fixed[3];
  if (flags & kFlagsReserved) EIdCompressedDataError::Toss(RSGZipReservedFlags);
  if (flags & kFlagExtra) {
    uint8_t length[2];
    header.Read(length, 2);
    // The extra field's length is little-endian, from 0 to 65535 bytes.
    header.Skip(length[0] | length[1] << 8);
  }
  if (flags & kFlagName) header.SkipZeroTerminated();
  if (flags & kFlagComment) header.SkipZeroTerminated();
  if (flags & kFlagHeaderCRC) {
    // Taken before the stored value is read, since the header checksum covers only the header
    // bytes in front of it: the low 16 bits of their CRC-32.
    const uint32_t expected = header.Crc() & 0xFFFF;
    uint8_t crc16[2];
    header.Read(crc16, 2);
    if ((crc16[0] | crc16[1] << 8) != static_cast<int>(expected))
      EIdCompressedDataError::Toss(RSGZipHeaderChecksum);
  }

  // The sink passes the member's output on to AOutStream and records its CRC and length along the
  // way.
  TGZipMemberSink sink(AOutStream, VWritten, FMaxDecompressedSize);
  DecompressStream(AInStream, &sink, kRawDeflateWindowBits);

  // CRC-32 and ISIZE (the length modulo 2^32), little-endian.
  uint8_t trailer[8];
  // The trailer is read straight after inflating, so the input must then stand just past the
  // deflate data.
  if (ReadUpTo(AInStream, trailer, 8) != 8) EIdCompressedDataError::Toss(RSCompressedDataEndsEarly);
  if (ReadLE32(trailer) != sink.Crc()) EIdCompressedDataError::Toss(RSGZipChecksum);
  // ISIZE keeps only 32 bits, so the count is cut the same way: 5 GiB of output compares as 1 GiB.
  if (ReadLE32(trailer + 4) != static_cast<uint32_t>(sink.Count()))
    EIdCompressedDataError::Toss(RSGZipLength);
}

// Requires only a header that is a multiple of 31. Otherwise the input is rewound and the call
// raises. After inflating, the input is rewound again to where it started.
void TIdZLibCompressorBase::DecompressHTTPDeflate(TStream* AInStream, TStream* AOutStream) {
  CheckStreams(AInStream, AOutStream);
  const int64_t start = AInStream->Position();
  uint8_t head[2];
  if (ReadUpTo(AInStream, head, 2) != 2 || (head[0] * 256 + head[1]) % 31 != 0) {
    AInStream->Seek(start, soBeginning);
    EIdException::Toss(RSZLibInvalidHeader);
  }
  AInStream->Seek(start, soBeginning);
  InflateStream(AInStream, AOutStream);
  AInStream->Seek(start, soBeginning);
}

void TIdZLibCompressorBase::CompressHTTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t ALevel) {
  DeflateStream(AInStream, AOutStream, ALevel);
}

void TIdZLibCompressorBase::DecompressFTPDeflate(TStream* AInStream, TStream* AOutStream,
                                                 int32_t AWindowBits) {
  // Positive window bits get 32 added. Zero and negative values, such as raw deflate's, pass
  // through unchanged.
  DecompressStream(AInStream, AOutStream, AWindowBits > 0 ? AWindowBits + 32 : AWindowBits);
}

void TIdZLibCompressorBase::CompressFTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t ALevel,
                                               int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  CompressStream(AInStream, AOutStream, ALevel, AWindowBits, AMemLevel, AStrategy);
}

} // namespace bw
