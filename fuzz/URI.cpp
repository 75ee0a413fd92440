// Fuzz target: bytes from the wire read as a URL, cut into parts, rebuilt, and
// percent-encoded and decoded.
//
// The first byte picks how the rest becomes text: an even byte decodes it as
// UTF-8 (so invalid sequences arrive as U+FFFD), an odd one reads UTF-16LE
// pairs (any code unit, lone surrogates included). Parsing, normalising,
// encoding and decoding may never raise; rebuilding raises EIdURIException
// exactly when the protocol or the host is empty. The parts keep the shape
// their delimiters give them, the option sets of a rebuild differ only by
// their optional parts, percent-decoding undoes both encodings of any
// well-formed text, and no character outside an escape turns into another.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "protocol/IdURI.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "URI: check failed: %s\n", AWhat);
  std::abort();
}

bool Has(const String& AText, Char AChar) { return AText.find(AChar) != String::npos; }

bool EndsWith(const String& AText, const String& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

// No lone surrogate: such a text survives the trip through UTF-8.
bool IsWellFormed(const String& AText) {
  for (size_t i = 0; i < AText.size(); ++i) {
    const Char c = AText[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= AText.size() || AText[i + 1] < 0xDC00 || AText[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The characters from U+0100 up, in order.
String AboveLatin1(const String& AText) {
  String result;
  for (Char c : AText) {
    if (c >= 0x100) result += c;
  }
  return result;
}

bool IsSubsequence(const String& APart, const String& AWhole) {
  size_t at = 0;
  for (Char c : AWhole) {
    if (at < APart.size() && APart[at] == c) ++at;
  }
  return at == APart.size();
}

bool IsUpperHex(Char AChar) { return (AChar >= u'0' && AChar <= u'9') || (AChar >= u'A' && AChar <= u'F'); }

// Only the characters an encoding keeps, and escapes of two upper-case digits.
void CheckEncoded(const String& AEncoded, bool APath) {
  static constexpr std::u16string_view unsafe = u"*<>#\"{}|\\^[]`";
  for (size_t i = 0; i < AEncoded.size(); ++i) {
    const Char c = AEncoded[i];
    if (c == u'%') {
      Require(i + 2 < AEncoded.size() && IsUpperHex(AEncoded[i + 1]) && IsUpperHex(AEncoded[i + 2]),
              "an escape is '%' and two upper-case hexadecimal digits");
      i += 2;
      continue;
    }
    Require(c >= u'!' && c <= 0x7F && unsafe.find(c) == std::u16string_view::npos,
            "only safe characters are left unencoded");
    Require(!APath || c != u'+', "a path encodes '+'");
  }
}

void CheckParts(const String& AText, const TIdURI& AURI) {
  // Normalising may make the "://": a:\\b:\\c becomes a:\\b://c, since the
  // pair behind the first ':' is kept and the one behind the second turns.
  String normalised = AText;
  TIdURI::NormalizePath(normalised);
  // Only a scheme name (a letter, then letters, digits, '+', '-', '.') in
  // front of the first "://" makes it absolute, and so does a leading "//".
  const size_t separator = normalised.find(u"://");
  bool schemed = separator != String::npos && separator > 0 &&
                 ((normalised[0] | 0x20) >= u'a' && (normalised[0] | 0x20) <= u'z');
  for (size_t i = 0; schemed && i < separator; ++i) {
    const Char c = normalised[i];
    schemed = ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
              c == u'-' || c == u'.';
  }
  const bool absolute = schemed || normalised.compare(0, 2, u"//") == 0;
  Require(!Has(AURI.Document(), u'/') && !Has(AURI.Document(), u'?'), "the document holds no '/' or '?'");
  Require(AURI.Path().empty() || AURI.Path().back() == u'/', "a path ends with '/'");
  Require(!Has(AURI.Path(), u'?'), "the path holds no '?'");
  Require(!Has(AURI.Params(), u'#'), "the parameters hold no '#'");
  if (!absolute) {
    Require(AURI.Protocol().empty() && AURI.Host().empty() && AURI.Port().empty() &&
                AURI.Username().empty() && AURI.Password().empty() && AURI.IPVersion() == Id_IPv4,
            "a relative reference has no authority");
    Require(AURI.Path().size() + AURI.Document().size() + AURI.Params().size() + AURI.Bookmark().size() <=
                AText.size(),
            "the parts are no longer than the text");
    return;
  }
  Require(!AURI.Path().empty() && AURI.Path()[0] == u'/', "an absolute path starts with '/'");
  Require(AURI.Protocol().find(u"://") == String::npos, "the protocol holds no \"://\"");
  for (const String* part : {&AURI.Host(), &AURI.Port(), &AURI.Username(), &AURI.Password()}) {
    Require(!Has(*part, u'/') && !Has(*part, u'?'), "the authority holds no '/' or '?'");
  }
  Require(!Has(AURI.Host(), u'@') && !Has(AURI.Port(), u'@'), "host and port hold no '@'");
  Require(!Has(AURI.Username(), u':'), "the user name holds no ':'");
  Require(!AURI.Username().empty() || AURI.Password().empty(), "no password without a user name");
  Require(AURI.IPVersion() == Id_IPv4 ? !Has(AURI.Host(), u':') : !Has(AURI.Host(), u']'),
          "the host holds no delimiter that ends it");
  // "scheme://" or, for a network-path reference, "//".
  const size_t lead = schemed ? AURI.Protocol().size() + 3 : 2;
  const size_t total = lead + AURI.Username().size() + AURI.Password().size() + AURI.Host().size() +
                       AURI.Port().size() + AURI.Path().size() - 1 + AURI.Document().size() +
                       AURI.Params().size() + AURI.Bookmark().size();
  Require(total <= AText.size(), "the parts are no longer than the text");
}

void CheckRebuild(const TIdURI& AURI) {
  const bool complete = !AURI.Protocol().empty() && !AURI.Host().empty();
  String plain, full, withBookmark;
  try {
    plain = AURI.URI();
    full = AURI.GetFullURI();
    withBookmark = AURI.GetFullURI({ofBookmark});
  } catch (const EIdURIException& e) {
    Require(!complete, "a URL with protocol and host rebuilds");
    Require(e.Message() == (AURI.Protocol().empty() ? RSURINoProto : RSURINoHost),
            "the message names the part");
    return;
  }
  Require(complete, "a URL without protocol or host does not rebuild");
  Require(plain == AURI.GetFullURI({}), "URI reads as GetFullURI without options");
  const String bookmark = AURI.Bookmark().empty() ? String() : u"#" + AURI.Bookmark();
  Require(withBookmark == plain + bookmark, "the bookmark is added at the end");
  Require(EndsWith(full, bookmark), "the full URL ends with the bookmark");
  Require(EndsWith(plain, AURI.GetPathAndParams()), "the URL ends with path and parameters");
  Require(plain.compare(0, AURI.Protocol().size() + 3, AURI.Protocol() + u"://") == 0,
          "the URL starts with the protocol");
  // Re-parsing a rebuilt URL never fails either.
  TIdURI again(full);
  CheckParts(full, again);
}

void CheckCoding(const String& AText) {
  const String params = TIdURI::ParamsEncode(AText);
  const String path = TIdURI::PathEncode(AText);
  CheckEncoded(params, false);
  CheckEncoded(path, true);
  if (IsWellFormed(AText)) {
    Require(TIdURI::URLDecode(params) == AText, "decoding undoes ParamsEncode");
    Require(TIdURI::URLDecode(path) == AText, "decoding undoes PathEncode");
  }

  // Whatever the text, decoding ends. Without escapes a text is itself, in
  // any encoding whose lower half is ASCII: no character may turn into
  // another.
  const String decoded = TIdURI::URLDecode(AText);
  const String decoded8Bit = TIdURI::URLDecode(AText, Shared8BitEncoding());
  if (!Has(AText, u'%')) {
    Require(decoded == AText, "a text without escapes decodes to itself");
    Require(decoded8Bit == AText, "a text without escapes decodes to itself in 8-bit");
  }
  // Decoded as 8-bit, escapes give characters below U+0100 only: those above
  // come from the text and are kept, bar the ones a malformed escape took.
  Require(IsSubsequence(AboveLatin1(decoded8Bit), AboveLatin1(AText)),
          "8-bit decoding changes no character beyond ASCII");

  String normalised = AText;
  TIdURI::NormalizePath(normalised);
  Require(normalised.size() == AText.size(), "normalising keeps the length");
  for (size_t i = 0; i < AText.size(); ++i) {
    Require(normalised[i] == AText[i] || (AText[i] == u'\\' && normalised[i] == u'/'),
            "normalising only turns back slashes");
  }
  String twice = normalised;
  TIdURI::NormalizePath(twice);
  Require(twice == normalised, "normalising twice changes nothing more");

  try {
    const TIdURI uri(AText);
    const bool complete = !uri.Protocol().empty() && !uri.Host().empty();
    try {
      TIdURI::URLEncode(AText);
      Require(complete, "URLEncode of a URL without protocol or host raises");
    } catch (const EIdURIException&) {
      Require(!complete, "URLEncode of a complete URL does not raise");
    }
  } catch (const EIdURIException&) {
    Require(false, "parsing does not raise");
  }
}

void CheckText(const String& AText) {
  const TIdURI uri(AText);
  CheckParts(AText, uri);
  CheckRebuild(uri);
  CheckCoding(AText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // A larger input finds nothing a smaller one would not, only slower.
  if (ASize == 0 || ASize > (1u << 20)) return 0;
  String text;
  if ((AData[0] & 1) != 0) {
    for (size_t i = 1; i + 1 < ASize; i += 2) text += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  } else {
    text = UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData + 1), ASize - 1));
  }
  try {
    CheckText(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "URI: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
