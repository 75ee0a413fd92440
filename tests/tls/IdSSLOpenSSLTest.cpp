// The TLS units without a network peer: the option setter rules, the context
// build and its failures, the URL host rule, the certificate time values, the
// certificate views over a certificate read from a file, and the registry.
#include <gtest/gtest.h>

#include <string>

#include "core/IdTime.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "tests/peers/TestPki.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;

namespace {

// Converts a String to UTF-8 so gtest can print it in failure messages.
std::string Narrow(const String& AText) { return Utf8(AText); }

// Runs ACall and returns the message of the E it throws. A call that throws nothing returns "(no
// exception)", so the comparison fails with readable text. An exception of any other type
// propagates and fails the test.
template <class E> String MessageOf(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(no exception)";
}

// --- Options ------------------------------------------------------------------------------------

TEST(SSLOptions, DefaultsAndTheMethodAndVersionRules) {
  // Safe unless told otherwise: the highest version both speak from TLS 1.2
  // up, the peer verified through any ordinary chain.
  TIdSSLOptions o;
  EXPECT_EQ(o.Method(), sslvSSLv23);
  EXPECT_EQ(o.SSLVersions(), TIdSSLVersions{sslvTLSv1_2});
  EXPECT_EQ(o.Mode(), sslmUnassigned);
  EXPECT_EQ(o.VerifyMode(), TIdSSLVerifyModeSet{sslvrfPeer});
  EXPECT_EQ(o.VerifyDepth(), 100);
  EXPECT_TRUE(o.CipherList().empty());

  // Choosing the method rewrites the stored versions. SSLv23 widens them to AllSSLVersions, and a
  // single version narrows them to just that one.
  o.SetMethod(sslvSSLv23);
  EXPECT_EQ(o.SSLVersions(), AllSSLVersions);
  o.SetMethod(sslvTLSv1_2);
  EXPECT_EQ(o.SSLVersions(), TIdSSLVersions{sslvTLSv1_2});

  // The reverse rule: the stored set decides the method. One version becomes the method itself,
  // and several give SSLv23. SSLv23 alone expands to every version, while SSLv23 alongside others
  // is dropped, so {SSLv23, TLSv1_2} stores {TLSv1_2}. An empty set keeps SSLv23 and stores
  // nothing.
  struct TCase {
    TIdSSLVersions Set;
    TIdSSLVersion Method;
    TIdSSLVersions Stored;
  } cases[] = {
      {{sslvTLSv1_1}, sslvTLSv1_1, {sslvTLSv1_1}},
      {{sslvTLSv1_1, sslvTLSv1_2}, sslvSSLv23, {sslvTLSv1_1, sslvTLSv1_2}},
      {{sslvSSLv23}, sslvSSLv23, AllSSLVersions},
      {{sslvSSLv23, sslvTLSv1_2}, sslvSSLv23, {sslvTLSv1_2}},
      {{}, sslvSSLv23, {}},
  };
  for (const TCase& c : cases) {
    o.SetSSLVersions(c.Set);
    EXPECT_EQ(o.Method(), c.Method);
    EXPECT_EQ(o.SSLVersions(), c.Stored);
  }
}

TEST(SSLOptions, AssignCopiesEverySetting) {
  TIdSSLOptions a;
  a.SetRootCertFile(u"root.pem");
  a.SetCertFile(u"cert.pem");
  a.SetKeyFile(u"key.pem");
  a.SetDHParamsFile(u"dh.pem");
  a.SetSSLVersions({sslvTLSv1_1, sslvTLSv1_2});
  a.SetMode(sslmClient);
  a.SetVerifyMode({sslvrfPeer, sslvrfClientOnce});
  a.SetVerifyDepth(4);
  a.SetVerifyDirs(u"/etc/ssl/certs");
  a.SetCipherList(u"HIGH");
  TIdSSLOptions b;
  b.Assign(&a);
  EXPECT_EQ(b.RootCertFile(), u"root.pem");
  EXPECT_EQ(b.CertFile(), u"cert.pem");
  EXPECT_EQ(b.KeyFile(), u"key.pem");
  EXPECT_EQ(b.DHParamsFile(), u"dh.pem");
  // Method is not copied on its own terms here: with two versions set on a, the derived method is
  // SSLv23.
  EXPECT_EQ(b.Method(), sslvSSLv23);
  EXPECT_EQ(b.SSLVersions(), (TIdSSLVersions{sslvTLSv1_1, sslvTLSv1_2}));
  EXPECT_EQ(b.Mode(), sslmClient);
  EXPECT_EQ(b.VerifyMode(), (TIdSSLVerifyModeSet{sslvrfPeer, sslvrfClientOnce}));
  EXPECT_EQ(b.VerifyDepth(), 4);
  EXPECT_EQ(b.VerifyDirs(), u"/etc/ssl/certs");
  EXPECT_EQ(b.CipherList(), u"HIGH");
}

// --- Context ------------------------------------------------------------------------------------

TEST(SSLContext, MethodSelectionAndItsFailures) {
  TIdSSLContext context;
  // SelectMethod checks the mode first, so without SetMode it throws EIdOSSLModeNotSet before any
  // method is looked at.
  EXPECT_EQ(MessageOf<EIdOSSLModeNotSet>([&] { context.SelectMethod(); }), u"Mode has not been set.");
  context.SetMode(sslmClient);
  // SSLv2 and SSLv3 must fail with EIdOSSLGetMethodError, while SSLv23 and TLSv1_2 below must
  // yield a method.
  for (TIdSSLVersion broken : {sslvSSLv2, sslvSSLv3}) {
    context.SetMethod(broken);
    EXPECT_EQ(MessageOf<EIdOSSLGetMethodError>([&] { context.SelectMethod(); }),
              u"Error getting SSL method.");
  }
  for (TIdSSLVersion good : {sslvSSLv23, sslvTLSv1_2}) {
    context.SetMethod(good);
    EXPECT_NE(context.SelectMethod(), nullptr);
  }
}

TEST(SSLContext, AClientContextWithVerificationAndTheDefaults) {
  TIdSSLContext context;
  context.SetMethod(sslvSSLv23);
  context.SetSSLVersions(AllSSLVersions);
  context.SetVerifyMode({sslvrfPeer});
  context.SetVerifyDepth(3);
  // Building with sslCtxClient also sets the context's Mode to sslmClient, as checked below.
  context.BuildContext(sslCtxClient);
  ASSERT_NE(context.Context(), nullptr);
  EXPECT_EQ(context.Mode(), sslmClient);
  EXPECT_EQ(GOpenSsl.SSL_CTX_get_verify_depth(context.Context()), 3);
  // SSL 2 and 3 off whatever the versions say; TLS 1.0 to 1.3 allowed.
  const uint64_t options = SSL_CTX_set_options(context.Context(), 0);
  EXPECT_EQ(options & 0x02000000u, 0x02000000u);
  EXPECT_EQ(options & (0x04000000u | 0x08000000u | 0x10000000u | 0x20000000u), 0u);
  // 4 is the SSL_MODE_AUTO_RETRY bit named in the binding test; the built context must have it on.
  // Setting mode 0 reads the mode the same way as the options above.
  EXPECT_EQ(SSL_CTX_set_mode(context.Context(), 0) & 4, 4);
}

TEST(SSLContext, VersionExclusionsFollowTheSet) {
  TIdSSLContext context;
  context.SetMethod(sslvSSLv23);
  context.SetSSLVersions({sslvTLSv1_1, sslvTLSv1_2});
  context.BuildContext(sslCtxClient);
  const uint64_t options = SSL_CTX_set_options(context.Context(), 0);
  EXPECT_EQ(options & 0x04000000u, 0x04000000u); // TLS 1.0 excluded
  // Only the TLS 1.0 exclusion is set for {TLSv1_1, TLSv1_2}; the two other bits checked here must
  // stay clear.
  EXPECT_EQ(options & (0x08000000u | 0x10000000u), 0u);
}

TEST(SSLContext, ARefusedCipherListSaysSoWithoutALibraryLine) {
  TIdSSLContext context;
  context.SetCipherList(u"NO-SUCH-CIPHER");
  // The whole message must be this text, with no "\r\n" and no OpenSSL line after it.
  EXPECT_EQ(MessageOf<EIdOSSLSettingCipherError>([&] { context.BuildContext(sslCtxClient); }),
            u"SetCipher failed.");
}

TEST(SSLContext, FileFailuresCarryTheQueuedError) {
  bwtest::TTestPki& pki = bwtest::TTestPki::Get();
  struct TCase {
    std::function<void(TIdSSLContext&)> Set;
    const char16_t* FirstLine;
  } cases[] = {
      {[](TIdSSLContext& c) { c.SetRootCertFile(u"/nonexistent/root.pem"); },
       u"Could not load root certificate."},
      {[](TIdSSLContext& c) { c.SetCertFile(u"/nonexistent/cert.pem"); }, u"Could not load certificate."},
      {[&](TIdSSLContext& c) {
         c.SetCertFile(UTF8Decode(pki.Cert("client")));
         c.SetKeyFile(UTF8Decode(pki.Key("client"))); // encrypted, and nobody gives the password
       },
       u"Could not load key, check password."},
      {[](TIdSSLContext& c) { c.SetDHParamsFile(u"/nonexistent/dh.pem"); }, u"Could not load DH Parameters."},
      {[](TIdSSLContext& c) { c.SetCertFile(u"/nonexistent/CERT.PFX"); }, u"Could not load certificate."},
  };
  // A fresh context per case, so only the one setting under test can fail the build.
  for (const TCase& c : cases) {
    TIdSSLContext context;
    c.Set(context);
    String message;
    try {
      context.BuildContext(sslCtxClient);
    } catch (const EIdOpenSSLAPICryptoError& e) {
      message = e.Message();
    }
    // The first line is the fixed text for the failing file kind. The "error:" searched for after
    // the break is OpenSSL's rendering of the queued error.
    const size_t lineEnd = message.find(u"\r\n");
    ASSERT_NE(lineEnd, String::npos) << Narrow(message);
    EXPECT_EQ(message.substr(0, lineEnd), c.FirstLine);
    EXPECT_NE(message.find(u"error:", lineEnd), String::npos) << Narrow(message);
  }
}

TEST(SSLContext, AServerContextWithCertificateChainKeyAndClientCaList) {
  bwtest::TTestPki& pki = bwtest::TTestPki::Get();
  TIdSSLContext context;
  context.SetMethod(sslvSSLv23);
  context.SetCertFile(UTF8Decode(pki.Chain("localhost")));
  context.SetKeyFile(UTF8Decode(pki.Key("localhost")));
  context.SetRootCertFile(UTF8Decode(pki.CaFile()));
  context.BuildContext(sslCtxServer);
  EXPECT_EQ(context.Mode(), sslmServer);
  // A result of 1 means the loaded key matches the loaded certificate.
  EXPECT_EQ(GOpenSsl.SSL_CTX_check_private_key(context.Context()), 1);
}

// --- Host rule, time values ---------------------------------------------------------------------------

TEST(SSLHostName, TheHostOfAUrl) {
  // The host is taken after the last '@', so a password containing '@' still works. IPv6 brackets
  // are removed, and a port, query or backslash ends the host. A URL without a scheme gives an
  // empty host.
  struct TCase {
    const char16_t* Url;
    const char16_t* Host;
  } cases[] = {
      {u"https://example.com/v1/user/login", u"example.com"},
      {u"https://example.com:8443/x", u"example.com"},
      {u"https://user:p@ss@example.com:8443/", u"example.com"},
      {u"https://[::1]:8443/", u"::1"},
      {u"https://example.com?x=1", u"example.com"},
      {u"https://example.com\\path", u"example.com"},
      {u"example.com/path", u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(HostOfURL(c.Url), c.Host) << Narrow(c.Url);
}

TEST(SSLCertificateTimes, UtcAndGeneralizedTimes) {
  // Two-digit years map 49 to 2049 and 50 to 1950. A four-digit year is read as written. Month 13,
  // a text that is too short, or a non-digit is refused.
  struct TCase {
    const char* Text;
    bool Ok;
    int Year, Month, Day, Hour, Minute, Second;
  } cases[] = {
      {"991231235959Z", true, 1999, 12, 31, 23, 59, 59}, {"491231235959Z", true, 2049, 12, 31, 23, 59, 59},
      {"500101000000Z", true, 1950, 1, 1, 0, 0, 0},      {"20500101120000Z", true, 2050, 1, 1, 12, 0, 0},
      {"991331235959Z", false, 0, 0, 0, 0, 0, 0},        {"9912312359", false, 0, 0, 0, 0, 0, 0},
      {"99123123595aZ", false, 0, 0, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TIdAsn1UtcTime t;
    ASSERT_EQ(DecodeAsn1Time(c.Text, t), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(t.Year, c.Year);
    EXPECT_EQ(t.Month, c.Month);
    EXPECT_EQ(t.Day, c.Day);
    EXPECT_EQ(t.Hour, c.Hour);
    EXPECT_EQ(t.Minute, c.Minute);
    EXPECT_EQ(t.Second, c.Second);
    TDateTime value = 0;
    // The same text converted to a TDateTime must agree with EncodeDateTime to within 1e-9 of a
    // day.
    ASSERT_TRUE(Asn1TimeToDateTime(c.Text, value));
    EXPECT_NEAR(value, EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0), 1e-9);
  }
}

TEST(SSLCertificateViews, EmptyViewsAndShortTexts) {
  // A view over a null certificate returns empty or zero values instead of failing. HashAsString
  // of hash 0 is eight zeros.
  TIdX509 none(nullptr, false);
  EXPECT_EQ(none.SerialNumber(), u"");
  EXPECT_EQ(none.notBefore(), 0);
  EXPECT_EQ(none.Subject()->OneLine(), u"");
  EXPECT_EQ(none.Subject()->Hash(), 0u);
  EXPECT_EQ(none.Subject()->HashAsString(), u"00000000");
  EXPECT_EQ(none.Fingerprints()->SHA256AsString(), u"");
  EXPECT_EQ(none.DisplayInfo()->Count(), 0);
  const uint8_t one[] = {0x0a};
  // Each byte becomes two lowercase hex digits, with colons only between bytes.
  EXPECT_EQ(BytesToColonHex(one, 1), u"0a");
  const uint8_t three[] = {0x00, 0xff, 0x10};
  EXPECT_EQ(BytesToColonHex(three, 3), u"00:ff:10");
}

// --- Registry ----------------------------------------------------------------------------------

TEST(SSLRegistry, TheOpenSslHandlerIsRegistered) {
  TIdSSLRegEntry entry;
  // The registry finds the handler by the name "OpenSSL".
  ASSERT_TRUE(TlsRegistry().Find(u"OpenSSL", entry));
  EXPECT_EQ(entry.ClientClass, TIdSSLIOHandlerSocketOpenSSL::ClassInfo());
  // Asking for the abstract base class must give the registered OpenSSL handler; the unique_ptr
  // owns it.
  std::unique_ptr<TIdIOHandler> made(TIdIOHandler::TryMakeIOHandler(TIdSSLIOHandlerSocketBase::ClassInfo()));
  EXPECT_NE(dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(made.get()), nullptr);
}

} // namespace
