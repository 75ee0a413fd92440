// The Digest scheme: the published examples of RFC 2617 and RFC 7616 (MD5,
// SHA-256, SHA-512-256 with userhash and UTF-8), the choice of the strongest
// challenge, -sess, auth-int over a body stream, the nonce count, the answer
// without qop, the parser on awkward challenges, and the failures.
#include <gtest/gtest.h>

#include <memory>

#include "auth/IdAuthenticationDigest.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tls/IdFIPS.h"

using namespace bw;

namespace {

std::unique_ptr<TIdDigestAuthentication> Scheme(std::initializer_list<String> AChallenges,
                                                const String& AUser, const String& APassword,
                                                const String& ACNonce) {
  auto digest = std::make_unique<TIdDigestAuthentication>();
  for (const String& c : AChallenges) digest->AuthParams()->Add(c);
  digest->SetUsername(AUser);
  digest->SetPassword(APassword);
  digest->SetCNonceSource([ACNonce] { return ACNonce; });
  return digest;
}

// The value of one parameter of an answer, quotes removed; "<none>" when the
// answer lacks it.
String Param(const String& AHeader, const String& AName) {
  size_t at = String::npos;
  for (const String& prefix : {String(u"Digest "), String(u", ")}) {
    const String key = prefix + AName + u"=";
    const size_t found =
        prefix == u"Digest " ? (AHeader.rfind(key, 0) == 0 ? 0 : String::npos) : AHeader.find(key);
    if (found != String::npos) {
      at = found + key.size();
      break;
    }
  }
  if (at == String::npos) return u"<none>";
  if (AHeader[at] == u'"') return AHeader.substr(at + 1, AHeader.find(u'"', at + 1) - at - 1);
  const size_t end = AHeader.find(u',', at);
  return AHeader.substr(at, end == String::npos ? String::npos : end - at);
}

const Char* const Rfc7616Nonce = u"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
const Char* const Rfc7616CNonce = u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

String Rfc7616Challenge(const String& AAlgorithm) {
  return u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=" + AAlgorithm +
         u", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
}

} // namespace

// RFC 7616 section 3.9.1: the server offers SHA-256 and MD5; the SHA-256 one
// is answered, the MD5 one when it stands alone.
TEST(DigestAuthentication, Rfc7616Examples) {
  auto digest = Scheme({Rfc7616Challenge(u"SHA-256"), Rfc7616Challenge(u"MD5")}, u"Mufasa", u"Circle of Life",
                       Rfc7616CNonce);
  digest->SetRequest(u"GET", u"/dir/index.html");
  ASSERT_EQ(digest->Next(), wnDoRequest);
  EXPECT_EQ(digest->Authentication(),
            String(u"Digest username=\"Mufasa\", realm=\"http-auth@example.org\", nonce=\"") + Rfc7616Nonce +
                u"\", algorithm=SHA-256, uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"" +
                Rfc7616CNonce +
                u"\", response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
                u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");

  // The stronger challenge wins in either order.
  auto reversed = Scheme({Rfc7616Challenge(u"MD5") + u", " + Rfc7616Challenge(u"SHA-256")}, u"Mufasa",
                         u"Circle of Life", Rfc7616CNonce);
  reversed->SetRequest(u"GET", u"/dir/index.html");
  ASSERT_EQ(reversed->Next(), wnDoRequest);
  EXPECT_EQ(Param(reversed->Authentication(), u"response"),
            u"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");

  auto md5 = Scheme({Rfc7616Challenge(u"MD5")}, u"Mufasa", u"Circle of Life", Rfc7616CNonce);
  md5->SetRequest(u"GET", u"/dir/index.html");
  ASSERT_EQ(md5->Next(), wnDoRequest);
  const String answer = md5->Authentication();
  EXPECT_EQ(Param(answer, u"response"), u"8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(Param(answer, u"algorithm"), u"MD5");
}

// RFC 7616 section 3.9.2: SHA-512-256, charset=UTF-8 and userhash. The
// published user hash and response of that example do not match its inputs
// (a known erratum); the values here were computed from the example's inputs
// with Python's hashlib when the test was written.
TEST(DigestAuthentication, Rfc7616UserhashExample) {
  auto digest =
      Scheme({u"Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
              u"nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
              u"opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", charset=UTF-8, userhash=true"},
             u"J\u00e4s\u00f8n Doe", u"Secret, or not?", u"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v");
  digest->SetRequest(u"GET", u"/doe.json");
  ASSERT_EQ(digest->Next(), wnDoRequest);
  EXPECT_TRUE(digest->UserHash());
  const String answer = digest->Authentication();
  EXPECT_EQ(Param(answer, u"username"), u"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b");
  EXPECT_EQ(Param(answer, u"response"), u"3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5");
  EXPECT_EQ(Param(answer, u"algorithm"), u"SHA-512-256");
  EXPECT_EQ(Param(answer, u"userhash"), u"true");
}

// RFC 2617 section 3.5, and the -sess and no-qop forms (expected values
// computed with Python's hashlib).
TEST(DigestAuthentication, Rfc2617ExampleAndVariants) {
  auto rfc =
      Scheme({u"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
              u"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
             u"Mufasa", u"Circle Of Life", u"0a4f113b");
  rfc->SetRequest(u"GET", u"/dir/index.html");
  ASSERT_EQ(rfc->Next(), wnDoRequest);
  const String answer = rfc->Authentication();
  EXPECT_EQ(Param(answer, u"response"), u"6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(Param(answer, u"qop"), u"auth");
  EXPECT_EQ(Param(answer, u"algorithm"), u"MD5"); // none in the challenge

  struct TCase {
    const Char* Challenge;
    const Char* Response;
    const Char* Qop;
  };
  const TCase cases[] = {
      {u"Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=MD5-sess",
       u"3961d3126cc4ddb6c4806c08e162b8c3", u"auth"},
      {u"Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=SHA-256-sess",
       u"c8ca95c8bc89c24855357463063fbd2e97c53f39375eb3c690a8824122964489", u"auth"},
      {u"Digest realm=\"r\", nonce=\"n1\"", u"9071eada6859b1693720fd9d46976869", u"<none>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UTF8Encode(c.Challenge));
    auto digest = Scheme({c.Challenge}, u"u", u"p", u"c1");
    digest->SetRequest(u"GET", u"/y");
    ASSERT_EQ(digest->Next(), wnDoRequest);
    const String value = digest->Authentication();
    EXPECT_EQ(Param(value, u"response"), c.Response);
    EXPECT_EQ(Param(value, u"qop"), c.Qop);
    if (String(c.Qop) == u"<none>") {
      EXPECT_EQ(Param(value, u"nc"), u"<none>");
      EXPECT_EQ(Param(value, u"cnonce"), u"<none>");
    }
  }
}

// auth-int hashes the body stream in pieces and leaves it where it was; with
// no body given and "auth" offered, "auth" is answered.
TEST(DigestAuthentication, AuthIntOverABodyStream) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "hello body";
  TMemoryStream stream;
  stream.Write(body.data(), static_cast<int64_t>(body.size()));
  stream.SetPosition(0);

  auto digest = Scheme({u"Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\""}, u"u", u"p", u"c1");
  digest->SetRequest(u"POST", u"/x");
  digest->SetEntityBodyStream(&stream);
  ASSERT_EQ(digest->Next(), wnDoRequest);
  const String value = digest->Authentication();
  EXPECT_EQ(Param(value, u"qop"), u"auth-int");
  EXPECT_EQ(Param(value, u"response"), u"169a803ed49e63e988ebc439ed3168fd");
  EXPECT_EQ(stream.Position(), 0);

  auto plain = Scheme({u"Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\""}, u"u", u"p", u"c1");
  plain->SetRequest(u"POST", u"/x");
  ASSERT_EQ(plain->Next(), wnDoRequest);
  EXPECT_EQ(Param(plain->Authentication(), u"qop"), u"auth");
}

// The nonce count runs on while the nonce repeats, in lower-case hex, and
// restarts with a new one; between answers the scheme is back at step 0.
TEST(DigestAuthentication, NonceCount) {
  auto digest = Scheme({u"Digest realm=\"r\", nonce=\"n1\", qop=auth"}, u"u", u"p", u"c1");
  EXPECT_EQ(digest->Authentication(), u"Digest"); // before any challenge
  std::vector<String> counts;
  for (int i = 1; i <= 11; ++i) {
    ASSERT_EQ(digest->Next(), wnDoRequest);
    EXPECT_EQ(digest->CurrentStep(), 1);
    counts.push_back(Param(digest->Authentication(), u"nc"));
    EXPECT_EQ(digest->CurrentStep(), 0);
  }
  EXPECT_EQ(counts.front(), u"00000001");
  EXPECT_EQ(counts[9], u"0000000a");
  EXPECT_EQ(counts.back(), u"0000000b");
  digest->AuthParams()->Clear();
  digest->AuthParams()->Add(u"Digest realm=\"r\", nonce=\"n2\", qop=auth, stale=TRUE");
  ASSERT_EQ(digest->Next(), wnDoRequest);
  EXPECT_TRUE(digest->Stale());
  EXPECT_EQ(Param(digest->Authentication(), u"nc"), u"00000001");
}

// A later request with the same object is answered at once with the next
// count; after a failure (Reset) the nonce is gone and nothing is answered
// before the next challenge.
TEST(DigestAuthentication, LaterRequestsGoOnWithTheNonceUntilReset) {
  auto digest = Scheme({u"Digest realm=\"r\", nonce=\"n1\", qop=auth"}, u"u", u"p", u"c1");
  digest->SetRequest(u"GET", u"/a");
  EXPECT_EQ(digest->Authentication(), u"Digest"); // no challenge read yet
  ASSERT_EQ(digest->Next(), wnDoRequest);
  digest->SetRequest(u"GET", u"/a");
  EXPECT_EQ(Param(digest->Authentication(), u"nc"), u"00000001");
  digest->SetRequest(u"POST", u"/b?c");
  const String again = digest->Authentication();
  EXPECT_EQ(Param(again, u"nc"), u"00000002");
  EXPECT_EQ(Param(again, u"uri"), u"/b?c");
  EXPECT_EQ(Param(again, u"nonce"), u"n1");
  digest->Reset();
  digest->SetRequest(u"GET", u"/a");
  EXPECT_EQ(digest->Authentication(), u"Digest");
  EXPECT_EQ(digest->Nonce(), u"");
}

// Quoted values are unescaped for hashing and escaped again on the way out;
// several challenges of several schemes share one line; list values split.
TEST(DigestAuthentication, ChallengeParsing) {
  const auto parsed = ParseDigestChallenges(
      u"Basic realm=\"b\", Negotiate abc==, Digest realm=\"a\\\"b, c\", nonce=xyz , domain=\"/a /b\", "
      u"qop=\"auth,auth-int\", stale=true, algorithm=SHA-256,Digest nonce=\"q\", unknown=\"x\\\\y\"");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].Realm, u"a\"b, c");
  EXPECT_EQ(parsed[0].Nonce, u"xyz");
  EXPECT_EQ(parsed[0].Domain, (std::vector<String>{u"/a", u"/b"}));
  EXPECT_EQ(parsed[0].QopOptions, (std::vector<String>{u"auth", u"auth-int"}));
  EXPECT_TRUE(parsed[0].Stale);
  EXPECT_EQ(parsed[0].Algorithm, u"SHA-256");
  EXPECT_EQ(parsed[1].Nonce, u"q");
  EXPECT_TRUE(parsed[1].Realm.empty());

  // Unterminated quotes, lone commas and equals signs end without a fault.
  for (const Char* text :
       {u"Digest realm=\"open", u"Digest ,,, =, ==\"", u"Digest", u"=", u"\"", u"Digest a=\\"}) {
    SCOPED_TRACE(UTF8Encode(text));
    EXPECT_LE(ParseDigestChallenges(text).size(), 1u);
  }

  auto digest = Scheme({u"Digest realm=\"a\\\"b\", nonce=\"n\""}, u"u", u"p", u"c");
  ASSERT_EQ(digest->Next(), wnDoRequest);
  EXPECT_EQ(digest->Realm(), u"a\"b");
  EXPECT_NE(digest->Authentication().find(u"realm=\"a\\\"b\""), String::npos);
}

// User names outside ASCII: without a charset they go in the default encoding
// ('?' for what it lacks) both in the hash and in the header; with UTF-8 as
// username* in the extended form.
TEST(DigestAuthentication, NonAsciiUserNames) {
  auto plain = Scheme({u"Digest realm=\"r\", nonce=\"n\""}, u"J\u00e4n", u"p", u"c");
  ASSERT_EQ(plain->Next(), wnDoRequest);
  EXPECT_EQ(Param(plain->Authentication(), u"username"), u"J?n");

  auto utf8 = Scheme({u"Digest realm=\"r\", nonce=\"n\", charset=UTF-8"}, u"J\u00e4n \"x\"", u"p", u"c");
  ASSERT_EQ(utf8->Next(), wnDoRequest);
  const String value = utf8->Authentication();
  EXPECT_EQ(value.rfind(u"Digest username*=UTF-8''J%C3%A4n%20%22x%22, realm=\"r\"", 0), 0u) << Utf8(value);
}

TEST(DigestAuthentication, FailuresAndQuestions) {
  auto noUser = Scheme({u"Digest realm=\"r\", nonce=\"n\""}, u"", u"", u"c");
  EXPECT_EQ(noUser->Next(), wnAskTheProgram);
  EXPECT_EQ(noUser->CurrentStep(), 0);

  auto noNonce = Scheme({u"Digest realm=\"r\""}, u"u", u"p", u"c");
  EXPECT_EQ(noNonce->Next(), wnFail);

  // Nothing from the server or the caller can break the header line.
  auto lineBreak = Scheme({u"Digest realm=\"a\r\nX-Injected: 1\", nonce=\"n\""}, u"u", u"p", u"c");
  EXPECT_EQ(lineBreak->Next(), wnFail);
  auto badUser = Scheme({u"Digest realm=\"r\", nonce=\"n\""}, u"u\u0001\u007fX", u"p", u"c");
  ASSERT_EQ(badUser->Next(), wnDoRequest);
  EXPECT_EQ(Param(badUser->Authentication(), u"username"), u"u??X");

  auto noDigest = Scheme({u"Basic realm=\"r\""}, u"u", u"p", u"c");
  EXPECT_EQ(noDigest->Next(), wnFail);

  auto unknown = Scheme({u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1"}, u"u", u"p", u"c");
  try {
    unknown->Next();
    FAIL() << "no exception";
  } catch (const EIdInvalidAlgorithm& e) {
    EXPECT_EQ(e.Message(), u"Unsupported hash algorithm SHA-1. This implementation supports MD5, SHA-256 and "
                           u"SHA-512-256, each also with -sess.");
  }
  // An unknown algorithm beside a known one is passed over.
  auto mixed =
      Scheme({u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1", u"Digest realm=\"r\", nonce=\"n\""}, u"u",
             u"p", u"c");
  EXPECT_EQ(mixed->Next(), wnDoRequest);
  EXPECT_EQ(mixed->Algorithm(), u"MD5");
}

TEST(DigestAuthentication, FipsModeRefusesCreation) {
  TIdDigestHooks saved = DigestHooks();
  DigestHooks().GetFIPSMode = [] { return true; };
  EXPECT_THROW(TIdDigestAuthentication(), EIdFIPSAlgorithmNotAllowed);
  DigestHooks() = saved;
}

TEST(DigestAuthentication, RegisteredInOrder) {
  const auto names = RegisteredAuthSchemes();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], u"Basic");
  EXPECT_EQ(names[1], u"NTLM");
  // The system security provider's "Negotiate", when it is there, comes
  // before "Digest".
  const size_t digest = names[2] == u"Negotiate" ? 3 : 2;
  ASSERT_GT(names.size(), digest);
  EXPECT_EQ(names[digest], u"Digest");
  EXPECT_NE(dynamic_cast<TIdDigestAuthentication*>(FindAuthScheme(u"digest")().get()), nullptr);
}
