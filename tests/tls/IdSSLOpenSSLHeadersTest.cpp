// The OpenSSL binding against the libraries of this machine: loading and
// failing to load (and recovering), the binding table, the error rendering
// from real queued errors, the macro equivalents on a live context, and the
// OpenSSL-backed digest and HMAC entries.
//
// The binding is process-wide. Every test starts from a loaded library, and a
// test that unloads or points the binding elsewhere puts the normal state
// back before it ends (TScopedLibraryDirectory), so the order of the tests
// does not matter.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stack/IdStack.h"
#include "stack/IdStackConsts.h"
#include "tests/tls/DigestVectors.h"
#include "tls/IdFIPS.h"
#include "tls/IdHashMessageDigest.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSLHeaders.h"

using namespace bw;

namespace {

constexpr int ErrLibPem = 9;
constexpr int ErrLibSsl = 20;
constexpr int PemNoStartLine = 108;

std::string Narrow(const String& AText) { return Utf8(AText); }

String Joined(const std::vector<String>& AList) {
  String LResult;
  for (const String& LItem : AList) LResult += LItem + u"; ";
  return LResult;
}

TIdBytes Bytes(const std::string& AText) { return TIdBytes(AText.begin(), AText.end()); }

std::string LowerHex(const TIdBytes& ABytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string LResult;
  for (uint8_t B : ABytes) {
    LResult += Digits[B >> 4];
    LResult += Digits[B & 15];
  }
  return LResult;
}

// The file a bound function lives in.
std::string FileOf(const TIdOsslEntry& AEntry) {
  Dl_info LInfo{};
  if (!AEntry.Address() || !dladdr(AEntry.Address(), &LInfo) || !LInfo.dli_fname) return {};
  return LInfo.dli_fname;
}

// A fresh directory that goes away with the object.
class TTempDir {
public:
  TTempDir() {
    char LTemplate[] = "/tmp/bw-ossl-XXXXXX";
    const char* LPath = mkdtemp(LTemplate);
    if (LPath) FPath = LPath;
  }
  ~TTempDir() {
    std::error_code LIgnored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, LIgnored);
  }
  // The binding's directory form: with the trailing separator.
  String Prefix() const { return UTF8Decode(FPath + "/"); }
  std::string File(const char* AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

// Unloads OpenSSL and points the binding at another directory for the
// scope; afterwards the normal directory is back and OpenSSL loaded again.
class TScopedLibraryDirectory {
public:
  explicit TScopedLibraryDirectory(const String& ADirectory) : FSaved(OpenSslLibraryDirectory()) {
    ShutdownOpenSsl();
    SetOpenSslLibraryDirectory(ADirectory);
  }
  ~TScopedLibraryDirectory() {
    SetOpenSslLibraryDirectory(FSaved);
    ShutdownOpenSsl();
    EXPECT_TRUE(InitOpenSsl()) << Narrow(Joined(MissingOpenSslFunctions()));
  }

private:
  String FSaved;
};

class OpenSslBindingTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(InitOpenSsl()) << Narrow(Joined(MissingOpenSslFunctions())); }
};

// --- Loading --------------------------------------------------------------------------------

TEST_F(OpenSslBindingTest, BindsThisMachinesLibraryAndReportsItsVersion) {
  EXPECT_TRUE(OpenSslLoaded());
  EXPECT_TRUE(MissingOpenSslFunctions().empty());
  const uint32_t LVersion = OpenSslVersionNumber();
  const String LText = OpenSslVersionText();
  std::cout << "[ bound    ] " << Narrow(LText) << " (0x" << std::hex << LVersion << std::dec << ") from "
            << Narrow(OpenSslCryptoLibraryFile()) << " and " << Narrow(OpenSslSslLibraryFile()) << "\n";
  EXPECT_GE(LVersion, 0x10000000u);
  EXPECT_EQ(LText.rfind(u"OpenSSL ", 0), 0u) << Narrow(LText);
  EXPECT_NE(OpenSslCryptoLibraryFile().find(u"libcrypto.so."), String::npos);
  EXPECT_NE(OpenSslSslLibraryFile().find(u"libssl.so."), String::npos);

  // Every required entry is bound; a second attempt changes nothing.
  for (const auto& LRow : OpenSslBindingTable()) {
    if (LRow.Need == onRequired) {
      EXPECT_TRUE(LRow.Entry->Bound()) << LRow.Entry->Name();
    }
  }
  const char* LBoundAs = GOpenSsl.SSL_CTX_new.BoundAs();
  EXPECT_TRUE(BindOpenSsl());
  EXPECT_TRUE(InitOpenSsl());
  EXPECT_EQ(GOpenSsl.SSL_CTX_new.BoundAs(), LBoundAs);
  EXPECT_TRUE(HasTLSv1_2Methods());
  EXPECT_FALSE(HasSSLv2Methods());
}

TEST_F(OpenSslBindingTest, LaterSeriesEntriesAreServedByTheirEquivalents) {
  if (OpenSslVersionNumber() < 0x30000000u) GTEST_SKIP() << "the names below are those of the 3.x series";
  struct TCase {
    const TIdOsslEntry& Entry;
    const char* BoundAs; // null: unbound
  };
  const auto& F = GOpenSsl;
  const TCase Cases[] = {
      {F.SSLeay, "OpenSSL_version_num"},
      {F.SSLeay_version, "OpenSSL_version"},
      {F.SSLv23_client_method, "TLS_client_method"},
      {F.SSL_get_peer_certificate, "SSL_get1_peer_certificate"},
      {F.sk_pop_free, "OPENSSL_sk_pop_free"},
      {F.EVP_MD_size, "EVP_MD_get_size"},
      {F.EVP_MD_CTX_init, "EVP_MD_CTX_reset"},
      {F.HMAC_CTX_cleanup, "HMAC_CTX_reset"},
      {F.SSL_library_init, TIdOsslEntry::StandInName},
      {F.CRYPTO_set_locking_callback, TIdOsslEntry::StandInName},
      {F.X509_NAME_hash, TIdOsslEntry::StandInName},
      {F.ERR_put_error, TIdOsslEntry::StandInName},
      {F.ERR_remove_thread_state, "ERR_remove_thread_state"},
      {F.ERR_remove_state, nullptr}, // looked up only without ERR_remove_thread_state
      {F.SSLv2_method, nullptr},
      {F.RAND_cleanup, nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Entry.Name());
    if (!C.BoundAs) {
      EXPECT_FALSE(C.Entry.Bound());
    } else {
      ASSERT_TRUE(C.Entry.Bound());
      EXPECT_STREQ(C.Entry.BoundAs(), C.BoundAs);
    }
  }
  // The stand-ins do what the old calls did.
  EXPECT_EQ(F.CRYPTO_num_locks(), 1);
  EXPECT_EQ(F.SSL_library_init(), 1);
}

TEST(OpenSslBindingTable, HasOneRowPerEntryAndEveryConditionNamesAnEntry) {
  const auto LRows = OpenSslBindingTable();
  EXPECT_EQ(LRows.size(), OpenSslFunctionCount);
  std::set<const TIdOsslEntry*> LEntries;
  std::set<std::string> LNames;
  for (const auto& LRow : LRows) {
    SCOPED_TRACE(LRow.Entry->Name());
    EXPECT_TRUE(LEntries.insert(LRow.Entry).second);
    EXPECT_TRUE(LNames.insert(LRow.Entry->Name()).second);
    EXPECT_EQ(LRow.Need == onRequiredUnless, LRow.Unless != nullptr);
    // An entry with alternates tries its own name first; only the old-DES
    // entries try the current DES name before their own.
    if (LRow.Names[0] && std::string(LRow.Entry->Name()).rfind("_ossl_old_des_", 0) != 0) {
      EXPECT_STREQ(LRow.Names[0], LRow.Entry->Name());
    }
  }
}

// A directory given without its closing slash is still a directory.
TEST(OpenSslLoading, TheDirectoryNeedsNoClosingSlash) {
  TTempDir LDir;
  String LPlain = LDir.Prefix();
  LPlain.pop_back();
  TScopedLibraryDirectory LScope(LPlain);
  EXPECT_FALSE(InitOpenSsl());
  EXPECT_EQ(MissingOpenSslFunctions(),
            std::vector<String>{u"Failed to load " + LPlain + u"/libcrypto.so.3."});
}

TEST(OpenSslLoading, AnEmptyDirectoryFailsWithTheCryptoLibraryNamedAndRecovers) {
  TTempDir LDir;
  {
    TScopedLibraryDirectory LScope(LDir.Prefix());
    EXPECT_FALSE(InitOpenSsl());
    EXPECT_FALSE(OpenSslLoaded());
    EXPECT_EQ(MissingOpenSslFunctions(),
              std::vector<String>{u"Failed to load " + LDir.Prefix() + u"libcrypto.so.3."});
    try {
      RequireOpenSsl();
      FAIL() << "no exception";
    } catch (const EIdOSSLCouldNotLoadSSLLibrary& E) {
      EXPECT_EQ(E.Message(),
                u"Could not load SSL library.\r\nFailed to load " + LDir.Prefix() + u"libcrypto.so.3.");
    }
    // Nothing is bound: a call raises instead of jumping to nowhere, and the
    // digests run their own code.
    try {
      GOpenSsl.SSL_new(nullptr);
      FAIL() << "no exception";
    } catch (const EIdOpenSSLError& E) {
      EXPECT_EQ(E.Message(), u"The OpenSSL function SSL_new is not loaded.");
    }
    EXPECT_FALSE(IsHashingIntfAvail());
    EXPECT_FALSE(IsHMACAvail());
    EXPECT_EQ(TIdHashMessageDigest5().HashBytesAsHex(Bytes("abc")), u"900150983CD24FB0D6963F7D28E17F72");
  }
  EXPECT_TRUE(OpenSslLoaded());
  EXPECT_TRUE(MissingOpenSslFunctions().empty());
}

TEST(OpenSslLoading, WithOnlyTheCryptoLibraryTheTlsLibraryIsNamed) {
  ASSERT_TRUE(InitOpenSsl());
  const std::string LCrypto = FileOf(GOpenSsl.ERR_get_error);
  ASSERT_FALSE(LCrypto.empty());
  TTempDir LDir;
  std::filesystem::create_symlink(LCrypto, LDir.File("libcrypto.so.3"));
  TScopedLibraryDirectory LScope(LDir.Prefix());
  EXPECT_FALSE(BindOpenSsl());
  EXPECT_EQ(MissingOpenSslFunctions(),
            std::vector<String>{u"Failed to load " + LDir.Prefix() + u"libssl.so.3."});
}

// Copies of the system's libraries in another directory, while the system's
// crypto library stays in the process: the other directory's TLS library
// would run on the system's crypto library, so the pair is refused.
TEST(OpenSslLoading, APairThatWouldUseTwoCryptoLibrariesIsRefused) {
  ASSERT_TRUE(InitOpenSsl());
  const std::string LCrypto = FileOf(GOpenSsl.ERR_get_error);
  const std::string LSsl = FileOf(GOpenSsl.SSL_CTX_new);
  ASSERT_FALSE(LCrypto.empty());
  ASSERT_FALSE(LSsl.empty());
  // Held open so that the system's copy stays loaded while the binding
  // switches directories.
  void* LKeep = dlopen(LCrypto.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(LKeep, nullptr);
  TTempDir LDir;
  std::filesystem::copy_file(LCrypto, LDir.File("libcrypto.so.3"));
  std::filesystem::copy_file(LSsl, LDir.File("libssl.so.3"));
  {
    TScopedLibraryDirectory LScope(LDir.Prefix());
    EXPECT_FALSE(InitOpenSsl());
    EXPECT_EQ(MissingOpenSslFunctions(),
              std::vector<String>{LDir.Prefix() + u"libssl.so.3 uses another crypto library than " +
                                  LDir.Prefix() + u"libcrypto.so.3."});
  }
  dlclose(LKeep);
}

// A static made before OpenSSL is first initialised is destroyed after
// everything made later; OpenSSL must still be whole when it digests there.
TEST(OpenSslLoading, StaticsDestroyedAtExitCanStillUseOpenSsl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process
  struct TDigestAtExit {
    ~TDigestAtExit() {
      TIdHashMessageDigest5 LMd5;
      std::cerr << "MD5 at exit=" << Narrow(LMd5.HashStringAsHex(u"abc")) << std::endl;
    }
  };
  EXPECT_EXIT(
      {
        static TDigestAtExit LAtExit;
        if (!InitOpenSsl()) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "MD5 at exit=900150983CD24FB0D6963F7D28E17F72");
}

TEST(OpenSslLoading, CorruptAndForeignFilesFailCleanly) {
  TTempDir LCorrupt;
  {
    std::ofstream(LCorrupt.File("libcrypto.so.3")) << "this is not a shared library\n";
    std::ofstream(LCorrupt.File("libssl.so.3")) << "nor is this\n";
    TScopedLibraryDirectory LScope(LCorrupt.Prefix());
    EXPECT_FALSE(InitOpenSsl());
    EXPECT_EQ(MissingOpenSslFunctions(),
              std::vector<String>{u"Failed to load " + LCorrupt.Prefix() + u"libcrypto.so.3."});
  }

  // A real library of something else: it opens, and every required function
  // is missing by name. Switching back must drop it and bind the real ones.
  void* LZlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!LZlib) GTEST_SKIP() << "no foreign library to try";
  Dl_info LInfo{};
  ASSERT_TRUE(dladdr(dlsym(LZlib, "zlibVersion"), &LInfo));
  TTempDir LForeign;
  std::filesystem::create_symlink(LInfo.dli_fname, LForeign.File("libcrypto.so.3"));
  std::filesystem::create_symlink(LInfo.dli_fname, LForeign.File("libssl.so.3"));
  {
    TScopedLibraryDirectory LScope(LForeign.Prefix());
    EXPECT_FALSE(InitOpenSsl());
    const auto LMissing = MissingOpenSslFunctions();
    ASSERT_FALSE(LMissing.empty());
    EXPECT_EQ(LMissing.front(), u"SSL_CTX_set_cipher_list");
    EXPECT_NE(std::find(LMissing.begin(), LMissing.end(), u"SSLeay"), LMissing.end());
    EXPECT_NE(std::find(LMissing.begin(), LMissing.end(), u"ERR_remove_state"), LMissing.end());
    // Optional entries are never reported.
    EXPECT_EQ(std::find(LMissing.begin(), LMissing.end(), u"SSL_peek"), LMissing.end());
    // Trying again fails the same way, with the list rebuilt, not grown.
    EXPECT_FALSE(BindOpenSsl());
    EXPECT_EQ(MissingOpenSslFunctions().size(), LMissing.size());
  }
  dlclose(LZlib);
}

TEST(OpenSslLoading, ConcurrentFirstUsersAllSeeOneInitialisation) {
  ShutdownOpenSsl();
  ASSERT_FALSE(OpenSslLoaded());
  std::vector<std::thread> LThreads;
  std::atomic<int> LReady{0};
  for (int I = 0; I < 8; ++I) {
    LThreads.emplace_back([&LReady] {
      if (InitOpenSsl()) ++LReady;
    });
  }
  for (auto& T : LThreads) T.join();
  EXPECT_EQ(LReady.load(), 8);
  EXPECT_TRUE(OpenSslLoaded());
}

// --- Error rendering --------------------------------------------------------------------------

// Reading a certificate from an empty memory BIO queues PEM's "no start line".
uint32_t QueuePemError() {
  auto& F = GOpenSsl;
  F.ERR_clear_error();
  BIO* LBio = F.BIO_new(F.BIO_s_mem());
  EXPECT_EQ(F.PEM_read_bio_X509(LBio, nullptr, nullptr, nullptr), nullptr);
  F.BIO_free(LBio);
  return static_cast<uint32_t>(F.ERR_peek_error());
}

TEST_F(OpenSslBindingTest, CryptoErrorsCarryTheQueuedErrorAndItsText) {
  const uint32_t LCode = QueuePemError();
  ASSERT_NE(LCode, 0u);
  EXPECT_EQ(ERR_GET_LIB(LCode), ErrLibPem);
  EXPECT_EQ(ERR_GET_REASON(LCode), PemNoStartLine);
  const String LText = OpenSslErrorText(LCode);
  EXPECT_NE(LText.find(u"no start line"), String::npos) << Narrow(LText);
  EXPECT_LE(LText.size(), 159u);

  try {
    EIdOSSLLoadingCertError::RaiseException(RSSSLLoadingCertError);
    FAIL() << "no exception";
  } catch (const EIdOSSLLoadingCertError& E) {
    EXPECT_EQ(E.Message(), u"Could not load certificate.\r\n" + LText);
    EXPECT_EQ(E.ErrorCode(), LCode);
  }
  // The raise took its entry off the queue; an empty message has no line break.
  EXPECT_NE(static_cast<uint32_t>(GOpenSsl.ERR_peek_error()), LCode);
  GOpenSsl.ERR_clear_error();
  try {
    EIdDigestInitEx::RaiseExceptionCode(LCode, u"");
    FAIL() << "no exception";
  } catch (const EIdDigestError& E) {
    EXPECT_EQ(E.Message(), LText);
  }
}

TEST_F(OpenSslBindingTest, SslErrorsFollowTheirRulesPerErrorCode) {
  const String LMsg = RSSSLConnectError;
  struct TCase {
    const char* Name;
    int32_t ErrCode;
    int32_t RetCode;
    bool Queued;           // an error waits in the queue
    bool ExpectUnderlying; // EIdOSSLUnderlyingCryptoError rather than the called class
    String Second;         // the line after LMsg; empty: OpenSSL's text of ErrCode
  };
  const TCase Cases[] = {
      {"SSL_ERROR_SSL", 1, -1, true, true, {}},
      {"SYSCALL with a queued error", 5, 0, true, true, {}},
      {"SYSCALL at EOF", 5, 0, false, false, u"EOF was observed that violates the protocol"},
      {"SYSCALL with another result", 5, 7, false, false, {}},
      {"WANT_READ", 2, -1, false, false, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    GOpenSsl.ERR_clear_error();
    uint32_t LQueued = 0;
    if (C.Queued) {
      SSLerr(0, PemNoStartLine);
      LQueued = static_cast<uint32_t>(GOpenSsl.ERR_peek_error());
      ASSERT_EQ(ERR_GET_LIB(LQueued), ErrLibSsl);
      ASSERT_EQ(ERR_GET_REASON(LQueued), PemNoStartLine);
    }
    try {
      EIdOSSLConnectError::RaiseExceptionCode(C.ErrCode, C.RetCode, LMsg);
      FAIL() << "no exception";
    } catch (const EIdOSSLUnderlyingCryptoError& E) {
      EXPECT_TRUE(C.ExpectUnderlying);
      EXPECT_EQ(E.ErrorCode(), LQueued);
      EXPECT_EQ(E.Message(), LMsg + u"\r\n" + OpenSslErrorText(LQueued));
    } catch (const EIdOSSLConnectError& E) {
      EXPECT_FALSE(C.ExpectUnderlying);
      EXPECT_EQ(E.ErrorCode(), C.ErrCode);
      EXPECT_EQ(E.RetCode(), C.RetCode);
      const String LSecond = C.Second.empty() ? OpenSslErrorText(static_cast<uint32_t>(C.ErrCode)) : C.Second;
      EXPECT_EQ(E.Message(), LMsg + u"\r\n" + LSecond);
    }
  }
  // Without a message the text stands alone.
  try {
    EIdOpenSSLAPISSLError::RaiseExceptionCode(2, -1);
    FAIL() << "no exception";
  } catch (const EIdOpenSSLAPISSLError& E) {
    EXPECT_EQ(E.Message(), OpenSslErrorText(2));
  }
}

TEST_F(OpenSslBindingTest, SyscallFailureWithMinusOneRaisesTheThreadsSocketError) {
  GOpenSsl.ERR_clear_error();
  errno = ECONNRESET;
  try {
    EIdOSSLConnectError::RaiseExceptionCode(5, -1, RSSSLConnectError);
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), Id_WSAECONNRESET);
  }
}

// --- Macro equivalents ------------------------------------------------------------------------

TEST_F(OpenSslBindingTest, MacroEquivalentsWorkOnALiveContextAndSession) {
  auto& F = GOpenSsl;
  SSL_CTX* LCtx = F.SSL_CTX_new(F.SSLv23_client_method());
  ASSERT_NE(LCtx, nullptr);
  constexpr uint64_t NoTicket = 0x00004000; // SSL_OP_NO_TICKET in every series
  EXPECT_NE(SSL_CTX_set_options(LCtx, NoTicket) & NoTicket, 0u);
  EXPECT_EQ(SSL_CTX_clear_options(LCtx, NoTicket) & NoTicket, 0u);
  constexpr long AutoRetry = 0x4; // SSL_MODE_AUTO_RETRY
  EXPECT_NE(SSL_CTX_set_mode(LCtx, AutoRetry) & AutoRetry, 0);
  EXPECT_EQ(SSL_CTX_clear_chain_certs(LCtx), 1);

  SSL* LSsl = F.SSL_new(LCtx);
  ASSERT_NE(LSsl, nullptr);
  EXPECT_EQ(SSL_set_tlsext_host_name(LSsl, u"example.org"), 1);
  F.ERR_clear_error();
  EXPECT_EQ(SSL_set_tlsext_host_name(LSsl, u""), 1);
  EXPECT_EQ(F.ERR_peek_error(), 0u);
  int LMarker = 0;
  EXPECT_EQ(SSL_set_app_data(LSsl, &LMarker), 1);
  EXPECT_EQ(SSL_get_app_data(LSsl), &LMarker);
  F.SSL_free(LSsl);
  F.SSL_CTX_free(LCtx);

  BIO* LBio = F.BIO_new(F.BIO_s_mem());
  ASSERT_EQ(F.BIO_write(LBio, "hello", 5), 5);
  char* LData = nullptr;
  EXPECT_EQ(BIO_get_mem_data(LBio, &LData), 5);
  EXPECT_EQ(std::string(LData, 5), "hello");
  F.BIO_free(LBio);
}

TEST_F(OpenSslBindingTest, Asn1UtcTimesDecodeWithTheCenturyRule) {
  struct TCase {
    const char* Value;
    bool Ok;
    TIdAsn1UtcTime Time;
  };
  const TCase Cases[] = {
      {"491231235959Z", true, {2049, 12, 31, 23, 59, 59}},
      {"500101000000Z", true, {1950, 1, 1, 0, 0, 0}},
      {"000229120000+0100", true, {2000, 2, 29, 12, 0, 0}},
      {"99123123595", false, {}},
      {"9912312359x9Z", false, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Value);
    TIdAsn1UtcTime LTime;
    ASSERT_EQ(DecodeAsn1UtcTime(std::string_view(C.Value), LTime), C.Ok);
    if (!C.Ok) continue;
    EXPECT_EQ(LTime.Year, C.Time.Year);
    EXPECT_EQ(LTime.Month, C.Time.Month);
    EXPECT_EQ(LTime.Day, C.Time.Day);
    EXPECT_EQ(LTime.Hour, C.Time.Hour);
    EXPECT_EQ(LTime.Minute, C.Time.Minute);
    EXPECT_EQ(LTime.Second, C.Time.Second);
  }

  // A time value made by OpenSSL: now.
  ASN1_TIME* LNow = GOpenSsl.X509_gmtime_adj(nullptr, 0);
  ASSERT_NE(LNow, nullptr);
  TIdAsn1UtcTime LTime;
  EXPECT_TRUE(DecodeAsn1UtcTime(LNow, LTime)) << Asn1StringBytes(LNow);
  GOpenSsl.ASN1_STRING_free(LNow);
  const std::time_t LSeconds = std::time(nullptr);
  std::tm LUtc{};
  gmtime_r(&LSeconds, &LUtc);
  EXPECT_EQ(LTime.Year, LUtc.tm_year + 1900);
}

// --- Digests and HMAC ---------------------------------------------------------------------------

TEST_F(OpenSslBindingTest, MD4AndMD5MatchTheRfcSuitesWithOpenSslLoaded) {
  ASSERT_TRUE(IsHashingIntfAvail());
  TIdHashMessageDigest4 LMD4;
  TIdHashMessageDigest5 LMD5;
  // MD5 is OpenSSL's.
  EXPECT_TRUE(LMD5.IsIntfAvailable());
  // MD4 is OpenSSL's only where it really computes it: 3.x refuses it without
  // its legacy provider (not loaded by default), and the own code serves.
  bool LMD4Expected = true;
  if (OpenSslVersionNumber() >= 0x30000000u) {
    LMD4Expected = GOpenSsl.OSSL_PROVIDER_available(nullptr, "legacy") == 1;
  }
  EXPECT_EQ(IsHashAvail(haMD4), LMD4Expected);
  EXPECT_EQ(LMD4.IsIntfAvailable(), LMD4Expected);
  // The probe left nothing in the queue.
  EXPECT_EQ(GOpenSsl.ERR_peek_error(), 0u);

  for (const bwtest::TDigestVector& V : bwtest::RfcDigestSuites) {
    SCOPED_TRACE(std::to_string(V.Bits) + " \"" + V.Input + "\"");
    TIdHash& LHash = V.Bits == 4 ? static_cast<TIdHash&>(LMD4) : LMD5;
    EXPECT_EQ(LHash.HashBytesAsHex(Bytes(V.Input)), V.Hex);
  }
}

// Feeds AData to a table context in uneven pieces.
template <class TCtx, class TUpdate> void FeedInPieces(TCtx& ACtx, const TIdBytes& AData, TUpdate AUpdate) {
  size_t LDone = 0;
  size_t LPiece = 1;
  while (LDone < AData.size()) {
    const size_t LCount = std::min(LPiece, AData.size() - LDone);
    AUpdate(ACtx, AData.data() + LDone, LCount);
    LDone += LCount;
    LPiece = LPiece * 3 + 1;
  }
}

TEST_F(OpenSslBindingTest, ShaDigestsOfShortInputsAndOfAMillionLetters) {
  struct TCase {
    TIdHashAlgorithm Algorithm;
    std::string Input;
    const char* Hex;
  };
  const std::string LMillion(1000000, 'a');
  const TCase Cases[] = {
      {haSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {haSHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {haSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {haSHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {haSHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643ce"
       "80e2a9ac94fa54ca49f"},
      {haSHA512_256, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {haSHA1, LMillion, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {haSHA256, LMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Algorithm) + " of " + std::to_string(C.Input.size()) + " bytes");
    ASSERT_TRUE(IsHashAvail(C.Algorithm));
    TIdHashIntCtx LCtx = GetHashInst(C.Algorithm);
    FeedInPieces(LCtx, Bytes(C.Input), UpdateHashInst);
    EXPECT_EQ(LowerHex(FinalHashInst(LCtx)), C.Hex);
    EXPECT_EQ(LCtx.Handle, nullptr);
  }
  EXPECT_FALSE(IsHashAvail(haNone));
}

TEST_F(OpenSslBindingTest, HmacMatchesTheRfc2202AndRfc4231Vectors) {
  struct TCase {
    const char* Name;
    TIdHMACAlgorithm Algorithm;
    TIdBytes Key;
    TIdBytes Data;
    const char* Hex;
  };
  const TIdBytes LLargeKeyText = Bytes("Test Using Larger Than Block-Size Key - Hash Key First");
  const TCase Cases[] = {
      {"2202 MD5 1", hmacMD5, TIdBytes(16, 0x0b), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {"2202 MD5 2", hmacMD5, Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738"},
      {"2202 MD5 3", hmacMD5, TIdBytes(16, 0xaa), TIdBytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"2202 MD5 6", hmacMD5, TIdBytes(80, 0xaa), LLargeKeyText, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"2202 SHA-1 1", hmacSHA1, TIdBytes(20, 0x0b), Bytes("Hi There"),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2202 SHA-1 2", hmacSHA1, Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"2202 SHA-1 3", hmacSHA1, TIdBytes(20, 0xaa), TIdBytes(50, 0xdd),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"2202 SHA-1 6", hmacSHA1, TIdBytes(80, 0xaa), LLargeKeyText,
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"4231 SHA-256 1", hmacSHA256, TIdBytes(20, 0x0b), Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"4231 SHA-256 2", hmacSHA256, Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"4231 SHA-256 3", hmacSHA256, TIdBytes(20, 0xaa), TIdBytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4231 SHA-256 6", hmacSHA256, TIdBytes(131, 0xaa), LLargeKeyText,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // An empty key still keys the context (a null key would not).
      {"empty key and data", hmacSHA256, TIdBytes(), TIdBytes(),
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  ASSERT_TRUE(IsHMACAvail());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(IsHMACAlgAvail(C.Algorithm));
    TIdHMACIntCtx LCtx = GetHMACInst(C.Algorithm, C.Key);
    FeedInPieces(LCtx, C.Data, UpdateHMACInst);
    EXPECT_EQ(LowerHex(FinalHMACInst(LCtx)), C.Hex);
    EXPECT_EQ(LCtx.Handle, nullptr);
  }
}

TEST_F(OpenSslBindingTest, FipsModeIsRefusedWithoutAFipsProvider) {
  const bool LFipsThere =
      OpenSslVersionNumber() >= 0x30000000u && GOpenSsl.OSSL_PROVIDER_available(nullptr, "fips") == 1;
  if (LFipsThere) GTEST_SKIP() << "this machine has a FIPS provider";
  EXPECT_FALSE(SetFIPSMode(true));
  EXPECT_FALSE(GetFIPSMode());
  EXPECT_NO_THROW(RequireMD5Allowed());
  EXPECT_TRUE(SetFIPSMode(false));
  EXPECT_TRUE(IsHashAvail(haMD5));
}

} // namespace
