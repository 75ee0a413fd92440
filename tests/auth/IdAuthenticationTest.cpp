// The Basic scheme (credentials in UTF-8 and 8-bit, challenges with quoted
// realms and charsets, a Basic challenge among others, the answers of Next),
// the base's challenge lookup, the scheme registry and the authentication
// manager.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "auth/IdAuthentication.h"
#include "auth/IdAuthenticationManager.h"
#include "protocol/IdURI.h"
#include "mime/IdCoderMIME.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// The decoded bytes behind "Basic ".
std::string Credentials(const String& AHeader) {
  EXPECT_EQ(AHeader.substr(0, 6), u"Basic ");
  const TIdBytes bytes = TIdDecoderMIME::DecodeBytes(AHeader.substr(6));
  return std::string(bytes.begin(), bytes.end());
}

std::unique_ptr<TIdBasicAuthentication> WithChallenge(const String& AChallenge) {
  auto basic = std::make_unique<TIdBasicAuthentication>();
  basic->AuthParams()->Add(AChallenge);
  return basic;
}

} // namespace

TEST(TIdBasicAuthentication, CredentialsBeforeAnyChallengeAre8Bit) {
  TIdBasicAuthentication basic;
  basic.SetUsername(u"Aladdin");
  basic.SetPassword(u"open sesame");
  EXPECT_EQ(basic.Authentication(), u"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  basic.SetUsername(u"j\u00fcrgen");
  EXPECT_EQ(Credentials(basic.Authentication()), "j\xfcrgen:open sesame");
  // An empty password still sends the colon; nothing at all sends the colon alone.
  basic.SetPassword(u"");
  EXPECT_EQ(Credentials(basic.Authentication()), "j\xfcrgen:");
  basic.SetUsername(u"");
  EXPECT_EQ(basic.Authentication(), u"Basic Og==");
}

TEST(TIdBasicAuthentication, ChallengeCharsetChoosesTheEncoding) {
  auto utf8 = WithChallenge(u"Basic realm=\"site\", charset=\"UTF-8\"");
  utf8->SetUsername(u"j\u00fcrgen");
  utf8->SetPassword(u"\u20ac");
  EXPECT_EQ(utf8->Next(), wnDoRequest);
  EXPECT_EQ(utf8->Realm(), u"site");
  EXPECT_EQ(Credentials(utf8->Authentication()), "j\xc3\xbcrgen:\xe2\x82\xac");

  // Without a charset the challenge means ISO-8859-1.
  auto latin = WithChallenge(u"basic realm=x");
  latin->SetUsername(u"j\u00fcrgen");
  EXPECT_EQ(latin->Next(), wnDoRequest);
  EXPECT_EQ(Credentials(latin->Authentication()), "j\xfcrgen:");

  // An unknown charset reads as 8-bit; "enc" counts when the others are absent.
  auto unknown = WithChallenge(u"Basic realm=x, enc=no-such-set");
  unknown->SetUsername(u"\u00e9");
  unknown->Next();
  EXPECT_EQ(Credentials(unknown->Authentication()), "\xe9:");
}

// The realm is the quoted string whole, wherever the Basic challenge stands
// among the lines and the challenges of a line.
TEST(TIdBasicAuthentication, RealmOfTheBasicChallenge) {
  struct TCase {
    std::vector<String> Lines;
    const Char* Realm;
  };
  const TCase cases[] = {
      {{u"Basic realm=\"Wally, World\""}, u"Wally, World"},
      {{u"Basic realm=\"say \\\"hi\\\", \\\\ bye\", charset=UTF-8"}, u"say \"hi\", \\ bye"},
      {{u"Digest realm=\"a, b\", nonce=\"x\", Basic realm=\"c\""}, u"c"},
      {{u"Negotiate", u"NTLM", u"basic realm=plain"}, u"plain"},
      {{u"BasicExtended realm=\"no\", Basic realm=\"yes\""}, u"yes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Lines.back()));
    TIdBasicAuthentication basic;
    for (const String& line : c.Lines) basic.AuthParams()->Add(line);
    basic.SetUsername(u"u");
    EXPECT_EQ(basic.Next(), wnDoRequest);
    EXPECT_EQ(basic.Realm(), c.Realm);
  }
}

// Params holds the challenge as written, each parameter in place of the one
// an earlier challenge left; a challenge cannot set the credentials.
TEST(TIdBasicAuthentication, ParamsFollowTheLatestChallenge) {
  auto basic = WithChallenge(u"Basic realm=\"a, b\", username=\"intruder\", password=x");
  EXPECT_EQ(basic->Next(), wnAskTheProgram);
  EXPECT_EQ(basic->Username(), u"");
  EXPECT_EQ(basic->Params()->Values(u"realm"), u"\"a, b\"");
  basic->AuthParams()->Clear();
  basic->AuthParams()->Add(u"Basic realm=second");
  basic->SetUsername(u"u");
  EXPECT_EQ(basic->Next(), wnDoRequest);
  EXPECT_EQ(basic->Realm(), u"second");
  EXPECT_EQ(basic->Params()->Values(u"realm"), u"second");
  EXPECT_EQ(basic->Username(), u"u");
  EXPECT_EQ(basic->Password(), u"");
}

TEST(TIdBasicAuthentication, NextAnswers) {
  auto basic = WithChallenge(u"Basic realm=\"a, b\"");
  EXPECT_EQ(basic->Next(), wnAskTheProgram);
  basic->SetUsername(u"u");
  EXPECT_EQ(basic->Next(), wnDoRequest);
  EXPECT_EQ(basic->Steps(), 1);
  EXPECT_EQ(basic->CurrentStep(), 0);
  EXPECT_FALSE(basic->KeepAlive());

  // A user that marked the challenge as answered makes the scheme give up.
  class TAnswered : public TIdBasicAuthentication {
  public:
    void MarkAnswered() { FCurrentStep = 1; }
  } answered;
  answered.SetUsername(u"u");
  answered.MarkAnswered();
  EXPECT_EQ(answered.Next(), wnFail);
  answered.Reset();
  EXPECT_EQ(answered.CurrentStep(), 0);
  EXPECT_EQ(answered.Next(), wnDoRequest);
}

TEST(TIdAuthentication, ChallengeLookupAndCredentials) {
  TIdBasicAuthentication basic;
  TStringList challenges;
  challenges.Add(u"Digest realm=x");
  challenges.Add(u"basic realm=y");
  challenges.Add(u"Basic realm=z");
  basic.SetAuthParams(challenges);
  EXPECT_EQ(basic.ChallengeFor(u"Basic"), u"basic realm=y");
  EXPECT_EQ(basic.ChallengeFor(u"NTLM"), u"");
  challenges.Clear();
  challenges.Add(u"BasicExtended x=1");
  basic.SetAuthParams(challenges);
  EXPECT_EQ(basic.AuthParams()->Count(), 1);
  EXPECT_EQ(basic.ChallengeFor(u"Basic"), u"BasicExtended x=1");

  basic.SetUsername(u"user");
  basic.SetPassword(u"pw");
  EXPECT_EQ(basic.Params()->Values(u"Username"), u"user");
  EXPECT_EQ(basic.Password(), u"pw");
  basic.SetPassword(u"");
  EXPECT_EQ(basic.Params()->IndexOfName(u"Password"), -1);
}

TEST(AuthSchemeRegistry, RegisterFindReplaceUnregister) {
  class TOther : public TIdBasicAuthentication {};
  EXPECT_EQ(FindAuthScheme(u"basic"), AuthClassOf<TIdBasicAuthentication>());
  EXPECT_EQ(RegisteredAuthSchemes().front(), u"Basic");
  EXPECT_EQ(FindAuthScheme(u"X-Test"), nullptr);

  RegisterAuthScheme(u"X-Test", AuthClassOf<TOther>());
  RegisterAuthScheme(u"X-Second", AuthClassOf<TIdBasicAuthentication>());
  ASSERT_EQ(FindAuthScheme(u"x-test"), AuthClassOf<TOther>());
  std::unique_ptr<TIdAuthentication> made = FindAuthScheme(u"X-TEST")();
  EXPECT_NE(dynamic_cast<TOther*>(made.get()), nullptr);

  // Registering a name again replaces the class in place.
  const auto before = RegisteredAuthSchemes();
  RegisterAuthScheme(u"x-test", AuthClassOf<TIdBasicAuthentication>());
  EXPECT_EQ(RegisteredAuthSchemes(), before);
  EXPECT_EQ(FindAuthClass(u"X-Test"), AuthClassOf<TIdBasicAuthentication>());

  UnregisterAuthScheme(u"X-TEST");
  UnregisterAuthenticationMethod(u"X-Second");
  UnregisterAuthScheme(u"never-registered");
  EXPECT_EQ(FindAuthScheme(u"X-Test"), nullptr);
  EXPECT_EQ(RegisteredAuthSchemes().size(), before.size() - 2);
}

TEST(TIdAuthenticationManager, RecordsCompletedAuthentications) {
  TIdAuthenticationManager manager;
  TIdBasicAuthentication basic;
  basic.SetUsername(u"u");
  basic.SetPassword(u"p");
  const TIdURI url(u"https://user@host:8443/a/b?c=d#e");
  manager.AddAuthentication(&basic, url);
  manager.AddAuthentication(&basic, TIdURI(u"relative/path"));
  ASSERT_EQ(manager.Authentications()->Count(), 2);
  TIdAuthenticationItem* item = manager.Authentications()->GetAuthItem(0);
  EXPECT_EQ(item->URL()->GetFullURI(), url.GetFullURI());
  EXPECT_EQ(item->Params()->Text(), u"Username: u\r\nPassword: p\r\n");

  manager.Authentications()->SetAuthItem(1, item);
  EXPECT_EQ(manager.Authentications()->GetAuthItem(1)->URL()->Host(), u"host");
  TStringList notAnItem;
  EXPECT_THROW(item->Assign(&notAnItem), EConvertError);
}

// Kept objects come back only for exactly their origin: scheme, host and port
// (the default port of the scheme when the URL names none).
TEST(TIdAuthenticationManager, KeepsObjectsPerOrigin) {
  EXPECT_EQ(AuthOriginOf(TIdURI(u"HTTP://Example.org/a")), u"http://example.org:80");
  EXPECT_EQ(AuthOriginOf(TIdURI(u"https://example.org:443/")), u"https://example.org:443");
  EXPECT_EQ(AuthOriginOf(TIdURI(u"relative/path")), u"");

  TIdAuthenticationManager manager;
  auto basic = std::make_unique<TIdBasicAuthentication>();
  TIdAuthentication* kept = basic.get();
  manager.KeepAuthentication(AuthOriginOf(TIdURI(u"http://example.org/a")), std::move(basic));
  manager.KeepAuthentication(u"", std::make_unique<TIdBasicAuthentication>());
  EXPECT_EQ(manager.KeptCount(), 1);
  for (const Char* other : {u"https://example.org/a", u"http://example.org:8080/a", u"http://example.net/a",
                            u"http://sub.example.org/a"}) {
    EXPECT_EQ(manager.TakeAuthentication(AuthOriginOf(TIdURI(other))), nullptr) << Utf8(other);
  }
  EXPECT_EQ(manager.TakeAuthentication(AuthOriginOf(TIdURI(u"http://EXAMPLE.org:80/b"))).get(), kept);
  EXPECT_EQ(manager.KeptCount(), 0);
}
