#include "io/IdReplyRFC.h"

#include <vector>

namespace bw {

bool TIdReplyRFC::IsEndMarker(const String& ALine) { return ALine.size() < 4 || ALine[3] == u' '; }

TStrings* TIdReplyRFC::FormattedReply() {
  TStrings* result = FormattedLines();
  const int32_t code = NumericCode();
  const TStrings* text = Text();
  if (code < 1) {
    result->AddStrings(*text);
    return result;
  }
  const String codeText = IntToStr(code);
  if (text->Count() == 0) {
    result->Add(codeText);
    return result;
  }
  const int32_t last = text->Count() - 1;
  for (int32_t i = 0; i <= last; ++i) result->Add(codeText + (i < last ? u"-" : u" ") + (*text)[i]);
  return result;
}

void TIdReplyRFC::SetFormattedReply(const TStrings* AValue) {
  // Take the lines first: AValue may be this reply's own text, which Clear
  // empties.
  std::vector<String> lines;
  if (AValue) {
    lines.reserve(static_cast<size_t>(AValue->Count()));
    for (int32_t i = 0; i < AValue->Count(); ++i) lines.push_back((*AValue)[i]);
  }
  Clear();
  if (lines.empty()) return;
  SetCode(Trim(Copy(lines[0], 1, 3)));
  TStrings* text = Text();
  for (const String& line : lines) text->Add(Copy(line, 5));
}

void TIdReplyRFC::RaiseReplyError() { throw EIdReplyRFCError(NumericCode(), TextAsMessage()); }

bool TIdReplyRFC::ReplyExists() const { return NumericCode() > 0 || Text()->Count() > 0; }

void TIdReplyRFC::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TIdReplyRFC*>(ADest);
  if (!dest) {
    TIdReply::AssignTo(ADest);
    return;
  }
  if (dest == this) return;
  // The code first: setting it clears the lines. A reply without a numeric
  // code passes on an empty code, not "0", which no RFC reply accepts.
  const int32_t code = NumericCode();
  if (code > 0) {
    dest->SetNumericCode(code);
  } else {
    dest->SetCode(String());
  }
  dest->SetText(Text());
}

bool TIdReplyRFC::IsValidCode(const String& ACode) const {
  if (Trim(ACode).empty()) return true;
  const int32_t code = DecimalValue(ACode);
  return code >= 100 && code <= 999;
}

} // namespace bw
