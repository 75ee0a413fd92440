// The challenge parser: quoted strings that hold commas, escaped quotes and
// backslashes; several challenges in one header value; token68 next to
// parameters; and the lenient reading of what the grammar does not allow.
#include <gtest/gtest.h>

#include "auth/IdAuthChallenge.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// The challenges in one line: "Scheme{token68}" or "Scheme(name=token,
// name=[quoted value])", joined by " | ".
std::string Shown(const std::vector<TIdAuthChallenge>& AChallenges) {
  std::string out;
  for (const TIdAuthChallenge& challenge : AChallenges) {
    if (!out.empty()) out += " | ";
    out += Utf8(challenge.Scheme);
    if (!challenge.Token68.empty()) out += "{" + Utf8(challenge.Token68) + "}";
    if (challenge.Params.empty()) continue;
    out += "(";
    for (size_t i = 0; i < challenge.Params.size(); ++i) {
      const TIdAuthParam& param = challenge.Params[i];
      if (i > 0) out += ", ";
      out += Utf8(param.Name) + "=" + (param.Quoted ? "[" + Utf8(param.Value) + "]" : Utf8(param.Value));
    }
    out += ")";
  }
  return out;
}

} // namespace

TEST(AuthChallengeParser, Cases) {
  struct TCase {
    const Char* Value;
    const char* Expected;
  };
  const TCase cases[] = {
      // Commas, escaped quotes and backslashes inside quoted strings.
      {u"Basic realm=\"Wally, World\"", "Basic(realm=[Wally, World])"},
      {u"Digest realm=\"a\\\"b\\\\c, d\", opaque=\"\\\"\", nonce=\"x,y\"",
       "Digest(realm=[a\"b\\c, d], opaque=[\"], nonce=[x,y])"},
      {u"Digest domain=\"/a, /b /c\", qop=\"auth, auth-int\"",
       "Digest(domain=[/a, /b /c], qop=[auth, auth-int])"},
      // Several challenges in one value: a list element that is a scheme name
      // rather than "name=" starts the next one.
      {u"Digest realm=\"a, b\", nonce=\"x\", Basic realm=\"c\"",
       "Digest(realm=[a, b], nonce=[x]) | Basic(realm=[c])"},
      {u"Negotiate abc==, NTLM, Basic realm=x", "Negotiate{abc==} | NTLM | Basic(realm=x)"},
      {u"NTLM TlRMTVNTUAACAAAA+/8=", "NTLM{TlRMTVNTUAACAAAA+/8=}"},
      {u"Digest realm=\"r\", abc, nonce=\"n\"", "Digest(realm=[r]) | abc(nonce=[n])"},
      {u"basic REALM=\"x\"", "basic(REALM=[x])"},
      // Blanks around "=" and commas, empty list elements, a fold left in.
      {u" , Basic  realm = \"x\" ,, charset=UTF-8 ,", "Basic(realm=[x], charset=UTF-8)"},
      {u"Digest realm=\"r\",\r\n nonce=\"n\"", "Digest(realm=[r], nonce=[n])"},
      {u"", ""},
      {u" ,, ", ""},
      // Unquoted values that are no tokens run to the next comma.
      {u"Digest nonce=abc/def== , algorithm=MD5-sess", "Digest(nonce=abc/def==, algorithm=MD5-sess)"},
      {u"Basic realm=two words", "Basic(realm=two words)"},
      // What the grammar does not allow is dropped, up to the next comma
      // outside quotes.
      {u"Basic realm=\"x\"junk \"q,r\", charset=y", "Basic(realm=[x], charset=y)"},
      {u"\"x, y\", =, Basic", "Basic"},
      {u"realm=\"x\", Basic", "Basic"},
      {u"Negotiate abc=, realm=\"x\"", "Negotiate{abc=}"},
      {u"Basic \"x\", charset=y", "Basic(charset=y)"},
      // An unterminated quoted string runs to the end.
      {u"Basic realm=\"open, charset=y", "Basic(realm=[open, charset=y])"},
      {u"Digest a=\"x\\", "Digest(a=[x\\])"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Value));
    EXPECT_EQ(Shown(ParseAuthChallenges(String(c.Value))), c.Expected);
  }
}

TEST(AuthChallengeParser, LinesAndLookup) {
  TStringList lines;
  lines.Add(u"Negotiate");
  lines.Add(u"Digest realm=\"a, b\", Basic Realm=\"c\"");
  const std::vector<TIdAuthChallenge> challenges = ParseAuthChallenges(lines);
  EXPECT_EQ(Shown(challenges), "Negotiate | Digest(realm=[a, b]) | Basic(Realm=[c])");
  ASSERT_EQ(challenges.size(), 3u);
  EXPECT_EQ(challenges[2].Param(u"realm"), u"c");
  EXPECT_EQ(challenges[2].Param(u"charset"), u"");
}

// What AuthQuotedString writes reads back as the same value; a control
// character, which would break the header line, goes as '?'.
TEST(AuthChallengeParser, QuotedStringsReadBack) {
  for (const Char* value : {u"", u"plain", u"a, b", u"say \"hi\"", u"back\\slash\\", u"\\\""}) {
    SCOPED_TRACE(Utf8(value));
    const auto read = ParseAuthChallenges(u"X v=" + AuthQuotedString(value) + u", w=1");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Param(u"v"), value);
    EXPECT_EQ(read[0].Param(u"w"), u"1");
  }
  EXPECT_EQ(AuthQuotedString(u"a\"b\\c\r\n\u007f\td"), u"\"a\\\"b\\\\c???\td\"");
}
