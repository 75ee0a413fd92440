// The system security provider (GSSAPI) against real peers: a Kerberos KDC
// with a throw-away realm, apache2 with its GSSAPI module for Negotiate, and
// the independent NTLM implementation of the provider's NTLM mechanism as an
// acceptor that checks our own NTLM messages and the provider's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth/IdAuthenticationNTLM.h"
#include "auth/IdAuthenticationSSPI.h"
#include "auth/IdSSPI.h"
#include "http/IdHTTP.h"
#include "mime/IdCoderMIME.h"
#include "tests/peers/ApacheServer.h"
#include "tests/peers/KerberosRealm.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

// The provider's NTLM mechanism loads the crypto library's legacy module for
// its MD4 and keeps it, and what it made, until the process ends. The fast
// unwinder stops inside the crypto library, so those blocks can only be told
// by it; this program's own use of that library (TLS) is checked for leaks by
// the TLS and HTTP test programs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\nleak:gssntlmssp.so\n"; }

namespace {

constexpr char NtlmDomain[] = "BW";
constexpr char NtlmUser[] = "carol";
constexpr char NtlmPassword[] = "carol-Pass-1";
// An account whose domain is kept in lower case.
constexpr char NtlmLowerDomain[] = "lowdom";
constexpr char NtlmLowerUser[] = "dave";
constexpr char NtlmLowerPassword[] = "dave-Pass-1";

// Everything the provider reads from the environment, set before its first
// use: the realm (KRB5_CONFIG, KRB5CCNAME), the acceptor's key table, and the
// NTLM mechanism's user file, whose lines are "DOMAIN:user:password".
class TGssPeers {
public:
  TGssPeers() : FDir("bw-gss") {
    FRealm = std::make_unique<TKerberosRealm>();
    ::setenv("KRB5_KTNAME", ("FILE:" + FRealm->KeytabFile()).c_str(), 1);
    FUserFile =
        FDir.Write("ntlm-users", std::string(NtlmDomain) + ":" + NtlmUser + ":" + NtlmPassword + "\n" +
                                     NtlmLowerDomain + ":" + NtlmLowerUser + ":" + NtlmLowerPassword + "\n");
    ::setenv("NTLM_USER_FILE", FUserFile.c_str(), 1);
  }
  TKerberosRealm& Realm() { return *FRealm; }
  // A copy of the file in a folder the web server's user can read.
  std::string Shared(const std::string& AName, const std::string& AFrom) {
    ::chmod(FDir.Path().c_str(), 0755);
    const std::string copy = FDir.Write(AName, ReadWholeFile(AFrom));
    ::chmod(copy.c_str(), 0644);
    return copy;
  }
  const std::string& UserFile() const { return FUserFile; }

private:
  TScratchDir FDir;
  std::unique_ptr<TKerberosRealm> FRealm;
  std::string FUserFile;
};

TGssPeers& Peers() {
  static TGssPeers peers;
  return peers;
}

// apache2 with its GSSAPI module, over HTTP and HTTPS: /negotiate/ takes a
// Kerberos login through SPNEGO, with the realm's key table for
// HTTP/localhost; /ntlm/ offers "NTLM" (and "Negotiate") through the NTLM
// mechanism, whose context is bound to the connection, with the NTLM user
// file as its account list.
TApacheServer& Apache() {
  static std::unique_ptr<TApacheServer> server = [] {
    TKerberosRealm& realm = Peers().Realm();
    TApacheConfig config;
    config.Modules = {"auth_gssapi"};
    config.TlsCertChainFile = TTestPki::Get().Chain("localhost");
    config.TlsKeyFile = TTestPki::Get().Key("localhost");
    config.Environment = {"KRB5_CONFIG=" + Peers().Shared("krb5.conf", realm.ConfigFile()),
                          "NTLM_USER_FILE=" + Peers().Shared("ntlm-users-apache", Peers().UserFile())};
    config.Extra = "<Location /negotiate/>\n  AuthType GSSAPI\n  AuthName \"bw\"\n"
                   "  GssapiCredStore keytab:" +
                   Peers().Shared("http.keytab", realm.KeytabFile()) +
                   "\n  GssapiAllowedMech krb5\n  Require valid-user\n</Location>\n"
                   "<Location /ntlm/>\n  AuthType GSSAPI\n  AuthName \"bw\"\n"
                   "  GssapiAllowedMech ntlmssp\n  GssapiConnectionBound On\n"
                   "  Require valid-user\n</Location>";
    auto made = std::make_unique<TApacheServer>(config);
    made->WriteFile("docroot/negotiate/index.html", "negotiated\n");
    made->WriteFile("docroot/ntlm/index.html", "ntlm\n");
    return made;
  }();
  return *server;
}

// The accepting side of one exchange, over the same provider library.
class TGssAcceptor {
public:
  explicit TGssAcceptor(const gss_OID_desc& AMech) : FTable(SspiInterface().FunctionTable()) {
    gss_OID_desc mech = AMech;
    gss_OID_set_desc mechs{1, &mech};
    OM_uint32 minor = 0;
    const OM_uint32 major = FTable.acquire_cred(&minor, nullptr, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT,
                                                &FCred, nullptr, nullptr);
    SspiInterface().Check(major, minor, u"gss_acquire_cred (acceptor)");
  }
  ~TGssAcceptor() {
    OM_uint32 minor = 0;
    if (FContext) FTable.delete_sec_context(&minor, &FContext, nullptr);
    if (FClient) FTable.release_name(&minor, &FClient);
    if (FCred) FTable.release_cred(&minor, &FCred);
  }
  TGssAcceptor(const TGssAcceptor&) = delete;
  TGssAcceptor& operator=(const TGssAcceptor&) = delete;

  // Takes the client's token; returns the major status, the reply in AOut.
  OM_uint32 Step(const TIdBytes& AIn, TIdBytes& AOut) {
    gss_buffer_desc in{AIn.size(), const_cast<uint8_t*>(AIn.data())};
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    if (FClient) FTable.release_name(&minor, &FClient);
    const OM_uint32 major = FTable.accept_sec_context(&minor, &FContext, FCred, &in, nullptr, &FClient,
                                                      nullptr, &out, nullptr, nullptr, nullptr);
    FMinor = minor;
    AOut.assign(static_cast<uint8_t*>(out.value), static_cast<uint8_t*>(out.value) + out.length);
    if (out.value) FTable.release_buffer(&minor, &out);
    return major;
  }
  OM_uint32 Minor() const { return FMinor; }

  // The authenticated client's name, once the context is complete.
  std::string ClientName() {
    if (!FClient) return std::string();
    gss_buffer_desc text{0, nullptr};
    OM_uint32 minor = 0;
    if (GssError(FTable.display_name(&minor, FClient, &text, nullptr))) return std::string();
    std::string name(static_cast<const char*>(text.value), text.length);
    FTable.release_buffer(&minor, &text);
    // Some mechanisms count the terminating zero.
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
  }

private:
  const TGssFunctionTable& FTable;
  gss_cred_id_t FCred = nullptr;
  gss_ctx_id_t FContext = nullptr;
  gss_name_t FClient = nullptr;
  OM_uint32 FMinor = 0;
};

// The token of a header value "<scheme> <Base64>".
TIdBytes TokenOf(const String& AHeader) {
  const size_t blank = AHeader.find(u' ');
  EXPECT_NE(blank, String::npos) << Utf8(AHeader);
  return TIdDecoderMIME::DecodeBytes(AHeader.substr(blank + 1));
}

void Challenge(TIdAuthentication& AAuth, const String& ALine) {
  AAuth.AuthParams()->Clear();
  AAuth.AuthParams()->Add(ALine);
}

// Runs an NTLM login of a scheme object against the acceptor: the negotiate
// message, the acceptor's challenge, the authenticate message. Returns the
// acceptor's final status.
OM_uint32 NtlmLogin(TIdAuthentication& AAuth, TGssAcceptor& AAcceptor) {
  Challenge(AAuth, u"NTLM");
  EXPECT_EQ(AAuth.Next(), wnDoRequest);
  TIdBytes challenge;
  const OM_uint32 first = AAcceptor.Step(TokenOf(AAuth.Authentication()), challenge);
  EXPECT_EQ(first, GSS_S_CONTINUE_NEEDED) << Utf8(SspiInterface().StatusText(first, AAcceptor.Minor()));
  if (first != GSS_S_CONTINUE_NEEDED) return first;
  Challenge(AAuth, u"NTLM " + TIdEncoderMIME::EncodeBytes(challenge));
  EXPECT_EQ(AAuth.Next(), wnDoRequest);
  TIdBytes none;
  return AAcceptor.Step(TokenOf(AAuth.Authentication()), none);
}

class GssapiTest : public ::testing::Test {
protected:
  void SetUp() override {
    Peers();
    if (!SspiInterface().IsAvailable()) GTEST_SKIP() << "the GSSAPI library is not installed";
  }
  static bool HasNtlmssp() { return SspiInterface().HasMechanism(GssMechNtlmssp()); }
};

// --- Our own NTLM messages checked by the provider's NTLM acceptor ------------------------------

TEST_F(GssapiTest, OwnNtlmAcceptedWithTheRightPasswordAndRefusedWithAWrongOne) {
  if (!HasNtlmssp()) GTEST_SKIP() << "the NTLM mechanism (gss-ntlmssp) is not installed";
  struct {
    bool V2;
    const char* Password;
    bool Accepted;
  } const cases[] = {
      {true, NtlmPassword, true},
      {true, "carol-Pass-2", false},
      {false, NtlmPassword, true},
      {false, "carol-Pass-2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.V2 ? "v2 " : "v1 ") + c.Password);
    TIdNTLMAuthentication own;
    own.SetUseNTLMv2(c.V2);
    own.SetUsername(Str(std::string(NtlmDomain) + "\\" + NtlmUser));
    own.SetPassword(Str(c.Password));
    // The acceptor takes the v1 responses only at a low compatibility level.
    ::setenv("LM_COMPAT_LEVEL", c.V2 ? "3" : "0", 1);
    TGssAcceptor acceptor(GssMechNtlmssp());
    const OM_uint32 status = NtlmLogin(own, acceptor);
    ::unsetenv("LM_COMPAT_LEVEL");
    if (c.Accepted) {
      EXPECT_EQ(status, GSS_S_COMPLETE) << Utf8(SspiInterface().StatusText(status, acceptor.Minor()));
      EXPECT_EQ(acceptor.ClientName(), std::string(NtlmDomain) + "\\" + NtlmUser);
    } else {
      EXPECT_TRUE(GssError(status));
    }
  }
}

// The NTLMv2 proof hashes the domain as typed, not upper-cased: the acceptor
// checks it with the domain of its account, here kept in lower case.
TEST_F(GssapiTest, OwnNtlmV2AcceptedForALowerCaseDomain) {
  if (!HasNtlmssp()) GTEST_SKIP() << "the NTLM mechanism (gss-ntlmssp) is not installed";
  const std::string name = std::string(NtlmLowerDomain) + "\\" + NtlmLowerUser;
  TIdNTLMAuthentication own;
  own.SetUsername(Str(name));
  own.SetPassword(Str(NtlmLowerPassword));
  TGssAcceptor acceptor(GssMechNtlmssp());
  const OM_uint32 status = NtlmLogin(own, acceptor);
  EXPECT_EQ(status, GSS_S_COMPLETE) << Utf8(SspiInterface().StatusText(status, acceptor.Minor()));
  // The acceptor names the client by the domain the message carried.
  EXPECT_EQ(acceptor.ClientName(), name);
}

// --- The provider's NTLM against the same acceptor --------------------------------------------

TEST_F(GssapiTest, ProviderNtlmAcceptedWithTheRightPasswordAndRefusedWithAWrongOne) {
  if (!HasNtlmssp()) GTEST_SKIP() << "the NTLM mechanism (gss-ntlmssp) is not installed";
  for (const char* password : {NtlmPassword, "carol-Pass-2"}) {
    SCOPED_TRACE(password);
    TIdSSPINTLMAuthentication provider;
    provider.SetTargetHost(u"localhost");
    provider.SetUsername(Str(std::string(NtlmDomain) + "\\" + NtlmUser));
    provider.SetPassword(Str(password));
    EXPECT_EQ(provider.Domain(), Str(NtlmDomain));
    TGssAcceptor acceptor(GssMechNtlmssp());
    const OM_uint32 status = NtlmLogin(provider, acceptor);
    if (password == std::string(NtlmPassword)) {
      EXPECT_EQ(status, GSS_S_COMPLETE) << Utf8(SspiInterface().StatusText(status, acceptor.Minor()));
      EXPECT_EQ(acceptor.ClientName(), std::string(NtlmDomain) + "\\" + NtlmUser);
    } else {
      EXPECT_TRUE(GssError(status));
    }
  }
}

// --- The provider's NTLM scheme without a server --------------------------------------------------

// The provider's NTLM makes its negotiate message without any server; a
// fresh start after Reset makes a new one.
TEST_F(GssapiTest, NtlmSchemeStepsWithoutAServer) {
  if (!HasNtlmssp()) GTEST_SKIP() << "the NTLM mechanism (gss-ntlmssp) is not installed";
  TIdSSPINTLMAuthentication ntlm;
  ntlm.SetUsername(u"CORP\\dave");
  EXPECT_EQ(ntlm.Domain(), u"CORP");
  EXPECT_EQ(ntlm.Username(), u"dave");
  ntlm.SetPassword(u"pw");
  ntlm.SetTargetHost(u"server.example");
  EXPECT_EQ(ntlm.Steps(), 3);
  EXPECT_FALSE(ntlm.KeepAlive());
  ntlm.AuthParams()->Add(u"NTLM");
  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  EXPECT_EQ(ntlm.CurrentStep(), 1);
  EXPECT_TRUE(ntlm.KeepAlive());
  const String answer = ntlm.Authentication();
  ASSERT_EQ(answer.rfind(u"NTLM ", 0), 0u) << Utf8(answer);
  const TIdBytes message = TIdDecoderMIME::DecodeBytes(answer.substr(5));
  ASSERT_GE(message.size(), 12u);
  EXPECT_EQ(std::string(message.begin(), message.begin() + 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(message[8], 1); // the negotiate message
  // Handed out once; the server's answer decides what follows.
  EXPECT_EQ(ntlm.CurrentStep(), 3);
  EXPECT_EQ(ntlm.Authentication(), u"");

  // A challenge without a token after the last one: refused, and with
  // explicit credentials the attempt fails and they are forgotten.
  ntlm.AuthParams()->Clear();
  ntlm.AuthParams()->Add(u"NTLM");
  EXPECT_EQ(ntlm.Next(), wnFail);
  EXPECT_EQ(ntlm.CurrentStep(), 0);
  EXPECT_EQ(ntlm.Username(), u"");
  EXPECT_EQ(ntlm.Password(), u"");
}

// A server token the provider cannot read raises with the provider's
// reason when the credentials were given explicitly.
TEST_F(GssapiTest, AnUnreadableServerTokenRaises) {
  if (!HasNtlmssp()) GTEST_SKIP() << "the NTLM mechanism (gss-ntlmssp) is not installed";
  TIdSSPINTLMAuthentication ntlm;
  ntlm.SetUsername(u"CORP\\dave");
  ntlm.SetPassword(u"pw");
  ntlm.AuthParams()->Add(u"NTLM");
  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  ntlm.Authentication();
  ntlm.AuthParams()->Clear();
  ntlm.AuthParams()->Add(u"NTLM " +
                         TIdEncoderMIME::EncodeBytes(TIdBytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2}));
  try {
    ntlm.Next();
    ADD_FAILURE() << "no exception";
  } catch (const ESSPIException& e) {
    EXPECT_EQ(e.Message().rfind(u"SSPI gss_init_sec_context returns error #", 0), 0u) << Utf8(e.Message());
  }
}

// --- Negotiate with Kerberos against apache2 ----------------------------------------------------

class NegotiateTest : public GssapiTest {
protected:
  void SetUp() override {
    GssapiTest::SetUp();
    if (IsSkipped()) return;
    Apache();
    HTTP.SetHTTPOptions({hoInProcessAuth});
  }
  std::string Url() const {
    return "http://localhost:" + std::to_string(Apache().HttpPort()) + "/negotiate/";
  }
  // The status of a GET that fails with a protocol error; 200 when it passes.
  int32_t Status() {
    try {
      HTTP.Get(Str(Url()));
      return HTTP.ResponseCode();
    } catch (const EIdHTTPProtocolException& e) {
      return e.ErrorCode();
    }
  }
  TIdHTTP HTTP;
};

TEST_F(NegotiateTest, TheRegisteredSchemeIsTheProvidersSpnego) {
  auto made = FindAuthScheme(u"Negotiate")();
  auto* negotiate = dynamic_cast<TIdSSPINegotiateAuthentication*>(made.get());
  ASSERT_NE(negotiate, nullptr);
  EXPECT_EQ(negotiate->SchemeName(), u"Negotiate");
}

TEST_F(NegotiateTest, AKerberosTicketLogsInWithoutAPassword) {
  ASSERT_TRUE(Peers().Realm().Kinit()) << Peers().Realm().Log();
  EXPECT_EQ(HTTP.Get(Str(Url())), u"negotiated\n") << Apache().ErrorLog();
  EXPECT_EQ(HTTP.ResponseCode(), 200);
  // Again on a new connection: a new context, a new authenticator.
  HTTP.Disconnect();
  EXPECT_EQ(HTTP.Get(Str(Url())), u"negotiated\n");
}

TEST_F(NegotiateTest, WithoutATicketTheChallengeStandsAs401) {
  Peers().Realm().Kdestroy();
  EXPECT_EQ(Status(), 401);
}

TEST_F(NegotiateTest, AnExplicitPasswordGetsItsOwnTicket) {
  Peers().Realm().Kdestroy();
  HTTP.Request()->SetUsername(Str(TKerberosRealm::User));
  HTTP.Request()->SetPassword(Str(TKerberosRealm::UserPassword));
  EXPECT_EQ(HTTP.Get(Str(Url())), u"negotiated\n") << Apache().ErrorLog();
}

TEST_F(NegotiateTest, AWrongPasswordRaisesTheProvidersError) {
  Peers().Realm().Kdestroy();
  HTTP.Request()->SetUsername(Str(TKerberosRealm::User));
  HTTP.Request()->SetPassword(u"not-the-password");
  try {
    HTTP.Get(Str(Url()));
    ADD_FAILURE() << "a wrong password logged in";
  } catch (const ESSPIException& e) {
    // The provider finds out when it asks the KDC for the first ticket.
    EXPECT_EQ(e.Message().rfind(u"SSPI gss_init_sec_context returns error #", 0), 0u) << Utf8(e.Message());
  }
}

// --- NTLM over HTTP and HTTPS, checked by apache2's NTLM mechanism -----------------------------

class NtlmOverHttpTest : public GssapiTest {
protected:
  void SetUp() override {
    GssapiTest::SetUp();
    if (IsSkipped()) return;
    if (!HasNtlmssp()) GTEST_SKIP() << "the NTLM mechanism (gss-ntlmssp) is not installed";
    Apache();
  }

  // Logs in as carol with the password through the scheme class, over TLS
  // or not; returns the body, or the status of the protocol error.
  static std::string Login(TIdAuthenticationClass AScheme, bool ATls, const char* APassword) {
    TIdSSLIOHandlerSocketOpenSSL tls;
    tls.SSLOptions()->SetMethod(sslvSSLv23);
    tls.SSLOptions()->SetVerifyMode({sslvrfPeer});
    tls.SSLOptions()->SetVerifyDepth(9);
    tls.SSLOptions()->SetRootCertFile(Str(TTestPki::Get().Root()));
    TIdHTTP http;
    if (ATls) http.SetIOHandler(&tls);
    http.SetReadTimeout(10000);
    http.SetHTTPOptions({hoInProcessAuth});
    // The server offers "Negotiate" first; these tests want NTLM itself.
    http.SetOnSelectAuthorization(
        [&](TObject*, TIdAuthenticationClass& AClass, TIdHeaderList*) { AClass = AScheme; });
    http.Request()->SetUsername(Str(std::string(NtlmDomain) + "\\" + NtlmUser));
    http.Request()->SetPassword(Str(APassword));
    const std::string url = ATls ? "https://localhost:" + std::to_string(Apache().TlsPort()) + "/ntlm/"
                                 : "http://localhost:" + std::to_string(Apache().HttpPort()) + "/ntlm/";
    std::string result;
    try {
      result = Utf8(http.Get(Str(url)));
    } catch (const EIdHTTPProtocolException& e) {
      result = std::to_string(e.ErrorCode());
    } catch (const std::exception& e) {
      result = std::string(e.what()) + "\n" + Apache().ErrorLog();
    }
    http.SetIOHandler(nullptr);
    return result;
  }
};

TEST_F(NtlmOverHttpTest, OwnNtlmLogsInWithTheRightPasswordOnly) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    EXPECT_EQ(Login(AuthClassOf<TIdNTLMAuthentication>(), tls, NtlmPassword), "ntlm\n")
        << Apache().ErrorLog();
    EXPECT_EQ(Login(AuthClassOf<TIdNTLMAuthentication>(), tls, "carol-Pass-2"), "401");
  }
}

TEST_F(NtlmOverHttpTest, ProviderNtlmLogsInWithTheRightPasswordOnly) {
  // The name "NTLM" belongs to the provider's scheme while it has the mechanism.
  EXPECT_EQ(FindAuthScheme(u"NTLM"), AuthClassOf<TIdSSPINTLMAuthentication>());
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    EXPECT_EQ(Login(AuthClassOf<TIdSSPINTLMAuthentication>(), tls, NtlmPassword), "ntlm\n")
        << Apache().ErrorLog();
    EXPECT_EQ(Login(AuthClassOf<TIdSSPINTLMAuthentication>(), tls, "carol-Pass-2"), "401");
  }
}

} // namespace
