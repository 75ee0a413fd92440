// The GSSAPI binding, packages, credentials and client contexts.
#include "auth/IdSSPI.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/IdTextRoutines.h"
#include "platform/Format.h"

namespace bw {

// --- Object identifiers ----------------------------------------------------------------------

namespace {

// The element bytes of the object identifiers the binding passes around. MakeOid wraps each in a
// gss_OID_desc that points into the array; the array has static storage, so it outlives every
// descriptor.
constexpr uint8_t OidNtHostbasedService[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
constexpr uint8_t OidNtUserName[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x01};
constexpr uint8_t OidKerberos[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
constexpr uint8_t OidSpnego[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
constexpr uint8_t OidNtlmssp[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};

// The length comes from the array's size, so each descriptor covers exactly its bytes.
template <size_t N> gss_OID_desc MakeOid(const uint8_t (&ABytes)[N]) {
  // The library only reads the elements; the C binding has no const here.
  return gss_OID_desc{static_cast<OM_uint32>(N), const_cast<uint8_t*>(ABytes)};
}

} // namespace

// Each descriptor is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Matching against the library's OIDs goes through SameOid, not by address.
const gss_OID_desc& GssNtHostbasedService() {
  static const gss_OID_desc oid = MakeOid(OidNtHostbasedService);
  return oid;
}
const gss_OID_desc& GssNtUserName() {
  static const gss_OID_desc oid = MakeOid(OidNtUserName);
  return oid;
}
const gss_OID_desc& GssMechKerberos() {
  static const gss_OID_desc oid = MakeOid(OidKerberos);
  return oid;
}
const gss_OID_desc& GssMechSpnego() {
  static const gss_OID_desc oid = MakeOid(OidSpnego);
  return oid;
}
const gss_OID_desc& GssMechNtlmssp() {
  static const gss_OID_desc oid = MakeOid(OidNtlmssp);
  return oid;
}

// Compares length and bytes because OIDs returned by the library, as from gss_indicate_mechs, are
// other copies at other addresses. Two empty OIDs are equal without reading their elements, which
// may be null.
bool SameOid(const gss_OID_desc& A, const gss_OID_desc& B) {
  return A.length == B.length && (A.length == 0 || std::memcmp(A.elements, B.elements, A.length) == 0);
}

namespace {

// The OID arguments of the C binding are not const; the library never writes
// through them.
gss_OID MutableOid(const gss_OID_desc& AOid) { return const_cast<gss_OID>(&AOid); }

// The buffer points into AText without a copy, so the string must outlive every call that reads
// the buffer. In DoAcquire and GenerateInitialChallenge it is a local kept across the call.
gss_buffer_desc BufferOf(const std::string& AText) {
  return gss_buffer_desc{AText.size(), const_cast<char*>(AText.data())};
}

} // namespace

// --- Status texts ----------------------------------------------------------------------------

namespace {

// One row of the table below: a provider status code and its English text.
struct TStatusText {
  uint32_t Code;
  const Char* Text;
};

// SspiStatusText searches this linearly and returns the first row whose code matches.
constexpr TStatusText StatusTexts[] = {
    {0x00000000, u"Successfull API call"}, // SEC_E_OK
    {0x00090312,
     u"The function completed successfully, but must be called again to complete the context"}, // SEC_I_CONTINUE_NEEDED
    {0x00090313,
     u"The function completed successfully, but CompleteToken must be called"}, // SEC_I_COMPLETE_NEEDED
    {0x00090314, u"The function completed successfully, but both CompleteToken and this function must be "
                 u"called to complete the context"}, // SEC_I_COMPLETE_AND_CONTINUE
    {0x00090315, u"The logon was completed, but no network authority was available. The logon was made using "
                 u"locally known information"}, // SEC_I_LOCAL_LOGON
    {0x00090320, u"The credentials supplied were not complete, and could not be verified. Additional "
                 u"information can be returned from the context."},        // SEC_I_INCOMPLETE_CREDENTIALS
    {0x00090321, u"The context data must be renegotiated with the peer."}, // SEC_I_RENEGOTIATE
    {0x00090323, u"There is no LSA mode context associated with this context."}, // SEC_I_NO_LSA_CONTEXT
    {0x0009035C,
     u"A signature operation must be performed before the user can authenticate."}, // SEC_I_SIGNATURE_NEEDED
    {0x00090360, u"The recipient rejected the renegotiation request."},             // SEC_I_NO_RENEGOTIATION
    {0x80090300, u"Not enough memory is available to complete this request"}, // SEC_E_INSUFFICIENT_MEMORY
    {0x80090301, u"The handle specified is invalid"},                         // SEC_E_INVALID_HANDLE
    {0x80090302, u"The function requested is not supported"},                 // SEC_E_UNSUPPORTED_FUNCTION
    {0x80090303, u"The specified target is unknown or unreachable"},          // SEC_E_TARGET_UNKNOWN
    {0x80090304, u"The Local Security Authority cannot be contacted"},        // SEC_E_INTERNAL_ERROR
    {0x80090305, u"The requested security package does not exist"},           // SEC_E_SECPKG_NOT_FOUND
    {0x80090306, u"The caller is not the owner of the desired credentials"},  // SEC_E_NOT_OWNER
    {0x80090307,
     u"The security package failed to initialize, and cannot be installed"}, // SEC_E_CANNOT_INSTALL
    {0x80090308, u"The token supplied to the function is invalid"},          // SEC_E_INVALID_TOKEN
    {0x80090309, u"The security package is not able to marshall the logon buffer, so the logon attempt has "
                 u"failed"}, // SEC_E_CANNOT_PACK
    {0x8009030A,
     u"The per-message Quality of Protection is not supported by the security package"}, // SEC_E_QOP_NOT_SUPPORTED
    {0x8009030B,
     u"The security context does not allow impersonation of the client"},         // SEC_E_NO_IMPERSONATION
    {0x8009030C, u"The logon attempt failed"},                                    // SEC_E_LOGON_DENIED
    {0x8009030D, u"The credentials supplied to the package were not recognized"}, // SEC_E_UNKNOWN_CREDENTIALS
    {0x8009030E, u"No credentials are available in the security package"},        // SEC_E_NO_CREDENTIALS
    {0x8009030F,
     u"The message or signature supplied for verification has been altered"},  // SEC_E_MESSAGE_ALTERED
    {0x80090310, u"The message supplied for verification is out of sequence"}, // SEC_E_OUT_OF_SEQUENCE
    {0x80090311, u"No authority could be contacted for authentication."}, // SEC_E_NO_AUTHENTICATING_AUTHORITY
    {0x80090316, u"The requested security package does not exist"},       // SEC_E_BAD_PKGID
    {0x80090317, u"The context has expired and can no longer be used."},  // SEC_E_CONTEXT_EXPIRED
    {0x80090318,
     u"The supplied message is incomplete.  The signature was not verified."}, // SEC_E_INCOMPLETE_MESSAGE
    {0x80090320, u"The credentials supplied were not complete, and could not be verified. The context could "
                 u"not be initialized."},                                      // SEC_E_INCOMPLETE_CREDENTIALS
    {0x80090321, u"The buffers supplied to a function was too small."},        // SEC_E_BUFFER_TOO_SMALL
    {0x80090322, u"The target principal name is incorrect."},                  // SEC_E_WRONG_PRINCIPAL
    {0x80090324, u"The clocks on the client and server machines are skewed."}, // SEC_E_TIME_SKEW
    {0x80090325, u"The certificate chain was issued by an untrusted authority."}, // SEC_E_UNTRUSTED_ROOT
    {0x80090326, u"The message received was unexpected or badly formatted."},     // SEC_E_ILLEGAL_MESSAGE
    {0x80090327, u"An unknown error occurred while processing the certificate."}, // SEC_E_CERT_UNKNOWN
    {0x80090328, u"The received certificate has expired."},                       // SEC_E_CERT_EXPIRED
    {0x80090329, u"The specified data could not be encrypted."},                  // SEC_E_ENCRYPT_FAILURE
    {0x80090330, u"The specified data could not be decrypted."},                  // SEC_E_DECRYPT_FAILURE
    {0x80090331, u"The client and server cannot communicate, because they do not possess a common "
                 u"algorithm."}, // SEC_E_ALGORITHM_MISMATCH
    {0x80090332, u"The security context could not be established due to a failure in the requested quality "
                 u"of service (e.g. mutual authentication or delegation)."}, // SEC_E_SECURITY_QOS_FAILED
    {0x80090333, u"A security context was deleted before the context was completed. This is considered a "
                 u"logon failure."}, // SEC_E_UNFINISHED_CONTEXT_DELETED
    {0x80090334, u"The client is trying to negotiate a context and the server requires user-to-user but "
                 u"didn't send a TGT reply."}, // SEC_E_NO_TGT_REPLY
    {0x80090335, u"Unable to accomplish the requested task because the local machine does not have any IP "
                 u"addresses."}, // SEC_E_NO_IP_ADDRESSES
    {0x80090336, u"The supplied credential handle does not match the credential associated with the security "
                 u"context."}, // SEC_E_WRONG_CREDENTIAL_HANDLE
    {0x80090337, u"The crypto system or checksum function is invalid because a required function is "
                 u"unavailable."}, // SEC_E_CRYPTO_SYSTEM_INVALID
    {0x80090338,
     u"The number of maximum ticket referrals has been exceeded."}, // SEC_E_MAX_REFERRALS_EXCEEDED
    {0x80090339,
     u"The local machine must be a Kerberos KDC (domain controller) and it is not."}, // SEC_E_MUST_BE_KDC
    {0x8009033A, u"The other end of the security negotiation is requires strong crypto but it is not "
                 u"supported on the local machine."}, // SEC_E_STRONG_CRYPTO_NOT_SUPPORTED
    {0x8009033B, u"The KDC reply contained more than one principal name."}, // SEC_E_TOO_MANY_PRINCIPALS
    {0x8009033C,
     u"Expected to find PA data for a hint of what etype to use, but it was not found."}, // SEC_E_NO_PA_DATA
    {0x8009033D, u"The client certificate does not contain a valid UPN, or does not match the client name in "
                 u"the logon request. Please contact your administrator."}, // SEC_E_PKINIT_NAME_MISMATCH
    {0x8009033E, u"Smartcard logon is required and was not used."},         // SEC_E_SMARTCARD_LOGON_REQUIRED
    {0x8009033F, u"A system shutdown is in progress."},                     // SEC_E_SHUTDOWN_IN_PROGRESS
    {0x80090340, u"An invalid request was sent to the KDC."},               // SEC_E_KDC_INVALID_REQUEST
    {0x80090341,
     u"The KDC was unable to generate a referral for the service requested."},   // SEC_E_KDC_UNABLE_TO_REFER
    {0x80090342, u"The encryption type requested is not supported by the KDC."}, // SEC_E_KDC_UNKNOWN_ETYPE
    {0x80090343,
     u"An unsupported preauthentication mechanism was presented to the Kerberos package."}, // SEC_E_UNSUPPORTED_PREAUTH
    {0x80090345,
     u"The requested operation cannot be completed. The computer must be trusted for delegation and the "
     u"current user account must be configured to allow delegation."},          // SEC_E_DELEGATION_REQUIRED
    {0x80090346, u"Client's supplied SSPI channel bindings were incorrect."},   // SEC_E_BAD_BINDINGS
    {0x80090347, u"The received certificate was mapped to multiple accounts."}, // SEC_E_MULTIPLE_ACCOUNTS
    {0x80090348, u"SEC_E_NO_KERB_KEY"},                                         // SEC_E_NO_KERB_KEY
    {0x80090349, u"The certificate is not valid for the requested usage."},     // SEC_E_CERT_WRONG_USAGE
    {0x80090350, u"The system detected a possible attempt to compromise security. Please ensure that you can "
                 u"contact the server that authenticated you."}, // SEC_E_DOWNGRADE_DETECTED
    {0x80090351,
     u"The smartcard certificate used for authentication has been revoked. Please contact your system "
     u"administrator. There may be additional information in the event log."}, // SEC_E_SMARTCARD_CERT_REVOKED
    {0x80090352,
     u"An untrusted certificate authority was detected While processing the smartcard certificate used for "
     u"authentication. Please contact your system administrator."}, // SEC_E_ISSUING_CA_UNTRUSTED
    {0x80090353, u"The revocation status of the smartcard certificate used for authentication could not be "
                 u"determined. Please contact your system administrator."}, // SEC_E_REVOCATION_OFFLINE_C
    {0x80090354, u"The smartcard certificate used for authentication was not trusted. Please contact your "
                 u"system administrator."}, // SEC_E_PKINIT_CLIENT_FAILURE
    {0x80090355, u"The smartcard certificate used for authentication has expired. Please contact your system "
                 u"administrator."}, // SEC_E_SMARTCARD_CERT_EXPIRED
    {0x80090356,
     u"The Kerberos subsystem encountered an error. A service for user protocol request was made against a "
     u"domain controller which does not support service for user."}, // SEC_E_NO_S4U_PROT_SUPPORT
    {0x80090357, u"An attempt was made by this server to make a Kerberos constrained delegation request for "
                 u"a target outside of the server's realm. This is not supported, and indicates a "
                 u"misconfiguration on this server's allowed to delegate to list. Please contact your "
                 u"administrator."}, // SEC_E_CROSSREALM_DELEGATION_FAILURE
    {0x80090358, u"The revocation status of the domain controller certificate used for smartcard "
                 u"authentication could not be determined. There is additional information in the system "
                 u"event log. Please contact your system administrator."}, // SEC_E_REVOCATION_OFFLINE_KDC
    {0x80090359, u"An untrusted certificate authority was detected while processing the domain controller "
                 u"certificate used for authentication. There is additional information in the system event "
                 u"log. Please contact your system administrator."}, // SEC_E_ISSUING_CA_UNTRUSTED_KDC
    {0x8009035A,
     u"The domain controller certificate used for smartcard logon has expired. Please contact your system "
     u"administrator with the contents of your system event log."}, // SEC_E_KDC_CERT_EXPIRED
    {0x8009035B,
     u"The domain controller certificate used for smartcard logon has been revoked. Please contact your "
     u"system administrator with the contents of your system event log."}, // SEC_E_KDC_CERT_REVOKED
    {0x8009035D,
     u"One or more of the parameters passed to the function was invalid."}, // SEC_E_INVALID_PARAMETER
    {0x8009035E,
     u"Client policy does not allow credential delegation to target server."}, // SEC_E_DELEGATION_POLICY
    {0x8009035F, u"Client policy does not allow credential delegation to target server with NLTM only "
                 u"authentication."},                               // SEC_E_POLICY_NLTM_ONLY
    {0x80090361, u"The required security context does not exist."}, // SEC_E_NO_CONTEXT
    {0x80090362, u"The PKU2U protocol encountered an error while attempting to utilize the associated "
                 u"certificates."},                                              // SEC_E_PKU2U_CERT_FAILURE
    {0x80090363, u"The identity of the server computer could not be verified."}, // SEC_E_MUTUAL_AUTH_FAILED
};

} // namespace

// A code missing from the table gives RSSSPIUnknownError, never an empty text.
String SspiStatusText(uint32_t AStatus) {
  for (const TStatusText& entry : StatusTexts) {
    if (entry.Code == AStatus) return entry.Text;
  }
  return RSSSPIUnknownError;
}

namespace {

String StatusMessage(uint32_t AStatus, const String& AFunction, const String& AText) {
  // Status 0 means success, so the message is the function name alone, with no code or text.
  if (AStatus == 0) return AFunction;
  // The code is passed both signed and unsigned so the format can show either: 0x8009030C gives
  // -2146893044 and 2148074252.
  return Format(RSSSPIErrorFormat, {AFunction, static_cast<int32_t>(AStatus), AStatus, AText});
}

} // namespace

// For provider status codes such as those in the table above; SspiStatusText supplies the text.
ESSPIException::ESSPIException(uint32_t AStatus, const String& AFunction)
    : Exception(StatusMessage(AStatus, AFunction, SspiStatusText(AStatus))), FStatus(AStatus) {}

// For GSSAPI major and minor codes. AInterface supplies the text; without the library it gives the
// unknown-error text.
ESSPIException::ESSPIException(OM_uint32 AMajor, OM_uint32 AMinor, const String& AFunction,
                               TSSPIInterface& AInterface)
    : Exception(StatusMessage(AMajor, AFunction, AInterface.StatusText(AMajor, AMinor))), FStatus(AMajor),
      FMinor(AMinor) {}

// Takes the text from the process-wide interface.
ESSPIException::ESSPIException(OM_uint32 AMajor, OM_uint32 AMinor, const String& AFunction)
    : ESSPIException(AMajor, AMinor, AFunction, SspiInterface()) {}

// --- The library -----------------------------------------------------------------------------

String GssapiLibraryFile() {
  // The environment variable overrides the default library only when set to a non-empty value. Its
  // bytes are read as UTF-8.
  const char* file = std::getenv(GssapiLibraryVariable);
  return file && *file ? UTF8Decode(file) : String(GssapiDefaultLibrary);
}

// Only stores the file name; the library is loaded on the first IsAvailable call.
TSSPIInterface::TSSPIInterface(const String& ALibraryFile) : FLibraryFile(ALibraryFile) {}

TSSPIInterface::~TSSPIInterface() {
  // Loaded only when Load found every required function; otherwise Load already freed it and left
  // the handle null.
  if (FDLLHandle) FreeLibrary(FDLLHandle);
}

bool TSSPIInterface::IsAvailable() {
  // call_once makes concurrent first calls load once and wait for that load. The same instance
  // never retries a failed load, so later calls keep returning false.
  std::call_once(FLoadOnce, [this] { Load(); });
  return FIsAvailable;
}

void TSSPIInterface::Load() {
  // State is reset before loading, so a failure at any point leaves an empty table and
  // FIsAvailable false.
  FIsAvailable = false;
  FTable = TGssFunctionTable();
  FDLLHandle = SafeLoadLibrary(FLibraryFile);
  if (!FDLLHandle) return;
  auto bind = [this](auto& AEntry, const char* AName) {
    // Casts the untyped address to the exact pointer type of the table entry, so each entry takes
    // its type from its field. Returns whether the symbol was found.
    AEntry = reinterpret_cast<std::remove_reference_t<decltype(AEntry)>>(GetProcAddress(FDLLHandle, AName));
    return AEntry != nullptr;
  };
  // With &= every bind still runs after one fails; a single miss then clears the whole table.
  bool all = true;
  all &= bind(FTable.import_name, "gss_import_name");
  all &= bind(FTable.release_name, "gss_release_name");
  all &= bind(FTable.display_name, "gss_display_name");
  all &= bind(FTable.acquire_cred, "gss_acquire_cred");
  all &= bind(FTable.release_cred, "gss_release_cred");
  all &= bind(FTable.init_sec_context, "gss_init_sec_context");
  all &= bind(FTable.accept_sec_context, "gss_accept_sec_context");
  all &= bind(FTable.delete_sec_context, "gss_delete_sec_context");
  all &= bind(FTable.release_buffer, "gss_release_buffer");
  all &= bind(FTable.display_status, "gss_display_status");
  all &= bind(FTable.indicate_mechs, "gss_indicate_mechs");
  all &= bind(FTable.release_oid_set, "gss_release_oid_set");
  // Optional and not counted in all, so a library without it still loads. The entry then stays
  // null, and DoAcquire raises when asked for a password.
  bind(FTable.acquire_cred_with_password, "gss_acquire_cred_with_password");
  if (!all) {
    // A partial table is never kept: the entries are cleared, the library is freed, and
    // IsAvailable reports false.
    FTable = TGssFunctionTable();
    FreeLibrary(FDLLHandle);
    FDLLHandle = nullptr;
    return;
  }
  FIsAvailable = true;
}

void TSSPIInterface::RequireAvailable() {
  // Uses of the table go through here or FunctionTable, so a call into an unloaded library raises
  // ESSPIInterfaceInitFailed instead.
  if (!IsAvailable()) throw ESSPIInterfaceInitFailed(String(RSSSPIInterfaceInitFailed));
}

const TGssFunctionTable& TSSPIInterface::FunctionTable() {
  RequireAvailable();
  return FTable;
}

bool TSSPIInterface::HasMechanism(const gss_OID_desc& AMech) {
  // Returns false rather than raising when the library is missing, gss_indicate_mechs fails or the
  // set is null. The set is released after the search, which stops at the first match.
  if (!IsAvailable()) return false;
  OM_uint32 minor = 0;
  gss_OID_set mechs = nullptr;
  if (GssError(FTable.indicate_mechs(&minor, &mechs)) || !mechs) return false;
  bool found = false;
  for (size_t i = 0; i < mechs->count && !found; ++i) found = SameOid(mechs->elements[i], AMech);
  FTable.release_oid_set(&minor, &mechs);
  return found;
}

namespace {

// Every message the library has for one status, joined.
String DisplayStatus(const TGssFunctionTable& ATable, OM_uint32 AStatus, int AType) {
  // Each display_status call returns one message plus a context value that selects the next
  // message.
  String text;
  OM_uint32 context = 0;
  // The library ends the list by setting the context back to 0; the bound
  // guards against one that never does.
  for (int i = 0; i < 8; ++i) {
    OM_uint32 minor = 0;
    gss_buffer_desc message{0, nullptr};
    // A failing call ends the list with whatever was gathered so far.
    if (GssError(ATable.display_status(&minor, AStatus, AType, nullptr, &context, &message))) break;
    // The view points into the library's buffer, so it is decoded into part before release_buffer
    // frees that memory.
    std::string_view bytes(static_cast<const char*>(message.value), message.length);
    // Some mechanisms count the terminating zero.
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    const String part = UTF8Decode(bytes);
    ATable.release_buffer(&minor, &message);
    // Parts are joined with "; " and empty ones skipped: messages "A" and "B" give "A; B".
    if (!part.empty()) text += (text.empty() ? u"" : u"; ") + part;
    if (context == 0) break;
  }
  return text;
}

} // namespace

String TSSPIInterface::StatusText(OM_uint32 AMajor, OM_uint32 AMinor) {
  // Without the library no texts can be looked up.
  if (!IsAvailable()) return RSSSPIUnknownError;
  String text = DisplayStatus(FTable, AMajor, GSS_C_GSS_CODE);
  // A minor code of 0 carries no mechanism detail, so only the major text is given. Otherwise the
  // minor text follows after ": ", as in "major text: minor text".
  if (AMinor != 0) {
    const String minor = DisplayStatus(FTable, AMinor, GSS_C_MECH_CODE);
    if (!minor.empty()) text += (text.empty() ? u"" : u": ") + minor;
  }
  // When both lookups come back empty, the unknown-error text is used, so a message never ends
  // with an empty description.
  return text.empty() ? String(RSSSPIUnknownError) : text;
}

void TSSPIInterface::Check(OM_uint32 AMajor, OM_uint32 AMinor, const String& AFunction) {
  // Returns when GssError finds no error in AMajor; otherwise raises ESSPIException with both
  // codes and their texts.
  if (!GssError(AMajor)) return;
  throw ESSPIException(AMajor, AMinor, AFunction, *this);
}

// Reads the library path once, on the first call. Every caller that passes no interface of its own
// shares this instance.
TSSPIInterface& SspiInterface() {
  // Never freed: a static destructor elsewhere may still release a context.
  static TSSPIInterface* const instance = new TSSPIInterface(GssapiLibraryFile());
  return *instance;
}

// --- Packages --------------------------------------------------------------------------------

namespace {

// Tokens of the mechanisms in use stay far below this; a peer's larger token
// is refused before it reaches the provider.
constexpr uint32_t PackageMaxToken = 65535;

} // namespace

// Names match case-insensitively. An unknown name gives null, which TCustomSSPIPackage turns into
// GSS_S_BAD_MECH.
const gss_OID_desc* MechanismOfPackage(const String& AName) {
  if (SameText(AName, u"NTLM")) return &GssMechNtlmssp();
  if (SameText(AName, u"Negotiate")) return &GssMechSpnego();
  if (SameText(AName, u"Kerberos")) return &GssMechKerberos();
  return nullptr;
}

// Only a successful TCustomSSPIPackage constructor sets FMech, so null means the package has no
// mechanism. The token limit is the same for every mechanism.
uint32_t TSSPIPackage::MaxToken() const {
  if (!FMech) throw ESSPIException(String(RSSSPINoPkgInfo));
  return PackageMaxToken;
}

const String& TSSPIPackage::Name() const {
  if (!FMech) throw ESSPIException(String(RSSSPINoPkgInfo));
  return FName;
}

const gss_OID_desc& TSSPIPackage::Mechanism() const {
  if (!FMech) throw ESSPIException(String(RSSSPINoPkgInfo));
  return *FMech;
}

TCustomSSPIPackage::TCustomSSPIPackage(const String& AName, TSSPIInterface& AInterface) {
  FInterface = &AInterface;
  AInterface.RequireAvailable();
  const gss_OID_desc* mech = MechanismOfPackage(AName);
  // Raises GSS_S_BAD_MECH, attributed to gss_indicate_mechs, both for a name MechanismOfPackage
  // does not know and for a mechanism the library does not list.
  if (!mech || !AInterface.HasMechanism(*mech))
    throw ESSPIException(GSS_S_BAD_MECH, 0, u"gss_indicate_mechs", AInterface);
  FMech = mech;
  FName = AName;
}

// --- Credentials -----------------------------------------------------------------------------

TSSPICredentials::~TSSPICredentials() {
  try {
    // Release raises through Check when gss_release_cred fails. The handle is already cleared by
    // then, so it is not released a second time.
    Release();
  } catch (const Exception&) {
    // A destructor does not raise; the handle is gone either way.
  }
}

gss_cred_id_t TSSPICredentials::Handle() const {
  // Only acquired credentials have a handle; before Acquire or after Release this raises.
  if (!fAcquired) throw ESSPIException(String(RSSSPINoCredentialHandle));
  return fHandle;
}

void TSSPICredentials::SetUse(TSSPICredentialsUse AValue) {
  // The use can change only while nothing is acquired. DoAcquire calls this, so it needs released
  // credentials; TIdSSPIClient releases them before each Acquire.
  if (fAcquired) throw ESSPIException(String(RSSSPICanNotChangeCredentials));
  fUse = AValue;
}

void TSSPICredentials::Release() {
  if (!fAcquired) return;
  // The flag and handle are cleared before Check can raise, so a failed release is not retried by
  // the destructor.
  fAcquired = false;
  OM_uint32 minor = 0;
  const OM_uint32 major = Package().Interface().FunctionTable().release_cred(&minor, &fHandle);
  fHandle = nullptr;
  Package().Interface().Check(major, minor, u"gss_release_cred");
}

namespace {

gss_cred_usage_t UsageOf(TSSPICredentialsUse AUse) {
  // An enum value outside the three cases raises rather than passing an unknown usage on.
  switch (AUse) {
  case scuInBound:
    return GSS_C_ACCEPT;
  case scuOutBound:
    return GSS_C_INITIATE;
  case scuBoth:
    return GSS_C_BOTH;
  }
  throw ESSPIException(String(RSSSPIUnknownCredentialsUse));
}

// Releases a name when the scope ends.
class TNameHolder {
public:
  // Owns a name from gss_import_name and releases it on every exit, whether or not an exception is
  // raised. Copying is deleted, so no name is released twice. Name stays null when nothing was
  // imported.
  explicit TNameHolder(const TGssFunctionTable& ATable) : FTable(ATable) {}
  ~TNameHolder() {
    OM_uint32 minor = 0;
    if (Name) FTable.release_name(&minor, &Name);
  }
  TNameHolder(const TNameHolder&) = delete;
  TNameHolder& operator=(const TNameHolder&) = delete;
  gss_name_t Name = nullptr;

private:
  const TGssFunctionTable& FTable;
};

// Overwrites a copy of a secret before its memory is given back.
void Wipe(std::string& ASecret) {
  volatile char* p = ASecret.data();
  for (size_t i = 0; i < ASecret.size(); ++i) p[i] = 0;
}

} // namespace

void TSSPICredentials::DoAcquire(TSSPICredentialsUse AUse, const String& APrincipal,
                                 const String* APassword) {
  // The usage is mapped before SetUse, so an unknown value raises before anything changes.
  const gss_cred_usage_t usage = UsageOf(AUse);
  SetUse(AUse);
  TSSPIInterface& provider = Package().Interface();
  const TGssFunctionTable& table = provider.FunctionTable();
  OM_uint32 minor = 0;
  TNameHolder name(table);
  // An empty principal leaves the name null, which asks the library for the default credentials,
  // those of the logged-on user.
  if (!APrincipal.empty()) {
    const std::string text = Utf8(APrincipal);
    gss_buffer_desc buffer = BufferOf(text);
    provider.Check(table.import_name(&minor, &buffer, MutableOid(GssNtUserName()), &name.Name), minor,
                   u"gss_import_name");
  }
  // A local copy of the package's descriptor, because the set holds a non-const pointer. The
  // one-element set limits the credentials to the package's mechanism.
  gss_OID_desc mech = Package().Mechanism();
  gss_OID_set_desc mechs{1, &mech};
  gss_cred_id_t handle = nullptr;
  OM_uint32 expiry = 0;
  OM_uint32 major = 0;
  const Char* function = u"gss_acquire_cred";
  if (APassword) {
    // A password needs the optional function; a library without it raises GSS_S_FAILURE.
    if (!table.acquire_cred_with_password)
      throw ESSPIException(GSS_S_FAILURE, 0, u"gss_acquire_cred_with_password", provider);
    function = u"gss_acquire_cred_with_password";
    std::string password = Utf8(*APassword);
    gss_buffer_desc buffer = BufferOf(password);
    major = table.acquire_cred_with_password(&minor, name.Name, &buffer, GSS_C_INDEFINITE, &mechs, usage,
                                             &handle, nullptr, &expiry);
    // The UTF-8 copy of the password is wiped right after the call and before Check can raise, so
    // it is wiped on failure as well.
    Wipe(password);
  } else {
    major = table.acquire_cred(&minor, name.Name, GSS_C_INDEFINITE, &mechs, usage, &handle, nullptr, &expiry);
  }
  // Raises before anything is stored, so a failed acquire leaves the object as it was.
  provider.Check(major, minor, function);
  Release();
  fHandle = handle;
  fExpiry = expiry;
  fAcquired = true;
}

void TSSPIWinNTCredentials::Acquire(TSSPICredentialsUse AUse, const String& ADomain, const String& AUserName,
                                    const String& APassword) {
  // An empty user name acquires the logged-on user's credentials and ignores ADomain and
  // APassword.
  if (AUserName.empty()) {
    Acquire(AUse);
    return;
  }
  String principal = AUserName;
  if (!ADomain.empty() && AUserName.find(u'@') == String::npos) {
    principal = SameOid(Package().Mechanism(), GssMechNtlmssp()) ? ADomain + u"\\" + AUserName
                                                                 : AUserName + u"@" + ADomain;
  }
  // An empty password takes the plain acquire for that principal instead of the password call.
  DoAcquire(AUse, principal, APassword.empty() ? nullptr : &APassword);
}

void TSSPIWinNTCredentials::Acquire(TSSPICredentialsUse AUse) { DoAcquire(AUse, String(), nullptr); }

// --- Contexts --------------------------------------------------------------------------------

TSSPIContext::~TSSPIContext() {
  // Deletes the context without checking the result, so the destructor never raises.
  if (!fHasHandle) return;
  OM_uint32 minor = 0;
  Credentials().Package().Interface().FunctionTable().delete_sec_context(&minor, &fHandle, nullptr);
}

gss_ctx_id_t TSSPIContext::Handle() const {
  // Handle and Expiry both need a context the provider has made; before the first token or after
  // Release they raise.
  if (!fHasHandle) throw ESSPIException(String(RSSSPINoCredentialHandle));
  return fHandle;
}

OM_uint32 TSSPIContext::Expiry() const {
  if (!fHasHandle) throw ESSPIException(String(RSSSPINoCredentialHandle));
  return fExpiry;
}

void TSSPIContext::Release() {
  if (!fHasHandle) return;
  // Same order as TSSPICredentials::Release: state is cleared first, then the result is checked.
  fHasHandle = false;
  OM_uint32 minor = 0;
  TSSPIInterface& provider = Credentials().Package().Interface();
  const OM_uint32 major = provider.FunctionTable().delete_sec_context(&minor, &fHandle, nullptr);
  fHandle = nullptr;
  provider.Check(major, minor, u"gss_delete_sec_context");
}

void TCustomSSPIConnectionContext::Release() {
  TSSPIContext::Release();
  // After a release the status no longer reads as GSS_S_CONTINUE_NEEDED.
  fStatus = GSS_S_FAILURE;
}

bool TCustomSSPIConnectionContext::UpdateAndGenerateReply(const TIdBytes& AIn, TIdBytes& AOut) {
  // Credentials must be acquired first, through SetCredentials or SetCredentialsAsCurrentUser of
  // TIdSSPIClient.
  if (!Credentials().Acquired()) throw ESSPIException(String(RSSSPIDoAcquireCredentialHandle));
  TSSPIInterface& provider = Credentials().Package().Interface();
  const TGssFunctionTable& table = provider.FunctionTable();
  // A peer token over MaxToken (65535 bytes) raises GSS_S_DEFECTIVE_TOKEN before the provider sees
  // it; exactly 65535 bytes pass.
  if (AIn.size() > Credentials().Package().MaxToken()) {
    throw ESSPIException(GSS_S_DEFECTIVE_TOKEN, 0, FunctionName(), provider);
  }
  // An empty input becomes a null buffer of length 0.
  gss_buffer_desc in{AIn.size(), AIn.empty() ? nullptr : const_cast<uint8_t*>(AIn.data())};
  gss_buffer_desc out{0, nullptr};
  OM_uint32 minor = 0;
  const OM_uint32 major = DoUpdate(minor, in, out);
  // The provider may hand out a token even with a failure (an error token);
  // it is never sent, but it is released.
  AOut.assign(static_cast<const uint8_t*>(out.value), static_cast<const uint8_t*>(out.value) + out.length);
  // Only a buffer the library filled is released. When value is null, AOut was assigned an empty
  // range.
  if (out.value) {
    OM_uint32 ignored = 0;
    table.release_buffer(&ignored, &out);
  }
  if (GssError(major)) {
    // A failed context is gone: the next exchange starts afresh.
    fStatus = major;
    AOut.clear();
    throw ESSPIException(major, minor, FunctionName(), provider);
  }
  // Keeps only the continue bit: GSS_S_CONTINUE_NEEDED while more tokens are wanted, 0 once the
  // context is complete.
  fStatus = major & GSS_S_CONTINUE_NEEDED;
  // The handle counts as held once the library has made a context, so the next DoUpdate passes the
  // input token.
  fHasHandle = fHandle != nullptr;
  // A complete context that still has a final token returns true; one with no token returns false.
  return fStatus == GSS_S_CONTINUE_NEEDED || !AOut.empty();
}

TSSPIClientConnectionContext::~TSSPIClientConnectionContext() { ReleaseTargetName(); }

void TSSPIClientConnectionContext::ReleaseTargetName() {
  // A null target means nothing has been imported since the last release.
  if (!fTarget) return;
  OM_uint32 minor = 0;
  Credentials().Package().Interface().FunctionTable().release_name(&minor, &fTarget);
  fTarget = nullptr;
}

TIdBytes TSSPIClientConnectionContext::GenerateInitialChallenge(const String& ATargetName) {
  // Both the old context and the old target name are dropped first, so each call starts a new
  // exchange, even partway through one.
  Release();
  ReleaseTargetName();
  fTargetName = ATargetName;
  fReqEstablished = 0;
  TSSPIInterface& provider = Credentials().Package().Interface();
  const TGssFunctionTable& table = provider.FunctionTable();
  const std::string text = Utf8(ATargetName);
  gss_buffer_desc buffer = BufferOf(text);
  OM_uint32 minor = 0;
  // Imported as a host-based service name, the name type that init_sec_context receives as its
  // target.
  provider.Check(table.import_name(&minor, &buffer, MutableOid(GssNtHostbasedService()), &fTarget), minor,
                 u"gss_import_name");
  TIdBytes token;
  // With no context held after Release, DoUpdate passes no input token. The boolean result is
  // dropped because fStatus keeps the continue state.
  UpdateAndGenerateReply(TIdBytes(), token);
  return token;
}

// Calls gss_init_sec_context with the acquired credentials, the context handle updated in place,
// the imported target, the package's mechanism and fReqReguested as the requested flags. It passes
// no time limit and no channel bindings.
OM_uint32 TSSPIClientConnectionContext::DoUpdate(OM_uint32& AMinor, gss_buffer_desc& AIn,
                                                 gss_buffer_desc& AOut) {
  const TGssFunctionTable& table = Credentials().Package().Interface().FunctionTable();
  gss_OID_desc mech = Credentials().Package().Mechanism();
  OM_uint32 flags = 0;
  OM_uint32 expiry = 0;
  const OM_uint32 major =
      table.init_sec_context(&AMinor, Credentials().Handle(), &fHandle, fTarget, &mech, fReqReguested, 0,
                             nullptr, fHasHandle ? &AIn : nullptr, nullptr, &AOut, &flags, &expiry);
  if (!GssError(major)) {
    // On success the granted flags and the lifetime are kept for the caller and for Expiry.
    fReqEstablished = flags;
    fExpiry = expiry;
  } else if (fHandle) {
    // The library may leave a half-made context behind on failure.
    OM_uint32 ignored = 0;
    table.delete_sec_context(&ignored, &fHandle, nullptr);
    fHandle = nullptr;
    // Cleared along with the handle because UpdateAndGenerateReply raises before it would reset
    // the flag. Handle and Release must not use the deleted context.
    fHasHandle = false;
  }
  return major;
}

// --- The client of one authentication --------------------------------------------------------

TIdSSPIClient::TIdSSPIClient(const String& APackageName, TSSPIInterface& AInterface)
    : fPackage(std::make_unique<TCustomSSPIPackage>(APackageName, AInterface)),
      fCredentials(std::make_unique<TSSPIWinNTCredentials>(*fPackage)),
      fContext(std::make_unique<TSSPIClientConnectionContext>(*fCredentials)) {}

void TIdSSPIClient::SetCredentials(const String& ADomain, const String& AUserName, const String& APassword) {
  // The context goes first because it was made with the credentials' handle. The credentials must
  // then be released, or Acquire's SetUse raises.
  fContext->Release();
  fCredentials->Release();
  fCredentials->Acquire(scuOutBound, ADomain, AUserName, APassword);
}

void TIdSSPIClient::SetCredentialsAsCurrentUser() {
  // Same order, for the logged-on user's credentials.
  fContext->Release();
  fCredentials->Release();
  fCredentials->Acquire(scuOutBound);
}

TIdBytes TIdSSPIClient::InitAndBuildFirstToken(const String& ATargetName) {
  // Drops any earlier context and returns the first token to send.
  return fContext->GenerateInitialChallenge(ATargetName);
}

TIdBytes TIdSSPIClient::UpdateAndBuildNextToken(const TIdBytes& APeerToken, bool& AMore) {
  TIdBytes token;
  // AMore is true while the context wants more or a final token is still to be sent; the token is
  // empty when there is none.
  AMore = fContext->UpdateAndGenerateReply(APeerToken, token);
  return token;
}

} // namespace bw
