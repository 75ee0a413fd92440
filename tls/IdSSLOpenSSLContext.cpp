// TLS options, the context build, the file loaders and the key password
// callback. The state-change and verification callbacks live with the TLS
// session (tls/IdSSLOpenSSLSocket.cpp), whose object they look up.
#include "tls/IdSSLOpenSSLContext.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"
#include "tls/IdResourceStringsOpenSSL.h"

namespace bw {

namespace {

// SSL_OP_NO_* of the 1.0 series and later.
constexpr uint64_t OpNoSSLv2 = 0x01000000;
constexpr uint64_t OpNoSSLv3 = 0x02000000;
constexpr uint64_t OpNoTLSv1 = 0x04000000;
constexpr uint64_t OpNoTLSv1_2 = 0x08000000;
constexpr uint64_t OpNoTLSv1_1 = 0x10000000;
constexpr long ModeAutoRetry = 4; // SSL_MODE_AUTO_RETRY
constexpr uint32_t FirstRelease11 = 0x10100000;

// Function and reason codes of the entries the loaders push.
constexpr int FuncUseCertificateFile = 173;
constexpr int FuncUsePrivateKeyFile = 176;
constexpr int FuncLoadClientCaFile = 185;
constexpr int FuncUseDHParamsFile = 213;
constexpr int FuncUseCertificateChainFile = 220;
constexpr int X509FuncLoadCertCrlFile = 132;
constexpr int ReasonSysLib = 2;         // ERR_R_SYS_LIB
constexpr int ReasonBufLib = 7;         // ERR_R_BUF_LIB
constexpr int ReasonPemLib = 9;         // ERR_R_PEM_LIB
constexpr int ReasonDHLib = 5;          // ERR_R_DH_LIB
constexpr int ReasonPkcs12Lib = 35;     // ERR_R_PKCS12_LIB
constexpr int ReasonMallocFailure = 65; // ERR_R_MALLOC_FAILURE
constexpr int ErrLibPem = 9;
constexpr int PemReasonNoStartLine = 108;

// The whole file, read with our own file routines; false when it cannot be
// read.
bool ReadWholeFile(const String& AFile, std::vector<uint8_t>& VData) {
  try {
    TFileStream stream(AFile, fmOpenRead | fmShareDenyWrite);
    const int64_t size = stream.Size();
    if (size < 0 || size > 64 * 1024 * 1024) return false;
    VData.resize(static_cast<size_t>(size));
    if (size > 0) stream.ReadBuffer(VData.data(), size);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A read-only memory BIO over a file's bytes, freed with the object.
class TFileBio {
public:
  // Pushes (ALib, AFunction, ReasonSysLib) when the file cannot be read and
  // (ALib, AFunction, ReasonBufLib) when the BIO cannot be made.
  TFileBio(const String& AFile, bool AX509Lib, int AFunction) {
    if (!ReadWholeFile(AFile, FData)) {
      Push(AX509Lib, AFunction, ReasonSysLib);
      return;
    }
    FBio = GOpenSsl.BIO_new_mem_buf(FData.data(), static_cast<int>(FData.size()));
    if (!FBio) Push(AX509Lib, AFunction, ReasonBufLib);
  }
  ~TFileBio() {
    if (FBio) GOpenSsl.BIO_free(FBio);
  }
  TFileBio(const TFileBio&) = delete;
  TFileBio& operator=(const TFileBio&) = delete;

  BIO* Bio() const { return FBio; }
  static void Push(bool AX509Lib, int AFunction, int AReason) {
    if (AX509Lib) {
      X509err(AFunction, AReason);
    } else {
      SSLerr(AFunction, AReason);
    }
  }

private:
  std::vector<uint8_t> FData;
  BIO* FBio = nullptr;
};

bool HasExtension(const String& AFile, const Char* AExt) {
  const size_t dot = AFile.rfind(u'.');
  const size_t slash = AFile.find_last_of(u"/\\");
  if (dot == String::npos || (slash != String::npos && dot < slash)) return false;
  return SameText(AFile.substr(dot), AExt);
}

bool IsPkcs12(const String& AFile) { return HasExtension(AFile, u".p12") || HasExtension(AFile, u".pfx"); }

std::string Narrow8(const String& AText) {
  const TIdBytes bytes = SharedOSDefaultEncoding()->GetBytes(AText);
  return std::string(bytes.begin(), bytes.end());
}

// The X509 and CRL members of an X509_INFO: the first two fields of its
// public structure in every series.
X509* InfoCert(X509_INFO* AInfo) { return static_cast<X509*>(reinterpret_cast<void**>(AInfo)[0]); }
X509_CRL* InfoCrl(X509_INFO* AInfo) { return static_cast<X509_CRL*>(reinterpret_cast<void**>(AInfo)[1]); }

void FreeX509Item(void* AItem) { GOpenSsl.X509_free(static_cast<X509*>(AItem)); }
void FreeX509InfoItem(void* AItem) { GOpenSsl.X509_INFO_free(static_cast<X509_INFO*>(AItem)); }
void FreeNameItem(void* AItem) { GOpenSsl.X509_NAME_free(static_cast<X509_NAME*>(AItem)); }

// The password the callback gives for reading (rwflag 0), into a 129-byte
// buffer; empty without a callback.
std::string PasswordFrom(pem_password_cb* ACallback, void* AData) {
  char buffer[129] = {};
  if (!ACallback) return {};
  const int length = ACallback(buffer, 128, 0, AData);
  buffer[128] = '\0';
  return std::string(buffer, static_cast<size_t>(std::clamp(length, 0, 128)));
}

struct TPkcs12Parts {
  EVP_PKEY* Key = nullptr;
  X509* Cert = nullptr;
  OPENSSL_STACK* CA = nullptr;
  ~TPkcs12Parts() {
    if (CA) GOpenSsl.sk_pop_free(CA, &FreeX509Item);
    if (Cert) GOpenSsl.X509_free(Cert);
    if (Key) GOpenSsl.EVP_PKEY_free(Key);
  }
};

// Parses a PKCS#12 file; false (with an entry pushed) when it cannot.
bool ParsePkcs12(const String& AFile, int AFunction, pem_password_cb* ACallback, void* AData,
                 TPkcs12Parts& VParts) {
  TFileBio file(AFile, false, AFunction);
  if (!file.Bio()) return false;
  PKCS12* p12 = GOpenSsl.d2i_PKCS12_bio(file.Bio(), nullptr);
  if (!p12) {
    SSLerr(AFunction, ReasonPkcs12Lib);
    return false;
  }
  const std::string password = PasswordFrom(ACallback, AData);
  const int parsed = GOpenSsl.PKCS12_parse(p12, password.c_str(), &VParts.Key, &VParts.Cert, &VParts.CA);
  GOpenSsl.PKCS12_free(p12);
  if (parsed != 1) {
    SSLerr(AFunction, ReasonPkcs12Lib);
    return false;
  }
  return true;
}

} // namespace

// --- TIdSSLOptions ------------------------------------------------------------------------------

void TIdSSLOptions::SetMethod(TIdSSLVersion AValue) {
  FMethod = AValue;
  FSSLVersions = AValue == sslvSSLv23 ? AllSSLVersions : TIdSSLVersions{AValue};
}

void TIdSSLOptions::SetSSLVersions(TIdSSLVersions AValue) {
  FSSLVersions = AValue;
  for (TIdSSLVersion single : {sslvSSLv2, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2}) {
    if (AValue == TIdSSLVersions{single}) {
      FMethod = single;
      return;
    }
  }
  FMethod = sslvSSLv23;
  if (FSSLVersions.Contains(sslvSSLv23)) {
    FSSLVersions.Exclude(sslvSSLv23);
    if (FSSLVersions.Empty()) FSSLVersions = AllSSLVersions;
  }
}

void TIdSSLOptions::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TIdSSLOptions*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  FRootCertFile = source->FRootCertFile;
  FCertFile = source->FCertFile;
  FKeyFile = source->FKeyFile;
  FDHParamsFile = source->FDHParamsFile;
  SetMethod(source->FMethod);
  SetSSLVersions(source->FSSLVersions);
  FMode = source->FMode;
  FVerifyMode = source->FVerifyMode;
  FVerifyDepth = source->FVerifyDepth;
  FVerifyDirs = source->FVerifyDirs;
  FCipherList = source->FCipherList;
}

// --- TIdSSLContext --------------------------------------------------------------------------------

TIdSSLContext::TIdSSLContext() { RequireOpenSsl(); }

TIdSSLContext::~TIdSSLContext() { ReleaseContext(); }

IIdSSLOpenSSLCallbackHelper* TIdSSLContext::Helper() const {
  return dynamic_cast<IIdSSLOpenSSLCallbackHelper*>(FParent);
}

void TIdSSLContext::ReleaseContext() {
  if (FContext && GOpenSsl.SSL_CTX_free) GOpenSsl.SSL_CTX_free(FContext);
  FContext = nullptr;
}

const SSL_METHOD* TIdSSLContext::SelectMethod() const {
  if (FMode == sslmUnassigned) EIdOSSLModeNotSet::Toss(RSOSSLModeNotSet);
  auto pick = [this](const auto& AClient, const auto& AServer,
                     const auto& ABoth) -> const TIdOsslFn<const SSL_METHOD*()>* {
    switch (FMode) {
    case sslmClient:
      return &AClient;
    case sslmServer:
      return &AServer;
    default:
      return &ABoth;
    }
  };
  auto& F = GOpenSsl;
  const TIdOsslFn<const SSL_METHOD*()>* fn = nullptr;
  switch (FMethod) {
  case sslvSSLv23:
    fn = pick(F.SSLv23_client_method, F.SSLv23_server_method, F.SSLv23_method);
    break;
  case sslvTLSv1:
    fn = pick(F.TLSv1_client_method, F.TLSv1_server_method, F.TLSv1_method);
    break;
  case sslvTLSv1_1:
    fn = pick(F.TLSv1_1_client_method, F.TLSv1_1_server_method, F.TLSv1_1_method);
    if (!*fn) fn = pick(F.TLSv1_client_method, F.TLSv1_server_method, F.TLSv1_method);
    break;
  case sslvTLSv1_2:
    fn = pick(F.TLSv1_2_client_method, F.TLSv1_2_server_method, F.TLSv1_2_method);
    if (!*fn) fn = pick(F.TLSv1_client_method, F.TLSv1_server_method, F.TLSv1_method);
    break;
  default:
    // SSL 2 and SSL 3 are broken protocols: never offered, even by a library
    // that still has them.
    break;
  }
  const SSL_METHOD* method = fn && *fn ? (*fn)() : nullptr;
  if (!method) EIdOSSLGetMethodError::Toss(RSSSLGetMethodError);
  return method;
}

void TIdSSLContext::SetProtocolExclusions() {
  // SSL 2 and SSL 3 are switched off whatever the settings say. The 1.1 and
  // later series have no SSL 2 at all and use its bit for another option.
  SSL_CTX_set_options(FContext, OpenSslVersionNumber() < FirstRelease11 ? OpNoSSLv2 | OpNoSSLv3 : OpNoSSLv3);
  auto exclude = [this](TIdSSLVersion AVersion, uint64_t AOption) {
    if (!FSSLVersions.Contains(AVersion)) {
      SSL_CTX_set_options(FContext, AOption);
    } else if (FMethod == sslvSSLv23) {
      SSL_CTX_clear_options(FContext, AOption);
    }
  };
  exclude(sslvTLSv1, OpNoTLSv1);
  if (HasTLSv1_1Methods()) exclude(sslvTLSv1_1, OpNoTLSv1_1);
  if (HasTLSv1_2Methods()) exclude(sslvTLSv1_2, OpNoTLSv1_2);
}

// --- Reading ahead -------------------------------------------------------------------------------

namespace {

constexpr int CtrlSetReadAhead = 41; // SSL_CTRL_SET_READ_AHEAD
// Several full records per read from the socket.
constexpr size_t ReadAheadBufferSize = 256 * 1024;

// A session then reads what the socket holds, up to its buffer, instead of
// one record header and one record body per read: a bulk download takes a
// fraction of the reads. Only where the library can also say that it holds
// bytes (SSL_has_pending), since the socket's readiness no longer shows
// them; the TLS handler asks for those bytes before it waits.
void EnableReadAhead(SSL_CTX* ACtx) {
  const auto& F = GOpenSsl;
  if (!F.SSL_has_pending || !F.SSL_CTX_set_default_read_buffer_len) return;
  F.SSL_CTX_set_default_read_buffer_len(ACtx, ReadAheadBufferSize);
  F.SSL_CTX_ctrl(ACtx, CtrlSetReadAhead, 1, nullptr);
}

} // namespace

// --- Shared trust stores -------------------------------------------------------------------

namespace {

// Loading the trusted roots costs more than the rest of a connect (the
// system bundle alone holds well over a hundred certificates), and every
// connection builds its own context. A store built from the same sources is
// therefore made once per process and shared by every context that asks for
// it; OpenSSL counts its users and locks it for concurrent verifications. A
// source that changed (another file behind the name, another environment for
// the default paths) makes a new store, so what is trusted stays what a fresh
// load would trust.
struct TTrustSources {
  String RootCertFile;
  String VerifyDirs;
  std::string EnvCertFile;
  std::string EnvCertDir;
  // Identity and age of the root file and of the file the environment names.
  std::array<int64_t, 8> Files{};

  bool operator==(const TTrustSources&) const = default;
};

void FileIdentity(const std::string& APath, int64_t* VFields) {
  struct stat info {};
  if (APath.empty() || ::stat(APath.c_str(), &info) != 0) return;
  VFields[0] = static_cast<int64_t>(info.st_dev);
  VFields[1] = static_cast<int64_t>(info.st_ino);
  VFields[2] = static_cast<int64_t>(info.st_size);
  VFields[3] = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TTrustSources CurrentTrustSources(const String& ARootCertFile, const String& AVerifyDirs) {
  TTrustSources result;
  result.RootCertFile = ARootCertFile;
  result.VerifyDirs = AVerifyDirs;
  if (const char* file = std::getenv("SSL_CERT_FILE")) result.EnvCertFile = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR")) result.EnvCertDir = dir;
  FileIdentity(UTF8Encode(ARootCertFile), result.Files.data());
  FileIdentity(result.EnvCertFile, result.Files.data() + 4);
  return result;
}

struct TTrustStore {
  TTrustSources Sources;
  X509_STORE* Store;
};

constexpr size_t MaxTrustStores = 8;

std::mutex& TrustStoresLock() {
  static std::mutex lock;
  return lock;
}

// Kept for the life of the process (never destroyed, so no exit order can
// free a store after the library is gone); emptied when OpenSSL is unbound.
std::vector<TTrustStore>& TrustStores() {
  static auto* stores = new std::vector<TTrustStore>();
  return *stores;
}

void ReleaseTrustStores() {
  std::lock_guard<std::mutex> guard(TrustStoresLock());
  for (const TTrustStore& entry : TrustStores()) GOpenSsl.X509_STORE_free(entry.Store);
  TrustStores().clear();
}

bool CanShareTrustStores() {
  const auto& F = GOpenSsl;
  return F.X509_STORE_new && F.X509_STORE_free && F.X509_STORE_up_ref && F.X509_STORE_set_default_paths &&
         F.SSL_CTX_set_cert_store;
}

// The roots from the file, then the directories, into AStore; false when a
// given source cannot be loaded (the reason is in the error queue).
bool LoadRootsInto(X509_STORE* AStore, const String& ARootCertFile, const String& AVerifyDirs) {
  if (!AStore) return false;
  bool given = false;
  if (!ARootCertFile.empty()) {
    given = true;
    if (LoadCertCrlFileWide(AStore, ARootCertFile) <= 0) return false;
  }
  if (!AVerifyDirs.empty()) {
    given = true;
    if (GOpenSsl.X509_STORE_load_locations(AStore, nullptr, Narrow8(AVerifyDirs).c_str()) != 1) return false;
  }
  return given;
}

// The shared store for these sources, with one more reference for the
// caller; null when the given roots cannot be loaded.
X509_STORE* SharedTrustStore(const String& ARootCertFile, const String& AVerifyDirs) {
  const TTrustSources sources = CurrentTrustSources(ARootCertFile, AVerifyDirs);
  std::lock_guard<std::mutex> guard(TrustStoresLock());
  std::vector<TTrustStore>& stores = TrustStores();
  for (const TTrustStore& entry : stores) {
    if (entry.Sources == sources) {
      GOpenSsl.X509_STORE_up_ref(entry.Store);
      return entry.Store;
    }
  }
  X509_STORE* store = GOpenSsl.X509_STORE_new();
  if (!store) return nullptr;
  // What a context's own store gets: the default paths first, then the roots.
  GOpenSsl.X509_STORE_set_default_paths(store);
  if ((!ARootCertFile.empty() || !AVerifyDirs.empty()) && !LoadRootsInto(store, ARootCertFile, AVerifyDirs)) {
    GOpenSsl.X509_STORE_free(store);
    return nullptr;
  }
  SetOpenSslReleaseHook(&ReleaseTrustStores);
  if (stores.size() >= MaxTrustStores) {
    GOpenSsl.X509_STORE_free(stores.front().Store);
    stores.erase(stores.begin());
  }
  stores.push_back({sources, store});
  GOpenSsl.X509_STORE_up_ref(store);
  return store;
}

} // namespace

void TIdSSLContext::BuildContext(TIdSSLCtxMode ARole) {
  ReleaseContext();
  if (FMode == sslmUnassigned) FMode = ARole == sslCtxServer ? sslmServer : sslmClient;
  FContext = GOpenSsl.SSL_CTX_new(SelectMethod());
  if (!FContext) EIdOSSLCreatingContextError::RaiseException(RSSSLCreatingContextError);
  SetProtocolExclusions();
  SSL_CTX_set_mode(FContext, ModeAutoRetry);
  EnableReadAhead(FContext);
  GOpenSsl.SSL_CTX_set_default_passwd_cb(FContext, &IdKeyPasswordCallback);
  GOpenSsl.SSL_CTX_set_default_passwd_cb_userdata(FContext, this);
  if (CanShareTrustStores()) {
    X509_STORE* store = SharedTrustStore(FRootCertFile, FVerifyDirs);
    if (!store) EIdOSSLLoadingRootCertError::RaiseException(RSSSLLoadingRootCertError);
    GOpenSsl.SSL_CTX_set_cert_store(FContext, store);
  } else {
    GOpenSsl.SSL_CTX_set_default_verify_paths(FContext);
    if ((!FRootCertFile.empty() || !FVerifyDirs.empty()) && !LoadRootCert()) {
      EIdOSSLLoadingRootCertError::RaiseException(RSSSLLoadingRootCertError);
    }
  }
  if (!FCertFile.empty() && !LoadCert()) EIdOSSLLoadingCertError::RaiseException(RSSSLLoadingCertError);
  if (!FKeyFile.empty() && !LoadKey()) EIdOSSLLoadingKeyError::RaiseException(RSSSLLoadingKeyError);
  if (!FDHParamsFile.empty() && !LoadDHParams()) {
    EIdOSSLLoadingDHParamsError::RaiseException(RSSSLLoadingDHParamsError);
  }
  if (FStatusInfoOn) SSL_CTX_set_info_callback(FContext, &IdStateChangeCallback);
  // Without a list of the caller's the library's own default stands: it is
  // kept current with the library, and no weak cipher is named here.
  if (!FCipherList.empty() && GOpenSsl.SSL_CTX_set_cipher_list(FContext, Narrow8(FCipherList).c_str()) <= 0) {
    // Only the fixed text: the queued reason would be stale on the next error.
    if (GOpenSsl.ERR_clear_error) GOpenSsl.ERR_clear_error();
    EIdOSSLSettingCipherError::Toss(RSSSLSettingCipherError);
  }
  if (!FVerifyMode.Empty()) ApplyVerifyMode(FVerifyMode, FVerifyOn);
  if (ARole == sslCtxServer) {
    unsigned char id[sizeof(FSessionId)];
    std::memcpy(id, &FSessionId, sizeof(id));
    GOpenSsl.SSL_CTX_set_session_id_context(FContext, id, sizeof(id));
  }
  // The names of the roots go out only in a server's certificate request; a
  // client never sends its list, so a client context spares itself a second
  // parse of the whole file.
  if (ARole == sslCtxServer && !FRootCertFile.empty()) {
    if (OPENSSL_STACK* names = LoadClientCaFileWide(FRootCertFile))
      GOpenSsl.SSL_CTX_set_client_CA_list(FContext, names);
  }
}

void TIdSSLContext::ApplyVerifyMode(TIdSSLVerifyModeSet AMode, bool AWithCallback) {
  if (!FContext) return;
  GOpenSsl.SSL_CTX_set_verify(FContext, static_cast<int>(AMode.Bits()),
                              AWithCallback ? &IdPeerVerifyCallback : nullptr);
  GOpenSsl.SSL_CTX_set_verify_depth(FContext, FVerifyDepth);
}

bool TIdSSLContext::LoadRootCert() {
  return LoadRootsInto(GOpenSsl.SSL_CTX_get_cert_store(FContext), FRootCertFile, FVerifyDirs);
}

bool TIdSSLContext::LoadCert() {
  if (IsPkcs12(FCertFile))
    return UseCertificateFilePkcs12(FContext, FCertFile, &IdKeyPasswordCallback, this) > 0;
  if (GOpenSsl.SSL_CTX_use_certificate_chain_file)
    return UseCertificateChainFileWide(FContext, FCertFile) > 0;
  return UseCertificateFileWide(FContext, FCertFile) > 0;
}

bool TIdSSLContext::LoadKey() {
  const int loaded = IsPkcs12(FKeyFile) ? UseKeyFilePkcs12(FContext, FKeyFile, &IdKeyPasswordCallback, this)
                                        : UseKeyFileWide(FContext, FKeyFile, &IdKeyPasswordCallback, this);
  return loaded > 0 && GOpenSsl.SSL_CTX_check_private_key(FContext) > 0;
}

bool TIdSSLContext::LoadDHParams() { return UseDHParamsFileWide(FContext, FDHParamsFile) > 0; }

std::unique_ptr<TIdSSLContext> TIdSSLContext::Clone() const {
  auto result = std::make_unique<TIdSSLContext>();
  result->FStatusInfoOn = FStatusInfoOn;
  result->FVerifyOn = FVerifyOn;
  result->FMethod = FMethod;
  result->FSSLVersions = FSSLVersions;
  result->FMode = FMode;
  result->FRootCertFile = FRootCertFile;
  result->FCertFile = FCertFile;
  result->FKeyFile = FKeyFile;
  result->FVerifyMode = FVerifyMode;
  result->FVerifyDepth = FVerifyDepth;
  return result;
}

// --- Loaders --------------------------------------------------------------------------------------

int UseCertificateFileWide(SSL_CTX* ACtx, const String& AFile) {
  TFileBio file(AFile, false, FuncUseCertificateFile);
  if (!file.Bio()) return 0;
  X509* cert = GOpenSsl.PEM_read_bio_X509(file.Bio(), nullptr, nullptr, nullptr);
  if (!cert) {
    SSLerr(FuncUseCertificateFile, ReasonPemLib);
    return 0;
  }
  const int result = GOpenSsl.SSL_CTX_use_certificate(ACtx, cert);
  GOpenSsl.X509_free(cert);
  return result;
}

int UseCertificateChainFileWide(SSL_CTX* ACtx, const String& AFile) {
  if (GOpenSsl.ERR_clear_error) GOpenSsl.ERR_clear_error();
  TFileBio file(AFile, false, FuncUseCertificateChainFile);
  if (!file.Bio()) return 0;
  X509* first = GOpenSsl.PEM_read_bio_X509_AUX(file.Bio(), nullptr, nullptr, nullptr);
  if (!first) {
    SSLerr(FuncUseCertificateChainFile, ReasonPemLib);
    return 0;
  }
  int result = GOpenSsl.SSL_CTX_use_certificate(ACtx, first);
  if (GOpenSsl.ERR_peek_error && GOpenSsl.ERR_peek_error() != 0) result = 0;
  if (result > 0) {
    SSL_CTX_clear_chain_certs(ACtx);
    while (X509* ca = GOpenSsl.PEM_read_bio_X509(file.Bio(), nullptr, nullptr, nullptr)) {
      if (SSL_CTX_add0_chain_cert(ACtx, ca) <= 0) {
        GOpenSsl.X509_free(ca);
        result = 0;
        break;
      }
    }
    if (result > 0) {
      // The end of the file leaves a "no start line" entry behind.
      const uint32_t last = static_cast<uint32_t>(GOpenSsl.ERR_peek_last_error());
      if (ERR_GET_LIB(last) == ErrLibPem && ERR_GET_REASON(last) == PemReasonNoStartLine) {
        GOpenSsl.ERR_clear_error();
      } else if (last != 0) {
        result = 0;
      }
    }
  }
  GOpenSsl.X509_free(first);
  return result;
}

int UseKeyFileWide(SSL_CTX* ACtx, const String& AFile, pem_password_cb* APasswordCb, void* APasswordData) {
  TFileBio file(AFile, false, FuncUsePrivateKeyFile);
  if (!file.Bio()) return 0;
  EVP_PKEY* key = GOpenSsl.PEM_read_bio_PrivateKey(file.Bio(), nullptr, APasswordCb, APasswordData);
  if (!key) {
    SSLerr(FuncUsePrivateKeyFile, ReasonPemLib);
    return 0;
  }
  const int result = GOpenSsl.SSL_CTX_use_PrivateKey(ACtx, key);
  GOpenSsl.EVP_PKEY_free(key);
  return result;
}

int UseCertificateFilePkcs12(SSL_CTX* ACtx, const String& AFile, pem_password_cb* APasswordCb,
                             void* APasswordData) {
  TPkcs12Parts parts;
  if (!ParsePkcs12(AFile, FuncUseCertificateFile, APasswordCb, APasswordData, parts)) return 0;
  return parts.Cert ? GOpenSsl.SSL_CTX_use_certificate(ACtx, parts.Cert) : 0;
}

int UseKeyFilePkcs12(SSL_CTX* ACtx, const String& AFile, pem_password_cb* APasswordCb, void* APasswordData) {
  TPkcs12Parts parts;
  if (!ParsePkcs12(AFile, FuncUsePrivateKeyFile, APasswordCb, APasswordData, parts)) return 0;
  return parts.Key ? GOpenSsl.SSL_CTX_use_PrivateKey(ACtx, parts.Key) : 0;
}

int UseDHParamsFileWide(SSL_CTX* ACtx, const String& AFile) {
  TFileBio file(AFile, false, FuncUseDHParamsFile);
  if (!file.Bio()) return 0;
  DH* dh = GOpenSsl.PEM_read_bio_DHparams
               ? GOpenSsl.PEM_read_bio_DHparams(file.Bio(), nullptr, nullptr, nullptr)
               : nullptr;
  if (!dh) {
    SSLerr(FuncUseDHParamsFile, ReasonDHLib);
    return 0;
  }
  const int result = static_cast<int>(SSL_CTX_set_tmp_dh(ACtx, dh));
  GOpenSsl.DH_free(dh);
  return result;
}

int LoadCertCrlFileWide(X509_STORE* AStore, const String& AFile) {
  TFileBio file(AFile, true, X509FuncLoadCertCrlFile);
  if (!file.Bio()) return 0;
  OPENSSL_STACK* infos = GOpenSsl.PEM_X509_INFO_read_bio(file.Bio(), nullptr, nullptr, nullptr);
  if (!infos) {
    X509err(X509FuncLoadCertCrlFile, ReasonPemLib);
    return 0;
  }
  int count = 0;
  for (int i = 0; i < GOpenSsl.sk_num(infos); ++i) {
    auto* info = static_cast<X509_INFO*>(GOpenSsl.sk_value(infos, i));
    if (X509* cert = InfoCert(info)) {
      if (GOpenSsl.X509_STORE_add_cert(AStore, cert)) ++count;
    }
    if (X509_CRL* crl = InfoCrl(info)) {
      if (GOpenSsl.X509_STORE_add_crl(AStore, crl)) ++count;
    }
  }
  GOpenSsl.sk_pop_free(infos, &FreeX509InfoItem);
  if (count == 0) X509err(X509FuncLoadCertCrlFile, ReasonPemLib);
  return count;
}

OPENSSL_STACK* LoadClientCaFileWide(const String& AFile) {
  TFileBio file(AFile, false, FuncLoadClientCaFile);
  if (!file.Bio()) return nullptr;
  OPENSSL_STACK* names = GOpenSsl.sk_new_null();
  if (!names) {
    SSLerr(FuncLoadClientCaFile, ReasonMallocFailure);
    return nullptr;
  }
  while (X509* cert = GOpenSsl.PEM_read_bio_X509(file.Bio(), nullptr, nullptr, nullptr)) {
    X509_NAME* name = X509_NAME_dup(GOpenSsl.X509_get_subject_name(cert));
    GOpenSsl.X509_free(cert);
    if (!name) {
      GOpenSsl.sk_pop_free(names, &FreeNameItem);
      return nullptr;
    }
    bool duplicate = false;
    for (int i = 0; i < GOpenSsl.sk_num(names) && !duplicate; ++i) {
      duplicate = GOpenSsl.X509_NAME_cmp(static_cast<X509_NAME*>(GOpenSsl.sk_value(names, i)), name) == 0;
    }
    if (duplicate || GOpenSsl.sk_push(names, name) <= 0) GOpenSsl.X509_NAME_free(name);
  }
  // The end of the file leaves an entry behind.
  if (GOpenSsl.ERR_clear_error) GOpenSsl.ERR_clear_error();
  return names;
}

// --- Key password callback ------------------------------------------------------------------

int IdKeyPasswordCallback(char* ABuffer, int ASize, int ARwFlag, void* AUserData) {
  if (!ABuffer || ASize <= 0) return 0;
  // The thread's last socket error is what a failing read reports; the
  // callback runs inside such calls and must leave it alone.
  const int lastError = errno;
  int result = 0;
  try {
    TCriticalSectionLock lock(PasswordCallbackLock());
    String password;
    auto* context = static_cast<TIdSSLContext*>(AUserData);
    if (IIdSSLOpenSSLCallbackHelper* helper = context ? context->Helper() : nullptr) {
      password = helper->SupplyPassword(ARwFlag > 0);
    }
    std::memset(ABuffer, 0, static_cast<size_t>(ASize));
    const TIdBytes bytes = SharedOSDefaultEncoding()->GetBytes(password);
    // Only what fits, with room for the terminating zero; the count is what
    // was copied, so OpenSSL never reads past the buffer.
    const size_t copied = std::min(bytes.size(), static_cast<size_t>(ASize - 1));
    if (copied > 0) std::memcpy(ABuffer, bytes.data(), copied);
    ABuffer[ASize - 1] = '\0';
    result = static_cast<int>(copied);
  } catch (...) {
    // An exception must not cross OpenSSL's frames: no password.
    std::memset(ABuffer, 0, static_cast<size_t>(ASize));
    result = 0;
  }
  errno = lastError;
  return result;
}

} // namespace bw
