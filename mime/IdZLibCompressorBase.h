// The compression hook of the HTTP client: the abstract compressor that
// turns "gzip" and "deflate" bodies back into plain bytes. A subclass supplies
// the engine (the raw deflate and inflate operations); the base reads the
// formats around it: the gzip member (RFC 1952) with its header, CRC-32 and
// length check, the zlib format (RFC 1950), and raw deflate data (RFC 1951),
// which some servers send as "deflate".
//
// Every inflating operation is bounded: MaxDecompressedSize bytes may come
// out of one call (DefaultMaxDecompressedSize, 256 MiB, unless the caller
// sets another bound), so that a few bytes of compressed input cannot fill
// memory or disk. Beyond it, EIdDecompressedSizeExceeded is raised.
//
// The inflating operations look ahead in their input and step back, so the
// input stream must be able to seek. The HTTP client inflates while it reads,
// through MakeDecompressingStream, when the engine offers it; otherwise it
// hands over the whole body in a memory stream.
#pragma once

#include <cstdint>
#include <memory>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "platform/Streams.h"

namespace bw {

class TIdIOHandler;

inline constexpr Char RSZLibInvalidHeader[] = u"Error - invalid header";
inline constexpr Char RSCompressedDataEndsEarly[] = u"The compressed data ends early.";
inline constexpr Char RSCompressedDataCorrupt[] = u"The compressed data is corrupt: %s";
inline constexpr Char RSCompressedDataNeedsDictionary[] = u"The compressed data needs a preset dictionary.";
inline constexpr Char RSGZipNotAMember[] = u"The data is not in the gzip format.";
inline constexpr Char RSGZipReservedFlags[] = u"The gzip header sets reserved flags.";
inline constexpr Char RSGZipHeaderChecksum[] = u"The gzip header fails its checksum.";
inline constexpr Char RSGZipChecksum[] = u"The gzip data fails its CRC-32 check.";
inline constexpr Char RSGZipLength[] = u"The gzip data fails its length check.";
inline constexpr Char RSGZipTrailingData[] = u"Unexpected data after the end of the gzip data.";
inline constexpr Char RSDecompressedSizeExceeded[] = u"The decompressed data exceeds the limit of %d bytes.";

// The engine's failures: bad parameters, memory.
BW_DECLARE_ID_EXCEPTION(EIdCompressorError, EIdException)
// Compressed input that is not what it claims: a bad header, corrupt or
// truncated data, a failed checksum or length check.
BW_DECLARE_ID_EXCEPTION(EIdCompressedDataError, EIdCompressorError)
// More decompressed output than MaxDecompressedSize allows.
BW_DECLARE_ID_EXCEPTION(EIdDecompressedSizeExceeded, EIdCompressorError)

// A write-only stream that takes a compressed body as it arrives and writes
// what it inflates to into another stream at once, so that neither the
// compressed nor the plain body is ever held whole. Finish says that the
// input has ended.
class TIdDecompressingStream : public TStream {
public:
  using TStream::Read;
  using TStream::Write;
  int64_t Read(void*, int64_t) override { return 0; }
  // The position is the count of compressed bytes taken; nothing else moves.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FTaken; }

  // Raises EIdCompressedDataError when the compressed data has not ended.
  virtual void Finish() = 0;

protected:
  int64_t FTaken = 0;
};

// The compression levels, strategies and window sizes the engine takes, in
// zlib's conventions: window bits 8..15 for the zlib format, -8..-15 for raw
// deflate, 16 more for gzip and (inflating only) 32 more for either header,
// found by looking.
constexpr int32_t IdZLibDefaultCompression = -1;
constexpr int32_t IdZLibMaxWindowBits = 15;
constexpr int32_t IdZLibDefaultMemLevel = 8;
constexpr int32_t IdZLibDefaultStrategy = 0;

class TIdZLibCompressorBase : public TIdBaseComponent {
public:
  static constexpr int64_t DefaultMaxDecompressedSize = int64_t{256} << 20;

  using TIdBaseComponent::TIdBaseComponent;

  // Whether the engine can work; true in the base.
  virtual bool IsReady() const { return true; }

  // The engine. Each reads its input from the stream's position and appends
  // to the output stream at its position. The inflating ones leave the input
  // directly behind the compressed data they used, refuse truncated or
  // corrupt data with EIdCompressedDataError, and honour
  // MaxDecompressedSize.
  virtual void DeflateStream(TStream* AInStream, TStream* AOutStream,
                             int32_t ALevel = IdZLibDefaultCompression) = 0;
  // Zlib-format data, its Adler-32 check included.
  virtual void InflateStream(TStream* AInStream, TStream* AOutStream) = 0;
  virtual void CompressStream(TStream* AInStream, TStream* AOutStream, int32_t ALevel, int32_t AWindowBits,
                              int32_t AMemLevel, int32_t AStrategy) = 0;
  virtual void DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) = 0;

  // An HTTP "deflate" body, whose format is found by looking: a zlib header
  // (CMF and FLG a multiple of 31, method 8, a window of at most 32 KiB)
  // goes to InflateStream, the gzip magic bytes to DecompressGZipStream, and
  // anything else is taken as raw deflate data.
  virtual void DecompressDeflateStream(TStream* AInStream, TStream* AOutStream);

  // A stream that inflates an HTTP body while it is written: AGZip for
  // "gzip" (one or more members, checked as DecompressGZipStream checks
  // them), otherwise "deflate", whose format is found by looking as
  // DecompressDeflateStream does. The whole output is bounded by
  // MaxDecompressedSize. None in the base: an engine that cannot stream
  // leaves the caller to collect the body and use the operations above.
  virtual std::unique_ptr<TIdDecompressingStream> MakeDecompressingStream(TStream* AOutStream, bool AGZip);

  // Compression over an I/O handler: the compressed bytes are written to it,
  // or read from it up to the end of the compressed data.
  virtual void CompressFTPToIO(TStream* AInStream, TIdIOHandler* AIOHandler, int32_t ALevel,
                               int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) = 0;
  virtual void DecompressFTPFromIO(TIdIOHandler* AIOHandler, TStream* AOutStream, int32_t AWindowBits) = 0;

  // One or more gzip members one after another, as the gzip program writes
  // them. Each header is checked (magic bytes, method 8, no reserved flags,
  // the optional header checksum) and its optional fields skipped; the data
  // goes through DecompressStream as raw deflate; the CRC-32 and length of
  // each member are checked against what came out. Anything other than a
  // further member after the last one is refused. The input is not changed.
  virtual void DecompressGZipStream(TStream* AInStream, TStream* AOutStream);

  // Checks the zlib header (EIdException "Error - invalid header" unless
  // CMF * 256 + FLG is a multiple of 31), inflates from the original
  // position and returns the input there.
  void DecompressHTTPDeflate(TStream* AInStream, TStream* AOutStream);
  void CompressHTTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t ALevel);
  // A positive AWindowBits becomes AWindowBits + 32 (either header, found by
  // looking); zero or negative values pass unchanged to DecompressStream.
  void DecompressFTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits);
  void CompressFTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t ALevel, int32_t AWindowBits,
                          int32_t AMemLevel, int32_t AStrategy);

  // The most bytes one inflating call may write; negative: no bound.
  int64_t MaxDecompressedSize() const { return FMaxDecompressedSize; }
  void SetMaxDecompressedSize(int64_t AValue) { FMaxDecompressedSize = AValue; }

  // CRC-32 as gzip uses it, continued from ACrc (0 to start).
  static uint32_t UpdateCRC32(uint32_t ACrc, const uint8_t* AData, size_t ACount);

private:
  void DecompressGZipMember(TStream* AInStream, TStream* AOutStream, int64_t& VWritten);

  int64_t FMaxDecompressedSize = DefaultMaxDecompressedSize;
};

} // namespace bw
