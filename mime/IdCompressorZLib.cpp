/*
 * Compresses and inflates through zlib in 64 KiB pieces. TDeflater reads the input piece by piece
 * and hands each compressed piece to a sink, which is either an output stream or an I/O handler.
 * TInflater is fed pieces and writes what it inflates to a stream, within a byte bound. It reports
 * when the compressed data ends and how much of the last piece it took. The stream and FTP entry
 * points use that count to seek back or to return the unused bytes to the handler's buffer.
 * TZLibDecompressingStream works out the format from the first two bytes of a body and starts a
 * new TInflater for each gzip member.
 */
#include "mime/IdCompressorZLib.h"

#include <zlib.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/IdResourceStrings.h"
#include "io/IdBuffer.h"
#include "io/IdIOHandler.h"
#include "platform/Format.h"

namespace bw {

namespace {

constexpr size_t kPieceSize = 64 * 1024;

// Prefers zlib's own message in the stream and falls back to the text zError gives for the result
// code.
String ZLibMessage(const z_stream& AStream, int AResult) {
  if (AStream.msg) return Str(AStream.msg);
  const char* text = zError(AResult);
  return Str(text ? text : "unknown error");
}

// Z_MEM_ERROR gets the out-of-memory text; any other code gets the parameters text with zlib's
// message. Run also uses this for Z_STREAM_ERROR.
[[noreturn]] void RaiseInitFailure(const z_stream& AStream, int AResult) {
  if (AResult == Z_MEM_ERROR) EIdCompressorError::Toss(RSCompressorOutOfMemory);
  EIdCompressorError::Toss(Format(RSCompressorParameters, {ZLibMessage(AStream, AResult)}));
}

// Reads up to ACount bytes, fewer only at the end of the stream.
size_t ReadPiece(TStream* AStream, uint8_t* ABuffer, size_t ACount) {
  // Loops because Read may return fewer bytes than asked for. A short total therefore means the
  // end of the input, which Run relies on to choose Z_FINISH.
  size_t total = 0;
  while (total < ACount) {
    const int64_t got = AStream->Read(ABuffer + total, static_cast<int64_t>(ACount - total));
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

void CheckStreams(TStream* AInStream, TStream* AOutStream) {
  if (!AInStream || !AOutStream) throw EArgumentException(RSStreamRequired);
}

// One deflate run: the input in pieces, each compressed piece handed on.
class TDeflater {
public:
  using TSink = std::function<void(const TIdBytes& ABuffer, size_t ACount)>;

  TDeflater(int32_t ALevel, int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
    const int result = deflateInit2(&FStream, ALevel, Z_DEFLATED, AWindowBits, AMemLevel, AStrategy);
    if (result != Z_OK) RaiseInitFailure(FStream, result);
  }
  // Frees zlib's state when the deflater leaves scope, including when Run throws.
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  void Run(TStream* AInStream, const TSink& ASink) {
    std::vector<uint8_t> in(kPieceSize);
    TIdBytes out(kPieceSize);
    // Example: a 100 KiB input is read as 64 KiB with Z_NO_FLUSH, then 36 KiB with Z_FINISH. A 128
    // KiB input ends with a read of 0 bytes, which still finishes the stream.
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
      const size_t count = ReadPiece(AInStream, in.data(), in.size());
      if (count < in.size()) flush = Z_FINISH;
      FStream.next_in = in.data();
      FStream.avail_in = static_cast<uInt>(count);
      int result;
      // Repeats while an output piece comes back full, since deflate may hold more. When
      // finishing, it also repeats until Z_STREAM_END, so the trailer is written.
      do {
        FStream.next_out = out.data();
        FStream.avail_out = static_cast<uInt>(out.size());
        result = deflate(&FStream, flush);
        if (result == Z_STREAM_ERROR) RaiseInitFailure(FStream, result);
        const size_t produced = out.size() - FStream.avail_out;
        // The sink gets the whole buffer; only its first produced bytes are valid.
        if (produced > 0) ASink(out, produced);
      } while (FStream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }
  }

private:
  // Value-initialized, so zalloc, zfree and opaque are null, which zlib takes as its default
  // allocator.
  z_stream FStream{};
};

// One inflate run, fed piece by piece, writing what comes out to a stream
// within the output bound.
class TInflater {
public:
  // A negative AMaxOutput means no bound; Put checks the bound only when FMax is 0 or more.
  TInflater(int32_t AWindowBits, TStream* AOutStream, int64_t AMaxOutput)
      : FOut(AOutStream), FMax(AMaxOutput), FBuffer(kPieceSize) {
    const int result = inflateInit2(&FStream, AWindowBits);
    if (result != Z_OK) RaiseInitFailure(FStream, result);
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Inflates ACount bytes at AData. Returns true when the compressed data
  // ended inside them; VUsed then tells how many bytes it took.
  bool Feed(const uint8_t* AData, size_t ACount, size_t& VUsed) {
    FStream.next_in = const_cast<uint8_t*>(AData);
    FStream.avail_in = static_cast<uInt>(ACount);
    for (;;) {
      FStream.next_out = FBuffer.data();
      FStream.avail_out = static_cast<uInt>(FBuffer.size());
      const int result = inflate(&FStream, Z_NO_FLUSH);
      switch (result) {
      case Z_OK:
      case Z_STREAM_END:
      case Z_BUF_ERROR: // no progress possible: more input is needed
        break;
      // Data that asks for a preset dictionary is refused, since none is ever set.
      case Z_NEED_DICT:
        EIdCompressedDataError::Toss(RSCompressedDataNeedsDictionary);
      case Z_MEM_ERROR:
        EIdCompressorError::Toss(RSCompressorOutOfMemory);
      default:
        EIdCompressedDataError::Toss(Format(RSCompressedDataCorrupt, {ZLibMessage(FStream, result)}));
      }
      // Writes the output before checking for the end, so the bytes from the final call are kept.
      Put(FBuffer.size() - FStream.avail_out);
      if (result == Z_STREAM_END) {
        // Example: ACount 100 with 12 bytes left in avail_in gives VUsed 88.
        VUsed = ACount - FStream.avail_in;
        return true;
      }
      // Output room left over means inflate took all it could.
      if (FStream.avail_out != 0) {
        if (FStream.avail_in != 0)
          EIdCompressedDataError::Toss(Format(RSCompressedDataCorrupt, {u"stalled"}));
        // Every byte was taken and the data has not ended, so the caller must feed more.
        VUsed = ACount;
        return false;
      }
    }
  }

  // Counts only this inflater's output; the decompressing stream adds it up member by member.
  int64_t Written() const { return FWritten; }

private:
  void Put(size_t ACount) {
    if (ACount == 0) return;
    const auto count = static_cast<int64_t>(ACount);
    // Compares against the room left rather than summing, so FWritten + count cannot overflow.
    // Example: FMax 1000, FWritten 900, count 200 raises before any of the 200 bytes is written.
    if (FMax >= 0 && count > FMax - FWritten)
      EIdDecompressedSizeExceeded::Toss(Format(RSDecompressedSizeExceeded, {FMax}));
    FOut->WriteBuffer(FBuffer.data(), count);
    FWritten += count;
  }

  z_stream FStream{};
  TStream* FOut;
  int64_t FMax;
  int64_t FWritten = 0;
  std::vector<uint8_t> FBuffer;
};

constexpr uint8_t kGZipID1 = 0x1F;
constexpr uint8_t kGZipID2 = 0x8B;
// Adding 16 to the window bits makes inflateInit2 expect a gzip wrapper.
constexpr int32_t kGZipWindowBits = 16 + IdZLibMaxWindowBits;

// Inflates an HTTP body as the framing hands it over, piece by piece. The
// first two bytes of the body (and of every further gzip member) say what
// follows; zlib checks the gzip header, its checksum and each member's CRC-32
// and length.
class TZLibDecompressingStream : public TIdDecompressingStream {
public:
  // AMax bounds the whole body; each member's inflater gets whatever is left of it.
  TZLibDecompressingStream(TStream* AOutStream, bool AGZip, int64_t AMax)
      : FOut(AOutStream), FGZip(AGZip), FMax(AMax) {}

  using TIdDecompressingStream::Write;
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    FTaken += ACount;
    // Reports every byte as taken, including bytes dropped once FDone is set.
    Push(static_cast<const uint8_t*>(ABuffer), static_cast<size_t>(ACount));
    return ACount;
  }

  void Finish() override {
    // An inflater still present means the current member has not ended. A leftover head byte is
    // trailing data after a gzip member, or otherwise a body cut short. An empty body raises
    // nothing.
    if (FInflater) EIdCompressedDataError::Toss(RSCompressedDataEndsEarly);
    if (!FHead.empty())
      EIdCompressedDataError::Toss(FMembers > 0 ? RSGZipTrailingData : RSCompressedDataEndsEarly);
  }

private:
  void Push(const uint8_t* AData, size_t ACount) {
    while (ACount > 0 && !FDone) {
      if (!FInflater) {
        while (ACount > 0 && FHead.size() < 2) {
          FHead.push_back(*AData++);
          --ACount;
        }
        // A single byte so far waits in FHead for the next Write.
        if (FHead.size() < 2) return;
        Begin();
        // Begin may already end raw deflate data within the two bytes. Looping again then rechecks
        // FDone.
        continue;
      }
      const size_t used = Feed(AData, ACount);
      AData += used;
      ACount -= used;
    }
  }

  // Picks the format from the two bytes in FHead and feeds them.
  void Begin() {
    const uint8_t h0 = FHead[0], h1 = FHead[1];
    const bool magic = h0 == kGZipID1 && h1 == kGZipID2;
    int32_t bits;
    // Once the body is gzip, whether asked for or detected, every member must start with the magic
    // bytes.
    if (FGZip || FMembers > 0) {
      if (!magic) EIdCompressedDataError::Toss(FMembers > 0 ? RSGZipTrailingData : RSGZipNotAMember);
      bits = kGZipWindowBits;
    } else if (magic) {
      FGZip = true;
      bits = kGZipWindowBits;
    } else if ((h0 & 0x0F) == 8 && (h0 >> 4) <= 7 && (h0 * 256 + h1) % 31 == 0) {
      bits = IdZLibMaxWindowBits;
    } else {
      // Anything else is taken as raw deflate; negative window bits tell zlib to expect no header.
      bits = -IdZLibMaxWindowBits;
    }
    // Example: FMax 10 MiB and a first member of 4 MiB leave the second member 6 MiB.
    FInflater = std::make_unique<TInflater>(bits, FOut, FMax < 0 ? -1 : FMax - FWritten);
    // Copied out so that FHead can be cleared first; an empty FHead tells Push and Finish that no
    // head is pending.
    const uint8_t head[2] = {h0, h1};
    FHead.clear();
    // Raw deflate data can end within these two bytes; a gzip member cannot.
    Feed(head, 2);
  }

  size_t Feed(const uint8_t* AData, size_t ACount) {
    size_t used = 0;
    if (FInflater->Feed(AData, ACount, used)) {
      // Adds the finished member's output to the total and drops its inflater, so the next bytes
      // start a new head.
      FWritten += FInflater->Written();
      FInflater.reset();
      ++FMembers;
      // Only gzip has further members; whatever follows zlib or raw deflate
      // data is left alone, as the whole-body operation leaves it.
      if (!FGZip) FDone = true;
    }
    return used;
  }

  TStream* FOut;
  bool FGZip;
  int64_t FMax;
  int64_t FWritten = 0;
  int32_t FMembers = 0;
  bool FDone = false;
  std::vector<uint8_t> FHead;
  std::unique_ptr<TInflater> FInflater;
};

} // namespace

std::unique_ptr<TIdDecompressingStream> TIdCompressorZLib::MakeDecompressingStream(TStream* AOutStream,
                                                                                   bool AGZip) {
  if (!AOutStream) throw EArgumentException(RSStreamRequired);
  // The bound is read now; later changes to MaxDecompressedSize do not affect this stream.
  return std::make_unique<TZLibDecompressingStream>(AOutStream, AGZip, MaxDecompressedSize());
}

void TIdCompressorZLib::DeflateStream(TStream* AInStream, TStream* AOutStream, int32_t ALevel) {
  CompressStream(AInStream, AOutStream, ALevel, IdZLibMaxWindowBits, IdZLibDefaultMemLevel,
                 IdZLibDefaultStrategy);
}

void TIdCompressorZLib::InflateStream(TStream* AInStream, TStream* AOutStream) {
  DecompressStream(AInStream, AOutStream, IdZLibMaxWindowBits);
}

void TIdCompressorZLib::CompressStream(TStream* AInStream, TStream* AOutStream, int32_t ALevel,
                                       int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  CheckStreams(AInStream, AOutStream);
  TDeflater deflater(ALevel, AWindowBits, AMemLevel, AStrategy);
  deflater.Run(AInStream, [AOutStream](const TIdBytes& ABuffer, size_t ACount) {
    AOutStream->WriteBuffer(ABuffer.data(), static_cast<int64_t>(ACount));
  });
}

void TIdCompressorZLib::DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) {
  CheckStreams(AInStream, AOutStream);
  // One inflater and one member: gzip data with further members stops after the first.
  TInflater inflater(AWindowBits, AOutStream, MaxDecompressedSize());
  std::vector<uint8_t> in(kPieceSize);
  for (;;) {
    const int64_t count = AInStream->Read(in.data(), static_cast<int64_t>(in.size()));
    // The input running out before the compressed data ends is an error.
    if (count <= 0) EIdCompressedDataError::Toss(RSCompressedDataEndsEarly);
    size_t used = 0;
    if (inflater.Feed(in.data(), static_cast<size_t>(count), used)) {
      // Leave the input directly behind the compressed data.
      if (used < static_cast<size_t>(count)) AInStream->Seek(static_cast<int64_t>(used) - count, soCurrent);
      return;
    }
  }
}

void TIdCompressorZLib::CompressFTPToIO(TStream* AInStream, TIdIOHandler* AIOHandler, int32_t ALevel,
                                        int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  if (!AInStream) throw EArgumentException(RSStreamRequired);
  // A missing handler is reported as not connected.
  if (!AIOHandler) EIdNotConnected::Toss(RSNotConnected);
  TDeflater deflater(ALevel, AWindowBits, AMemLevel, AStrategy);
  deflater.Run(AInStream, [AIOHandler](const TIdBytes& ABuffer, size_t ACount) {
    // Each piece holds at most 64 KiB, so the count fits in an int32_t.
    AIOHandler->Write(ABuffer, static_cast<int32_t>(ACount));
  });
}

void TIdCompressorZLib::DecompressFTPFromIO(TIdIOHandler* AIOHandler, TStream* AOutStream,
                                            int32_t AWindowBits) {
  if (!AOutStream) throw EArgumentException(RSStreamRequired);
  if (!AIOHandler || !AIOHandler->InputBuffer()) EIdNotConnected::Toss(RSNotConnected);
  TInflater inflater(AWindowBits, AOutStream, MaxDecompressedSize());
  TIdBuffer* const buffer = AIOHandler->InputBuffer();
  TIdBytes piece;
  for (;;) {
    // Waits only when the buffer is empty. If it is still empty after the wait, a closed peer
    // means the data ended early, and otherwise the wait timed out.
    if (buffer->Size() == 0 && !AIOHandler->CheckForDataOnSource(AIOHandler->ReadTimeout())) {
      if (buffer->Size() == 0) {
        if (!AIOHandler->Connected()) EIdCompressedDataError::Toss(RSCompressedDataEndsEarly);
        EIdReadTimeout::Toss(RSReadTimeout);
      }
    }
    // Bytes behind the compressed data go back into the buffer, which the
    // extraction emptied, so that they stay for the next reader.
    piece.clear();
    buffer->ExtractToBytes(piece, -1, true);
    size_t used = 0;
    const bool ended = inflater.Feed(piece.data(), piece.size(), used);
    if (used < piece.size())
      buffer->Write(piece, static_cast<int32_t>(piece.size() - used), static_cast<int32_t>(used));
    // Without the end, the loop waits for more bytes, each wait bounded by ReadTimeout.
    if (ended) return;
  }
}

} // namespace bw
