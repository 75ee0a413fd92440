#include "mime/IdCoderQuotedPrintable.h"

#include <array>

#include "core/IdResourceStrings.h"

namespace bw {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsBlank(uint8_t AByte) { return AByte == ' ' || AByte == '\t'; }

bool IsLineBreak(uint8_t AByte) { return AByte == '\r' || AByte == '\n'; }

// The value of a hexadecimal digit in either case, or -1.
int HexValue(uint8_t AByte) {
  if (AByte >= '0' && AByte <= '9') return AByte - '0';
  if (AByte >= 'A' && AByte <= 'F') return AByte - 'A' + 10;
  if (AByte >= 'a' && AByte <= 'f') return AByte - 'a' + 10;
  return -1;
}

// The encoded output of one source, collected in pieces.
class TQPWriter {
public:
  explicit TQPWriter(TStream* ADest) : FDest(ADest) { FOut.reserve(IdCoderChunkSize + 8); }

  // One byte of a line, as itself or as "=XX".
  void Piece(uint8_t AByte, bool AEscape) {
    if (AEscape) {
      FOut.push_back('=');
      FOut.push_back(static_cast<uint8_t>(kHexDigits[AByte >> 4]));
      FOut.push_back(static_cast<uint8_t>(kHexDigits[AByte & 0xF]));
      FLineLength += 3;
    } else {
      FOut.push_back(AByte);
      ++FLineLength;
    }
    if (FLineLength >= 70) {
      Append("=\r\n");
      FLineLength = 0;
    }
    if (FOut.size() >= IdCoderChunkSize) Flush();
  }

  // A byte other than a blank.
  void Char(uint8_t AByte) {
    const bool plain = AByte >= '!' && AByte <= '~' && AByte != '=' && !(AByte == '.' && FLineLength == 0);
    Piece(AByte, !plain);
  }

  void EndLine() {
    Append("\r\n");
    FLineLength = 0;
  }

  void Flush() {
    FDest->WriteBuffer(FOut.data(), static_cast<int64_t>(FOut.size()));
    FOut.clear();
  }

private:
  void Append(const char* AText) {
    for (; *AText; ++AText) FOut.push_back(static_cast<uint8_t>(*AText));
  }

  TStream* FDest;
  std::vector<uint8_t> FOut;
  int32_t FLineLength = 0; // characters on the current output line
};

} // namespace

// --- TIdEncoderQuotedPrintable --------------------------------------------------------

void TIdEncoderQuotedPrintable::Encode(TStream* ASrcStream, TStream* ADestStream, int64_t ABytes) {
  TIdCoderSource source(ASrcStream, ABytes);
  if (!ADestStream) throw EArgumentException(RSStreamRequired);

  TQPWriter writer(ADestStream);
  std::vector<uint8_t> in(IdCoderChunkSize);
  int blank = -1;      // a blank held back until it is known whether it ends its line
  bool inLine = false; // bytes have come since the last line break
  bool skipLF = false; // a CR ended the last line: an LF right behind it belongs to it
  for (;;) {
    const auto count = static_cast<size_t>(source.Read(in.data(), static_cast<int64_t>(in.size())));
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = in[i];
      if (skipLF) {
        skipLF = false;
        if (b == '\n') continue;
      }
      if (IsLineBreak(b)) {
        if (blank >= 0) writer.Piece(static_cast<uint8_t>(blank), true);
        blank = -1;
        writer.EndLine();
        inLine = false;
        skipLF = b == '\r';
        continue;
      }
      inLine = true;
      if (blank >= 0) writer.Piece(static_cast<uint8_t>(blank), false);
      blank = -1;
      if (IsBlank(b)) {
        blank = b;
      } else {
        writer.Char(b);
      }
    }
    if (count < in.size()) break;
  }
  if (blank >= 0) writer.Piece(static_cast<uint8_t>(blank), true);
  if (inLine) writer.EndLine();
  writer.Flush();
}

// --- TIdDecoderQuotedPrintable --------------------------------------------------------

void TIdDecoderQuotedPrintable::Reset() {
  FState = qpText;
  FDigit = 0;
  FLongRun = false;
  FBlanks.clear();
  FOut.clear();
}

void TIdDecoderQuotedPrintable::DecodeBegin(TStream* ADestStream) {
  Reset();
  TIdDecoder::DecodeBegin(ADestStream);
}

void TIdDecoderQuotedPrintable::DecodeEnd() {
  switch (FState) {
  case qpEqualsDigit: // "=X" at the end is no escape
    Emit('=');
    Emit(FDigit);
    break;
  case qpText:        // blanks at the end are dropped unless the run is long
  case qpEquals:      // a soft line break at the end
  case qpEqualsBlank: // the same, padded
  case qpSoftCR:
    break;
  }
  if (FStream) Flush();
  Reset();
  TIdDecoder::DecodeEnd();
}

void TIdDecoderQuotedPrintable::Decode(TStream* ASrcStream, int64_t ABytes) {
  TIdCoderSource source(ASrcStream, ABytes);
  DestStream();
  std::vector<uint8_t> in(IdCoderChunkSize);
  FOut.reserve(IdCoderChunkSize + MaxTrailingBlanks + 4);
  for (;;) {
    const auto count = static_cast<size_t>(source.Read(in.data(), static_cast<int64_t>(in.size())));
    for (size_t i = 0; i < count; ++i) Step(in[i]);
    if (FOut.size() >= IdCoderChunkSize) Flush();
    if (count < in.size()) break;
  }
  Flush();
}

void TIdDecoderQuotedPrintable::Emit(uint8_t AByte) { FOut.push_back(AByte); }

void TIdDecoderQuotedPrintable::EmitBlanks() {
  FOut.insert(FOut.end(), FBlanks.begin(), FBlanks.end());
  FBlanks.clear();
}

void TIdDecoderQuotedPrintable::Flush() {
  if (FOut.empty()) return;
  DestStream()->WriteBuffer(FOut.data(), static_cast<int64_t>(FOut.size()));
  FOut.clear();
}

void TIdDecoderQuotedPrintable::Step(uint8_t AByte) {
  for (;;) {
    switch (FState) {
    case qpText:
      if (IsBlank(AByte)) {
        if (FLongRun) {
          Emit(AByte);
        } else {
          FBlanks.push_back(AByte);
          if (FBlanks.size() > MaxTrailingBlanks) {
            EmitBlanks();
            FLongRun = true;
          }
        }
        return;
      }
      FLongRun = false;
      if (IsLineBreak(AByte)) {
        FBlanks.clear(); // blanks at the end of a line
        Emit(AByte);
        return;
      }
      EmitBlanks();
      if (AByte == '=') {
        FState = qpEquals;
      } else {
        Emit(AByte);
      }
      return;

    case qpEquals:
      if (HexValue(AByte) >= 0) {
        FDigit = AByte;
        FState = qpEqualsDigit;
        return;
      }
      if (IsBlank(AByte)) {
        FBlanks.push_back(AByte);
        FState = qpEqualsBlank;
        return;
      }
      if (IsLineBreak(AByte)) {
        FState = AByte == '\r' ? qpSoftCR : qpText;
        return;
      }
      Emit('=');
      FState = qpText;
      continue; // the byte is plain text

    case qpEqualsDigit: {
      const int low = HexValue(AByte);
      FState = qpText;
      if (low >= 0) {
        Emit(static_cast<uint8_t>(HexValue(FDigit) << 4 | low));
        return;
      }
      Emit('=');
      Emit(FDigit);
      continue;
    }

    case qpEqualsBlank:
      if (IsBlank(AByte)) {
        FBlanks.push_back(AByte);
        if (FBlanks.size() > MaxTrailingBlanks) {
          // Too long for padding: the "=" was plain text.
          Emit('=');
          EmitBlanks();
          FLongRun = true;
          FState = qpText;
        }
        return;
      }
      if (IsLineBreak(AByte)) {
        FBlanks.clear();
        FState = AByte == '\r' ? qpSoftCR : qpText;
        return;
      }
      // Not a soft line break: the "=" was plain text, and its blanks are a
      // run like any other.
      Emit('=');
      FState = qpText;
      continue;

    case qpSoftCR:
      FState = qpText;
      if (AByte == '\n') return;
      continue;
    }
  }
}

} // namespace bw
