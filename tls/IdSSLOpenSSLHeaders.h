// The binding to the OpenSSL libraries: the only place where the system
// touches OpenSSL directly.
//
// OpenSSL is not linked. The first user calls InitOpenSsl (or RequireOpenSsl),
// which opens the crypto and TLS libraries at run time, binds every entry of
// the function table GOpenSsl (tls/IdSSLOpenSSLFunctions.h) and initialises
// the library once per process. Around that this unit owns:
// - the library directory and the list of what a failed load missed;
// - the one-time initialisation and its undoing at process exit;
// - the three callback locks of the TLS context and the locking callback that
//   libraries of the 1.0 series need;
// - operations that stand in for OpenSSL's macros, so that nothing depends on
//   OpenSSL's headers;
// - the OpenSSL-backed digest and HMAC operations of the digest table
//   (tls/IdFIPS.h), installed when the program starts.
// The exceptions and the error-queue rendering are in tls/IdSSLOpenSSLErrors.h.
//
// Library files. Each attempt tries these pairs in order, each file name with
// OpenSslLibraryDirectory() put in front of it unchanged (no separator is
// added, so a directory must end with '/'):
//   libcrypto.so.3     + libssl.so.3      (3.x)
//   libcrypto.so.1.1   + libssl.so.1.1    (1.1)
//   libcrypto.so.1.0.0 + libssl.so.1.0.0  (1.0)
//   libcrypto.so.10    + libssl.so.10     (1.0, as some distributions name it)
// A pair counts only when both files open; the TLS library is always taken
// from the same series as the crypto library. With an empty directory the
// system's normal library search applies.
//
// The environment variable BRACKWATER_OPENSSL_DIR gives the directory's value
// at program start (for example "/opt/openssl/lib/"); unset, it is empty.
//
// Process exit: the unit undoes InitOpenSsl when static objects are destroyed.
// Objects destroyed later must not expect OpenSSL to be there; every entry is
// unbound by then, and calling one raises instead of crashing. The 1.1 and
// later series release their own process-wide data at exit by themselves; the
// binding never calls their final clean-up, because after it the library
// cannot be initialised again.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/IdGlobal.h"
#include "platform/System.h"
#include "tls/IdSSLOpenSSLErrors.h"
#include "tls/IdSSLOpenSSLFunctions.h"

namespace bw {

// --- Loading ---------------------------------------------------------------------------------

// The text put in front of every library file name. Changing it while the
// libraries are open but not (completely) bound closes them, so the next
// attempt opens the files of the new directory; once bound, the change takes
// effect after the next ShutdownOpenSsl.
String OpenSslLibraryDirectory();
void SetOpenSslLibraryDirectory(const String& ADirectory);

// What the last binding attempt missed, in order: "Failed to load <file>."
// for a library that would not open (the first file name of the kind tried),
// or the name of each required function that neither the library nor a
// stand-in provides. Empty after a successful attempt.
std::vector<String> MissingOpenSslFunctions();

// Opens the libraries and binds the table; true when every required entry is
// bound. Returns at once while a previous attempt's binding holds. On failure
// the libraries may stay open and the table partly bound; the next attempt
// clears the list and binds again.
bool BindOpenSsl();
// Binds and initialises once per process: the entry point for every user;
// true when OpenSSL is ready. Concurrent first callers wait for one another.
bool InitOpenSsl();
// InitOpenSsl, raising EIdOSSLCouldNotLoadSSLLibrary "Could not load SSL
// library." when it fails.
void RequireOpenSsl();
// True once InitOpenSsl has completed.
bool OpenSslLoaded();
// Undoes InitOpenSsl: removes the locking callback, unbinds, frees the lock
// table. Run at process exit; afterwards InitOpenSsl may load again.
void ShutdownOpenSsl();
// The library's clean-up calls (where the series still has them), frees both
// libraries and unbinds every entry. Leaves nothing loaded.
void UnbindOpenSsl();
// Every entry unbound, the libraries untouched.
void ClearOpenSslBindings();
// A routine that UnbindOpenSsl runs first, while the entries are still bound,
// to give back what a unit keeps of the library's objects (null: none).
void SetOpenSslReleaseHook(void (*AHook)());

// The files the binding opened (with the directory); empty while none is open.
String OpenSslCryptoLibraryFile();
String OpenSslSslLibraryFile();
// The library's version number (0x30000010 for 3.0.1 and the like) and its
// version text ("OpenSSL 3.0.1 14 Dec 2021"); 0 and empty while not bound.
uint32_t OpenSslVersionNumber();
String OpenSslVersionText();

// Whether the plain, server and client method functions of that protocol
// version are all bound.
bool HasSSLv2Methods();
bool HasSSLv3Methods();
bool HasTLSv1_1Methods();
bool HasTLSv1_2Methods();

// The locks that serialise each kind of OpenSSL callback of the TLS context
// (key password, state change, peer verification) across threads. They exist
// for the whole life of the process.
TIdCriticalSection& InfoCallbackLock();
TIdCriticalSection& PasswordCallbackLock();
TIdCriticalSection& VerifyCallbackLock();

// --- Digest hooks ----------------------------------------------------------------------------

// Fills the digest table (tls/IdFIPS.h) with the OpenSSL-backed operations:
// FIPS mode through FIPS_mode/FIPS_mode_set; MD4, MD5, SHA-1/224/256/384/512 and
// SHA-512/256 through the EVP digest interface; HMAC with MD5 and the SHA family through
// the HMAC_* functions. Runs when the program starts; tests that replace the
// table may call it again. The entries answer "not available" while OpenSSL is
// not bound, and a digest slot says "available" only after OpenSSL really
// computed that digest once (3.x exports MD4 but refuses it without its legacy
// provider; the own MD4 code then stays in use).
void InstallOpenSslDigestHooks();
// Forgets which digests OpenSSL can compute, so they are tried again on next
// use. The binding calls it whenever the library or FIPS mode changes.
void ResetOpenSslDigestProbes();

// --- Macro equivalents -----------------------------------------------------------------------
// Each does what OpenSSL's macro of the same name did, through table entries;
// where the 1.1 and later series hide a structure, through its accessor
// function. Unbound entries raise as any call of one does.

// SSL_CTX_set_options / SSL_CTX_clear_options: the accessor functions of 1.1
// and later, SSL_CTX_ctrl(32 / 77) before. Return the options now in effect.
uint64_t SSL_CTX_set_options(SSL_CTX* ACtx, uint64_t AOptions);
uint64_t SSL_CTX_clear_options(SSL_CTX* ACtx, uint64_t AOptions);
// SSL_CTX_ctrl(33): adds mode bits; returns the mode now in effect.
long SSL_CTX_set_mode(SSL_CTX* ACtx, long AMode);
// SSL_CTX_ctrl(3): temporary DH parameters (copied by OpenSSL).
long SSL_CTX_set_tmp_dh(SSL_CTX* ACtx, DH* ADh);
// SSL_CTX_ctrl(89): adds a chain certificate, which the context then owns.
long SSL_CTX_add0_chain_cert(SSL_CTX* ACtx, X509* ACert);
// SSL_CTX_ctrl(88): drops every chain certificate.
long SSL_CTX_clear_chain_certs(SSL_CTX* ACtx);
// SSL_ctrl(55): server name indication; the host text in the system's ANSI
// code page. An empty text sends no name (and queues no error).
long SSL_set_tlsext_host_name(SSL* ASsl, const String& AHostName);
// BIO_ctrl(3): the memory BIO's contents (*VData) and their length.
long BIO_get_mem_data(BIO* ABio, char** VData);
void SSL_CTX_set_info_callback(SSL_CTX* ACtx, TIdSslInfoCallback ACallback);
// The context's key password callback and its user data; null where the
// library has no accessor for them (the 1.0 series: the context code keeps
// what it installed itself).
pem_password_cb* SSL_CTX_get_default_passwd_cb(SSL_CTX* ACtx);
void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* ACtx);
// Per-session and store-context application data: ex_data index 0.
int SSL_set_app_data(SSL* ASsl, void* AData);
void* SSL_get_app_data(const SSL* ASsl);
void* X509_STORE_CTX_get_app_data(const X509_STORE_CTX* ACtx);
// The certificate's validity bounds, version (0 for v1) and signature key
// type. The accessor functions of 1.1 and later; the 1.0 structure layout
// before. A null certificate gives null and 0.
const ASN1_TIME* X509_get_notBefore(const X509* ACert);
const ASN1_TIME* X509_get_notAfter(const X509* ACert);
long X509_get_version(const X509* ACert);
int X509_get_signature_type(const X509* ACert);
// A copy the caller frees with X509_NAME_free (ASN1_dup of the DER form where
// the library has no X509_NAME_dup).
X509_NAME* X509_NAME_dup(const X509_NAME* AName);
// X509_LOOKUP_ctrl(1): loads a certificate file into a lookup.
int X509_LOOKUP_load_file(X509_LOOKUP* ALookup, const char* AFile, long AType);
// Push an error of the X.509 (11) or TLS (20) library onto the calling
// thread's queue; nothing happens while ERR_put_error is unbound.
void X509err(int AFunction, int AReason);
void SSLerr(int AFunction, int AReason);
// The library and reason parts of an error code, in the layout of the bound
// series (3.x packs them differently from 1.x; the 1.x layout while nothing is
// bound).
int ERR_GET_LIB(uint32_t AErrCode);
int ERR_GET_REASON(uint32_t AErrCode);

// The bytes of an ASN.1 string (a time value, say); empty for null.
std::string_view Asn1StringBytes(const ASN1_STRING* AValue);

// An ASN.1 UTCTime: the first twelve characters are the digits YYMMDDhhmmss;
// the year is 1900 + YY, plus 100 when below 1950. What follows (a zone
// suffix) is not looked at. False when there are fewer than twelve digits.
struct TIdAsn1UtcTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
};
bool DecodeAsn1UtcTime(std::string_view AValue, TIdAsn1UtcTime& VTime);
bool DecodeAsn1UtcTime(const ASN1_UTCTIME* AValue, TIdAsn1UtcTime& VTime);

} // namespace bw
