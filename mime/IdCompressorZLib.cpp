#include "mime/IdCompressorZLib.h"

#include <zlib.h>

#include <functional>
#include <vector>

#include "core/IdResourceStrings.h"
#include "io/IdBuffer.h"
#include "io/IdIOHandler.h"
#include "platform/Format.h"

namespace bw {

namespace {

constexpr size_t kPieceSize = 64 * 1024;

String ZLibMessage(const z_stream& AStream, int AResult) {
  if (AStream.msg) return Str(AStream.msg);
  const char* text = zError(AResult);
  return Str(text ? text : "unknown error");
}

[[noreturn]] void RaiseInitFailure(const z_stream& AStream, int AResult) {
  if (AResult == Z_MEM_ERROR) EIdCompressorError::Toss(RSCompressorOutOfMemory);
  EIdCompressorError::Toss(Format(RSCompressorParameters, {ZLibMessage(AStream, AResult)}));
}

// Reads up to ACount bytes, fewer only at the end of the stream.
size_t ReadPiece(TStream* AStream, uint8_t* ABuffer, size_t ACount) {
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
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  void Run(TStream* AInStream, const TSink& ASink) {
    std::vector<uint8_t> in(kPieceSize);
    TIdBytes out(kPieceSize);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
      const size_t count = ReadPiece(AInStream, in.data(), in.size());
      if (count < in.size()) flush = Z_FINISH;
      FStream.next_in = in.data();
      FStream.avail_in = static_cast<uInt>(count);
      int result;
      do {
        FStream.next_out = out.data();
        FStream.avail_out = static_cast<uInt>(out.size());
        result = deflate(&FStream, flush);
        if (result == Z_STREAM_ERROR) RaiseInitFailure(FStream, result);
        const size_t produced = out.size() - FStream.avail_out;
        if (produced > 0) ASink(out, produced);
      } while (FStream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }
  }

private:
  z_stream FStream{};
};

// One inflate run, fed piece by piece, writing what comes out to a stream
// within the output bound.
class TInflater {
public:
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
      case Z_NEED_DICT:
        EIdCompressedDataError::Toss(RSCompressedDataNeedsDictionary);
      case Z_MEM_ERROR:
        EIdCompressorError::Toss(RSCompressorOutOfMemory);
      default:
        EIdCompressedDataError::Toss(Format(RSCompressedDataCorrupt, {ZLibMessage(FStream, result)}));
      }
      Put(FBuffer.size() - FStream.avail_out);
      if (result == Z_STREAM_END) {
        VUsed = ACount - FStream.avail_in;
        return true;
      }
      // Output room left over means inflate took all it could.
      if (FStream.avail_out != 0) {
        if (FStream.avail_in != 0)
          EIdCompressedDataError::Toss(Format(RSCompressedDataCorrupt, {u"stalled"}));
        VUsed = ACount;
        return false;
      }
    }
  }

private:
  void Put(size_t ACount) {
    if (ACount == 0) return;
    const auto count = static_cast<int64_t>(ACount);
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

} // namespace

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
  TInflater inflater(AWindowBits, AOutStream, MaxDecompressedSize());
  std::vector<uint8_t> in(kPieceSize);
  for (;;) {
    const int64_t count = AInStream->Read(in.data(), static_cast<int64_t>(in.size()));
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
  if (!AIOHandler) EIdNotConnected::Toss(RSNotConnected);
  TDeflater deflater(ALevel, AWindowBits, AMemLevel, AStrategy);
  deflater.Run(AInStream, [AIOHandler](const TIdBytes& ABuffer, size_t ACount) {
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
    if (ended) return;
  }
}

} // namespace bw
