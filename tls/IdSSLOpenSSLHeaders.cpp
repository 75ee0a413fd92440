// Opening, binding, initialising and releasing the OpenSSL libraries, and the
// macro equivalents.
#include "tls/IdSSLOpenSSLHeaders.h"

#include <atomic>

#include <cstdlib>
#include <memory>

#include "core/IdTextEncoding.h"
#include "platform/Format.h"
#include "platform/Modules.h"
#include "platform/SysUtils.h"
#include "stack/IdThreadSafe.h"
#include "tls/IdResourceStringsOpenSSL.h"

namespace bw {

namespace {

// OPENSSL_init_crypto: register no exit handler (1.1.1 on; older versions
// ignore the bit).
constexpr uint64_t InitNoAtExit = 0x00080000;

struct TLibraryPair {
  const Char* Crypto;
  const Char* Ssl;
};

// In the order tried; the first pair's names are the ones a failure reports.
constexpr TLibraryPair LibraryPairs[] = {
    {u"libcrypto.so.3", u"libssl.so.3"},
    {u"libcrypto.so.1.1", u"libssl.so.1.1"},
    {u"libcrypto.so.1.0.0", u"libssl.so.1.0.0"},
    {u"libcrypto.so.10", u"libssl.so.10"},
};

constexpr char LibraryDirectoryVariable[] = "BRACKWATER_OPENSSL_DIR";

// The release whose TLS library leaks its compression-method list unless it
// is freed before unloading.
constexpr unsigned long Release098a = 0x0090801F;
constexpr uint32_t FirstRelease30 = 0x30000000;

constexpr int CryptoLockBit = 1; // CRYPTO_LOCK

// SSL_CTX_ctrl / SSL_ctrl / BIO_ctrl / X509_LOOKUP_ctrl commands.
constexpr int CtrlSetTmpDh = 3;
constexpr int CtrlOptions = 32;
constexpr int CtrlMode = 33;
constexpr int CtrlSetTlsextHostname = 55;
constexpr int CtrlClearOptions = 77;
constexpr int CtrlChain = 88;
constexpr int CtrlChainCert = 89;
constexpr int BioCtrlInfo = 3;
constexpr int LookupFileLoad = 1;
constexpr long NameTypeHostName = 0; // TLSEXT_NAMETYPE_host_name

constexpr int ErrLibX509 = 11;
constexpr int ErrLibSsl = 20;
constexpr int ErrLibSys = 2;

// Everything the binding keeps for the process. It is made on first use and
// never freed, so a static destructor of any unit may still reach it; the
// libraries themselves are released by GUnitShutdown below.
struct TOpenSslState {
  // InitOpenSsl's flag; its lock also guards everything else here.
  TIdThreadSafeBoolean Loaded;
  HMODULE CryptoLib = nullptr;
  HMODULE SslLib = nullptr;
  String CryptoFile;
  String SslFile;
  String Directory;
  std::vector<String> Missing;
  TIdCriticalSection InfoLock;
  TIdCriticalSection PasswordLock;
  TIdCriticalSection VerifyLock;
  // One lock per OpenSSL lock number, for the 1.0 series' locking callback.
  TIdThreadSafeObjectList<TIdCriticalSection> LockTable;

  TOpenSslState() {
    const char* LDirectory = std::getenv(LibraryDirectoryVariable);
    if (LDirectory) Directory = UTF8Decode(LDirectory);
    LockTable.SetOwnsObjects(true);
  }
};

TOpenSslState& State() {
  static TOpenSslState* const GState = new TOpenSslState;
  return *GState;
}

// Holds the binding lock for a scope.
class TBindingLock {
public:
  TBindingLock() : FState(State()) { FState.Loaded.Lock(); }
  ~TBindingLock() { FState.Loaded.Unlock(); }
  TBindingLock(const TBindingLock&) = delete;
  TBindingLock& operator=(const TBindingLock&) = delete;

private:
  TOpenSslState& FState;
};

// The 1.0 series' locking callback: OpenSSL passes a lock number below the
// count it reported. Every lock is exclusive; the read and write bits of
// AMode are not looked at.
void OpenSslLockingCallback(int AMode, int AN, const char*, int) {
  auto& LTable = State().LockTable;
  TIdCriticalSection* LLock = nullptr;
  auto& LItems = LTable.LockList();
  if (AN >= 0 && static_cast<size_t>(AN) < LItems.size()) LLock = LItems[static_cast<size_t>(AN)];
  LTable.UnlockList();
  if (!LLock) return;
  if (AMode & CryptoLockBit) {
    LLock->Enter();
  } else {
    LLock->Leave();
  }
}

void FreeLockTable() {
  auto& LTable = State().LockTable;
  LTable.ClearAndFree();
}

void CloseLibraries(TOpenSslState& AState) {
  if (AState.SslLib) FreeLibrary(AState.SslLib);
  if (AState.CryptoLib) FreeLibrary(AState.CryptoLib);
  AState.SslLib = nullptr;
  AState.CryptoLib = nullptr;
  AState.CryptoFile.clear();
  AState.SslFile.clear();
}

// A library file in the directory, which may be given with or without its
// closing slash.
String LibraryFile(const TOpenSslState& AState, const Char* AName) {
  if (AState.Directory.empty() || AState.Directory.back() == u'/') return AState.Directory + AName;
  return AState.Directory + u"/" + AName;
}

// Opens the first pair whose two files both open.
bool OpenLibraries(TOpenSslState& AState) {
  bool LCryptoOpened = false;
  for (const auto& LPair : LibraryPairs) {
    const String LCryptoFile = LibraryFile(AState, LPair.Crypto);
    HMODULE LCrypto = SafeLoadLibrary(LCryptoFile);
    if (!LCrypto) continue;
    LCryptoOpened = true;
    const String LSslFile = LibraryFile(AState, LPair.Ssl);
    HMODULE LSsl = SafeLoadLibrary(LSslFile);
    if (!LSsl) {
      FreeLibrary(LCrypto);
      continue;
    }
    // The TLS library finds its crypto library by name. When a crypto library
    // of that name from another directory is already in the process, it uses
    // that one, and the errors it queues would never reach the crypto
    // entries bound here: such a pair is refused.
    if (GetProcAddress(LSsl, "ERR_get_error") != GetProcAddress(LCrypto, "ERR_get_error")) {
      FreeLibrary(LSsl);
      FreeLibrary(LCrypto);
      AState.Missing.push_back(Format(RSOSSLCryptoLibraryMismatch, {LSslFile, LCryptoFile}));
      return false;
    }
    AState.CryptoLib = LCrypto;
    AState.SslLib = LSsl;
    AState.CryptoFile = LCryptoFile;
    AState.SslFile = LSslFile;
    return true;
  }
  const Char* LFirst = LCryptoOpened ? LibraryPairs[0].Ssl : LibraryPairs[0].Crypto;
  AState.Missing.push_back(Format(RSOSSFailedToLoad, {LibraryFile(AState, LFirst)}));
  return false;
}

bool TryNames(const TIdOpenSslBinding& ARow, HMODULE ALibrary) {
  if (!ARow.Names[0]) {
    void* LAddress = GetProcAddress(ALibrary, ARow.Entry->Name());
    if (LAddress) ARow.Entry->Bind(LAddress, ARow.Entry->Name());
    return LAddress != nullptr;
  }
  for (const char* LName : ARow.Names) {
    if (!LName) break;
    if (void* LAddress = GetProcAddress(ALibrary, LName)) {
      ARow.Entry->Bind(LAddress, LName);
      return true;
    }
  }
  return false;
}

bool StandInUsable(const TIdOpenSslBinding& ARow) {
  if (!ARow.StandIn) return false;
  for (const TIdOsslEntry* LNeed : ARow.StandInNeeds) {
    if (LNeed && !LNeed->Bound()) return false;
  }
  return true;
}

// Binds every row: first the exports (the conditional rows once the entries
// they depend on are known), then the stand-ins, then lists what is missing.
void BindEntries(TOpenSslState& AState) {
  const auto LRows = OpenSslBindingTable();
  for (const auto& LRow : LRows) LRow.Entry->Unbind();
  auto LibraryOf = [&](const TIdOpenSslBinding& ARow) {
    return ARow.Library == oslSsl ? AState.SslLib : AState.CryptoLib;
  };
  for (const auto& LRow : LRows) {
    if (LRow.Need != onRequiredUnless) TryNames(LRow, LibraryOf(LRow));
  }
  for (const auto& LRow : LRows) {
    if (LRow.Need == onRequiredUnless && !LRow.Unless->Bound()) TryNames(LRow, LibraryOf(LRow));
  }
  for (const auto& LRow : LRows) {
    if (!LRow.Entry->Bound() && StandInUsable(LRow))
      LRow.Entry->Bind(LRow.StandIn(), TIdOsslEntry::StandInName);
  }
  for (const auto& LRow : LRows) {
    if (LRow.Entry->Bound()) continue;
    const bool LNeeded = LRow.Need == onRequired || (LRow.Need == onRequiredUnless && !LRow.Unless->Bound());
    if (LNeeded) AState.Missing.push_back(UTF8Decode(LRow.Entry->Name()));
  }
  ResetOpenSslDigestProbes();
}

bool Bound(const TIdOsslEntry& A, const TIdOsslEntry& B, const TIdOsslEntry& C) {
  return A.Bound() && B.Bound() && C.Bound();
}

bool Series30OrLater() { return OpenSslVersionNumber() >= FirstRelease30; }

// The 1.0 structure layout, for the macro equivalents on a library without
// the accessor functions: an X509 starts with its info and signature
// algorithm pointers; the info starts with the version, serial number,
// signature, issuer and validity pointers; the validity holds notBefore and
// notAfter; an algorithm starts with its object.
void* const* PointerFields(const void* AStruct) { return static_cast<void* const*>(AStruct); }
const void* CertInfo10(const X509* ACert) { return ACert ? PointerFields(ACert)[0] : nullptr; }
const ASN1_TIME* Validity10(const X509* ACert, size_t AIndex) {
  const void* LInfo = CertInfo10(ACert);
  const void* LValidity = LInfo ? PointerFields(LInfo)[4] : nullptr;
  return LValidity ? static_cast<const ASN1_TIME*>(PointerFields(LValidity)[AIndex]) : nullptr;
}

// Unbinds and closes at process exit. This object is made while the program
// starts, before any user can initialise OpenSSL, so it is destroyed after
// every object made later. OpenSSL is asked not to register exit handlers of
// its own (see BindOpenSsl), so it is still whole while those objects go.
struct TUnitShutdown {
  ~TUnitShutdown() {
    ShutdownOpenSsl();
    TBindingLock LLock;
    State().Missing.clear();
    State().Directory.clear();
  }
} GUnitShutdown;

// The digest table gets its OpenSSL-backed entries when the program starts.
// They live in this file's object so that any program that can load OpenSSL
// also has them.
[[maybe_unused]] const bool GDigestHooksInstalled = (InstallOpenSslDigestHooks(), true);

} // namespace

// --- Loading ---------------------------------------------------------------------------------

String OpenSslLibraryDirectory() {
  TBindingLock LLock;
  return State().Directory;
}

void SetOpenSslLibraryDirectory(const String& ADirectory) {
  TBindingLock LLock;
  auto& LState = State();
  if (LState.Directory == ADirectory) return;
  LState.Directory = ADirectory;
  // Libraries of the old directory that failed to bind would otherwise be
  // bound again and again.
  if (!LState.Loaded.Value() && (LState.CryptoLib || LState.SslLib) && !LState.Missing.empty()) {
    ClearOpenSslBindings();
    CloseLibraries(LState);
  }
}

std::vector<String> MissingOpenSslFunctions() {
  TBindingLock LLock;
  return State().Missing;
}

bool BindOpenSsl() {
  TBindingLock LLock;
  auto& LState = State();
  if (LState.CryptoLib && LState.SslLib && LState.Missing.empty()) return true;
  LState.Missing.clear();
  if (!LState.CryptoLib || !LState.SslLib) {
    CloseLibraries(LState);
    if (!OpenLibraries(LState)) return false;
  }
  BindEntries(LState);
  if (!LState.Missing.empty()) return false;
  // From 1.1 on the first initialisation registers an exit handler that
  // cleans OpenSSL up before the destructors of statics made earlier run;
  // one of those that frees a session or digests would then crash. The
  // library is released by this unit's own shutdown instead.
  if (GOpenSsl.OPENSSL_init_crypto) GOpenSsl.OPENSSL_init_crypto(InitNoAtExit, nullptr);
  return true;
}

bool InitOpenSsl() {
  TBindingLock LLock;
  auto& LState = State();
  if (LState.Loaded.Value()) return true;
  if (!BindOpenSsl()) return false;
  auto& F = GOpenSsl;
  F.OpenSSL_add_all_ciphers();
  F.OpenSSL_add_all_digests();
  if (F.RAND_screen) F.RAND_screen();
  F.SSL_load_error_strings();
  if (F.SSL_library_init() <= 0) return false;
  FreeLockTable();
  const int LLockCount = F.CRYPTO_num_locks();
  for (int I = 0; I < LLockCount; ++I) LState.LockTable.Add(new TIdCriticalSection);
  F.CRYPTO_set_locking_callback(&OpenSslLockingCallback);
  LState.Loaded.SetValue(true);
  return true;
}

// The fixed text, then what was missed: the file that would not open, or
// the functions the library lacks.
void RequireOpenSsl() {
  if (InitOpenSsl()) return;
  String message = RSOSSLCouldNotLoadSSLLibrary;
  for (const String& missed : MissingOpenSslFunctions()) message += u"\r\n" + missed;
  EIdOSSLCouldNotLoadSSLLibrary::Toss(message);
}

bool OpenSslLoaded() { return State().Loaded.Value(); }

void ShutdownOpenSsl() {
  TBindingLock LLock;
  auto& F = GOpenSsl;
  if (F.CRYPTO_set_locking_callback) F.CRYPTO_set_locking_callback(nullptr);
  if (F.RAND_cleanup) F.RAND_cleanup();
  UnbindOpenSsl();
  FreeLockTable();
  State().Loaded.SetValue(false);
}

namespace {
std::atomic<void (*)()> GReleaseHook{nullptr};
} // namespace

void SetOpenSslReleaseHook(void (*AHook)()) { GReleaseHook.store(AHook); }

void UnbindOpenSsl() {
  TBindingLock LLock;
  auto& LState = State();
  auto& F = GOpenSsl;
  if (void (*hook)() = GReleaseHook.load()) hook();
  if (LState.SslLib) {
    if (F.SSLeay && F.SSLeay() == Release098a && F.SSL_COMP_get_compression_methods && F.sk_pop_free &&
        F.CRYPTO_free) {
      F.sk_pop_free(F.SSL_COMP_get_compression_methods(),
                    reinterpret_cast<TIdOpenSslStackFree>(F.CRYPTO_free.Address()));
    }
    if (F.CRYPTO_cleanup_all_ex_data) F.CRYPTO_cleanup_all_ex_data();
    if (F.ERR_free_strings) F.ERR_free_strings();
    if (F.ERR_remove_thread_state) {
      F.ERR_remove_thread_state(nullptr);
    } else if (F.ERR_remove_state) {
      F.ERR_remove_state(0);
    }
    if (F.EVP_cleanup) F.EVP_cleanup();
  }
  // The entries go first: no other thread may pick up an address of a library
  // that is about to go away.
  ClearOpenSslBindings();
  CloseLibraries(LState);
  LState.Loaded.SetValue(false);
}

void ClearOpenSslBindings() {
  for (const auto& LRow : OpenSslBindingTable()) LRow.Entry->Unbind();
  ResetOpenSslDigestProbes();
}

String OpenSslCryptoLibraryFile() {
  TBindingLock LLock;
  return State().CryptoFile;
}

String OpenSslSslLibraryFile() {
  TBindingLock LLock;
  return State().SslFile;
}

uint32_t OpenSslVersionNumber() {
  if (!GOpenSsl.SSLeay) return 0;
  return static_cast<uint32_t>(GOpenSsl.SSLeay());
}

String OpenSslVersionText() {
  if (!GOpenSsl.SSLeay_version) return {};
  const char* LText = GOpenSsl.SSLeay_version(0); // SSLEAY_VERSION / OPENSSL_VERSION
  return LText ? UTF8Decode(LText) : String();
}

bool HasSSLv2Methods() {
  const auto& F = GOpenSsl;
  return Bound(F.SSLv2_method, F.SSLv2_server_method, F.SSLv2_client_method);
}

bool HasSSLv3Methods() {
  const auto& F = GOpenSsl;
  return Bound(F.SSLv3_method, F.SSLv3_server_method, F.SSLv3_client_method);
}

bool HasTLSv1_1Methods() {
  const auto& F = GOpenSsl;
  return Bound(F.TLSv1_1_method, F.TLSv1_1_server_method, F.TLSv1_1_client_method);
}

bool HasTLSv1_2Methods() {
  const auto& F = GOpenSsl;
  return Bound(F.TLSv1_2_method, F.TLSv1_2_server_method, F.TLSv1_2_client_method);
}

TIdCriticalSection& InfoCallbackLock() { return State().InfoLock; }
TIdCriticalSection& PasswordCallbackLock() { return State().PasswordLock; }
TIdCriticalSection& VerifyCallbackLock() { return State().VerifyLock; }

// --- Macro equivalents -----------------------------------------------------------------------

uint64_t SSL_CTX_set_options(SSL_CTX* ACtx, uint64_t AOptions) {
  if (GOpenSsl.SSL_CTX_set_options) return GOpenSsl.SSL_CTX_set_options(ACtx, AOptions);
  return static_cast<uint64_t>(
      GOpenSsl.SSL_CTX_ctrl(ACtx, CtrlOptions, static_cast<long>(AOptions), nullptr));
}

uint64_t SSL_CTX_clear_options(SSL_CTX* ACtx, uint64_t AOptions) {
  if (GOpenSsl.SSL_CTX_clear_options) return GOpenSsl.SSL_CTX_clear_options(ACtx, AOptions);
  return static_cast<uint64_t>(
      GOpenSsl.SSL_CTX_ctrl(ACtx, CtrlClearOptions, static_cast<long>(AOptions), nullptr));
}

long SSL_CTX_set_mode(SSL_CTX* ACtx, long AMode) {
  return GOpenSsl.SSL_CTX_ctrl(ACtx, CtrlMode, AMode, nullptr);
}

long SSL_CTX_set_tmp_dh(SSL_CTX* ACtx, DH* ADh) { return GOpenSsl.SSL_CTX_ctrl(ACtx, CtrlSetTmpDh, 0, ADh); }

long SSL_CTX_add0_chain_cert(SSL_CTX* ACtx, X509* ACert) {
  return GOpenSsl.SSL_CTX_ctrl(ACtx, CtrlChainCert, 0, ACert);
}

long SSL_CTX_clear_chain_certs(SSL_CTX* ACtx) { return GOpenSsl.SSL_CTX_ctrl(ACtx, CtrlChain, 0, nullptr); }

long SSL_set_tlsext_host_name(SSL* ASsl, const String& AHostName) {
  // An empty name would be refused with an error left in the queue, where the
  // next failure's message would pick it up; no name is said with null.
  if (AHostName.empty()) return GOpenSsl.SSL_ctrl(ASsl, CtrlSetTlsextHostname, NameTypeHostName, nullptr);
  const TIdBytes LBytes = SharedOSDefaultEncoding()->GetBytes(AHostName);
  std::string LName(LBytes.begin(), LBytes.end());
  return GOpenSsl.SSL_ctrl(ASsl, CtrlSetTlsextHostname, NameTypeHostName, LName.data());
}

long BIO_get_mem_data(BIO* ABio, char** VData) { return GOpenSsl.BIO_ctrl(ABio, BioCtrlInfo, 0, VData); }

void SSL_CTX_set_info_callback(SSL_CTX* ACtx, TIdSslInfoCallback ACallback) {
  GOpenSsl.SSL_CTX_set_info_callback(ACtx, ACallback);
}

pem_password_cb* SSL_CTX_get_default_passwd_cb(SSL_CTX* ACtx) {
  if (!GOpenSsl.SSL_CTX_get_default_passwd_cb) return nullptr;
  return GOpenSsl.SSL_CTX_get_default_passwd_cb(ACtx);
}

void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* ACtx) {
  if (!GOpenSsl.SSL_CTX_get_default_passwd_cb_userdata) return nullptr;
  return GOpenSsl.SSL_CTX_get_default_passwd_cb_userdata(ACtx);
}

int SSL_set_app_data(SSL* ASsl, void* AData) { return GOpenSsl.SSL_set_ex_data(ASsl, 0, AData); }

void* SSL_get_app_data(const SSL* ASsl) { return GOpenSsl.SSL_get_ex_data(ASsl, 0); }

void* X509_STORE_CTX_get_app_data(const X509_STORE_CTX* ACtx) {
  return GOpenSsl.X509_STORE_CTX_get_ex_data(ACtx, 0);
}

const ASN1_TIME* X509_get_notBefore(const X509* ACert) {
  if (!ACert) return nullptr;
  if (GOpenSsl.X509_get0_notBefore) return GOpenSsl.X509_get0_notBefore(ACert);
  return Validity10(ACert, 0);
}

const ASN1_TIME* X509_get_notAfter(const X509* ACert) {
  if (!ACert) return nullptr;
  if (GOpenSsl.X509_get0_notAfter) return GOpenSsl.X509_get0_notAfter(ACert);
  return Validity10(ACert, 1);
}

long X509_get_version(const X509* ACert) {
  if (!ACert) return 0;
  if (GOpenSsl.X509_get_version) return GOpenSsl.X509_get_version(ACert);
  // A missing version field (a v1 certificate) reads as 0.
  const void* LInfo = CertInfo10(ACert);
  const auto* LVersion = LInfo ? static_cast<const ASN1_INTEGER*>(PointerFields(LInfo)[0]) : nullptr;
  return LVersion ? GOpenSsl.ASN1_INTEGER_get(LVersion) : 0;
}

int X509_get_signature_type(const X509* ACert) {
  if (!ACert) return 0;
  if (GOpenSsl.X509_get_signature_type) return GOpenSsl.X509_get_signature_type(ACert);
  const void* LSigAlg = PointerFields(ACert)[1];
  const auto* LObject = LSigAlg ? static_cast<const ASN1_OBJECT*>(PointerFields(LSigAlg)[0]) : nullptr;
  return GOpenSsl.EVP_PKEY_type(GOpenSsl.OBJ_obj2nid(LObject));
}

X509_NAME* X509_NAME_dup(const X509_NAME* AName) {
  if (GOpenSsl.X509_NAME_dup) return GOpenSsl.X509_NAME_dup(AName);
  return static_cast<X509_NAME*>(
      GOpenSsl.ASN1_dup(reinterpret_cast<i2d_of_void*>(GOpenSsl.i2d_X509_NAME.Address()),
                        reinterpret_cast<d2i_of_void*>(GOpenSsl.d2i_X509_NAME.Address()), AName));
}

int X509_LOOKUP_load_file(X509_LOOKUP* ALookup, const char* AFile, long AType) {
  return GOpenSsl.X509_LOOKUP_ctrl(ALookup, LookupFileLoad, AFile, AType, nullptr);
}

void X509err(int AFunction, int AReason) {
  if (GOpenSsl.ERR_put_error) GOpenSsl.ERR_put_error(ErrLibX509, AFunction, AReason, nullptr, 0);
}

void SSLerr(int AFunction, int AReason) {
  if (GOpenSsl.ERR_put_error) GOpenSsl.ERR_put_error(ErrLibSsl, AFunction, AReason, nullptr, 0);
}

int ERR_GET_LIB(uint32_t AErrCode) {
  if (!Series30OrLater()) return static_cast<int>((AErrCode >> 24) & 0xFF);
  // 3.x: the top bit marks a system error (errno in the rest), the library
  // sits in bits 23 to 30.
  if (AErrCode & 0x80000000u) return ErrLibSys;
  return static_cast<int>((AErrCode >> 23) & 0xFF);
}

int ERR_GET_REASON(uint32_t AErrCode) {
  if (!Series30OrLater()) return static_cast<int>(AErrCode & 0xFFF);
  if (AErrCode & 0x80000000u) return static_cast<int>(AErrCode & 0x7FFFFFFF);
  return static_cast<int>(AErrCode & 0x7FFFFF);
}

std::string_view Asn1StringBytes(const ASN1_STRING* AValue) {
  if (!AValue) return {};
  const int LLength = GOpenSsl.ASN1_STRING_length(AValue);
  const unsigned char* LData = GOpenSsl.ASN1_STRING_get0_data(AValue);
  if (!LData || LLength <= 0) return {};
  return std::string_view(reinterpret_cast<const char*>(LData), static_cast<size_t>(LLength));
}

bool DecodeAsn1UtcTime(std::string_view AValue, TIdAsn1UtcTime& VTime) {
  constexpr size_t DigitCount = 12;
  if (AValue.size() < DigitCount) return false;
  uint16_t LPairs[DigitCount / 2];
  for (size_t I = 0; I < DigitCount; I += 2) {
    const char LHigh = AValue[I];
    const char LLow = AValue[I + 1];
    if (LHigh < '0' || LHigh > '9' || LLow < '0' || LLow > '9') return false;
    LPairs[I / 2] = static_cast<uint16_t>((LHigh - '0') * 10 + (LLow - '0'));
  }
  uint16_t LYear = static_cast<uint16_t>(1900 + LPairs[0]);
  if (LYear < 1950) LYear = static_cast<uint16_t>(LYear + 100);
  VTime = {LYear, LPairs[1], LPairs[2], LPairs[3], LPairs[4], LPairs[5]};
  return true;
}

bool DecodeAsn1UtcTime(const ASN1_UTCTIME* AValue, TIdAsn1UtcTime& VTime) {
  return DecodeAsn1UtcTime(Asn1StringBytes(AValue), VTime);
}

} // namespace bw
