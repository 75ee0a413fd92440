// Header values are read with a small cursor over the text; every step
// consumes at least one character or ends the loop, so no input can make the
// parsers spin. The charset encodings are cached per code page: encodings are
// stateless and shared, and a code page the system cannot convert is asked
// about only once.
#include "protocol/IdGlobalProtocols.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

#include "core/IdException.h"
#include "core/IdStreamRoutines.h"
#include "core/IdTextRoutines.h"
#include "protocol/IdCharsetTable.h"
#include "platform/SysUtils.h"
#include "stack/IdIPAddress.h"

namespace bw {
namespace {

// Every code unit up to and including the space counts as blank, so tabs, CR, LF and other
// controls are all skipped or trimmed alike.
bool IsBlank(Char C) { return C <= 32; }

// Blanks, controls and ';' are special for every type: ';' ends a parameter
// whatever the quoting rules, so a bare value must never hold one.
bool IsSpecial(Char C, TIdHeaderQuotingType AQuoteType) {
  // Code units 0 to 32, DEL and ';' are special whatever the quoting type; only the switch below
  // adds characters that depend on it.
  if (C <= 32 || C == 127 || C == u';') return true;
  // Each quoting type adds its own set: RFC 822 adds '.', MIME adds '[', ']', '?' and '=', and
  // HTTP adds '{' and '}' on top of the MIME set.
  std::u16string_view set;
  switch (AQuoteType) {
  case QuotePlain:
    return false;
  case QuoteRFC822:
    set = u"()<>@,;:\\\"./";
    break;
  case QuoteMIME:
    set = u"()<>@,;:\\\"/[]?=";
    break;
  case QuoteHTTP:
    set = u"()<>@,;:\\\"/[]?={}";
    break;
  }
  return set.find(C) != std::u16string_view::npos;
}

size_t SkipBlanks(const String& AText, size_t APos) {
  while (APos < AText.size() && IsBlank(AText[APos])) ++APos;
  return APos;
}

// Sizes are compared first, so views of different length never match; each pair of characters is
// then compared after LowCase.
bool SameTextView(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (LowCase(A[i]) != LowCase(B[i])) return false;
  }
  return true;
}

} // namespace

// --- Header values ---------------------------------------------------------------

String HeaderItemOf(const String& AHeaderLine) {
  // Without a ';' the whole line is the main item; with one, only the text before it is trimmed
  // and returned.
  const size_t semi = AHeaderLine.find(u';');
  return Trim(semi == String::npos ? AHeaderLine : AHeaderLine.substr(0, semi));
}

void ParseSubItemList(const String& AHeaderLine, TIdHeaderSubItems& VItems, TIdHeaderQuotingType AQuoteType) {
  // VItems is emptied before any early return, so a line without ';' leaves it empty rather than
  // keeping earlier entries.
  VItems.clear();
  const size_t semi = AHeaderLine.find(u';');
  if (semi == String::npos) return;
  const String& s = AHeaderLine;
  size_t p = semi + 1;
  while (p < s.size()) {
    // A blank between a value and the next ';' leaves that ';' in front of the
    // next name: it belongs to no name and is skipped with the blanks.
    while (p < s.size() && (IsBlank(s[p]) || s[p] == u';')) ++p;
    if (p >= s.size()) break;
    // The name runs to the next '='; a parameter without one takes the rest of the line as its
    // name, gets an empty bare value and is dropped at the end.
    const size_t eq = s.find(u'=', p);
    const String name = Trim(s.substr(p, eq == String::npos ? String::npos : eq - p));
    p = eq == String::npos ? s.size() : eq + 1;
    p = SkipBlanks(s, p);

    String value;
    bool quoted = false;
    if (p < s.size() && s[p] == u'"') {
      quoted = true;
      ++p;
      bool closed = false;
      while (p < s.size()) {
        const Char c = s[p];
        // A backslash takes the next character literally, so a\"b inside quotes reads as a"b; a
        // backslash as the last character of the line falls to the else branch and is kept.
        if (c == u'\\' && p + 1 < s.size()) {
          value += s[p + 1];
          p += 2;
        } else if (c == u'"') {
          closed = true;
          ++p;
          break;
        } else {
          value += c;
          ++p;
        }
      }
      // An unclosed quote gives an empty value, and the cursor jumps to the end, so nothing after
      // it is parsed; the entry is still kept because it was quoted.
      if (!closed) {
        value.clear();
        p = s.size();
      } else {
        // Text between the closing quote and the next ';' is dropped: in b="x;y" z; c=2 the value
        // is x;y and the z is skipped.
        const size_t next = s.find(u';', p);
        p = next == String::npos ? s.size() : next + 1;
      }
    } else {
      size_t end = p;
      while (end < s.size() && !IsSpecial(s[end], AQuoteType)) ++end;
      value = s.substr(p, end - p);
      // Only a ';' is consumed here; any other special character stays under the cursor and is
      // read as the start of the next name.
      p = (end < s.size() && s[end] == u';') ? end + 1 : end;
    }
    // x= is dropped because its bare value is empty, while x="" is kept with an empty value
    // because it was quoted.
    if (!name.empty() && (quoted || !value.empty())) VItems.push_back({name, value, quoted});
  }
}

String HeaderSubItemOf(const String& AHeaderLine, const String& AName, TIdHeaderQuotingType AQuoteType) {
  TIdHeaderSubItems items;
  ParseSubItemList(AHeaderLine, items, AQuoteType);
  for (const TIdHeaderSubItem& item : items) {
    if (SameText(item.Name, AName)) return item.Value;
  }
  return String();
}

namespace {

// Shared by put and remove: an empty or blank ANewValue removes the parameter, any other value
// replaces or appends it, and VOldValue receives the value found before the change.
String PutOrRemove(const String& AHeaderLine, const String& AName, const String& ANewValue,
                   TIdHeaderQuotingType AQuoteType, String& VOldValue) {
  TIdHeaderSubItems items;
  ParseSubItemList(AHeaderLine, items, AQuoteType);
  auto found = std::find_if(items.begin(), items.end(),
                            [&](const TIdHeaderSubItem& AItem) { return SameText(AItem.Name, AName); });
  VOldValue = found == items.end() ? String() : found->Value;
  const String value = Trim(ANewValue);
  if (value.empty()) {
    // Removing an absent parameter returns the line untouched instead of rebuilding it, so its
    // spacing and quoting stay as written.
    if (found == items.end()) return AHeaderLine;
    items.erase(found);
  } else if (found == items.end()) {
    items.push_back({AName, value, false});
  } else {
    // A replaced value keeps the Quoted flag of the old entry, so a parameter first written in
    // quotes is written in quotes again.
    found->Value = value;
  }
  String result = HeaderItemOf(AHeaderLine);
  // Without a main item there is nothing to hang the parameters on, so the result is empty
  // whatever the parameters were.
  if (result.empty()) return result;
  for (const TIdHeaderSubItem& item : items) {
    // Every parameter is written again through QuoteParamValue, so its Quoted flag forces the
    // quotes back and any special character adds them.
    result += u"; " + item.Name + u"=" + QuoteParamValue(item.Value, item.Quoted, AQuoteType);
  }
  return result;
}

} // namespace

String PutHeaderSubItem(const String& AHeaderLine, const String& AName, const String& ANewValue,
                        TIdHeaderQuotingType AQuoteType) {
  String old;
  return PutOrRemove(AHeaderLine, AName, ANewValue, AQuoteType, old);
}

String RemoveHeaderSubItem(const String& AHeaderLine, const String& AName, String& VOldValue,
                           TIdHeaderQuotingType AQuoteType) {
  return PutOrRemove(AHeaderLine, AName, String(), AQuoteType, VOldValue);
}

String QuoteParamValue(const String& AValue, bool AForceQuotes, TIdHeaderQuotingType AQuoteType) {
  if (AValue.empty()) return String();
  String result;
  result.reserve(AValue.size() + 2);
  bool quote = AForceQuotes;
  // Only RFC 822 and MIME escape CR; under HTTP or plain quoting a CR is copied as it is.
  const bool escapeCR = AQuoteType == QuoteRFC822 || AQuoteType == QuoteMIME;
  for (Char c : AValue) {
    // An escaped character also forces quotes: a"b becomes "a\"b", while under QuotePlain a b is
    // quoted only because the space is special.
    if (c == u'"' || c == u'\\' || (c == u'\r' && escapeCR)) {
      result += u'\\';
      quote = true;
    } else if (IsSpecial(c, AQuoteType)) {
      quote = true;
    }
    result += c;
  }
  return quote ? u"\"" + result + u"\"" : result;
}

bool MatchesMediaType(const String& AHeaderLine, const String& AMediaType) {
  const String item = HeaderItemOf(AHeaderLine);
  // A family without '/' matches by prefix: "text" tests whether the item begins with "text/", so
  // "text/html; charset=x" matches but "textual/x" does not.
  if (AMediaType.find(u'/') == String::npos) return TextBeginsWith(item, AMediaType + u"/");
  return SameText(item, AMediaType);
}

bool MatchesAnyMediaType(const String& AHeaderLine, std::initializer_list<String> AMediaTypes) {
  return std::any_of(AMediaTypes.begin(), AMediaTypes.end(),
                     [&](const String& AType) { return MatchesMediaType(AHeaderLine, AType); });
}

bool MatchesAnyMediaType(const String& AHeaderLine, const std::vector<String>& AMediaTypes) {
  return std::any_of(AMediaTypes.begin(), AMediaTypes.end(),
                     [&](const String& AType) { return MatchesMediaType(AHeaderLine, AType); });
}

String MediaSubtypeOf(const String& AHeaderLine) {
  const String item = HeaderItemOf(AHeaderLine);
  const size_t slash = item.find(u'/');
  // Everything after the first '/' is returned, so "text/html" gives "html" and "a/b/c" gives
  // "b/c".
  return slash == String::npos ? String() : item.substr(slash + 1);
}

// --- Charsets ----------------------------------------------------------------------

int32_t FindCharsetRow(const String& AName) {
  // Longer names cannot be in the table, and the check keeps the copy below inside the fixed key
  // buffer.
  if (AName.size() > kCharsetNameMax) return -1;
  char key[kCharsetNameMax + 1];
  for (size_t i = 0; i < AName.size(); ++i) {
    const Char c = AName[i];
    // A NUL would cut the C-string key short and a non-ASCII character cannot match an ASCII row,
    // so both answer -1.
    if (c == 0 || c > 127) return -1;
    key[i] = static_cast<char>(LowCase(c));
  }
  key[AName.size()] = '\0';
  const auto index = CharsetIndex();
  // The comparator uses strcmp, the order the index is sorted in; the key is already lower case
  // like every LowerName.
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const TIdCharsetIndexEntry& AEntry, const char* AKey) {
                               return std::strcmp(AEntry.LowerName, AKey) < 0;
                             });
  if (it == index.end() || std::strcmp(it->LowerName, key) != 0) return -1;
  return it->Row;
}

uint16_t CharsetCodePage(const String& ACharset) {
  const int32_t row = FindCharsetRow(ACharset);
  return row < 0 ? 0 : CharsetRows()[static_cast<size_t>(row)].CodePage;
}

IIdTextEncodingPtr EncodingForCharset(const String& ACharset) {
  // An empty name skips the search and goes straight to the 8-bit encoding.
  const uint16_t codePage = ACharset.empty() ? 0 : CharsetCodePage(ACharset);
  if (codePage == 0) return Shared8BitEncoding();

  // Function-local statics are initialised once; the mutex guards both the map and the encoding
  // lookup, so two threads never create the same code page twice.
  static std::mutex lock;
  static std::unordered_map<uint16_t, IIdTextEncodingPtr> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(codePage);
  if (it != cache.end()) return it->second;
  IIdTextEncodingPtr encoding;
  try {
    encoding = EncodingOfCodePage(codePage);
  } catch (const Exception&) {
    // The system cannot convert this code page: its text reads as 8-bit.
  }
  // A code page the system cannot convert is cached with the 8-bit encoding, so later calls find
  // it in the map and never ask the system again.
  if (!encoding) encoding = Shared8BitEncoding();
  cache.emplace(codePage, encoding);
  return encoding;
}

String StreamTextInCharset(TStream* AStream, const String& ACharset) {
  // A count of -1 reads from the stream's current position to its end.
  return ReadTextFromStream(AStream, -1, EncodingForCharset(ACharset));
}

String DefaultCharsetForLocale() {
  String locale;
  // The first variable that is set and non-empty wins, in the order LC_ALL, LC_CTYPE, LANG; when
  // none is set the locale stays empty and the result is UNICODE-1-1.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      locale = Str(value);
      break;
    }
  }
  // The language is the text before the first '_', '.' or '@': "zh_TW.UTF-8" gives "zh", and a
  // locale without any of them is taken whole, so "C" gives "c".
  const String language = LowerCase(locale.substr(0, locale.find_first_of(u"_.@")));
  if (language == u"zh") {
    // Simplified Chinese is written in mainland China and Singapore.
    const String region = UpperCase(locale.substr(std::min(locale.size(), size_t(3)), 2));
    return region == u"CN" || region == u"SG" ? u"GB2312" : u"Big5";
  }
  if (language == u"ja") return u"ISO-2022-JP";
  if (language == u"ko") return u"csEUCKR";
  if (language == u"ru") return u"KOI8-R";
  if (language == u"uk") return u"windows-1251";
  return u"UNICODE-1-1";
}

// --- HTML meta declarations ----------------------------------------------------------

namespace {

// A scan over the document text with a cursor that only moves forward.
class THtmlMetaScanner {
public:
  THtmlMetaScanner(const String& AText, TStrings* AHeaders, String& VCharset)
      : FText(AText), FHeaders(AHeaders), FCharset(VCharset) {}

  void Run() {
    // Tags before <html> are skipped; after it, <head> opens the phase that reads meta
    // declarations, and <body> or <title> before any <head> ends the scan.
    enum { phBeforeDocument, phDocument, phHead, phDone } phase = phBeforeDocument;
    while (phase != phDone) {
      const size_t lt = FText.find(u'<', FPos);
      if (lt == String::npos) return;
      FPos = lt + 1;
      // A comment is skipped whole, so a <meta> inside it is never read; an unclosed comment ends
      // the scan.
      if (Ahead(u"!--")) {
        const size_t end = FText.find(u"-->", FPos + 3);
        if (end == String::npos) return;
        FPos = end + 3;
        continue;
      }
      // One '!' or '?' is skipped so that <!DOCTYPE ...> and <?xml ...> are read as named tags and
      // passed over like any other.
      if (FPos < FText.size() && (FText[FPos] == u'!' || FText[FPos] == u'?')) ++FPos;
      SkipTagBlanks();
      const String name = ReadName();
      switch (phase) {
      case phBeforeDocument:
        if (SameText(name, u"HTML")) phase = phDocument;
        SkipToTagEnd();
        break;
      case phDocument:
        if (SameText(name, u"HEAD")) {
          phase = phHead;
        } else if (SameText(name, u"BODY") || SameText(name, u"TITLE")) {
          phase = phDone;
        }
        SkipToTagEnd();
        break;
      case phHead:
        if (SameText(name, u"META")) {
          ReadMeta();
        } else if (SameText(name, u"TITLE") || SameText(name, u"SCRIPT")) {
          // The contents of TITLE and SCRIPT are skipped up to their closing tag, so a '<' inside
          // a script is not taken for a tag.
          SkipElement(name);
        } else {
          SkipToTagEnd();
        }
        break;
      case phDone:
        break;
      }
      // Every pass moves FPos past at least one '<', so the loop ends on any input.
      if (FPos >= FText.size()) return;
    }
  }

private:
  static bool IsNameChar(Char C) {
    return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'-' ||
           C == u'_' || C == u':' || C == u'.';
  }
  static bool IsTagBlank(Char C) { return C == 0 || C == 9 || C == 10 || C == 13 || C == 32; }

  bool Ahead(std::u16string_view AWhat) const {
    // The remaining length is computed with min so that an FPos past the end gives zero instead of
    // wrapping around.
    return FText.size() - std::min(FPos, FText.size()) >= AWhat.size() &&
           std::u16string_view(FText).substr(FPos, AWhat.size()) == AWhat;
  }
  void SkipTagBlanks() {
    while (FPos < FText.size() && IsTagBlank(FText[FPos])) ++FPos;
  }
  String ReadName() {
    const size_t start = FPos;
    while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
    return FText.substr(start, FPos - start);
  }
  void SkipToTagEnd() {
    const size_t gt = FText.find(u'>', FPos);
    FPos = gt == String::npos ? FText.size() : gt + 1;
  }
  // Skips the contents of TITLE or SCRIPT up to and including its closing tag.
  void SkipElement(const String& AName) {
    SkipToTagEnd();
    const String closing = u"</" + AName;
    while (FPos < FText.size()) {
      const size_t lt = FText.find(u"</", FPos);
      if (lt == String::npos) {
        FPos = FText.size();
        return;
      }
      FPos = lt + 2;
      // The compared length is clipped to what remains of the text; a shorter view differs in size
      // from closing and so never matches.
      if (SameTextView(std::u16string_view(FText).substr(lt, std::min(closing.size(), FText.size() - lt)),
                       closing)) {
        SkipToTagEnd();
        return;
      }
    }
  }
  // After an attribute name: '=' and the value, quoted or a run of name
  // characters. Empty when there is no '='.
  String ReadAttributeValue() {
    SkipTagBlanks();
    if (FPos >= FText.size() || FText[FPos] != u'=') return String();
    ++FPos;
    SkipTagBlanks();
    // Values of the charset and http-equiv attributes are read without the CONTENT rule for inner
    // quotes.
    if (FPos < FText.size() && (FText[FPos] == u'"' || FText[FPos] == u'\'')) return ReadQuoted(false);
    return ReadName();
  }
  // A value in single or double quotes, up to the matching quote. For CONTENT,
  // a quote followed by anything but a blank, '/' or '>' did not end the value
  // (content="text/html; charset="utf-8"" is common): the text up to the next
  // quote of the same kind belongs to it as well.
  String ReadQuoted(bool AContinueAfterInnerQuote) {
    const Char quote = FText[FPos++];
    // A value without a closing quote runs to the end of the text, and the min keeps FPos at most
    // at the text's size.
    size_t end = FText.find(quote, FPos);
    if (end == String::npos) end = FText.size();
    String value = FText.substr(FPos, end - FPos);
    FPos = std::min(end + 1, FText.size());
    // For content="text/html; charset="utf-8"" the first piece ends before utf-8; the next
    // character is 'u', so the text up to the following quote is appended, giving text/html;
    // charset=utf-8.
    if (AContinueAfterInnerQuote && FPos < FText.size() && !IsTagBlank(FText[FPos]) && FText[FPos] != u'/' &&
        FText[FPos] != u'>') {
      end = FText.find(quote, FPos);
      if (end == String::npos) end = FText.size();
      value += FText.substr(FPos, end - FPos);
      FPos = std::min(end + 1, FText.size());
    }
    return value;
  }
  void ReadMeta() {
    SkipTagBlanks();
    const String first = ReadName();
    // Only a meta whose first attribute is charset or http-equiv is read; in any other order the
    // tag is skipped.
    if (SameText(first, u"charset")) {
      FCharset = ReadAttributeValue();
    } else if (SameText(first, u"HTTP-EQUIV")) {
      // The header line starts as the http-equiv value and a colon, and each CONTENT value is
      // appended after a space: "Content-Type: text/html".
      String line = ReadAttributeValue() + u":";
      while (FPos < FText.size()) {
        while (FPos < FText.size() && (IsTagBlank(FText[FPos]) || FText[FPos] == u'/')) ++FPos;
        if (FPos >= FText.size() || FText[FPos] == u'>') break;
        const String attribute = ReadName();
        if (attribute.empty()) {
          // Stepping over that character keeps the loop moving on a stray quote or '=' that no
          // name starts.
          ++FPos; // a character that starts no attribute
          continue;
        }
        SkipTagBlanks();
        // An attribute without '=' has no value; the loop goes on from the current character.
        if (FPos >= FText.size() || FText[FPos] != u'=') continue;
        ++FPos;
        SkipTagBlanks();
        const bool content = SameText(attribute, u"CONTENT");
        String value;
        if (FPos < FText.size() && (FText[FPos] == u'"' || FText[FPos] == u'\'')) {
          value = ReadQuoted(content);
        } else {
          const size_t start = FPos;
          while (FPos < FText.size() && FText[FPos] != u' ' && FText[FPos] != u'>') ++FPos;
          value = FText.substr(start, FPos - start);
        }
        if (content) line += u" " + value;
      }
      FHeaders->Add(line);
    }
    SkipToTagEnd();
  }

  const String& FText;
  TStrings* FHeaders;
  String& FCharset;
  size_t FPos = 0;
};

} // namespace

// The text is read with the 8-bit encoding, one character per byte, so the charset can be found
// before the document's own encoding is known.
void ScanHtmlMeta(TStream* AStream, TStrings* AHeaders, String& VCharset) {
  // VCharset is cleared before the null checks, so it is empty even when nothing is scanned.
  VCharset.clear();
  if (!AStream || !AHeaders) return;
  AStream->SetPosition(0);
  const String text = ReadTextFromStream(AStream, -1, Shared8BitEncoding());
  THtmlMetaScanner(text, AHeaders, VCharset).Run();
}

// --- Small routines -------------------------------------------------------------------

int32_t LastPosOf(const String& APart, const String& AText, int32_t AStart) {
  const auto textLength = static_cast<int32_t>(AText.size());
  const auto partLength = static_cast<int32_t>(APart.size());
  if (partLength == 0 || partLength > textLength) return 0;
  // A negative AStart means the end of the text; the start is then clamped so the part fits: for
  // "bc" in "abcabc" the search begins at 5 and returns 5.
  int32_t start = AStart < 0 ? textLength : std::min(AStart, textLength);
  start = std::min(start, textLength - partLength + 1);
  const std::u16string_view text(AText);
  for (int32_t p = start; p >= 1; --p) {
    if (SameTextView(text.substr(static_cast<size_t>(p - 1), APart.size()), APart)) return p;
  }
  return 0;
}

namespace {

int32_t FirstInSetOrNot(const String& ASet, const String& AText, int32_t ALength, int32_t AStart,
                        bool AInSet) {
  const auto textLength = static_cast<int32_t>(AText.size());
  if (AStart < 1 || AStart > textLength) return 0;
  const int32_t last =
      ALength < 0 ? textLength : std::min<int64_t>(textLength, int64_t(AStart) + ALength - 1);
  for (int32_t p = AStart; p <= last; ++p) {
    const bool inSet = ASet.find(AText[static_cast<size_t>(p - 1)]) != String::npos;
    if (inSet == AInSet) return p;
  }
  return 0;
}

} // namespace

int32_t FirstOfSet(const String& ASet, const String& AText, int32_t ALength, int32_t AStart) {
  return FirstInSetOrNot(ASet, AText, ALength, AStart, true);
}

int32_t FirstNotOfSet(const String& ASet, const String& AText, int32_t ALength, int32_t AStart) {
  // With an empty set every character is outside it, so the answer is AStart without checking that
  // AStart lies in the text.
  if (ASet.empty()) return AStart;
  return FirstInSetOrNot(ASet, AText, ALength, AStart, false);
}

String TakeDigits(String& VText, int32_t AMin, int32_t AMax) {
  size_t n = 0;
  while (n < VText.size() && static_cast<int32_t>(n) < AMax && IsDigitChar(VText[n])) ++n;
  // The n == 0 test makes an empty run fail even when AMin is 0 or less: "12345x" with AMin 2 and
  // AMax 4 cuts "1234" and leaves "5x".
  if (static_cast<int32_t>(n) < AMin || n == 0) return String();
  String digits = VText.substr(0, n);
  VText.erase(0, n);
  return digits;
}

String StripQuotes(const String& AText) {
  if (AText.empty() || AText[0] != u'"') return AText;
  const size_t end = AText.find(u'"', 1);
  // Without a closing quote the text after the leading quote is returned, so "abc with a leading
  // quote gives abc.
  return AText.substr(1, end == String::npos ? String::npos : end - 1);
}

bool LooksLikeHostName(const String& AText) {
  // The empty text counts as an address (the lenient IPv4 reading took it as
  // 0.0.0.0), so it is never a host name.
  if (AText.empty() || AText[0] == u'.') return false;
  bool err = false;
  // ParseIPv4Text clears err for anything it accepts as an address, and such a text is no host
  // name.
  ParseIPv4Text(AText, err);
  if (!err) return false;
  return CanonicalIPv6Text(AText).empty();
}

String LocalComputerName() {
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
  // stays NUL even when the name is truncated.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return String();
  return Str(name).substr(0, 15);
}

uint32_t RotateLeft32(uint32_t AValue, int32_t AShift) {
  // The shift is taken modulo 32 after a cast to unsigned, so -1 becomes 31 and rotates left by
  // 31, the same as right by 1.
  return std::rotl(AValue, static_cast<int>(static_cast<uint32_t>(AShift) % 32));
}

String TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  String path = Str(dir && *dir ? dir : "/tmp");
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path == u"/" ? path : path + u"/";
}

} // namespace bw
