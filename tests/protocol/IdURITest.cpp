// URLs: parsing into parts (IPv6 literals, user information, missing parts,
// odd and broken text), rebuilding with and without the optional parts and the
// default ports, path normalisation, and percent-encoding and decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "protocol/IdURI.h"
#include "platform/SysUtils.h"

using namespace bw;
using namespace std::string_literals;

namespace {

// Every part of a parsed URI in one line, so a failing case shows them all.
std::string Describe(const TIdURI& AURI) {
  return Utf8(AURI.Protocol() + u"|" + AURI.Username() + u"|" + AURI.Password() + u"|" + AURI.Host() + u"|" +
              AURI.Port() + u"|" + AURI.Path() + u"|" + AURI.Document() + u"|" + AURI.Params() + u"|" +
              AURI.Bookmark() + u"|" + (AURI.IPVersion() == Id_IPv6 ? u"6" : u"4"));
}

struct TParseCase {
  String Text;
  // protocol|user|password|host|port|path|document|params|bookmark|IP version
  std::string Parts;
};

// The text that an exception of the given class carries, or "no exception".
template <class TCall> std::string RaisedURIMessage(TCall ACall) {
  try {
    ACall();
  } catch (const EIdURIException& e) {
    return Utf8(e.Message());
  }
  return "no exception";
}

} // namespace

// --- Parsing -------------------------------------------------------------------------

TEST(TIdURIParse, CutsEveryTextAtItsDelimiters) {
  const TParseCase cases[] = {
      {u"https://host/v1/user/login", "https|||host||/v1/user/|login|||4"},
      {u"http://user:pw@host/", "http|user|pw|host||/||||4"},
      {u"http://user@host", "http|user||host||/||||4"},
      // A password without a user name is dropped.
      {u"http://:pw@host/", "http|||host||/||||4"},
      // The last '@' ends the user information; the first ':' ends the user name.
      {u"http://u:p:q@h@host:8080/", "http|u|p:q@h|host|8080|/||||4"},
      {u"http://[::1]:8080/x", "http|||::1|8080|/|x|||6"},
      {u"http://[fe80::1%25eth0]/", "http|||fe80::1%25eth0||/||||6"},
      // Text around the brackets: before '[' dropped, after ']' up to ':' dropped.
      {u"http://a[::1]b:99/", "http|||::1|99|/||||6"},
      {u"http://[::1]80/", "http|||::1||/||||6"},
      // Brackets that do not close, or close first, are no IPv6 literal.
      {u"http://[::1/x", "http|||[|:1|/|x|||4"},
      {u"http://]x[:5/", "http|||]x[|5|/||||4"},
      {u"http://host", "http|||host||/||||4"},
      {u"http://host:/", "http|||host||/||||4"},
      {u"http://host?a=1#top", "http|||host||/||a=1|top|4"},
      // A '?' is looked for first: a '#' in front of it stays in the document.
      {u"http://host/a#frag?x", "http|||host||/|a#frag|x||4"},
      {u"http://host/p?q#b#c", "http|||host||/|p|q|b#c|4"},
      {u"http://host/a/b/?", "http|||host||/a/b/||||4"},
      // Back slashes turn into slashes in the path only.
      {u"http://host\\a\\b", "http|||host||/a/|b|||4"},
      {u"http://host/a?x\\y#z\\w", "http|||host||/|a|x\\y|z\\w|4"},
      {u"HTTP://Host:80/\u00C4?\u00F6#\u00FC", "HTTP|||Host|80|/|\u00C4|\u00F6|\u00FC|4"},
      {u"http://host/%zz%", "http|||host||/|%zz%|||4"},
      // Relative references.
      {u"dir/file.txt?x", "|||||dir/|file.txt|x||4"},
      {u"file.txt", "||||||file.txt|||4"},
      {u"/abs/x#top", "|||||/abs/|x||top|4"},
      // Without "://" (the two back slashes are kept) there is no authority.
      {u"http:\\\\host\\a", "|||||http:\\\\host/|a|||4"},
      // ... and "a:\\b" is no scheme name: the back slashes behind the
      // second ':' turn, but the text stays relative.
      {u"a:\\\\b:\\\\c", "|||||a:\\\\b://|c|||4"},
      {u"", "|||||||||4"},
      {u"://", "|||||://||||4"},
      {u":///", "|||||:///||||4"},
      // "://" in a query does not make a relative reference absolute.
      {u"/login?next=http://evil/x", "|||||/|login|next=http://evil/x||4"},
      {u"1http://host/", "|||||1http://host/||||4"},
      // A network-path reference names a host and keeps the base's scheme.
      {u"//other:8080/a/b?q", "|||other|8080|/a/|b|q||4"},
      {u"svn+ssh://host/x", "svn+ssh|||host||/|x|||4"},
      {u"?#", "|||||||||4"},
      {u"%", "||||||%|||4"},
      {u"[", "||||||[|||4"},
      {u"http://[", "http|||[||/||||4"},
      {u"http://@", "http|||||/||||4"},
      {u"http://h\0st/a\0b"s, "http|||h\0st||/|a\0b|||4"s},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    EXPECT_EQ(Describe(TIdURI(c.Text)), c.Parts);
  }
}

TEST(TIdURIParse, WritingURIResetsEveryPart) {
  TIdURI uri(u"ftp://u:p@[::1]:21/a/b?q#m");
  ASSERT_EQ(Describe(uri), "ftp|u|p|::1|21|/a/|b|q|m|6");
  uri.SetURI(u"x");
  EXPECT_EQ(Describe(uri), "||||||x|||4");
}

TEST(TIdURIParse, HugeTextsStayLinear) {
  const size_t n = 1u << 20;
  const String host(n, u'h');
  const String path = [&] {
    String p;
    for (size_t i = 0; i < n / 2; ++i) p += u"d/";
    return p;
  }();
  TIdURI uri(u"http://" + String(n, u'@') + host + u":" + String(n, u'[') + u"/" + path + u"doc?" +
             String(n, u'?') + u"#" + String(n, u'\\'));
  // EXPECT_TRUE: a failure would print megabytes.
  EXPECT_TRUE(uri.Username() == String(n - 1, u'@')); // up to the last '@'
  EXPECT_TRUE(uri.Password().empty());
  EXPECT_TRUE(uri.Host() == host);
  EXPECT_TRUE(uri.Port() == String(n, u'['));
  EXPECT_TRUE(uri.Path() == u"/" + path);
  EXPECT_EQ(Utf8(uri.Document()), "doc");
  EXPECT_TRUE(uri.Params() == String(n, u'?'));
  EXPECT_TRUE(uri.Bookmark() == String(n, u'\\'));

  EXPECT_TRUE(TIdURI::URLDecode(String(n, u'%')).empty());
  EXPECT_TRUE(TIdURI::URLDecode(String(n, u'A')) == String(n, u'A'));
  const String blanks(n, u' ');
  const String encoded = TIdURI::PathEncode(blanks);
  EXPECT_EQ(encoded.size(), 3 * n);
  EXPECT_TRUE(TIdURI::URLDecode(encoded) == blanks);
}

// --- Rebuilding ----------------------------------------------------------------------

TEST(TIdURIRebuild, WritesThePortUnlessItIsTheDefault) {
  struct TCase {
    const char16_t* Text;
    const char16_t* URI;     // without the optional parts
    const char16_t* FullURI; // with both
  };
  const TCase cases[] = {
      {u"https://host/v1/user/login", u"https://host/v1/user/login", u"https://host/v1/user/login"},
      {u"https://host:443/", u"https://host/", u"https://host/"},
      {u"HTTPS://host:443/", u"HTTPS://host/", u"HTTPS://host/"},
      {u"http://host:80/", u"http://host/", u"http://host/"},
      {u"hTtP://host:80/", u"hTtP://host/", u"hTtP://host/"},
      {u"ftp://host:21/", u"ftp://host/", u"ftp://host/"},
      {u"http://host:8080/a", u"http://host:8080/a", u"http://host:8080/a"},
      {u"http://host:080/", u"http://host:080/", u"http://host:080/"},
      {u"http://host:443/", u"http://host:443/", u"http://host:443/"},
      {u"ftp://host:80/", u"ftp://host:80/", u"ftp://host:80/"},
      {u"gopher://host:80/", u"gopher://host:80/", u"gopher://host:80/"},
      {u"http://[::1]:8080/x", u"http://[::1]:8080/x", u"http://[::1]:8080/x"},
      {u"http://[::1]:80/x", u"http://[::1]/x", u"http://[::1]/x"},
      {u"http://user:pw@host/p?q#b", u"http://host/p?q", u"http://user:pw@host/p?q#b"},
      {u"http://user@host/", u"http://host/", u"http://user@host/"},
      {u"http://:pw@host/", u"http://host/", u"http://host/"},
      {u"http://host", u"http://host/", u"http://host/"},
      {u"http://host?a=1#top", u"http://host/?a=1", u"http://host/?a=1#top"},
      {u"http://host\\a\\b", u"http://host/a/b", u"http://host/a/b"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    const TIdURI uri(c.Text);
    EXPECT_EQ(Utf8(uri.URI()), Utf8(c.URI));
    EXPECT_EQ(Utf8(uri.GetFullURI()), Utf8(c.FullURI));
  }
}

TEST(TIdURIRebuild, OptionalFieldsAreWrittenOnRequest) {
  const TIdURI uri(u"http://u:p@h/d?q#b");
  EXPECT_EQ(Utf8(uri.GetFullURI({})), "http://h/d?q");
  EXPECT_EQ(Utf8(uri.GetFullURI({ofAuthInfo})), "http://u:p@h/d?q");
  EXPECT_EQ(Utf8(uri.GetFullURI({ofBookmark})), "http://h/d?q#b");
  EXPECT_EQ(Utf8(uri.GetFullURI({ofAuthInfo, ofBookmark})), "http://u:p@h/d?q#b");
  EXPECT_EQ(Utf8(uri.GetPathAndParams()), "/d?q");
}

TEST(TIdURIRebuild, FromPartsSetOneByOne) {
  TIdURI uri;
  EXPECT_EQ(Describe(uri), "|||||||||4");
  uri.SetProtocol(u"http");
  uri.SetHost(u"h");
  EXPECT_EQ(Utf8(uri.URI()), "http://h"); // no path was set
  uri.SetHost(u"::1");
  uri.SetIPVersion(Id_IPv6);
  uri.SetPort(u"81");
  uri.SetPath(u"/a/");
  uri.SetDocument(u"b");
  uri.SetParams(u"x=1");
  uri.SetUsername(u"u");
  uri.SetPassword(u"p");
  uri.SetBookmark(u"top");
  EXPECT_EQ(Utf8(uri.GetFullURI()), "http://u:p@[::1]:81/a/b?x=1#top");
  uri.SetPassword(u"");
  EXPECT_EQ(Utf8(uri.GetFullURI()), "http://u@[::1]:81/a/b?x=1#top");
}

TEST(TIdURIRebuild, RaisesWithoutProtocolOrHost) {
  struct TCase {
    const char16_t* Text;
    const char* Message;
  };
  const TCase cases[] = {
      {u"dir/file.txt?x", "Protocol field is empty"}, {u"", "Protocol field is empty"},
      {u"://host/", "Protocol field is empty"},       {u"http://", "Host field is empty"},
      {u"http://:80/", "Host field is empty"},        {u"http://[]/", "Host field is empty"},
      {u"http://u:p@/", "Host field is empty"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    const TIdURI uri(c.Text);
    EXPECT_EQ(RaisedURIMessage([&] { uri.URI(); }), c.Message);
    EXPECT_EQ(RaisedURIMessage([&] { uri.GetFullURI(); }), c.Message);
  }
  // An EIdException like every error of the stack.
  EXPECT_THROW(TIdURI(u"x").URI(), EIdException);
}

// --- Normalising ---------------------------------------------------------------------

TEST(TIdURINormalizePath, TurnsBackSlashesOfThePathOnly) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Expected;
  };
  const TCase cases[] = {
      {u"http://host\\a\\b", u"http://host/a/b"},
      // The pair behind ':' is stepped over as written.
      {u"http:\\\\host\\a", u"http:\\\\host/a"},
      {u"http:/\\host\\a", u"http:/\\host/a"},
      {u"http:\\x", u"http:/x"},
      {u"a\\b\\c", u"a/b/c"},
      {u"a\\b?c\\d", u"a/b?c\\d"},
      {u"a\\b#c\\d", u"a/b#c\\d"},
      // Only what follows the first ':' counts, a '?' in front of it included.
      {u"x?y:\\a", u"x?y:/a"},
      {u"", u""},
      {u":", u":"},
      {u"a:\\", u"a:/"},
      {u"c:\\\\", u"c:\\\\"},
  };
  for (const TCase& c : cases) {
    String text = c.Text;
    TIdURI::NormalizePath(text);
    EXPECT_EQ(Utf8(text), Utf8(c.Expected)) << Utf8(c.Text);
  }
}

// --- Percent-encoding ----------------------------------------------------------------

TEST(TIdURIEncode, KeepsPrintableASCIIExceptTheUnsafeCharacters) {
  String all;
  for (int code = 0; code < 128; ++code) all += static_cast<Char>(code);
  const std::string unsafe = "*<>#%\"{}|\\^[]`";
  std::string params, path;
  for (int code = 0; code < 128; ++code) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", code);
    const bool kept = code >= '!' && unsafe.find(static_cast<char>(code)) == std::string::npos;
    params += kept ? std::string(1, static_cast<char>(code)) : escaped;
    path += kept && code != '+' ? std::string(1, static_cast<char>(code)) : escaped;
  }
  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(all)), params);
  EXPECT_EQ(Utf8(TIdURI::PathEncode(all)), path);
}

TEST(TIdURIEncode, ConvertsOtherCharactersWithTheByteEncoding) {
  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(u"a b&c=\u00E4")), "a%20b&c=%C3%A4");
  EXPECT_EQ(Utf8(TIdURI::PathEncode(u"a+b")), "a%2Bb");
  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(u"a+b")), "a+b");
  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(u"/?:@&=+")), "/?:@&=+");
  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(u"")), "");
  EXPECT_EQ(Utf8(TIdURI::PathEncode(u"\u20AC\U0001F600")), "%E2%82%AC%F0%9F%98%80");
  EXPECT_EQ(Utf8(TIdURI::PathEncode(u"\0"s)), "%00");

  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(u"\u00E4\u20AC", Shared8BitEncoding())), "%E4%3F");
  EXPECT_EQ(Utf8(TIdURI::ParamsEncode(u"\u00E4", SharedUTF16LEEncoding())), "%E4%00");

  // A surrogate without its partner is encoded alone; the text around it stays.
  const std::string lone = Utf8(TIdURI::PathEncode(u"a\xD800z"));
  ASSERT_GE(lone.size(), 5u);
  EXPECT_EQ(lone.substr(0, 2), "a%");
  EXPECT_EQ(lone.back(), 'z');
}

TEST(TIdURIEncode, URLEncodeEncodesPathDocumentAndParamsAndDropsTheRest) {
  EXPECT_EQ(Utf8(TIdURI::URLEncode(u"http://user:pw@host/a b/c+d.txt?q=a b&x=\u00E4#frag")),
            "http://host/a%20b/c%2Bd.txt?q=a%20b&x=%C3%A4");
  EXPECT_EQ(Utf8(TIdURI::URLEncode(u"http://[::1]:8080/\u00E4")), "http://[::1]:8080/%C3%A4");
  EXPECT_EQ(Utf8(TIdURI::URLEncode(u"https://host:443/100%")), "https://host/100%25");
  EXPECT_EQ(Utf8(TIdURI::URLEncode(u"http://h/\u00E4", Shared8BitEncoding())), "http://h/%E4");
  EXPECT_EQ(RaisedURIMessage([] { TIdURI::URLEncode(u"dir/a b"); }), "Protocol field is empty");
  EXPECT_EQ(RaisedURIMessage([] { TIdURI::URLEncode(u"http:///a b"); }), "Host field is empty");
}

// --- Percent-decoding ----------------------------------------------------------------

TEST(TIdURIDecode, DropsMalformedEscapesWithWhatTheyTook) {
  struct TCase {
    String Src;
    String Expected;
  };
  const TCase cases[] = {
      {u"%41%u00e4%zz", u"A\u00E4"},
      {u"", u""},
      {u"%", u""},
      {u"abc%", u"abc"},
      // Near the end an escape reads the digits that are left.
      {u"%4", u"\x04"},
      {u"%u41", u"A"},
      {u"%u", u""},
      {u"%u00", u"\0"s},
      {u"%zz", u""},
      {u"%zzA", u"A"},
      {u"%4g", u""},
      {u"% 4", u""},
      {u"%-1", u""},
      {u"%%41", u"1"},
      {u"%U0041", u"A"},
      {u"%u00e4x", u"\u00E4x"},
      {u"%uzzzzA", u"A"},
      {u"%u12345", u"\u12345"},
      {u"%C3%A4", u"\u00E4"},
      {u"%c3%a4", u"\u00E4"},
      {u"%F0%9F%98%80", u"\U0001F600"},
      {u"a+b", u"a+b"},
      {u"\0"s, u"\0"s},
      {u"%00", u"\0"s},
      {u"\u00E4", u"\u00E4"},
      {u"%C3", u"\uFFFD"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Utf8(TIdURI::URLDecode(c.Src)), Utf8(c.Expected)) << Utf8(c.Src);
  }
}

// A character beyond ASCII stays itself whatever the byte encoding: no such
// character may come out as an ASCII one (by its low eight bits, U+012E would
// be '.', U+022F '/', and U+0125 a '%' that the next decoding reads as an
// escape), nor as the default
// character of an encoding that cannot hold it.
TEST(TIdURIDecode, KeepsEveryCharacterBeyondAscii) {
  const IIdTextEncodingPtr utf8 = SharedUTF8Encoding();
  const IIdTextEncodingPtr latin1 = Shared8BitEncoding();
  const IIdTextEncodingPtr ascii = SharedASCIIEncoding();
  const IIdTextEncodingPtr shiftJIS = EncodingOfCodePage(932);
  struct TCase {
    String Src;
    IIdTextEncodingPtr Encoding;
    String Expected;
  };
  const TCase cases[] = {
      {u"\u012E\u012E/x", utf8, u"\u012E\u012E/x"},
      {u"a\u022Fb", utf8, u"a\u022Fb"},
      {u"\u012541", utf8, u"\u012541"},
      {u"\u0141", utf8, u"\u0141"},
      {u"\u65E5\u672C/\U0001F600", utf8, u"\u65E5\u672C/\U0001F600"},
      {String(u"a") + Char(0xD800) + u"b", utf8, String(u"a") + Char(0xD800) + u"b"},
      {u"%C3%A9\u00E9%41\u00E9", utf8, u"\u00E9\u00E9A\u00E9"},
      // Escaped bytes cut by such a character are decoded as they stand.
      {u"%C3\u00E9%A9", utf8, u"\uFFFD\u00E9\uFFFD"},
      {u"\u20AC\u012E", latin1, u"\u20AC\u012E"},
      {u"%E9\u00E9", ascii, u"\uFFFD\u00E9"},
      {u"\u00E9\u4E2D", ascii, u"\u00E9\u4E2D"},
      {u"%83\u30A2", shiftJIS, u"\uFFFD\u30A2"},
      // ASCII characters still join the escaped bytes: browsers leave a trail
      // byte that is an ASCII letter as it is.
      {u"%83A", shiftJIS, u"\u30A2"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Utf8(TIdURI::URLDecode(c.Src, c.Encoding)), Utf8(c.Expected)) << Utf8(c.Src);
  }
}

TEST(TIdURIDecode, UsesTheByteEncodingGiven) {
  const IIdTextEncodingPtr latin1 = Shared8BitEncoding();
  EXPECT_EQ(Utf8(TIdURI::URLDecode(u"%E4\u00E4", latin1)), "\u00E4\u00E4");
  EXPECT_EQ(Utf8(TIdURI::URLDecode(u"%u20AC", latin1)), "?");
  EXPECT_EQ(Utf8(TIdURI::URLDecode(u"%E4%00", SharedUTF16LEEncoding())), "\u00E4");
}

TEST(TIdURIDecode, UndoesBothEncodingsOfUTF8Text) {
  String allASCII;
  for (int code = 0; code < 128; ++code) allASCII += static_cast<Char>(code);
  const String texts[] = {
      u"a b&c=\u00E4",
      u"\u65E5\u672C\u8A9E/\u30D1\u30B9?x=1#y",
      u"\U0001F600 and \U00010000\U0010FFFF",
      u"100% + 50%25 = %u0041",
      u"\0mid\0"s,
      allASCII,
      u"",
  };
  for (const String& text : texts) {
    EXPECT_EQ(Utf8(TIdURI::URLDecode(TIdURI::ParamsEncode(text))), Utf8(text));
    EXPECT_EQ(Utf8(TIdURI::URLDecode(TIdURI::PathEncode(text))), Utf8(text));
  }
}
