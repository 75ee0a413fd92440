// Digest and NTLM through the HTTP client against real peers on loopback:
// apache2 with mod_auth_digest over HTTP and HTTPS (success, wrong password,
// a stale nonce, a POST after the challenge, later requests answered with the
// kept nonce, one object per origin through the authentication manager), and
// squid with Digest proxy authentication (plain requests, a CONNECT tunnel to
// nginx over HTTPS, stale nonces, wrong password) and with NTLM proxy
// authentication through its test helper.
//
// Scripted peers, for what these servers do not send: Digest with MD5-sess
// and qop auth-int (apache offers neither), the exact form of a Digest answer
// line as a strict server reads it, a Basic challenge next to a Digest one, a
// redirect to another origin after a Digest answer, and an NTLM origin server
// whose challenge message the test writes, so that it can check that the
// negotiate and authenticate messages came on one connection and that the
// NTLMv2 response verifies for the password.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "auth/IdAuthenticationDigest.h"
#include "auth/IdAuthenticationManager.h"
#include "auth/IdAuthenticationNTLM.h"
#include "auth/IdNTLM.h"
#include "core/IdTextEncoding.h"
#include "http/IdHTTP.h"
#include "mime/IdCoderMIME.h"
#include "platform/SysUtils.h"
#include "tests/peers/ApacheServer.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/ScriptedHttpPeer.h"
#include "tests/peers/SquidProxy.h"
#include "tests/peers/TestPki.h"
#include "tls/IdHashMessageDigest.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

constexpr const char* Realm = "Brackwater digest";

std::string Md5Hex(const std::string& AText) {
  TIdHashMessageDigest5 md5;
  return Utf8(LowerCase(md5.HashBytesAsHex(TIdBytes(AText.begin(), AText.end()))));
}

std::string DigestLocation(const std::string& APath, const std::string& AExtra = "") {
  return "<Location " + APath + ">\n  AuthType Digest\n  AuthName \"" + Realm +
         "\"\n  AuthDigestProvider file\n  AuthUserFile @DIR@/digest-users\n  Require valid-user\n" + AExtra +
         "</Location>\n";
}

// User "tester", password "s3cret"; /digest/ takes nonces for five minutes,
// /stale/ for one second; /digest/echo sends a POST body back.
TApacheServer& Apache() {
  static TApacheServer server([] {
    TTestPki& pki = TTestPki::Get();
    TApacheConfig config;
    config.Modules = {"auth_digest"};
    config.TlsCertChainFile = pki.Chain("localhost");
    config.TlsKeyFile = pki.Key("localhost");
    config.Extra = DigestLocation("/digest/") + DigestLocation("/stale/", "  AuthDigestNonceLifetime 1\n") +
                   "<Location /digest/echo>\n  SetHandler reflector\n</Location>\n";
    config.Files = {{"digest-users", std::string("tester:") + Realm + ":" +
                                         Md5Hex(std::string("tester:") + Realm + ":s3cret") + "\n"},
                    {"docroot/digest/secret.txt", "digest secret\n"},
                    {"docroot/stale/secret.txt", "stale secret\n"}};
    return config;
  }());
  return server;
}

TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", ""});
    config.HttpExtra = "types { text/plain txt; }";
    config.ServerExtra = "location = /post { default_type text/plain; return 200 \"posted\"; }";
    return config;
  }());
  static const bool documents = [] {
    server.WriteDocument("hello.txt", "Hello through the proxy\n");
    return true;
  }();
  (void)documents;
  return server;
}

String ApacheHttp(const std::string& APath) {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(Apache().HttpPort()) + APath);
}
String ApacheHttps(const std::string& APath) {
  return UTF8Decode("https://localhost:" + std::to_string(Apache().TlsPort()) + APath);
}
String PeerUrl(const TScriptedHttpPeer& APeer, const std::string& APath) {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(APeer.Port()) + APath);
}

// A client with a TLS handler trusting the test PKI, answering challenges in
// the request loop.
struct TClient {
  TIdSSLIOHandlerSocketOpenSSL TLS;
  TIdHTTP HTTP;
  explicit TClient(const char* AUser = "tester", const char* APassword = "s3cret") {
    TLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
    TLS.SSLOptions()->SetVerifyDepth(9);
    TLS.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
    TLS.SSLOptions()->SetMethod(sslvSSLv23);
    HTTP.SetIOHandler(&TLS);
    HTTP.SetReadTimeout(10000);
    HTTP.SetHTTPOptions({hoInProcessAuth});
    HTTP.Request()->SetUsername(UTF8Decode(AUser));
    HTTP.Request()->SetPassword(UTF8Decode(APassword));
    // These tests are about the program's own NTLM messages: where the
    // system's security provider has taken the "NTLM" name, ours is chosen.
    const auto ownNTLM = [](TObject*, TIdAuthenticationClass& AClass, TIdHeaderList*) {
      if (AClass == FindAuthScheme(u"NTLM")) AClass = AuthClassOf<TIdNTLMAuthentication>();
    };
    HTTP.SetOnSelectAuthorization(ownNTLM);
    HTTP.SetOnSelectProxyAuthorization(ownNTLM);
  }
  ~TClient() { HTTP.SetIOHandler(nullptr); }

  TIdDigestAuthentication* Digest() {
    return dynamic_cast<TIdDigestAuthentication*>(HTTP.Request()->Authentication());
  }
  void UseProxy(const TSquidProxy& AProxy, const char* APassword = SquidPassword) {
    HTTP.ProxyParams()->SetProxyServer(u"127.0.0.1");
    HTTP.ProxyParams()->SetProxyPort(AProxy.Port());
    HTTP.ProxyParams()->SetProxyUsername(UTF8Decode(SquidUser));
    HTTP.ProxyParams()->SetProxyPassword(UTF8Decode(APassword));
  }
};

// The value of a header in a recorded request; empty when absent.
std::string HeaderOf(const std::string& ARequest, const std::string& AName) {
  std::string lower = ARequest;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string name = "\r\n" + AName + ":";
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find(name);
  if (at == std::string::npos) return {};
  size_t start = at + name.size();
  while (start < ARequest.size() && ARequest[start] == ' ') ++start;
  return ARequest.substr(start, ARequest.find("\r\n", start) - start);
}

// One parameter of a Digest answer, quoted or not.
std::string DigestParam(const std::string& AValue, const std::string& AName) {
  size_t at = AValue.find(" " + AName + "=");
  if (at == std::string::npos) at = AValue.find("," + AName + "=");
  if (at == std::string::npos) return "<none>";
  size_t start = at + AName.size() + 2;
  if (AValue[start] == '"') return AValue.substr(start + 1, AValue.find('"', start + 1) - start - 1);
  return AValue.substr(start, AValue.find(',', start) - start);
}

std::string BodyOf(const std::string& ARequest) { return ARequest.substr(ARequest.find("\r\n\r\n") + 4); }

std::string Reply401(const std::string& AChallenges, const std::string& ABody = "unauthorized") {
  return "HTTP/1.1 401 Unauthorized\r\n" + AChallenges +
         "Content-Type: text/plain\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

std::string Reply200(const std::string& ABody) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(ABody.size()) +
         "\r\n\r\n" + ABody;
}

int CountOf(const std::string& AText, const std::string& ANeedle) {
  int count = 0;
  for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + 1)) ++count;
  return count;
}

// Servers write a request's log line after the answer: polls a log for up to
// five seconds until ANeedle occurs AExpected times, and gives the count.
int LogCount(const std::function<std::string()>& ALog, const std::string& ANeedle, int AExpected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = CountOf(ALog(), ANeedle);
  while (count < AExpected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = CountOf(ALog(), ANeedle);
  }
  return count;
}

int AccessLogCount(const std::string& ANeedle, int AExpected) {
  return LogCount([] { return Apache().AccessLog(); }, ANeedle, AExpected);
}

// --- apache2 with mod_auth_digest --------------------------------------------------------------

TEST(DigestApache, AnswersOverHttpAndHttpsAndKeepsOneObjectPerOrigin) {
  TIdAuthenticationManager manager;
  TClient client;
  client.HTTP.SetAuthenticationManager(&manager);

  EXPECT_EQ(client.HTTP.Get(ApacheHttp("/digest/secret.txt")), u"digest secret\n");
  EXPECT_EQ(client.HTTP.AuthRetries(), 1);
  ASSERT_NE(client.Digest(), nullptr);
  EXPECT_EQ(client.Digest()->Algorithm(), u"MD5");
  // The next request to the same origin is answered at once, with the next
  // nonce count.
  EXPECT_EQ(client.HTTP.Get(ApacheHttp("/digest/secret.txt?again")), u"digest secret\n");
  EXPECT_EQ(client.HTTP.AuthRetries(), 0);
  EXPECT_EQ(client.Digest()->NonceCount(), 3);
  const String httpNonce = client.Digest()->Nonce();

  // Another origin (the same server over TLS) gets nothing of that object: it
  // challenges afresh (had the answer gone there, the server would have taken
  // it, realm and nonce being the same).
  EXPECT_EQ(client.HTTP.Get(ApacheHttps("/digest/secret.txt")), u"digest secret\n");
  EXPECT_EQ(client.HTTP.AuthRetries(), 1);
  EXPECT_NE(client.Digest()->Nonce(), httpNonce);
  EXPECT_EQ(manager.KeptCount(), 1);

  // Back at the first origin, the manager hands its object back.
  EXPECT_EQ(client.HTTP.Get(ApacheHttp("/digest/secret.txt")), u"digest secret\n");
  EXPECT_EQ(client.HTTP.AuthRetries(), 0);
  EXPECT_EQ(client.Digest()->Nonce(), httpNonce);
  EXPECT_EQ(client.Digest()->NonceCount(), 4);
}

TEST(DigestApache, WrongPasswordEndsAfterMaxAuthRetriesWithTheLast401) {
  TClient client("tester", "wrong");
  try {
    client.HTTP.Get(ApacheHttp("/digest/secret.txt?wrong"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.Message(), u"HTTP/1.1 401 Unauthorized");
    EXPECT_NE(e.ErrorMessage().find(u"Unauthorized"), String::npos);
  }
  EXPECT_EQ(client.HTTP.AuthRetries(), 3);
  // One unanswered request and three answers, all refused.
  EXPECT_EQ(AccessLogCount("GET /digest/secret.txt?wrong HTTP/1.1\" 401", 4), 4) << Apache().AccessLog();
}

TEST(DigestApache, StaleNonceIsAnsweredOnceWithTheNewNonceWithoutAskingAgain) {
  TClient client;
  int asked = 0;
  client.HTTP.SetOnAuthorization([&](TObject*, TIdAuthentication*, bool& AHandled) {
    ++asked;
    AHandled = false;
  });
  EXPECT_EQ(client.HTTP.Get(ApacheHttp("/stale/secret.txt")), u"stale secret\n");
  const String first = client.Digest()->Nonce();
  // The server takes a nonce for one second here; the only way to make it
  // call one stale is to let that second pass (once, bounded).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(client.HTTP.Get(ApacheHttp("/stale/secret.txt")), u"stale secret\n");
  EXPECT_EQ(client.HTTP.AuthRetries(), 1);
  EXPECT_TRUE(client.Digest()->Stale());
  EXPECT_NE(client.Digest()->Nonce(), first);
  EXPECT_EQ(asked, 0);
}

TEST(DigestApache, PostWithBodyIsSentWholeAgainAfterTheChallenge) {
  TClient client;
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "field" + std::to_string(i) + "=value&";
  TMemoryStream source;
  source.Write(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  TMemoryStream answer;
  client.HTTP.Post(ApacheHttp("/digest/echo"), &source, &answer);
  EXPECT_EQ(client.HTTP.AuthRetries(), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(answer.Memory()), static_cast<size_t>(answer.Size())), body);
}

// --- scripted Digest peers ---------------------------------------------------------------------

TEST(DigestScripted, Md5SessWithAuthIntHashesThePostBodyAndSendsItWhole) {
  TScriptedHttpPeer peer({{Reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth-int\", "
                                    "algorithm=MD5-sess, opaque=\"o\"\r\n")},
                          {Reply200("ok")}});
  TClient client("u", "p");
  const std::string body = "a=1&b=2&c=three";
  TMemoryStream source;
  source.Write(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  EXPECT_EQ(client.HTTP.Post(PeerUrl(peer, "/form?x=1"), &source), u"ok");
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BodyOf(requests[0]), body);
  EXPECT_EQ(BodyOf(requests[1]), body);
  const std::string answer = HeaderOf(requests[1], "Authorization");
  EXPECT_EQ(DigestParam(answer, "qop"), "auth-int");
  EXPECT_EQ(DigestParam(answer, "algorithm"), "MD5-sess");
  EXPECT_EQ(DigestParam(answer, "uri"), "/form?x=1");
  EXPECT_EQ(DigestParam(answer, "opaque"), "o");
  const std::string cnonce = DigestParam(answer, "cnonce");
  const std::string ha1 = Md5Hex(Md5Hex("u:r:p") + ":n1:" + cnonce);
  const std::string ha2 = Md5Hex("POST:/form?x=1:" + Md5Hex(body));
  EXPECT_EQ(DigestParam(answer, "response"), Md5Hex(ha1 + ":n1:00000001:" + cnonce + ":auth-int:" + ha2));
}

// The whole answer line as a server that reads it strictly wants it:
// "algorithm", "qop" and "nc" as tokens, "nc" in lower-case hex (eleven
// requests on one nonce reach a letter digit), and the quoted values of the
// challenge, commas and an escaped quote included, hashed unescaped and sent
// escaped again.
TEST(DigestScripted, AnswerLineHasTheStrictForm) {
  std::vector<TScriptedReply> script = {
      {Reply401("WWW-Authenticate: Digest realm=\"Wally, World\", nonce=\"n\\\"1\", qop=\"auth\", "
                "algorithm=MD5, opaque=\"o, p\"\r\n")}};
  for (int i = 0; i < 11; ++i) script.push_back({Reply200("ok")});
  TScriptedHttpPeer peer(script);
  TClient client("u", "p");
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(client.HTTP.Get(PeerUrl(peer, "/r" + std::to_string(i))), u"ok");
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(HeaderOf(requests[0], "Authorization"), "");
  for (size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string line = HeaderOf(requests[i], "Authorization");
    const std::string uri = "/r" + std::to_string(i);
    char nc[16];
    std::snprintf(nc, sizeof(nc), "%08x", static_cast<unsigned>(i));
    const std::string cnonce = DigestParam(line, "cnonce");
    EXPECT_EQ(cnonce.size(), 32u);
    const std::string response =
        Md5Hex(Md5Hex("u:Wally, World:p") + ":n\"1:" + nc + ":" + cnonce + ":auth:" + Md5Hex("GET:" + uri));
    EXPECT_EQ(line, "Digest username=\"u\", realm=\"Wally, World\", nonce=\"n\\\"1\", algorithm=MD5, uri=\"" +
                        uri + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
                        response + "\", opaque=\"o, p\"");
  }
}

TEST(DigestScripted, BasicIsNotChosenNextToDigestUnlessTheCallerAllowsIt) {
  {
    TScriptedHttpPeer peer(
        {{Reply401("WWW-Authenticate: Basic realm=\"b\"\r\n"
                   "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\", qop=\"auth\"\r\n")},
         {Reply200("ok")}});
    TClient client("u", "p");
    EXPECT_EQ(client.HTTP.Get(PeerUrl(peer, "/x")), u"ok");
    EXPECT_EQ(HeaderOf(peer.Requests().at(1), "Authorization").substr(0, 7), "Digest ");
  }
  {
    // A Digest challenge that cannot be answered is no reason to send the
    // password in the clear.
    TScriptedHttpPeer peer(
        {{Reply401("WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\", algorithm=SHA-999\r\n"
                   "WWW-Authenticate: Basic realm=\"b\"\r\n")},
         {Reply200("ok")}});
    TClient client("u", "p");
    EXPECT_THROW(client.HTTP.Get(PeerUrl(peer, "/x")), EIdInvalidAlgorithm);
    EXPECT_EQ(peer.Requests().size(), 1u);
  }
  {
    // The caller allows Basic with the request's BasicAuthentication flag: it
    // is then sent from the first request on.
    TScriptedHttpPeer peer({{Reply200("ok")}});
    TClient client("u", "p");
    client.HTTP.Request()->SetBasicAuthentication(true);
    EXPECT_EQ(client.HTTP.Get(PeerUrl(peer, "/x")), u"ok");
    EXPECT_EQ(HeaderOf(peer.Requests().at(0), "Authorization"), "Basic dTpw");
  }
}

TEST(DigestScripted, AnswerStaysWithTheOriginThatChallenged) {
  TScriptedHttpPeer other({{Reply200("landed")}, {Reply200("direct")}});
  TScriptedHttpPeer origin(
      {{Reply401("WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\r\n")},
       {"HTTP/1.1 302 Found\r\nLocation: " + Utf8(PeerUrl(other, "/landing")) +
        "\r\nContent-Length: 0\r\n\r\n"},
       {Reply200("back")}});
  TIdAuthenticationManager manager;
  TClient client("u", "p");
  client.HTTP.SetAuthenticationManager(&manager);
  client.HTTP.SetHandleRedirects(true);

  EXPECT_EQ(client.HTTP.Get(PeerUrl(origin, "/start")), u"landed");
  EXPECT_EQ(client.HTTP.Get(PeerUrl(other, "/direct")), u"direct");
  for (const std::string& request : other.Requests())
    EXPECT_EQ(HeaderOf(request, "Authorization"), "") << request;
  EXPECT_EQ(client.HTTP.Request()->Authentication(), nullptr);

  // The object was kept for its origin and answers there again.
  EXPECT_EQ(client.HTTP.Get(PeerUrl(origin, "/again")), u"back");
  const std::string answer = HeaderOf(origin.Requests().at(2), "Authorization");
  EXPECT_EQ(DigestParam(answer, "nonce"), "n1");
  EXPECT_EQ(DigestParam(answer, "nc"), "00000002");
  EXPECT_EQ(DigestParam(answer, "uri"), "/again");
  EXPECT_EQ(DigestParam(answer, "username"), "u");
}

// --- scripted NTLM origin ----------------------------------------------------------------------

void PutU16(TIdBytes& V, size_t AAt, uint16_t AValue) {
  V[AAt] = static_cast<uint8_t>(AValue);
  V[AAt + 1] = static_cast<uint8_t>(AValue >> 8);
}
void PutU32(TIdBytes& V, size_t AAt, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) V[AAt + i] = static_cast<uint8_t>(AValue >> (8 * i));
}
uint16_t U16(const TIdBytes& A, size_t AAt) { return static_cast<uint16_t>(A.at(AAt) | A.at(AAt + 1) << 8); }
uint32_t U32(const TIdBytes& A, size_t AAt) {
  return U16(A, AAt) | static_cast<uint32_t>(U16(A, AAt + 2)) << 16;
}

const TIdNTLMChallengeBytes ServerChallenge = {1, 2, 3, 4, 5, 6, 7, 8};

// A challenge message with the target name "DOMAIN" and target information
// holding the domain name, without a time stamp.
std::string NTLMChallengeMessage() {
  TIdBytes name;
  for (char c : std::string("DOMAIN")) {
    name.push_back(static_cast<uint8_t>(c));
    name.push_back(0);
  }
  TIdBytes info = {2, 0, static_cast<uint8_t>(name.size()), 0};
  info.insert(info.end(), name.begin(), name.end());
  info.insert(info.end(), {0, 0, 0, 0});
  TIdBytes message(48, 0);
  const std::string signature("NTLMSSP\0", 8);
  std::copy(signature.begin(), signature.end(), message.begin());
  PutU32(message, 8, 2);
  PutU16(message, 12, static_cast<uint16_t>(name.size()));
  PutU16(message, 14, static_cast<uint16_t>(name.size()));
  PutU32(message, 16, 48);
  PutU32(message, 20,
         NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_NEGOTIATE_NTLM | NTLMSSP_REQUEST_TARGET |
             NTLMSSP_TARGET_TYPE_DOMAIN | NTLMSSP_NEGOTIATE_TARGET_INFO);
  std::copy(ServerChallenge.begin(), ServerChallenge.end(), message.begin() + 24);
  PutU16(message, 40, static_cast<uint16_t>(info.size()));
  PutU16(message, 42, static_cast<uint16_t>(info.size()));
  PutU32(message, 44, static_cast<uint32_t>(48 + name.size()));
  message.insert(message.end(), name.begin(), name.end());
  message.insert(message.end(), info.begin(), info.end());
  return Utf8(TIdEncoderMIME::EncodeBytes(message));
}

TIdBytes NTLMMessageOf(const std::string& ARequest) {
  const std::string value = HeaderOf(ARequest, "Authorization");
  EXPECT_EQ(value.substr(0, 5), "NTLM ") << ARequest;
  return TIdDecoderMIME::DecodeBytes(UTF8Decode(value.size() > 5 ? value.substr(5) : std::string()));
}

TIdBytes FieldOf(const TIdBytes& AMessage, size_t AAt) {
  const uint16_t length = U16(AMessage, AAt);
  const uint32_t offset = U32(AMessage, AAt + 4);
  if (offset + length > AMessage.size()) return {};
  return TIdBytes(AMessage.begin() + offset, AMessage.begin() + offset + length);
}

TEST(NTLMScripted, HandshakeRunsOnOneConnectionAndTheResponseVerifies) {
  const std::string type2 = NTLMChallengeMessage();
  // Replies without a Connection header to an HTTP/1.0 POST: the response
  // alone would not keep the connection, the handshake does.
  TScriptedHttpPeer peer({{Reply401("WWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=\"b\"\r\n")},
                          {Reply401("WWW-Authenticate: NTLM " + type2 + "\r\n", "challenge body")},
                          {Reply200("welcome")}});
  TClient client("testdom\\Tester", "Pa55word!");
  const std::string body = "name=value&other=thing";
  TMemoryStream source;
  source.Write(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  EXPECT_EQ(client.HTTP.Post(PeerUrl(peer, "/ntlm"), &source), u"welcome");

  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(peer.RequestConnections(), (std::vector<int>{1, 1, 1}));
  for (const std::string& request : requests) EXPECT_EQ(BodyOf(request), body);
  EXPECT_EQ(HeaderOf(requests[1], "Connection"), "keep-alive");

  const TIdBytes negotiate = NTLMMessageOf(requests[1]);
  ASSERT_GE(negotiate.size(), 32u);
  EXPECT_EQ(U32(negotiate, 8), 1u);
  const TIdBytes domain = FieldOf(negotiate, 16);
  EXPECT_EQ(std::string(domain.begin(), domain.end()), "TESTDOM");

  const TIdBytes authenticate = NTLMMessageOf(requests[2]);
  ASSERT_GE(authenticate.size(), 64u);
  EXPECT_EQ(U32(authenticate, 8), 3u);
  const TIdBytes nt = FieldOf(authenticate, 20);
  ASSERT_GT(nt.size(), 16u);
  // NTProofStr = HMAC-MD5(NTOWFv2, server challenge + blob), checked as a
  // server checks it: with the user and domain the message carries.
  const String sentDomain = SharedUTF16LEEncoding()->GetString(FieldOf(authenticate, 28));
  const String sentUser = SharedUTF16LEEncoding()->GetString(FieldOf(authenticate, 36));
  EXPECT_EQ(sentDomain, u"testdom");
  EXPECT_EQ(sentUser, u"Tester");
  TIdBytes signed_(ServerChallenge.begin(), ServerChallenge.end());
  signed_.insert(signed_.end(), nt.begin() + 16, nt.end());
  EXPECT_EQ(TIdBytes(nt.begin(), nt.begin() + 16),
            HmacMD5(NTOWFv2(u"Pa55word!", sentUser, sentDomain), signed_));
  EXPECT_NE(TIdBytes(nt.begin(), nt.begin() + 16), HmacMD5(NTOWFv2(u"wrong", sentUser, sentDomain), signed_));
  // The blob carries the server's target information.
  const std::string blob(nt.begin() + 16, nt.end());
  EXPECT_NE(blob.find(std::string("D\0O\0M\0A\0I\0N\0", 12)), std::string::npos);
  // The handshake is over: the scheme sends nothing more on this connection.
  EXPECT_EQ(client.HTTP.Request()->Authentication()->CurrentStep(), 0);
}

TEST(NTLMScripted, ARefusedHandshakeEndsAfterMaxAuthRetries) {
  const std::string type2 = NTLMChallengeMessage();
  TScriptedHttpPeer peer({{Reply401("WWW-Authenticate: NTLM\r\n")},
                          {Reply401("WWW-Authenticate: NTLM " + type2 + "\r\n")},
                          {Reply401("WWW-Authenticate: NTLM\r\n", "refused")},
                          {Reply401("WWW-Authenticate: NTLM\r\n", "refused again")},
                          {Reply401("WWW-Authenticate: NTLM\r\n", "never")}});
  TClient client("tester", "wrong");
  try {
    client.HTTP.Get(PeerUrl(peer, "/ntlm"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMessage(), u"refused again");
  }
  EXPECT_EQ(client.HTTP.AuthRetries(), 3);
  EXPECT_EQ(peer.Requests().size(), 4u);
}

// --- squid with Digest and NTLM proxy authentication --------------------------------------------

String NginxHttp(const std::string& APath) {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + APath);
}
String NginxHttps(const std::string& APath) {
  return UTF8Decode("https://localhost:" + std::to_string(Nginx().TlsPort("main")) + APath);
}

TEST(DigestProxy, PlainRequestsAndAStaleNonceAnsweredWithoutAskingAgain) {
  TClient client;
  client.UseProxy(SquidDigestProxy());
  int asked = 0;
  client.HTTP.SetOnProxyAuthorization([&](TObject*, TIdAuthentication*, bool& AHandled) {
    ++asked;
    AHandled = false;
  });
  EXPECT_EQ(client.HTTP.Get(NginxHttp("/hello.txt")), u"Hello through the proxy\n");
  EXPECT_EQ(client.HTTP.AuthProxyRetries(), 1);
  auto* digest = dynamic_cast<TIdDigestAuthentication*>(client.HTTP.ProxyParams()->Authentication());
  ASSERT_NE(digest, nullptr);
  const String first = digest->Nonce();
  // Later requests go on with the nonce until the proxy calls it stale, which
  // is answered once with the new nonce.
  bool renewed = false;
  for (int i = 0; i < SquidDigestNonceUses + 1 && !renewed; ++i) {
    EXPECT_EQ(client.HTTP.Get(NginxHttp("/hello.txt")), u"Hello through the proxy\n");
    renewed = digest->Nonce() != first;
    EXPECT_EQ(client.HTTP.AuthProxyRetries(), renewed ? 1 : 0);
  }
  EXPECT_TRUE(renewed);
  EXPECT_TRUE(digest->Stale());
  EXPECT_EQ(asked, 0);
  EXPECT_GE(LogCount([] { return SquidDigestProxy().AccessLog(); }, SquidUser, 1), 1);
}

TEST(DigestProxy, HttpsThroughAConnectTunnel) {
  TClient client;
  client.UseProxy(SquidDigestProxy());
  EXPECT_EQ(client.HTTP.Get(NginxHttps("/hello.txt")), u"Hello through the proxy\n");
  EXPECT_EQ(client.HTTP.AuthProxyRetries(), 1);
  auto* digest = dynamic_cast<TIdDigestAuthentication*>(client.HTTP.ProxyParams()->Authentication());
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest->Uri(), UTF8Decode("localhost:" + std::to_string(Nginx().TlsPort("main"))));
  EXPECT_EQ(digest->Method(), u"CONNECT");
}

TEST(DigestProxy, WrongPasswordEndsWithThe407) {
  for (const char* url : {"http", "https"}) {
    TClient client;
    client.UseProxy(SquidDigestProxy(), "wrong");
    try {
      client.HTTP.Get(std::string(url) == "http" ? NginxHttp("/hello.txt") : NginxHttps("/hello.txt"));
      FAIL() << "no exception for " << url;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 407) << url;
    }
    EXPECT_EQ(client.HTTP.AuthProxyRetries(), 3) << url;
  }
}

// squid's NTLM test helper writes a challenge message whose target name
// offset is left uninitialised (it points far outside the message): the
// parser refuses it rather than read there, and the request fails cleanly.
TEST(NTLMProxy, ChallengeWithATargetNameOutsideTheMessageIsRefused) {
  TClient client;
  client.UseProxy(SquidNtlmProxy());
  EXPECT_THROW(client.HTTP.Get(NginxHttp("/hello.txt")), EIdNTLMChallengeError);
  EXPECT_FALSE(client.HTTP.Connected());
}

TEST(NTLMProxy, HandshakeRunsOnTheProxyConnection) {
  const std::string type2 = NTLMChallengeMessage();
  const std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM";
  TScriptedHttpPeer proxy({{challenge + "\r\nContent-Length: 6\r\n\r\ndenied"},
                           {challenge + " " + type2 + "\r\nContent-Length: 9\r\n\r\nchallenge"},
                           {Reply200("through")}});
  TClient client;
  client.HTTP.ProxyParams()->SetProxyServer(u"127.0.0.1");
  client.HTTP.ProxyParams()->SetProxyPort(proxy.Port());
  client.HTTP.ProxyParams()->SetProxyUsername(u"Tester");
  client.HTTP.ProxyParams()->SetProxyPassword(u"Pa55word!");
  EXPECT_EQ(client.HTTP.Get(u"http://origin.test:8080/page"), u"through");
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(proxy.RequestConnections(), (std::vector<int>{1, 1, 1}));
  for (const std::string& request : requests) {
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://origin.test:8080/page HTTP/1.1");
    EXPECT_EQ(HeaderOf(request, "Authorization"), "");
  }
  EXPECT_EQ(HeaderOf(requests[1], "Proxy-Authorization").substr(0, 5), "NTLM ");
  const std::string value = HeaderOf(requests[2], "Proxy-Authorization");
  const TIdBytes authenticate = TIdDecoderMIME::DecodeBytes(UTF8Decode(value.substr(5)));
  ASSERT_GE(authenticate.size(), 64u);
  EXPECT_EQ(U32(authenticate, 8), 3u);
  const TIdBytes nt = FieldOf(authenticate, 20);
  ASSERT_GT(nt.size(), 16u);
  TIdBytes signed_(ServerChallenge.begin(), ServerChallenge.end());
  signed_.insert(signed_.end(), nt.begin() + 16, nt.end());
  EXPECT_EQ(TIdBytes(nt.begin(), nt.begin() + 16), HmacMD5(NTOWFv2(u"Pa55word!", u"Tester", u""), signed_));
}

} // namespace
