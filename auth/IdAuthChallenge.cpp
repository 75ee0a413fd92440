#include "auth/IdAuthChallenge.h"

#include <string_view>

#include "platform/SysUtils.h"

namespace bw {

namespace {

// Line breaks count as blanks too: a value handed over with a fold still in
// it (a line break and a blank) reads as if the lines were joined.
bool IsBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

bool IsAlphaNum(Char C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9');
}

bool IsTokenChar(Char C) {
  static constexpr std::u16string_view others = u"!#$%&'*+-.^_`|~";
  return IsAlphaNum(C) || others.find(C) != std::u16string_view::npos;
}

bool IsToken68Char(Char C) {
  static constexpr std::u16string_view others = u"-._~+/";
  return IsAlphaNum(C) || others.find(C) != std::u16string_view::npos;
}

class TChallengeReader {
public:
  explicit TChallengeReader(const String& AText) : FText(AText) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  Char Peek() const { return AtEnd() ? Char(0) : FText[FPos]; }

  void SkipBlanks() { FPos = SkipFrom(FPos, IsBlank); }
  // The separators of list elements; empty elements go with them.
  void SkipSeparators() {
    while (!AtEnd() && (IsBlank(FText[FPos]) || FText[FPos] == u',')) ++FPos;
  }

  String Token() { return Take(SkipFrom(FPos, IsTokenChar)); }

  // Whether a parameter stands here: a name, blanks, "=". Otherwise a token
  // here is the scheme name of the next challenge.
  bool AtParameter() const {
    const size_t name = SkipFrom(FPos, IsTokenChar);
    if (name == FPos) return false;
    const size_t at = SkipFrom(name, IsBlank);
    return at < FText.size() && FText[at] == u'=';
  }
  TIdAuthParam Parameter() {
    TIdAuthParam param;
    param.Name = Token();
    SkipBlanks();
    ++FPos; // the "="
    SkipBlanks();
    param.Quoted = Peek() == u'"';
    param.Value = param.Quoted ? QuotedString() : UnquotedValue();
    return param;
  }

  // Whether a token68 stands here: its characters, any "=" padding, and then
  // the end of the list element. "abc==" is one; "realm=x" is a parameter.
  bool AtToken68() const {
    const size_t chars = SkipFrom(FPos, IsToken68Char);
    if (chars == FPos) return false;
    const size_t at = SkipFrom(SkipFrom(chars, [](Char C) { return C == u'='; }), IsBlank);
    return at == FText.size() || FText[at] == u',';
  }
  String Token68() {
    return Take(SkipFrom(SkipFrom(FPos, IsToken68Char), [](Char C) { return C == u'='; }));
  }

  // Moves to the comma that ends the list element, dropping what stands
  // before it; a comma inside a quoted string is not one.
  void EndElement() {
    bool quoted = false;
    for (; !AtEnd(); ++FPos) {
      const Char c = FText[FPos];
      if (quoted) {
        if (c == u'\\') {
          ++FPos;
        } else if (c == u'"') {
          quoted = false;
        }
      } else if (c == u',') {
        return;
      } else if (c == u'"') {
        quoted = true;
      }
    }
  }

private:
  template <class TPred> size_t SkipFrom(size_t AAt, TPred AIs) const {
    while (AAt < FText.size() && AIs(FText[AAt])) ++AAt;
    return AAt;
  }
  String Take(size_t AEnd) {
    String text = FText.substr(FPos, AEnd - FPos);
    FPos = AEnd;
    return text;
  }
  // From the opening quote: the text up to the closing one, each backslash
  // taking the character after it as it is.
  String QuotedString() {
    ++FPos;
    String value;
    while (!AtEnd() && FText[FPos] != u'"') {
      if (FText[FPos] == u'\\' && FPos + 1 < FText.size()) ++FPos;
      value += FText[FPos++];
    }
    if (!AtEnd()) ++FPos;
    return value;
  }
  // Servers write values such as a nonce with "/" or "=" unquoted, which no
  // token may hold: the value runs to the next comma.
  String UnquotedValue() {
    const size_t start = FPos;
    while (!AtEnd() && FText[FPos] != u',') ++FPos;
    return Trim(FText.substr(start, FPos - start));
  }

  const String& FText;
  size_t FPos = 0;
};

} // namespace

String TIdAuthChallenge::Param(const String& AName) const {
  for (const TIdAuthParam& param : Params) {
    if (SameText(param.Name, AName)) return param.Value;
  }
  return String();
}

std::vector<TIdAuthChallenge> ParseAuthChallenges(const String& AHeaderValue) {
  std::vector<TIdAuthChallenge> result;
  TChallengeReader reader(AHeaderValue);
  for (reader.SkipSeparators(); !reader.AtEnd(); reader.SkipSeparators()) {
    if (reader.AtParameter()) {
      // One more parameter of the challenge before it. A challenge with a
      // token68 takes none, and before the first scheme name there is no
      // challenge to take it.
      TIdAuthParam param = reader.Parameter();
      if (!result.empty() && result.back().Token68.empty()) result.back().Params.push_back(std::move(param));
    } else if (IsTokenChar(reader.Peek())) {
      TIdAuthChallenge& challenge = result.emplace_back();
      challenge.Scheme = reader.Token();
      reader.SkipBlanks();
      if (reader.AtToken68()) {
        challenge.Token68 = reader.Token68();
      } else if (reader.AtParameter()) {
        challenge.Params.push_back(reader.Parameter());
      }
    }
    reader.EndElement();
  }
  return result;
}

std::vector<TIdAuthChallenge> ParseAuthChallenges(const TStrings& AHeaderValues) {
  std::vector<TIdAuthChallenge> result;
  for (int32_t i = 0; i < AHeaderValues.Count(); ++i) {
    for (TIdAuthChallenge& challenge : ParseAuthChallenges(AHeaderValues[i])) {
      result.push_back(std::move(challenge));
    }
  }
  return result;
}

String AuthQuotedString(const String& AValue) {
  String out = u"\"";
  for (Char c : AValue) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += (c < 0x20 && c != u'\t') || c == 0x7F ? u'?' : c;
  }
  return out + u"\"";
}

} // namespace bw
