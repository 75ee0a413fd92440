// The system security provider: a small wrapper over the GSSAPI library
// (libgssapi_krb5.so.2), bound at run time so that the program builds and runs
// without it. It owns the library binding (one process-wide TSSPIInterface),
// the packages (a GSSAPI mechanism each: NTLM, Negotiate, Kerberos), the
// credentials (an explicit identity or the logged-on user's, i.e. the
// Kerberos ticket cache), the client contexts that produce the tokens, and
// the status texts of the provider's failures.
//
// The GSSAPI types and constants used here are declared below rather than
// taken from the development headers, so that building needs nothing of the
// provider at all; they follow the C binding of GSSAPI version 2 (RFC 2744).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/IdBytes.h"
#include "platform/Modules.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

// --- GSSAPI declarations ----------------------------------------------------------------------

using OM_uint32 = uint32_t;

struct gss_buffer_desc {
  size_t length;
  void* value;
};
using gss_buffer_t = gss_buffer_desc*;

struct gss_OID_desc {
  OM_uint32 length;
  void* elements;
};
using gss_OID = gss_OID_desc*;

struct gss_OID_set_desc {
  size_t count;
  gss_OID elements;
};
using gss_OID_set = gss_OID_set_desc*;

struct gss_name_struct;
struct gss_cred_id_struct;
struct gss_ctx_id_struct;
struct gss_channel_bindings_struct;
using gss_name_t = gss_name_struct*;
using gss_cred_id_t = gss_cred_id_struct*;
using gss_ctx_id_t = gss_ctx_id_struct*;
using gss_channel_bindings_t = gss_channel_bindings_struct*;
using gss_cred_usage_t = int;

inline constexpr OM_uint32 GSS_S_COMPLETE = 0;
inline constexpr OM_uint32 GSS_S_CONTINUE_NEEDED = 1;
inline constexpr OM_uint32 GSS_S_BAD_MECH = 1u << 16;
inline constexpr OM_uint32 GSS_S_NO_CRED = 7u << 16;
inline constexpr OM_uint32 GSS_S_DEFECTIVE_TOKEN = 9u << 16;
inline constexpr OM_uint32 GSS_S_FAILURE = 13u << 16;
inline constexpr OM_uint32 GSS_C_INDEFINITE = 0xFFFFFFFFu;
inline constexpr int GSS_C_GSS_CODE = 1;
inline constexpr int GSS_C_MECH_CODE = 2;
inline constexpr gss_cred_usage_t GSS_C_BOTH = 0;
inline constexpr gss_cred_usage_t GSS_C_INITIATE = 1;
inline constexpr gss_cred_usage_t GSS_C_ACCEPT = 2;
inline constexpr OM_uint32 GSS_C_MUTUAL_FLAG = 2;

// A major status is a failure when its calling or routine error bits are set;
// the low bits are only supplementary information.
constexpr bool GssError(OM_uint32 AMajor) { return (AMajor & 0xFFFF0000u) != 0; }

// The object identifiers this program names, in their DER contents form.
const gss_OID_desc& GssNtHostbasedService(); // 1.2.840.113554.1.2.1.4, "service@host"
const gss_OID_desc& GssNtUserName();         // 1.2.840.113554.1.2.1.1
const gss_OID_desc& GssMechKerberos();       // 1.2.840.113554.1.2.2
const gss_OID_desc& GssMechSpnego();         // 1.3.6.1.5.5.2
const gss_OID_desc& GssMechNtlmssp();        // 1.3.6.1.4.1.311.2.2.10
bool SameOid(const gss_OID_desc& A, const gss_OID_desc& B);

// The entry points of the provider library, bound by name.
struct TGssFunctionTable {
  OM_uint32 (*import_name)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*) = nullptr;
  OM_uint32 (*release_name)(OM_uint32*, gss_name_t*) = nullptr;
  OM_uint32 (*display_name)(OM_uint32*, gss_name_t, gss_buffer_t, gss_OID*) = nullptr;
  OM_uint32 (*acquire_cred)(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t*,
                            gss_OID_set*, OM_uint32*) = nullptr;
  // Optional: not every provider build has it.
  OM_uint32 (*acquire_cred_with_password)(OM_uint32*, gss_name_t, gss_buffer_t, OM_uint32, gss_OID_set,
                                          gss_cred_usage_t, gss_cred_id_t*, gss_OID_set*,
                                          OM_uint32*) = nullptr;
  OM_uint32 (*release_cred)(OM_uint32*, gss_cred_id_t*) = nullptr;
  OM_uint32 (*init_sec_context)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID, OM_uint32,
                                OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID*, gss_buffer_t,
                                OM_uint32*, OM_uint32*) = nullptr;
  OM_uint32 (*accept_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_cred_id_t, gss_buffer_t,
                                  gss_channel_bindings_t, gss_name_t*, gss_OID*, gss_buffer_t, OM_uint32*,
                                  OM_uint32*, gss_cred_id_t*) = nullptr;
  OM_uint32 (*delete_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t) = nullptr;
  OM_uint32 (*release_buffer)(OM_uint32*, gss_buffer_t) = nullptr;
  OM_uint32 (*display_status)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t) = nullptr;
  OM_uint32 (*indicate_mechs)(OM_uint32*, gss_OID_set*) = nullptr;
  OM_uint32 (*release_oid_set)(OM_uint32*, gss_OID_set*) = nullptr;
};

// --- Status texts and exceptions -------------------------------------------------------------

inline constexpr Char RSSSPIErrorFormat[] = u"SSPI %s returns error #%d(0x%x): %s";
inline constexpr Char RSSSPINoPkgInfo[] = u"No PSecPkgInfo specified";
inline constexpr Char RSSSPINoCredentialHandle[] = u"No credential handle acquired";
inline constexpr Char RSSSPICanNotChangeCredentials[] =
    u"Can not change credentials after handle aquired. Use Release first";
inline constexpr Char RSSSPIUnknownCredentialsUse[] = u"Unknown credentials use";
inline constexpr Char RSSSPIDoAcquireCredentialHandle[] = u"Do AcquireCredentialsHandle first";
inline constexpr Char RSSSPICompleteTokenNotSupported[] = u"CompleteAuthToken is not supported";
inline constexpr Char RSSSPIInterfaceInitFailed[] = u"SSPI interface has failed to initialise properly";
inline constexpr Char RSSSPIUnknownError[] = u"Unknown error";

// The fixed text of a status code of the security support provider interface
// (SEC_E_OK, SEC_I_CONTINUE_NEEDED, SEC_E_LOGON_DENIED ...), by exact value;
// "Unknown error" for any other code.
String SspiStatusText(uint32_t AStatus);

// A failure of the provider. Made from a provider status code with its text
// from SspiStatusText, or from a GSSAPI major and minor status with the
// library's own texts (gss_display_status). The message is "SSPI %s returns
// error #%d(0x%x): %s" with the function name, the status (the major status
// for GSSAPI), and the text; for status 0 it is the function name alone.
class TSSPIInterface;

class ESSPIException : public Exception {
public:
  using Exception::Exception;
  ESSPIException(uint32_t AStatus, const String& AFunction);
  // The texts come from the given provider (the process-wide one by default).
  ESSPIException(OM_uint32 AMajor, OM_uint32 AMinor, const String& AFunction, TSSPIInterface& AInterface);
  ESSPIException(OM_uint32 AMajor, OM_uint32 AMinor, const String& AFunction);

  uint32_t Status() const { return FStatus; }
  OM_uint32 Minor() const { return FMinor; }

private:
  uint32_t FStatus = 0;
  OM_uint32 FMinor = 0;
};

BW_DECLARE_EXCEPTION(ESSPIInterfaceInitFailed, ESSPIException)

// --- The library -----------------------------------------------------------------------------

// The library file loaded when nothing else is asked for.
inline constexpr Char GssapiDefaultLibrary[] = u"libgssapi_krb5.so.2";
// Names another library file (a path or a bare name) for the provider; set to
// a file that does not exist, the provider counts as absent.
inline constexpr char GssapiLibraryVariable[] = "BRACKWATER_GSSAPI_LIBRARY";
// The file the process-wide interface loads: the variable's value, else
// GssapiDefaultLibrary.
String GssapiLibraryFile();

class TSSPIInterface {
public:
  explicit TSSPIInterface(const String& ALibraryFile);
  ~TSSPIInterface();
  TSSPIInterface(const TSSPIInterface&) = delete;
  TSSPIInterface& operator=(const TSSPIInterface&) = delete;

  // Loads the library on the first call; afterwards the stored answer.
  // Available when every required entry point is there.
  bool IsAvailable();
  // Raises ESSPIInterfaceInitFailed when not available.
  void RequireAvailable();
  // The bound entry points, after RequireAvailable.
  const TGssFunctionTable& FunctionTable();
  const String& LibraryFile() const { return FLibraryFile; }

  // Whether the library offers the mechanism (gss_indicate_mechs).
  bool HasMechanism(const gss_OID_desc& AMech);
  // The library's texts for a major status and, when not 0, the minor one.
  String StatusText(OM_uint32 AMajor, OM_uint32 AMinor);
  // Raises ESSPIException for a major status that is an error.
  void Check(OM_uint32 AMajor, OM_uint32 AMinor, const String& AFunction);

private:
  void Load();

  String FLibraryFile;
  std::once_flag FLoadOnce;
  bool FIsAvailable = false;
  HMODULE FDLLHandle = nullptr;
  TGssFunctionTable FTable;
};

// The process-wide provider, over GssapiLibraryFile(); made on first use.
TSSPIInterface& SspiInterface();

// --- Packages ----------------------------------------------------------------------------------

// A security package is a GSSAPI mechanism under a name: "NTLM" (the NTLMSSP
// mechanism), "Negotiate" (SPNEGO) or "Kerberos".
class TSSPIPackage {
public:
  virtual ~TSSPIPackage() = default;
  // The largest token this program hands to the provider or takes from a
  // peer; the provider sizes its own output.
  uint32_t MaxToken() const;
  const String& Name() const;
  const gss_OID_desc& Mechanism() const;
  TSSPIInterface& Interface() const { return *FInterface; }

protected:
  TSSPIInterface* FInterface = nullptr;
  const gss_OID_desc* FMech = nullptr;
  String FName;
};

class TCustomSSPIPackage : public TSSPIPackage {
public:
  // Finds the named package among those the provider offers: ESSPIException
  // for "gss_indicate_mechs" with GSS_S_BAD_MECH when it has none of that
  // name, ESSPIInterfaceInitFailed without the provider.
  TCustomSSPIPackage(const String& AName, TSSPIInterface& AInterface = SspiInterface());
};

class TSSPINTLMPackage : public TCustomSSPIPackage {
public:
  explicit TSSPINTLMPackage(TSSPIInterface& AInterface = SspiInterface())
      : TCustomSSPIPackage(u"NTLM", AInterface) {}
};

class TSSPINegotiatePackage : public TCustomSSPIPackage {
public:
  explicit TSSPINegotiatePackage(TSSPIInterface& AInterface = SspiInterface())
      : TCustomSSPIPackage(u"Negotiate", AInterface) {}
};

// The mechanism of a package name ("NTLM", "Negotiate", "Kerberos", ASCII
// case ignored); null for another name.
const gss_OID_desc* MechanismOfPackage(const String& AName);

// --- Credentials -------------------------------------------------------------------------------

enum TSSPICredentialsUse : uint8_t { scuInBound, scuOutBound, scuBoth };

class TSSPICredentials {
public:
  explicit TSSPICredentials(TSSPIPackage& APackage) : fPackage(&APackage) {}
  virtual ~TSSPICredentials();
  TSSPICredentials(const TSSPICredentials&) = delete;
  TSSPICredentials& operator=(const TSSPICredentials&) = delete;

  TSSPIPackage& Package() const { return *fPackage; }
  // Raises "No credential handle acquired" when not acquired.
  gss_cred_id_t Handle() const;
  TSSPICredentialsUse Use() const { return fUse; }
  // Refused once acquired: "Can not change credentials after handle aquired.
  // Use Release first".
  void SetUse(TSSPICredentialsUse AValue);
  bool Acquired() const { return fAcquired; }
  // Seconds the credentials stay valid, as the provider reported.
  OM_uint32 Expiry() const { return fExpiry; }
  void Release();

protected:
  // Releases any previous handle and acquires one for the use: for the named
  // principal (none: the logged-on user's default credentials, e.g. the
  // Kerberos ticket cache) with the password when one is given.
  void DoAcquire(TSSPICredentialsUse AUse, const String& APrincipal, const String* APassword);

  TSSPIPackage* fPackage;
  gss_cred_id_t fHandle = nullptr;
  TSSPICredentialsUse fUse = scuOutBound;
  bool fAcquired = false;
  OM_uint32 fExpiry = 0;
};

class TSSPIWinNTCredentials : public TSSPICredentials {
public:
  using TSSPICredentials::TSSPICredentials;
  // With a non-empty user, the credentials of that identity: its principal is
  // "DOMAIN\user" for NTLM and "user@DOMAIN" otherwise (the user alone without
  // a domain, or when it already holds an "@"), acquired with the password
  // when one is given (the mechanism must support that: NTLM and Kerberos do),
  // else from what the provider holds for it (a Kerberos ticket of that
  // principal, the NTLM user file). With an empty user, the logged-on user's.
  void Acquire(TSSPICredentialsUse AUse, const String& ADomain, const String& AUserName,
               const String& APassword);
  void Acquire(TSSPICredentialsUse AUse);
};

// --- Contexts ----------------------------------------------------------------------------------

class TSSPIContext {
public:
  explicit TSSPIContext(TSSPICredentials& ACredentials) : fCredentials(&ACredentials) {}
  virtual ~TSSPIContext();
  TSSPIContext(const TSSPIContext&) = delete;
  TSSPIContext& operator=(const TSSPIContext&) = delete;

  TSSPICredentials& Credentials() const { return *fCredentials; }
  // Both raise "No credential handle acquired" without a context.
  gss_ctx_id_t Handle() const;
  OM_uint32 Expiry() const;
  bool HasHandle() const { return fHasHandle; }
  // The context is established (the last status was GSS_S_COMPLETE).
  virtual bool Authenticated() const = 0;
  virtual void Release();

protected:
  TSSPICredentials* fCredentials;
  gss_ctx_id_t fHandle = nullptr;
  bool fHasHandle = false;
  OM_uint32 fExpiry = 0;
};

class TCustomSSPIConnectionContext : public TSSPIContext {
public:
  using TSSPIContext::TSSPIContext;
  bool Authenticated() const override { return fHasHandle && fStatus == GSS_S_COMPLETE; }
  void Release() override;
  // The last major status.
  OM_uint32 Status() const { return fStatus; }

  // Hands the peer's token (empty on the first call) to the provider. Returns
  // whether more is expected: the provider wants another token from the peer
  // or gave a token to send; AOut is then that token (possibly empty).
  bool UpdateAndGenerateReply(const TIdBytes& AIn, TIdBytes& AOut);

protected:
  virtual OM_uint32 DoUpdate(OM_uint32& AMinor, gss_buffer_desc& AIn, gss_buffer_desc& AOut) = 0;
  virtual const Char* FunctionName() const = 0;

  // No handle: the next call starts a new context.
  OM_uint32 fStatus = GSS_S_FAILURE;
};

class TSSPIClientConnectionContext : public TCustomSSPIConnectionContext {
public:
  using TCustomSSPIConnectionContext::TCustomSSPIConnectionContext;
  ~TSSPIClientConnectionContext() override;

  // Starts a new context for the target ("HTTP@host", a host-based service
  // name) and returns the first token.
  TIdBytes GenerateInitialChallenge(const String& ATargetName);
  const String& TargetName() const { return fTargetName; }
  // The context flags asked for (0: none, as by default) and those the
  // provider reported.
  OM_uint32 RequestedFlags() const { return fReqReguested; }
  void SetRequestedFlags(OM_uint32 AValue) { fReqReguested = AValue; }
  OM_uint32 EstablishedFlags() const { return fReqEstablished; }

protected:
  OM_uint32 DoUpdate(OM_uint32& AMinor, gss_buffer_desc& AIn, gss_buffer_desc& AOut) override;
  const Char* FunctionName() const override { return u"gss_init_sec_context"; }

private:
  void ReleaseTargetName();

  String fTargetName;
  gss_name_t fTarget = nullptr;
  OM_uint32 fReqReguested = 0;
  OM_uint32 fReqEstablished = 0;
};

// --- The client of one authentication ----------------------------------------------------------

// A package, credentials on it and a client context on those, made together
// and freed in reverse order.
class TIdSSPIClient {
public:
  // Raises as TCustomSSPIPackage does when the provider or package is missing.
  explicit TIdSSPIClient(const String& APackageName, TSSPIInterface& AInterface = SspiInterface());
  virtual ~TIdSSPIClient() = default;

  void SetCredentials(const String& ADomain, const String& AUserName, const String& APassword);
  void SetCredentialsAsCurrentUser();
  // The first token for the target service name ("HTTP@host").
  TIdBytes InitAndBuildFirstToken(const String& ATargetName);
  // The next token for the peer's token; AMore says whether the exchange
  // goes on.
  TIdBytes UpdateAndBuildNextToken(const TIdBytes& APeerToken, bool& AMore);

  TSSPIPackage& Package() { return *fPackage; }
  TSSPIWinNTCredentials& Credentials() { return *fCredentials; }
  TSSPIClientConnectionContext& Context() { return *fContext; }

private:
  std::unique_ptr<TCustomSSPIPackage> fPackage;
  std::unique_ptr<TSSPIWinNTCredentials> fCredentials;
  std::unique_ptr<TSSPIClientConnectionContext> fContext;
};

// The NTLM client: the negotiate and authenticate messages built by the
// provider's NTLM mechanism.
class TIdSSPINTLMClient : public TIdSSPIClient {
public:
  explicit TIdSSPINTLMClient(TSSPIInterface& AInterface = SspiInterface())
      : TIdSSPIClient(u"NTLM", AInterface) {}
  TIdBytes InitAndBuildType1Message(const String& ATargetName) { return InitAndBuildFirstToken(ATargetName); }
  TIdBytes UpdateAndBuildType3Message(const TIdBytes& AServerMessage) {
    bool more = false;
    return UpdateAndBuildNextToken(AServerMessage, more);
  }
};

} // namespace bw
