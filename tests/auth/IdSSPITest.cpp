// The system security provider wrapper without a peer: status texts, the
// exception messages, the provider absent (the program's own NTLM stays),
// packages, and the credential and context rules. (What uses the provider's
// NTLM mechanism is tested with the peers, in tests/integration/GssapiTest.cpp:
// that mechanism keeps memory until exit.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/IdAuthenticationNTLM.h"
#include "auth/IdAuthenticationSSPI.h"
#include "auth/IdSSPI.h"

using namespace bw;

namespace {

constexpr Char MissingLibrary[] = u"/nonexistent/libgssapi_krb5.so.2";

TEST(SSPI, StatusTextsByExactCode) {
  const struct {
    uint32_t Code;
    const char16_t* Text;
  } cases[] = {
      {0x00000000, u"Successfull API call"},
      {0x00090312, u"The function completed successfully, but must be called again to complete the context"},
      {0x8009030C, u"The logon attempt failed"},
      {0x80090348, u"SEC_E_NO_KERB_KEY"},
      {0x80090363, u"The identity of the server computer could not be verified."},
      {0x80090305, u"The requested security package does not exist"},
      {0x80090316, u"The requested security package does not exist"},
      {0x80090344, u"Unknown error"}, // between two listed codes
      {0xFFFFFFFF, u"Unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(SspiStatusText(c.Code), c.Text) << std::hex << c.Code;
}

TEST(SSPI, ExceptionMessages) {
  EXPECT_EQ(
      ESSPIException(0x8009030Cu, u"InitializeSecurityContextW").Message(),
      u"SSPI InitializeSecurityContextW returns error #-2146893044(0x8009030C): The logon attempt failed");
  EXPECT_EQ(ESSPIException(0x00090312u, u"X").Message(),
            u"SSPI X returns error #590610(0x90312): The function completed successfully, but must be called "
            u"again to complete the context");
  // Status 0: the function name alone.
  EXPECT_EQ(ESSPIException(0u, u"AcquireCredentialsHandleW").Message(), u"AcquireCredentialsHandleW");
}

TEST(SSPI, AbsentLibraryIsUnavailable) {
  for (const Char* file : {MissingLibrary, u"libc.so.6" /* loads, but is no provider */}) {
    TSSPIInterface absent(file);
    EXPECT_FALSE(absent.IsAvailable());
    EXPECT_FALSE(absent.IsAvailable()); // the stored answer
    try {
      absent.RequireAvailable();
      ADD_FAILURE() << "no exception";
    } catch (const ESSPIInterfaceInitFailed& e) {
      EXPECT_EQ(e.Message(), u"SSPI interface has failed to initialise properly");
    }
    EXPECT_THROW(absent.FunctionTable(), ESSPIInterfaceInitFailed);
    EXPECT_FALSE(absent.HasMechanism(GssMechKerberos()));
    EXPECT_TRUE(SSPIAuthSchemes(absent).empty());
    EXPECT_THROW(TCustomSSPIPackage(u"Negotiate", absent), ESSPIInterfaceInitFailed);
    // A GSSAPI status without the library to describe it.
    EXPECT_EQ(ESSPIException(GSS_S_FAILURE, 5, u"gss_x", absent).Message(),
              u"SSPI gss_x returns error #851968(0xD0000): Unknown error");
  }
}

TEST(SSPI, LibraryFileFromTheEnvironment) {
  const char* saved = std::getenv(GssapiLibraryVariable);
  const std::string keep = saved ? saved : "";
  ::unsetenv(GssapiLibraryVariable);
  EXPECT_EQ(GssapiLibraryFile(), u"libgssapi_krb5.so.2");
  ::setenv(GssapiLibraryVariable, "/nonexistent/libgss.so", 1);
  EXPECT_EQ(GssapiLibraryFile(), u"/nonexistent/libgss.so");
  if (saved) {
    ::setenv(GssapiLibraryVariable, keep.c_str(), 1);
  } else {
    ::unsetenv(GssapiLibraryVariable);
  }
}

// Registering from an absent provider leaves the program's own "NTLM" and no
// "Negotiate"; from the real one, the provider's schemes where it has them.
TEST(SSPI, RegistrationFollowsTheProvider) {
  UnregisterSSPIAuthSchemes();
  EXPECT_EQ(FindAuthScheme(u"NTLM"), AuthClassOf<TIdNTLMAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"Negotiate"), nullptr);

  TSSPIInterface absent(MissingLibrary);
  EXPECT_TRUE(RegisterSSPIAuthSchemes(absent).empty());
  EXPECT_EQ(FindAuthScheme(u"NTLM"), AuthClassOf<TIdNTLMAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"Negotiate"), nullptr);

  const std::vector<String> names = RegisterSSPIAuthSchemes();
  const bool ntlm = SspiInterface().HasMechanism(GssMechNtlmssp());
  const bool negotiate = SspiInterface().HasMechanism(GssMechSpnego());
  EXPECT_EQ(FindAuthScheme(u"NTLM"),
            ntlm ? AuthClassOf<TIdSSPINTLMAuthentication>() : AuthClassOf<TIdNTLMAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"negotiate"),
            negotiate ? AuthClassOf<TIdSSPINegotiateAuthentication>() : nullptr);
  EXPECT_EQ(names.size(), size_t(ntlm) + size_t(negotiate));
  // "NTLM" kept its place after "Basic".
  EXPECT_EQ(RegisteredAuthSchemes()[1], u"NTLM");
}

class SSPIProvider : public ::testing::Test {
protected:
  void SetUp() override {
    if (!SspiInterface().IsAvailable()) GTEST_SKIP() << "the GSSAPI library is not installed";
  }
};

TEST_F(SSPIProvider, PackagesByName) {
  TCustomSSPIPackage negotiate(u"Negotiate");
  EXPECT_EQ(negotiate.Name(), u"Negotiate");
  EXPECT_TRUE(SameOid(negotiate.Mechanism(), GssMechSpnego()));
  EXPECT_GT(negotiate.MaxToken(), 0u);
  EXPECT_TRUE(SspiInterface().HasMechanism(GssMechKerberos()));
  try {
    TCustomSSPIPackage unknown(u"Digest");
    ADD_FAILURE() << "no exception";
  } catch (const ESSPIException& e) {
    // The library's own text for GSS_S_BAD_MECH.
    EXPECT_EQ(e.Status(), GSS_S_BAD_MECH);
    EXPECT_EQ(e.Message().rfind(u"SSPI gss_indicate_mechs returns error #65536(0x10000): ", 0), 0u)
        << Utf8(e.Message());
    EXPECT_NE(e.Message().find(u"unsupported mechanism"), String::npos) << Utf8(e.Message());
  }
}

TEST_F(SSPIProvider, CredentialAndContextRules) {
  TCustomSSPIPackage package(u"Negotiate");
  TSSPIWinNTCredentials credentials(package);
  EXPECT_FALSE(credentials.Acquired());
  EXPECT_EQ(credentials.Use(), scuOutBound);
  try {
    credentials.Handle();
    ADD_FAILURE() << "no exception";
  } catch (const ESSPIException& e) {
    EXPECT_EQ(e.Message(), u"No credential handle acquired");
  }
  TSSPIClientConnectionContext context(credentials);
  TIdBytes out;
  try {
    context.UpdateAndGenerateReply(TIdBytes(), out);
    ADD_FAILURE() << "no exception";
  } catch (const ESSPIException& e) {
    EXPECT_EQ(e.Message(), u"Do AcquireCredentialsHandle first");
  }
  EXPECT_THROW(context.Handle(), ESSPIException);
  EXPECT_FALSE(context.Authenticated());
  credentials.SetUse(scuBoth);
  EXPECT_EQ(credentials.Use(), scuBoth);
}

} // namespace

namespace {

// The whole process without the provider: CTest runs this with
// BRACKWATER_GSSAPI_LIBRARY naming a missing file (auth.ProviderAbsent).
TEST(SSPIAbsent, ProcessWideRegistryKeepsTheProgramsOwnNtlm) {
  const char* file = std::getenv(GssapiLibraryVariable);
  if (!file || std::string(file) != "/nonexistent/libgssapi_krb5.so.2")
    GTEST_SKIP() << "run by CTest with the provider library pointed at a missing file";
  EXPECT_FALSE(SspiInterface().IsAvailable());
  EXPECT_EQ(FindAuthScheme(u"NTLM"), AuthClassOf<TIdNTLMAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"Negotiate"), nullptr);
  EXPECT_EQ(RegisteredAuthSchemes(), (std::vector<String>{u"Basic", u"NTLM", u"Digest"}));
}

} // namespace
