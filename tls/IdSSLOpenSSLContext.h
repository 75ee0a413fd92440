// TLS settings and the OpenSSL context built from them.
//
// TIdSSLOptions is the settings record a TLS I/O handler publishes;
// TIdSSLContext turns one set of settings into an OpenSSL context (SSL_CTX)
// for the client or the server role: protocol method and version exclusions,
// mode flags, trusted roots, own certificate and key, DH parameters, cipher
// list, verification, and the three OpenSSL callbacks (key password, state
// change, peer verification) that lead back to the owner through
// IIdSSLOpenSSLCallbackHelper. Files are read by our own file routines (full
// Unicode names) and handed to OpenSSL as memory.
//
// Protocol versions: SSL 2 and SSL 3 are never used, whatever the settings
// say; asking for either as the method fails with "Error getting SSL method.".
// sslvSSLv23 negotiates the highest version both sides support, TLS 1.3
// included.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Classes.h"
#include "platform/EnumSet.h"
#include "platform/System.h"
#include "tls/IdSSLOpenSSLHeaders.h"
#include "tls/IdSSLOpenSSLX509.h"

namespace bw {

enum TIdSSLVersion : uint8_t { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2 };
using TIdSSLVersions = EnumSet<TIdSSLVersion>;
enum TIdSSLMode : uint8_t { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
// Bit n of the set is OpenSSL's verify mode bit n.
enum TIdSSLVerifyMode : uint8_t { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using TIdSSLVerifyModeSet = EnumSet<TIdSSLVerifyMode>;
enum TIdSSLCtxMode : uint8_t { sslCtxClient, sslCtxServer };

// Every version except sslvSSLv23.
inline constexpr TIdSSLVersions AllSSLVersions{sslvSSLv2, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2};
// Deep enough for any real chain (a leaf, intermediates, cross-signed roots);
// OpenSSL's own default.
inline constexpr int32_t SSLVerifyDepthDefault = 100;

class TIdSSLOptions : public TPersistent {
public:
  TIdSSLOptions() = default;

  // From other options: the four file names, Method, SSLVersions (both through
  // their setters), Mode, VerifyMode, VerifyDepth, VerifyDirs and CipherList.
  void Assign(TPersistent* ASource) override;

  const String& RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(const String& AValue) { FRootCertFile = AValue; }
  const String& CertFile() const { return FCertFile; }
  void SetCertFile(const String& AValue) { FCertFile = AValue; }
  const String& KeyFile() const { return FKeyFile; }
  void SetKeyFile(const String& AValue) { FKeyFile = AValue; }
  const String& DHParamsFile() const { return FDHParamsFile; }
  void SetDHParamsFile(const String& AValue) { FDHParamsFile = AValue; }
  // sslvSSLv23 makes SSLVersions every version; any other value makes it
  // that version alone.
  TIdSSLVersion Method() const { return FMethod; }
  void SetMethod(TIdSSLVersion AValue);
  // A single version makes Method that version; anything else makes Method
  // sslvSSLv23 (sslvSSLv23 itself is dropped from the set, and a set left
  // empty by that becomes every version).
  TIdSSLVersions SSLVersions() const { return FSSLVersions; }
  void SetSSLVersions(TIdSSLVersions AValue);
  TIdSSLMode Mode() const { return FMode; }
  void SetMode(TIdSSLMode AValue) { FMode = AValue; }
  TIdSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(TIdSSLVerifyModeSet AValue) { FVerifyMode = AValue; }
  int32_t VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int32_t AValue) { FVerifyDepth = AValue; }
  const String& VerifyDirs() const { return FVerifyDirs; }
  void SetVerifyDirs(const String& AValue) { FVerifyDirs = AValue; }
  const String& CipherList() const { return FCipherList; }
  void SetCipherList(const String& AValue) { FCipherList = AValue; }

private:
  String FRootCertFile;
  String FCertFile;
  String FKeyFile;
  String FDHParamsFile;
  // Safe unless the caller says otherwise: the highest version both sides
  // speak, TLS 1.2 the lowest; the peer's chain and name verified against
  // the system's trust store (a server handler asks no client certificate
  // unless told to).
  TIdSSLVersion FMethod = sslvSSLv23;
  TIdSSLVersions FSSLVersions{sslvTLSv1_2};
  TIdSSLMode FMode = sslmUnassigned;
  TIdSSLVerifyModeSet FVerifyMode{sslvrfPeer};
  int32_t FVerifyDepth = SSLVerifyDepthDefault;
  String FVerifyDirs;
  String FCipherList;
};

class TIdSSLIOHandlerSocketOpenSSL;

// How the OpenSSL callbacks reach the owner of a context or a session.
class IIdSSLOpenSSLCallbackHelper {
public:
  virtual ~IIdSSLOpenSSLCallbackHelper() = default;
  virtual String SupplyPassword(bool AIsWrite) = 0;
  virtual void NotifyStateChange(const SSL* ASsl, int32_t AWhere, int32_t ARet,
                                 const String& AStatusText) = 0;
  virtual bool ConfirmPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError) = 0;
  // The TLS I/O handler behind the helper, or null.
  virtual TIdSSLIOHandlerSocketOpenSSL* OwningHandler() = 0;
};

// An older built-in cipher list, for a caller who wants it back as
// CipherList; an empty CipherList keeps OpenSSL's own default list.
inline constexpr char SSLDefaultCipherList[] = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

class TIdSSLContext : public TObject {
public:
  // Loads OpenSSL; EIdOSSLCouldNotLoadSSLLibrary "Could not load SSL
  // library." when it cannot be loaded.
  TIdSSLContext();
  ~TIdSSLContext() override;
  TIdSSLContext(const TIdSSLContext&) = delete;
  TIdSSLContext& operator=(const TIdSSLContext&) = delete;

  // Builds the OpenSSL context for ARole, freeing a previous one first. After
  // a failure the partly configured context stays until the next build or the
  // object's end.
  void BuildContext(TIdSSLCtxMode ARole);
  void ReleaseContext();
  // The verify mode, the verification callback when AWithCallback, and
  // VerifyDepth; nothing without a context.
  void ApplyVerifyMode(TIdSSLVerifyModeSet AMode, bool AWithCallback);
  // The method for Method and Mode; EIdOSSLModeNotSet or EIdOSSLGetMethodError.
  const SSL_METHOD* SelectMethod() const;
  bool LoadRootCert();
  bool LoadCert();
  bool LoadKey();
  bool LoadDHParams();
  // A new context object with the settings copied (not DHParamsFile,
  // VerifyDirs, CipherList or Parent); no OpenSSL context is built.
  std::unique_ptr<TIdSSLContext> Clone() const;

  SSL_CTX* Context() const { return FContext; }
  TObject* Parent() const { return FParent; }
  void SetParent(TObject* AValue) { FParent = AValue; }
  // The helper the parent offers, or null.
  IIdSSLOpenSSLCallbackHelper* Helper() const;

  bool StatusInfoOn() const { return FStatusInfoOn; }
  void SetStatusInfoOn(bool AValue) { FStatusInfoOn = AValue; }
  bool VerifyOn() const { return FVerifyOn; }
  void SetVerifyOn(bool AValue) { FVerifyOn = AValue; }
  TIdSSLVersions SSLVersions() const { return FSSLVersions; }
  void SetSSLVersions(TIdSSLVersions AValue) { FSSLVersions = AValue; }
  TIdSSLVersion Method() const { return FMethod; }
  void SetMethod(TIdSSLVersion AValue) { FMethod = AValue; }
  TIdSSLMode Mode() const { return FMode; }
  void SetMode(TIdSSLMode AValue) { FMode = AValue; }
  const String& RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(const String& AValue) { FRootCertFile = AValue; }
  const String& CertFile() const { return FCertFile; }
  void SetCertFile(const String& AValue) { FCertFile = AValue; }
  const String& KeyFile() const { return FKeyFile; }
  void SetKeyFile(const String& AValue) { FKeyFile = AValue; }
  const String& DHParamsFile() const { return FDHParamsFile; }
  void SetDHParamsFile(const String& AValue) { FDHParamsFile = AValue; }
  const String& CipherList() const { return FCipherList; }
  void SetCipherList(const String& AValue) { FCipherList = AValue; }
  const String& VerifyDirs() const { return FVerifyDirs; }
  void SetVerifyDirs(const String& AValue) { FVerifyDirs = AValue; }
  TIdSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(TIdSSLVerifyModeSet AValue) { FVerifyMode = AValue; }
  int32_t VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int32_t AValue) { FVerifyDepth = AValue; }

private:
  void SetProtocolExclusions();

  TIdSSLVersion FMethod = sslvTLSv1;
  TIdSSLVersions FSSLVersions{sslvTLSv1};
  TIdSSLMode FMode = sslmUnassigned;
  String FRootCertFile;
  String FCertFile;
  String FKeyFile;
  String FDHParamsFile;
  int32_t FVerifyDepth = 0;
  TIdSSLVerifyModeSet FVerifyMode;
  String FVerifyDirs;
  String FCipherList;
  SSL_CTX* FContext = nullptr;
  bool FStatusInfoOn = false;
  bool FVerifyOn = false;
  int32_t FSessionId = 1;
  TObject* FParent = nullptr;
};

// The file loaders: each reads the whole file itself and gives OpenSSL a
// read-only memory BIO over it. Failures push an entry on OpenSSL's error
// queue, so that the exception the caller raises shows it. APassword* is the
// key password callback and its user data.
int UseCertificateFileWide(SSL_CTX* ACtx, const String& AFile);
int UseCertificateChainFileWide(SSL_CTX* ACtx, const String& AFile);
int UseKeyFileWide(SSL_CTX* ACtx, const String& AFile, pem_password_cb* APasswordCb, void* APasswordData);
int UseCertificateFilePkcs12(SSL_CTX* ACtx, const String& AFile, pem_password_cb* APasswordCb,
                             void* APasswordData);
int UseKeyFilePkcs12(SSL_CTX* ACtx, const String& AFile, pem_password_cb* APasswordCb, void* APasswordData);
int UseDHParamsFileWide(SSL_CTX* ACtx, const String& AFile);
// Every certificate and revocation list of a PEM file added to the store;
// the count added.
int LoadCertCrlFileWide(X509_STORE* AStore, const String& AFile);
// The distinct subject names of the certificates in a PEM file (a stack the
// caller hands to OpenSSL or frees); null on failure.
OPENSSL_STACK* LoadClientCaFileWide(const String& AFile);

// The OpenSSL callbacks the context installs.
extern "C" int IdKeyPasswordCallback(char* ABuffer, int ASize, int ARwFlag, void* AUserData);
extern "C" void IdStateChangeCallback(const SSL* ASsl, int AWhere, int ARet);
extern "C" int IdPeerVerifyCallback(int APreverifyOk, X509_STORE_CTX* AStoreCtx);

} // namespace bw
