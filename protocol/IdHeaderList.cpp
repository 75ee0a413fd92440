// Lookups compare the line's prefix in place and copy only the value that is
// returned; reading a header costs one pass over its lines.
#include "protocol/IdHeaderList.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/IdTextRoutines.h"
#include "platform/SysUtils.h"

namespace bw {
namespace {

bool StartsContinuation(const String& ALine) {
  return !ALine.empty() && (ALine[0] == u' ' || ALine[0] == u'\t');
}

// LowCase, here where the compiler can see it: every lookup folds each
// character of a name.
inline Char FoldCase(Char C) { return C >= u'A' && C <= u'Z' ? static_cast<Char>(C + (u'a' - u'A')) : C; }

bool PrefixEqualsIgnoringCase(std::u16string_view AText, std::u16string_view APrefix) {
  if (AText.size() < APrefix.size()) return false;
  for (size_t i = 0; i < APrefix.size(); ++i) {
    if (AText[i] != APrefix[i] && FoldCase(AText[i]) != FoldCase(APrefix[i])) return false;
  }
  return true;
}

bool IsTrimmed(Char C) { return C <= u' '; }

// Trim of the view, as one copy.
String TrimmedCopy(std::u16string_view AText) {
  size_t first = 0;
  size_t last = AText.size();
  while (first < last && IsTrimmed(AText[first])) ++first;
  while (last > first && IsTrimmed(AText[last - 1])) --last;
  return String(AText.substr(first, last - first));
}

// A CR or LF may stand in a value only as a fold: CR LF and a space or tab,
// which the list keeps as a continuation line. Anything else would end the
// header and start another one on the wire.
void CheckLineBreaks(const String& AName, const String& AValue) {
  for (size_t i = 0; i < AValue.size(); ++i) {
    const Char c = AValue[i];
    if (c != u'\r' && c != u'\n') continue;
    const bool fold = c == u'\r' && i + 2 < AValue.size() && AValue[i + 1] == u'\n' &&
                      (AValue[i + 2] == u' ' || AValue[i + 2] == u'\t');
    if (!fold) throw EIdHeaderValueError(RSHeaderValueLineBreak, {AName});
    ++i;
  }
}

} // namespace

String FoldText(const String& ALine, const String& ABreakStr, const String& ABreakChars, int32_t AMaxCol) {
  const auto n = static_cast<int64_t>(ALine.size());
  const auto breakLength = static_cast<int64_t>(ABreakStr.size());
  // Nothing to break: no break that is there already, and no column past
  // AMaxCol (a header list for HTTP never folds). The line comes back whole.
  if (n < AMaxCol && (breakLength == 0 || ALine.find(ABreakStr[0]) == String::npos)) return ALine;
  auto at = [&](int64_t APos) { return ALine[static_cast<size_t>(APos - 1)]; };
  auto isBreakChar = [&](Char C) { return ABreakChars.find(C) != String::npos; };
  auto piece = [&](int64_t AFrom, int64_t ATo) {
    return ALine.substr(static_cast<size_t>(AFrom - 1),
                        static_cast<size_t>(std::max<int64_t>(0, ATo - AFrom + 1)));
  };

  String result;
  int64_t p = 1, c = 1, s = 1, b = 0;
  bool inQuote = false;
  bool existingBreak = false;
  while (p <= n) {
    const Char ch = at(p);
    if (breakLength > 0 && ch == ABreakStr[0] && !inQuote) {
      if (p + breakLength - 1 <= n &&
          PrefixEqualsIgnoringCase(std::u16string_view(ALine).substr(static_cast<size_t>(p - 1)),
                                   ABreakStr)) {
        existingBreak = true;
        p += breakLength - 1;
        b = p;
      }
    } else if (isBreakChar(ch) && !inQuote) {
      b = p;
    } else if (ch == u'"') {
      inQuote = !inQuote;
    }
    ++p;
    ++c;
    if (inQuote || !(existingBreak || (c > AMaxCol && b > s))) continue;

    result += piece(s, b);
    if (ch != u'"') {
      // Break characters, CR and LF after the break belong to no piece.
      while (b < n && (isBreakChar(at(b + 1)) || at(b + 1) == u'\r' || at(b + 1) == u'\n')) ++b;
      if (p < b + 1) p = b + 1;
      if (!existingBreak && p < n) result += ABreakStr;
    }
    c = p - b;
    s = b + 1;
    existingBreak = false;
  }
  if (s <= n) result += piece(s, n);
  return result;
}

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType AQuoteType)
    : FFoldLinesLength(AQuoteType == QuoteHTTP ? std::numeric_limits<int32_t>::max() : 78),
      FQuoteType(AQuoteType) {
  TStrings::SetNameValueSeparator(u':');
}

void TIdHeaderList::SetNameValueSeparator(const String& AValue) {
  FNameValueSeparator = AValue;
  FTrimmedSeparator = TrimRight(AValue);
  if (FTrimmedSeparator.size() == 1) TStrings::SetNameValueSeparator(FTrimmedSeparator[0]);
}

bool TIdHeaderList::LineHasName(const String& ALine, const String& AName) const {
  // The name ends at the first separator: the line must hold AName, then the
  // separator, and AName must not hold the separator itself.
  const String& separator = TrimmedSeparator();
  if (separator.empty() || ALine.size() < AName.size() + separator.size()) return false;
  if (ALine.compare(AName.size(), separator.size(), separator) != 0) return false;
  if (!PrefixEqualsIgnoringCase(ALine, AName)) return false;
  return AName.find(separator) == String::npos;
}

String TIdHeaderList::Names(int32_t AIndex) const {
  const String& line = StringRef(AIndex);
  const String& separator = TrimmedSeparator();
  const size_t first = separator.empty() ? String::npos : line.find(separator);
  return first == String::npos ? String() : line.substr(0, first);
}

int32_t TIdHeaderList::IndexOfName(const String& AName) const {
  // LineHasName for every line, with what depends on AName alone asked once:
  // a response's fields are looked up one name after another.
  const String& separator = TrimmedSeparator();
  if (separator.empty() || AName.find(separator) != String::npos) return -1;
  const size_t length = AName.size() + separator.size();
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    const String& line = StringRef(i);
    if (line.size() < length || line.compare(AName.size(), separator.size(), separator) != 0) continue;
    if (PrefixEqualsIgnoringCase(line, AName)) return i;
  }
  return -1;
}

String TIdHeaderList::ReadValue(int32_t& VIndex) const {
  if (VIndex < 0 || VIndex >= Count()) return String();
  const String& line = StringRef(VIndex++);
  const String& separator = TrimmedSeparator();
  const size_t first = separator.empty() ? String::npos : line.find(separator);
  std::u16string_view rest(line);
  if (first != String::npos) rest.remove_prefix(first + separator.size());
  // A value on one line: one copy of it, trimmed.
  if (!FUnfoldLines || VIndex >= Count() || !StartsContinuation(StringRef(VIndex))) return TrimmedCopy(rest);
  String value = TrimLeft(String(rest));
  if (FUnfoldLines) {
    while (VIndex < Count() && StartsContinuation(StringRef(VIndex))) {
      value = Trim(value) + u" " + Trim(StringRef(VIndex));
      ++VIndex;
    }
  }
  return Trim(value);
}

void TIdHeaderList::SkipValue(int32_t& VIndex) const {
  ++VIndex;
  if (!FUnfoldLines) return;
  while (VIndex < Count() && StartsContinuation(StringRef(VIndex))) ++VIndex;
}

String TIdHeaderList::Values(const String& AName) const {
  int32_t index = IndexOfName(AName);
  return index < 0 ? String() : ReadValue(index);
}

void TIdHeaderList::DeleteContinuationLines(int32_t AIndex) {
  while (AIndex + 1 < Count() && StartsContinuation(Get(AIndex + 1))) Delete(AIndex + 1);
}

void TIdHeaderList::FoldAndInsert(int32_t AIndex, const String& AName, const String& AValue) {
  String line = AName + FNameValueSeparator + AValue;
  // A line FoldText would give back whole (no break in it, and no column
  // past the fold length) goes in as it is, less its trailing blanks.
  if (line.size() < static_cast<size_t>(std::max(FFoldLinesLength, 0)) && line.find(u'\r') == String::npos) {
    while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) line.pop_back();
    Put(AIndex, line);
    return;
  }
  const String folded = FoldText(line, u"\r\n ", u"\t ,", FFoldLinesLength);
  size_t start = 0;
  int32_t index = AIndex;
  bool first = true;
  while (true) {
    const size_t end = folded.find(u"\r\n", start);
    String piece = folded.substr(start, end == String::npos ? String::npos : end - start);
    // Only spaces and tabs go: a piece of control characters must not become
    // an empty line, which would end the header block.
    while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\t')) piece.pop_back();
    if (first) {
      Put(index, piece);
      first = false;
      ++index;
    } else if (!piece.empty()) {
      Insert(index, piece);
      ++index;
    }
    if (end == String::npos) break;
    start = end + 2;
  }
}

void TIdHeaderList::SetValues(const String& AName, const String& AValue) {
  CheckLineBreaks(AName, AValue);
  int32_t index = IndexOfName(AName);
  if (AValue.empty()) {
    if (index < 0) return;
    if (FFoldLines) DeleteContinuationLines(index);
    Delete(index);
    return;
  }
  WithUpdate([&] {
    if (index < 0) index = Add(String());
    if (FFoldLines) {
      DeleteContinuationLines(index);
      FoldAndInsert(index, AName, AValue);
    } else {
      Put(index, AName + FNameValueSeparator + AValue);
    }
  });
}

void TIdHeaderList::AddValue(const String& AName, const String& AValue) {
  if (AName.empty() || AValue.empty()) return;
  CheckLineBreaks(AName, AValue);
  WithUpdate([&] {
    const int32_t index = Add(String());
    if (FFoldLines) {
      FoldAndInsert(index, AName, AValue);
    } else {
      Put(index, AName + FNameValueSeparator + AValue);
    }
  });
}

TIdHeaderQuotingType TIdHeaderList::QuoteTypeFor(const String& AName) const {
  const bool mimeHeader = SameText(AName, u"Content-Type") || SameText(AName, u"Content-Disposition");
  if (FQuoteType == QuoteRFC822 && mimeHeader) return QuoteMIME;
  if (FQuoteType == QuoteMIME && !mimeHeader) return QuoteRFC822;
  return FQuoteType;
}

String TIdHeaderList::Params(const String& AName, const String& AParam) const {
  const String value = Values(AName);
  return value.empty() ? String() : HeaderSubItemOf(value, AParam, QuoteTypeFor(AName));
}

void TIdHeaderList::SetParams(const String& AName, const String& AParam, const String& AValue) {
  SetValues(AName, PutHeaderSubItem(Values(AName), AParam, AValue, QuoteTypeFor(AName)));
}

String TIdHeaderList::AllParams(const String& AName) const {
  const String value = Values(AName);
  const size_t semi = value.find(u';');
  return semi == String::npos ? String() : Trim(value.substr(semi + 1));
}

void TIdHeaderList::SetAllParams(const String& AName, const String& AValue) {
  const String value = Values(AName);
  if (value.empty()) return;
  String result = HeaderItemOf(value);
  if (!AValue.empty()) result += u"; " + AValue;
  SetValues(AName, result);
}

void TIdHeaderList::AddStrings(const TStrings& AStrings) {
  if (dynamic_cast<const TIdHeaderList*>(&AStrings)) {
    TStringList::AddStrings(AStrings);
  } else {
    AddStdValues(AStrings);
  }
}

void TIdHeaderList::AddStdValues(const TStrings& ASrc) {
  WithUpdate([&] {
    for (int32_t i = 0; i < ASrc.Count(); ++i) AddValue(ASrc.Names(i), ASrc.ValueFromIndex(i));
  });
}

void TIdHeaderList::ConvertToStdValues(TStrings* ADest) const {
  if (!ADest) return;
  int32_t i = 0;
  while (i < Count()) {
    const String name = Names(i);
    ADest->Add(name + u"=" + ReadValue(i));
  }
}

void TIdHeaderList::Extract(const String& AName, TStrings* ADest) const {
  if (!ADest) return;
  int32_t i = 0;
  while (i < Count()) {
    if (LineHasName(StringRef(i), AName)) {
      ADest->Add(ReadValue(i));
    } else {
      SkipValue(i);
    }
  }
}

void TIdHeaderList::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TStrings*>(ADest);
  if (dest && !dynamic_cast<TIdHeaderList*>(ADest)) {
    dest->BeginUpdate();
    dest->Clear();
    ConvertToStdValues(dest);
    dest->EndUpdate();
    return;
  }
  TStringList::AssignTo(ADest);
}

} // namespace bw
