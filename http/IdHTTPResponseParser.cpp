#include "http/IdHTTPResponseParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdTextRoutines.h"
#include "http/IdHTTP.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace bw {

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

bool IsBlank(uint8_t C) { return C <= 0x20; }

std::string_view TrimBytes(std::string_view AText) {
  while (!AText.empty() && IsBlank(static_cast<uint8_t>(AText.front()))) AText.remove_prefix(1);
  while (!AText.empty() && IsBlank(static_cast<uint8_t>(AText.back()))) AText.remove_suffix(1);
  return AText;
}

bool EqualsIgnoringCase(std::string_view AText, std::string_view ALower) {
  if (AText.size() != ALower.size()) return false;
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != ALower[i]) return false;
  }
  return true;
}

int HexValue(uint8_t C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The last transfer coding of a list, lower-case, "identity" and empty
// entries left out (they name no coding).
bool LastCodingIsChunked(std::string_view AList) {
  std::string_view last;
  while (!AList.empty()) {
    const size_t comma = AList.find(',');
    std::string_view coding = AList.substr(0, comma);
    AList = comma == std::string_view::npos ? std::string_view() : AList.substr(comma + 1);
    coding = TrimBytes(TrimBytes(coding).substr(0, TrimBytes(coding).find(';')));
    if (!coding.empty() && !EqualsIgnoringCase(coding, "identity")) last = coding;
  }
  return EqualsIgnoringCase(last, "chunked");
}

// Strict: hexadecimal digits only, at most fifteen of them after any leading
// zeros (so the value fits in 60 bits); -1 otherwise.
int64_t ChunkSizeOf(std::string_view ALine) {
  std::string_view size = TrimBytes(ALine.substr(0, ALine.find(';')));
  const size_t significant = std::min(size.find_first_not_of('0'), size.size());
  if (size.empty() || size.size() - significant > 15) return -1;
  int64_t value = 0;
  for (char c : size) {
    const int digit = HexValue(static_cast<uint8_t>(c));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

} // namespace

String HTTPHeaderLineText(std::string_view ABytes) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(ABytes.data());
  bool ascii = true;
  for (uint8_t c : ABytes) ascii = ascii && c < 0x80;
  if (!ascii && IsValidUTF8(bytes, ABytes.size())) return UTF8Decode(ABytes);
  return String(bytes, bytes + ABytes.size());
}

int32_t HTTPStatusCode(const String& ALine) {
  String rest = ALine;
  CutToken(rest, u" ");
  rest = Trim(rest);
  String code = CutToken(rest, u" ");
  code = CutToken(code, u".");
  bool digits = !code.empty() && code.size() <= 3;
  for (Char c : code) digits = digits && c >= u'0' && c <= u'9';
  return digits ? StrToIntDef(code, -1) : -1;
}

String HTTPExcerpt(const String& AText) {
  constexpr size_t kMax = 80;
  String result = AText.substr(0, kMax);
  for (Char& c : result) {
    if (c < 0x20 || c == 0x7F) c = u'?';
  }
  if (AText.size() > kMax) result += u"...";
  return result;
}

void TIdHTTPResponseParser::Reset(bool AHead, bool AConnect) {
  const TIdHTTPResponseLimits limits = FLimits;
  *this = TIdHTTPResponseParser(limits);
  FHead = AHead;
  FConnect = AConnect;
}

String TIdHTTPResponseParser::LineText() const { return HTTPHeaderLineText(Bytes()); }

void TIdHTTPResponseParser::Refuse(const String& AMessage) { EIdHTTPBadResponse::Toss(AMessage); }

template <class F>
bool TIdHTTPResponseParser::NextLine(const uint8_t* AData, size_t ALength, int64_t AMax, size_t& VUsed,
                                     F AOverlong) {
  const void* lf = FScanned < ALength ? std::memchr(AData + FScanned, LF, ALength - FScanned) : nullptr;
  if (!lf) {
    // Searched once: the same bytes come again with more behind them.
    FScanned = ALength;
    if (AMax > 0 && static_cast<int64_t>(ALength) > AMax) AOverlong();
    return false;
  }
  const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(lf) - AData);
  if (AMax > 0 && static_cast<int64_t>(at) > AMax) AOverlong();
  FScanned = 0;
  FData = AData;
  FSize = at > 0 && AData[at - 1] == CR ? at - 1 : at;
  VUsed = at + 1;
  return true;
}

TIdHTTPResponseEvent TIdHTTPResponseParser::FieldLine(const uint8_t* AData, size_t ALength, size_t& VUsed,
                                                      bool ATrailer) {
  const int32_t maxSize = FLimits.MaxHeaderSize;
  // With a byte bound, the line may take what the block has left (at least
  // one byte, so that its end can still come); without one, the line bound.
  const int64_t bound = maxSize > 0 ? std::max<int64_t>(1, maxSize - FBlockUsed) : FLimits.MaxLineLength;
  const bool ok = NextLine(AData, ALength, bound, VUsed, [&] {
    if (maxSize > 0) Refuse(Format(RSHTTPHeaderTooLarge, {maxSize}));
    EIdReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
  });
  if (!ok) return reNeedMore;
  if (FSize == 0) {
    FData = nullptr;
    if (ATrailer) {
      FState = sDone;
      return reEnd;
    }
    FinishHead();
    return reHeadEnd;
  }
  // A bound passed means the block does not end where it must, and reading
  // on would take its rest for the body.
  FBlockUsed += static_cast<int64_t>(FSize) + 2;
  if (maxSize > 0 && FBlockUsed > maxSize) Refuse(Format(RSHTTPHeaderTooLarge, {maxSize}));
  if (FLimits.MaxHeaderLines > 0 && FBlockLines >= FLimits.MaxHeaderLines)
    Refuse(Format(RSHTTPTooManyHeaderLines, {FLimits.MaxHeaderLines}));
  ++FBlockLines;
  if (ATrailer) return reTrailer;
  // "Name :" is read as "Name" by some and as another field by others; a
  // response that two readers see differently is not read at all.
  const std::string_view line = Bytes();
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && line[0] != ' ' && line[0] != '\t' &&
      (colon == 0 || line[colon - 1] == ' ' || line[colon - 1] == '\t')) {
    Refuse(Format(RSHTTPBadFieldName, {HTTPExcerpt(LineText())}));
  }
  NoteField();
  return reField;
}

// What the framing needs of a field line: every Content-Length (the name
// before the first colon, trimmed, continuation lines included, as the
// check has always read them), and the first Transfer-Encoding header with
// its continuation lines, as the header list unfolds it.
void TIdHTTPResponseParser::NoteField() {
  const std::string_view line = Bytes();
  const bool continuation = line[0] == ' ' || line[0] == '\t';
  if (continuation && FInTransferEncoding) {
    FTransferEncoding = std::string(TrimBytes(FTransferEncoding)) + " " + std::string(TrimBytes(line));
  } else if (!continuation) {
    FInTransferEncoding = false;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  if (EqualsIgnoringCase(TrimBytes(name), "content-length")) {
    const std::string_view value = TrimBytes(line.substr(colon + 1));
    bool digits = !value.empty() && value.size() <= 18;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits || (!FContentLengthText.empty() && value != FContentLengthText))
      Refuse(Format(RSHTTPBadContentLength, {HTTPHeaderLineText(value)}));
    FContentLengthText = std::string(value);
    int64_t length = 0;
    for (char c : value) length = length * 10 + (c - '0');
    FContentLength = length;
  } else if (!continuation && !FHasTransferEncoding && EqualsIgnoringCase(name, "transfer-encoding")) {
    FHasTransferEncoding = true;
    FInTransferEncoding = true;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsBlank(static_cast<uint8_t>(value.front()))) value.remove_prefix(1);
    FTransferEncoding = std::string(value);
  }
}

void TIdHTTPResponseParser::FinishHead() {
  // A transfer coding list replaces the length (and, without "chunked"
  // last, means the body ends at the close).
  if (FHasTransferEncoding && !TrimBytes(FTransferEncoding).empty()) {
    FFraming = LastCodingIsChunked(FTransferEncoding) ? bfChunked : bfClose;
  } else {
    FFraming = FContentLength >= 0 ? bfLength : bfClose;
  }
  FNoBody = FHead || (FConnect && FCode / 100 == 2) || FCode / 100 == 1 || FCode == 204 || FCode == 304;
  FReadBody = !FNoBody;
  if (IsInterim()) {
    // Interim answers (100 Continue, 102 Processing, 103 Early Hints) come
    // with a header block and no body; 101 would switch protocols and is
    // left to the caller as the final answer it is.
    if (++FInterim >= FLimits.MaxInterim) Refuse(Format(RSHTTPTooManyInterim, {FLimits.MaxInterim}));
    FState = sStatus;
    return;
  }
  FState = sBodyStart;
}

int64_t TIdHTTPResponseParser::DataLeft() const {
  switch (FState) {
  case sLength:
    return FLeft;
  case sChunkData:
    return FChunkLeft;
  case sClose:
    return std::numeric_limits<int64_t>::max();
  default:
    return 0;
  }
}

void TIdHTTPResponseParser::ReadBody(bool ARead) {
  if (FState == sBodyStart) FReadBody = ARead;
}

void TIdHTTPResponseParser::StartBody() {
  if (!FReadBody) {
    FState = sDone;
  } else if (FFraming == bfChunked) {
    FState = sChunkSize;
  } else if (FFraming == bfLength) {
    FLeft = FContentLength;
    FState = FLeft > 0 ? sLength : sDone;
  } else {
    FState = sClose;
  }
}

TIdHTTPResponseEvent TIdHTTPResponseParser::Parse(const uint8_t* AData, size_t ALength, size_t& VUsed) {
  VUsed = 0;
  FData = nullptr;
  FSize = 0;
  for (;;) {
    const uint8_t* data = AData + VUsed;
    const size_t length = ALength - VUsed;
    size_t used = 0;
    switch (FState) {
    case sStatus: {
      const int32_t maxSize = FLimits.MaxHeaderSize;
      const bool ok = NextLine(data, length, maxSize > 0 ? maxSize : FLimits.MaxLineLength, used, [&] {
        if (maxSize > 0) Refuse(Format(RSHTTPHeaderTooLarge, {maxSize}));
        EIdReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
      });
      if (!ok) return reNeedMore;
      VUsed += used;
      const std::string_view line = Bytes();
      if (line.empty() && FConnect) {
        // A proxy that opens the tunnel with an empty line: no head at all.
        FCode = -1;
        FState = sDone;
        return reStatusLine;
      }
      if (line.substr(0, 5) != "HTTP/") Refuse(Format(RSHTTPNoStatusLine, {HTTPExcerpt(LineText())}));
      FCode = HTTPStatusCode(LineText());
      FBlockUsed = static_cast<int64_t>(FSize) + 2;
      FBlockLines = 0;
      FContentLength = -1;
      FContentLengthText.clear();
      FTransferEncoding.clear();
      FHasTransferEncoding = false;
      FInTransferEncoding = false;
      FState = sFields;
      return reStatusLine;
    }
    case sFields: {
      const TIdHTTPResponseEvent event = FieldLine(data, length, used, false);
      VUsed += used;
      return event;
    }
    case sBodyStart:
      StartBody();
      continue;
    case sLength: {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(FLeft, static_cast<int64_t>(length)));
      if (piece == 0) return reNeedMore;
      FData = data;
      FSize = piece;
      VUsed += piece;
      FLeft -= static_cast<int64_t>(piece);
      FBodyRead += static_cast<int64_t>(piece);
      if (FLeft == 0) FState = sDone;
      return reBody;
    }
    case sChunkSize: {
      const bool ok = NextLine(data, length, FLimits.MaxLineLength, used,
                               [] { EIdReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded); });
      if (!ok) return reNeedMore;
      VUsed += used;
      const int64_t size = ChunkSizeOf(Bytes());
      if (size < 0) Refuse(Format(RSHTTPBadChunkSize, {HTTPExcerpt(LineText())}));
      FData = nullptr;
      FSize = 0;
      if (size == 0) {
        FBlockUsed = 0;
        FBlockLines = 0;
        FState = sTrailers;
      } else {
        FChunkLeft = size;
        FState = sChunkData;
      }
      continue;
    }
    case sChunkData: {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(FChunkLeft, static_cast<int64_t>(length)));
      if (piece == 0) return reNeedMore;
      FData = data;
      FSize = piece;
      VUsed += piece;
      FChunkLeft -= static_cast<int64_t>(piece);
      FBodyRead += static_cast<int64_t>(piece);
      if (FChunkLeft == 0) FState = sChunkEnd;
      return reBody;
    }
    case sChunkEnd: {
      const bool ok = NextLine(data, length, FLimits.MaxLineLength, used,
                               [] { EIdReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded); });
      if (!ok) return reNeedMore;
      // The data ends with a line break and nothing else: anything there
      // means the sizes and the data disagree.
      if (FSize != 0) Refuse(RSHTTPChunkNoLineBreak);
      VUsed += used;
      FData = nullptr;
      FState = sChunkSize;
      continue;
    }
    case sTrailers: {
      const TIdHTTPResponseEvent event = FieldLine(data, length, used, true);
      VUsed += used;
      return event;
    }
    case sClose:
      if (length == 0) return reNeedMore;
      FData = data;
      FSize = length;
      VUsed += length;
      FBodyRead += static_cast<int64_t>(length);
      return reBody;
    case sDone:
      return reEnd;
    }
  }
}

bool TIdHTTPResponseParser::Finish() {
  if (FState == sBodyStart) StartBody();
  switch (FState) {
  case sStatus:
    return false;
  case sFields:
    Refuse(RSHTTPHeaderCutShort);
  case sLength:
    // A short body is not the body: fail rather than hand back part of it.
    Refuse(Format(RSHTTPBodyCutShort, {FBodyRead, FContentLength}));
  case sChunkSize:
  case sChunkData:
  case sChunkEnd:
    Refuse(RSHTTPChunkCutShort);
  default:
    // The body is whole by now, or ends here: trailers cut by the close
    // lose nothing.
    FState = sDone;
    return true;
  }
}

} // namespace bw
