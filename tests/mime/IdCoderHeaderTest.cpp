// Encoded header words: encoding runs of non-ASCII words in Q and B, folding
// at 75 characters, the "8" form, decoding with the white space between
// encoded words dropped, and the coder registry.
#include <gtest/gtest.h>

#include <string>

#include "mime/IdCoderHeader.h"
#include "platform/SysUtils.h"

using namespace bw;

TEST(IdCoderHeader, EncodeCases) {
  const struct {
    const char* Text;
    char Encoding;
    const char* Charset;
    const char* Expected;
  } cases[] = {
      {"plain name.txt", 'Q', "UTF-8", "plain name.txt"},
      {"plain name.txt", 'B', "UTF-8", "plain name.txt"},
      {"Hello W\xC3\xB6rld here", 'Q', "ISO-8859-1", "Hello =?ISO-8859-1?Q?W=F6rld?= here"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e J\xC3\xBCrgen x",
       'Q', "UTF-8", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_J=C3=BCrgen?= x"},
      {"a \xC3\xA9 \xC3\xA9", 'B', "UTF-8", "a =?UTF-8?B?w6kgw6k=?="},
      {"x=?y? _z\xC3\xA9", 'Q', "UTF-8", "x=?y? =?UTF-8?Q?=5Fz=C3=A9?="},
      {"caf\xC3\xA9", '8', "UTF-8", "caf\xC3\x83\xC2\xA9"}, // the UTF-8 bytes, one character each
      {"", 'Q', "UTF-8", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(EncodeHeaderText(Str(c.Text), u"", static_cast<Char>(c.Encoding), Str(c.Charset))),
              c.Expected)
        << c.Text;
  }
}

TEST(IdCoderHeader, EncodedTextLooksEncodedAlready) {
  // Plain text that would decode as an encoded word gets encoded itself, so
  // the receiver sees the text as written.
  const String text = u"=?UTF-8?Q?abc?=";
  const String encoded = EncodeHeaderText(text, u"", u'Q', u"UTF-8");
  EXPECT_EQ(Utf8(encoded), "=?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fabc=3F=3D?=");
  EXPECT_EQ(DecodeHeaderText(encoded), text);
}

TEST(IdCoderHeader, LongTextFoldsAndRoundTrips) {
  String words;
  for (int i = 0; i < 40; ++i) words += u"\u00e4\u00f6\u00fc\u00df ";
  // Behind plain text on the first line, the first encoded word still fits:
  // the line is folded before it when it would not.
  for (const String& text :
       {words, u"plain words before the encoded ones, " + words, u"=zz_lait=4ok?4t n=e=f=C3=A9_" + words}) {
    for (Char encoding : {u'Q', u'B'}) {
      const String encoded = EncodeHeaderText(text, u"", encoding, u"UTF-8");
      const std::string out = Utf8(encoded);
      size_t start = 0, lines = 0;
      while (start <= out.size()) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos) end = out.size();
        EXPECT_LE(end - start, 76u) << out.substr(start, end - start); // the leading space and 75
        ++lines;
        start = end + 2;
      }
      EXPECT_GT(lines, 3u);
      // The folds join encoded words, so decoding drops them with the space.
      String unfolded = encoded;
      for (size_t p; (p = unfolded.find(u"\r\n")) != String::npos;) unfolded.erase(p, 2);
      EXPECT_EQ(Utf8(DecodeHeaderText(unfolded)), Utf8(text)) << char(encoding);
    }
  }
}

TEST(IdCoderHeader, DecodeCases) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
      {"=?ISO-8859-1?Q?a?= b =?ISO-8859-1?Q?c?=", "a b c"},
      {"x =?UTF-8?B?w6k=?= y", "x \xC3\xA9 y"},
      {"=?utf-8?q?caf=C3=A9_au_lait?=", "caf\xC3\xA9 au lait"},
      {"=?UTF-8?B?w6nDqQ==?=", "\xC3\xA9\xC3\xA9"},
      {"=?UTF-8?Q?a=zz?=", "a "},
      {"=?UTF-8?Q?a=4?=", "a=4"},
      {"=?X?Z?abc?= tail", "=?X?Z?abc?= tail"},
      {"=?UTF-8?B?ab?=", "=?UTF-8?B?ab?="},
      {"=?UTF-8?Q?a?=rest", "arest"},
      {"no words here", "no words here"},
      {"=?broken", "=?broken"},
      {"  lead\ttab ", "  lead\ttab "},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(DecodeHeaderText(Str(c.Text))), c.Expected) << c.Text;
}

namespace {

struct UpperCoder : TIdHeaderCoder {
  bool CanHandle(const String& ACharSet) const override { return SameText(ACharSet, u"X-UPPER"); }
  String Decode(const String&, const TIdBytes& AData) const override {
    String out;
    for (uint8_t b : AData) out += static_cast<Char>(b >= 'a' && b <= 'z' ? b - 32 : b);
    return out;
  }
  TIdBytes Encode(const String&, const String& AData) const override {
    TIdBytes out;
    for (Char c : AData) out.push_back(static_cast<uint8_t>(c >= u'a' && c <= u'z' ? c - 32 : c));
    return out;
  }
};

} // namespace

TEST(IdCoderHeader, RegistryPicksLastRegisteredCoder) {
  static const UpperCoder upper;
  EXPECT_NE(CoderForCharset(u"utf-8"), nullptr);
  RegisterHeaderCoder(&upper);
  RegisterHeaderCoder(&upper);
  EXPECT_EQ(CoderForCharset(u"x-upper"), &upper);
  EXPECT_NE(CoderForCharset(u"utf-8"), &upper);
  EXPECT_EQ(Utf8(EncodeHeaderText(u"abc \u00e9", u"", u'8', u"X-UPPER")), "ABC \xC3\xA9");
  EXPECT_EQ(Utf8(DecodeHeaderText(u"=?x-upper?Q?abc?=")), "ABC");
  TIdBytes bytes = CharsetToBytes(u"UTF-8", u"\u00e9");
  EXPECT_EQ(bytes, (TIdBytes{0xC3, 0xA9}));
}
