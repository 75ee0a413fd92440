// Quoted-printable: bytes as lines of printable ASCII, every other byte as
// "=" and two hexadecimal digits, and lines kept short by soft line breaks
// ("=" at the end of a line).
#pragma once

#include <cstdint>
#include <vector>

#include "mime/IdCoder.h"

namespace bw {

class TIdEncoderQuotedPrintable : public TIdEncoder, public TIdEncoderClassOps<TIdEncoderQuotedPrintable> {
public:
  using TIdEncoder::Encode;
  using TIdEncoder::TIdEncoder;

  // Reads the source as lines (each ended by CR LF, a lone LF or a lone CR)
  // and writes each line encoded and followed by CR LF, the last one too,
  // even when the source does not end with a line break. The printable
  // characters "!" to "~" other than "=" stay as they are, except a "." that
  // would start an output line; a space or tab stays unless it ends the line;
  // every other byte becomes "=XX" with upper-case digits. Once an output
  // line holds 70 characters or more, the soft line break "=" CR LF follows.
  //
  // ABytes limits the bytes read as for every coder (all the rest when
  // negative). The source is read in pieces; a line is never held whole.
  void Encode(TStream* ASrcStream, TStream* ADestStream, int64_t ABytes = -1) override;
};

// The decoder keeps its state from one Decode call to the next, so the input
// may come in pieces cut anywhere; DecodeEnd finishes the input.
//
// "=XX" (digits in either case) gives the byte XX. "=" followed by blanks
// (spaces and tabs) and a line break (CR LF, LF or CR), or by blanks up to the
// end of the input, is a soft line break and gives nothing. An "=" that
// starts neither stays as it is, with what follows it. Blanks at the end of a
// line or of the input are dropped, as transport may add them; a run of more
// than MaxTrailingBlanks blanks cannot be such padding and is kept, which
// also bounds what the decoder holds back. Line breaks pass unchanged.
// Nothing is ever raised for the content, and no input makes the decoder
// read or write outside its buffers.
class TIdDecoderQuotedPrintable : public TIdDecoder, public TIdDecoderClassOps<TIdDecoderQuotedPrintable> {
public:
  static constexpr size_t MaxTrailingBlanks = 1024;

  using TIdDecoder::Decode;
  using TIdDecoder::TIdDecoder;

  void DecodeBegin(TStream* ADestStream) override;
  void DecodeEnd() override;
  void Decode(TStream* ASrcStream, int64_t ABytes = -1) override;

private:
  enum TState : uint8_t {
    qpText,        // plain text, maybe behind a run of blanks
    qpEquals,      // after "="
    qpEqualsDigit, // after "=" and one hexadecimal digit
    qpEqualsBlank, // after "=" and blanks
    qpSoftCR       // after a soft line break ended by CR: an LF may follow
  };

  void Reset();
  void Step(uint8_t AByte);
  void Emit(uint8_t AByte);
  void EmitBlanks();
  void Flush();

  TState FState = qpText;
  uint8_t FDigit = 0;
  bool FLongRun = false;        // the current run of blanks is too long to drop
  std::vector<uint8_t> FBlanks; // the run of blanks held back
  std::vector<uint8_t> FOut;    // decoded bytes not yet written
};

} // namespace bw
