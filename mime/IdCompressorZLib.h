// The compression engine over zlib: every operation of the compressor
// contract, streaming in fixed pieces of 64 KiB, so that neither the
// compressed input nor the output is ever held whole by the engine. Inflating
// is bounded by MaxDecompressedSize (see IdZLibCompressorBase.h).
#pragma once

#include "mime/IdZLibCompressorBase.h"

namespace bw {

inline constexpr Char RSCompressorParameters[] = u"Invalid compression parameters: %s";
inline constexpr Char RSCompressorOutOfMemory[] = u"Out of memory for compression.";

class TIdCompressorZLib : public TIdZLibCompressorBase {
public:
  using TIdZLibCompressorBase::TIdZLibCompressorBase;

  // Compresses the rest of the input in the zlib format.
  void DeflateStream(TStream* AInStream, TStream* AOutStream,
                     int32_t ALevel = IdZLibDefaultCompression) override;
  // Zlib-format data with its Adler-32 check; data that stops before its
  // end, a failed check or corrupt data raise EIdCompressedDataError.
  void InflateStream(TStream* AInStream, TStream* AOutStream) override;
  // Parameters outside zlib's ranges raise EIdCompressorError.
  void CompressStream(TStream* AInStream, TStream* AOutStream, int32_t ALevel, int32_t AWindowBits,
                      int32_t AMemLevel, int32_t AStrategy) override;
  void DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) override;

  // Inflates while the body is written, in the same 64 KiB pieces.
  std::unique_ptr<TIdDecompressingStream> MakeDecompressingStream(TStream* AOutStream, bool AGZip) override;

  // Writes the compressed bytes to the I/O handler as they come.
  void CompressFTPToIO(TStream* AInStream, TIdIOHandler* AIOHandler, int32_t ALevel, int32_t AWindowBits,
                       int32_t AMemLevel, int32_t AStrategy) override;
  // Reads from the I/O handler until the compressed data ends; bytes behind
  // it stay in the handler's input buffer. Each wait for more is bounded by
  // the handler's ReadTimeout (EIdReadTimeout); a peer that closes before the
  // end gives EIdCompressedDataError.
  void DecompressFTPFromIO(TIdIOHandler* AIOHandler, TStream* AOutStream, int32_t AWindowBits) override;
};

} // namespace bw
