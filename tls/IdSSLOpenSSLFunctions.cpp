// The OpenSSL function table and its binding table: which export serves each
// entry in each library series, and the stand-ins of our own for what the
// later series turned into macros or dropped.
//
// Reading a row: Req/Opt (required or optional), the entry, its library, the
// exports tried in order (the entry's own name when none are given), and the
// stand-in used when none of them exists, together with the entries that
// stand-in calls (it is used only while they are bound).
//
// The names are those of the 1.0 series. What the later series did with them:
// - 1.1 renamed SSLeay/SSLeay_version (OpenSSL_version_num/OpenSSL_version),
//   the SSLv23 methods (TLS_method and its client and server forms), the
//   stack functions (OPENSSL_sk_*), X509_set_notBefore/After (X509_set1_*),
//   and the context re-initialisers (EVP_MD_CTX_init/cleanup,
//   EVP_CIPHER_CTX_init/cleanup and HMAC_CTX_init/cleanup all became *_reset;
//   contexts themselves come from *_new and go with *_free, entries of their
//   own below).
// - 1.1 initialises itself: the algorithm registration and TLS start-up calls
//   are stand-ins over OPENSSL_init_crypto/OPENSSL_init_ssl, and the clean-up
//   and locking calls (CRYPTO_lock, CRYPTO_num_locks,
//   CRYPTO_set_locking_callback, ERR_free_strings, EVP_cleanup) are no-op
//   stand-ins; the memory-debugging calls report "not available".
//   CRYPTO_cleanup_all_ex_data and RAND_cleanup have no stand-in: they are
//   optional, stay unbound, and their callers skip them.
// - 3.0 renamed the EVP_MD_, EVP_CIPHER_, EVP_CIPHER_CTX_ and EVP_PKEY_
//   property getters (*_get_*) and SSL_get_peer_certificate
//   (SSL_get1_peer_certificate: the same counted reference), made
//   X509_NAME_hash, ERR_put_error, EVP_CIPHER_CTX_flags and the FIPS calls
//   macros (stand-ins over X509_NAME_hash_ex, ERR_new/ERR_set_debug/
//   ERR_set_error, EVP_CIPHER_flags of EVP_CIPHER_CTX_cipher, and the default
//   properties), and dropped the SSLv3 methods.
// - RAND_screen and RAND_event exist only on Windows: no-op stand-ins on every
//   series here.
// - Removed in 1.1 and left unbound (all optional): the SSLv2 methods, EVP_sha,
//   EVP_dss, EVP_dss1, EVP_ecdsa; EVP_mdc2 and the IDEA ciphers are missing
//   where the library was built without them.
#include "tls/IdSSLOpenSSLFunctions.h"

#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSLErrors.h"

namespace bw {

// Holds one entry per OpenSSL function for the whole process. constinit fixes its starting state
// before any dynamic initialisation runs, so code in another unit that starts up earlier still
// finds a constructed object. The rows below store the addresses of its entries, and the error
// helpers test an entry for being bound before they call it.
constinit TIdOpenSslFunctions GOpenSsl;

// Always throws, because Toss does not return. The message is RSOSSLFunctionNotBound formatted
// with the export's name decoded from UTF-8.
void RaiseOpenSslFunctionNotBound(const char* AName) {
  // A null AName is replaced by an empty C string, so a null pointer never reaches UTF8Decode; the
  // message then names no function.
  EIdOpenSSLError::Toss(Format(RSOSSLFunctionNotBound, {UTF8Decode(AName ? AName : "")}));
}

namespace {

auto& F = GOpenSsl;

template <auto AFunction> void* StandIn() { return reinterpret_cast<void*>(AFunction); }

// --- Stand-ins ---------------------------------------------------------------------------

// Options of OPENSSL_init_crypto and OPENSSL_init_ssl.
constexpr uint64_t InitLoadCryptoStrings = 0x00000002;
// The options are single bits and are ORed together. Ciphers and digests together give 0x4 | 0x8 =
// 0xC, the value AddAllAlgorithmsByInit passes.
constexpr uint64_t InitAddAllCiphers = 0x00000004;
constexpr uint64_t InitAddAllDigests = 0x00000008;
// This is an OPENSSL_init_ssl option. LoadErrorStringsByInit ORs it with the crypto-strings bit:
// 0x00200000 | 0x00000002 = 0x00200002.
constexpr uint64_t InitLoadSslStrings = 0x00200000;

// 1.1 and later load what is used on demand; asking for it explicitly is what
// the old calls have become.
void AddAllAlgorithmsByInit() { F.OPENSSL_init_crypto(InitAddAllCiphers | InitAddAllDigests, nullptr); }
void AddAllCiphersByInit() { F.OPENSSL_init_crypto(InitAddAllCiphers, nullptr); }
void AddAllDigestsByInit() { F.OPENSSL_init_crypto(InitAddAllDigests, nullptr); }
// One OPENSSL_init_ssl call loads both the TLS and the crypto error strings. That is why its row
// needs only OPENSSL_init_ssl, even though one of the bits is a crypto option.
void LoadErrorStringsByInit() { F.OPENSSL_init_ssl(InitLoadSslStrings | InitLoadCryptoStrings, nullptr); }
int LibraryInitByInit() { return F.OPENSSL_init_ssl(0, nullptr); }

// Not needed from 1.1 on: the library locks itself and releases its
// process-wide data at process exit on its own.
void LockNotNeeded(int, int, const char*, int) {}
int NumLocksNotNeeded() { return 1; }
// The callback is accepted and then dropped. Nothing keeps it, so it is never called, and clearing
// it later has nothing to undo.
void SetLockingCallbackNotNeeded(TIdOpenSslLockingCallback) {}
void FreeStringsNotNeeded() {}
// Used only for the EVP_cleanup row. Like the no-op above, it changes nothing however often it
// runs.
void CleanupNotNeeded() {}

// The memory-debugging interface is gone from 1.1 on (3.0 answers like this
// when built without it).
int MemLeaksNotAvailable(BIO*) { return -1; }
// Returns 0 for every mode it is given and switches nothing on or off.
int MemCtrlNotAvailable(int) { return 0; }
// Takes the five hooks and keeps none of them. It answers 0 for any arguments, so a caller that
// tests the result sees the hooks as not installed.
int MemDebugFunctionsNotAvailable(TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback,
                                  TIdOpenSslCallback, TIdOpenSslCallback) {
  return 0;
}

// Windows-only seeding from the screen and from window messages; the library
// seeds itself from the system here.
void RandScreenNotNeeded() {}
// The message, window handle and parameter are ignored and seed nothing. The result is what
// RAND_status reports about the generator, 1 once it holds enough seed. The row lists RAND_status
// as a need, so this call goes through F without a test.
int RandEventNotNeeded(unsigned int, uintptr_t, intptr_t) { return F.RAND_status(); }

// 3.0: macros over functions with more parameters.
unsigned long NameHashByEx(const X509_NAME* AName) {
  // The null library context and null property query select the defaults. The null third argument
  // means no success flag is requested, so a failed hash is not reported apart from the value
  // returned.
  return F.X509_NAME_hash_ex(AName, nullptr, nullptr, nullptr);
}

// Builds one queue entry through the 3.0 calls, keeping ALib, AReason, AFile and ALine. The calls
// must run in this order: ERR_new opens a fresh entry and the two calls after it fill that entry.
// Run first, they would mark whatever entry was queued before.
void PutErrorByNew(int ALib, int, int AReason, const char* AFile, int ALine) {
  // 3.0 has no function codes any more.
  F.ERR_new();
  // No function name is recorded, so the entry carries only the file and line passed to this call.
  F.ERR_set_debug(AFile, ALine, nullptr);
  // The null format leaves the entry without extra data text, so the reason code alone decides the
  // text OpenSSL renders for it.
  F.ERR_set_error(ALib, AReason, nullptr);
}

// Fetches the context's cipher and then that cipher's flags. Both calls go through F unchecked,
// because the row lists EVP_CIPHER_CTX_cipher and EVP_CIPHER_flags as its needs.
unsigned long CipherCtxFlagsByCipher(const EVP_CIPHER_CTX* ACtx) {
  return F.EVP_CIPHER_flags(F.EVP_CIPHER_CTX_cipher(ACtx));
}

// FIPS mode is a default property of the library context from 3.0 on. Asking
// for it only makes sense where a FIPS provider is there to serve it: without
// one every later digest would fail, so the switch refuses, as 1.x did in a
// library built without FIPS support.
int FipsModeByProperties() { return F.EVP_default_properties_is_fips_enabled(nullptr); }
// Any nonzero AOn counts as on and reaches the library as 1. OSSL_PROVIDER_available is optional
// and is not among this row's needs, so it is tested for being bound before it is called. Example:
// AOn 1 with no fips provider returns 0 and changes nothing. AOn 0 always goes on to clear the
// property.
int FipsModeSetByProperties(int AOn) {
  // Only a result of exactly 1 counts as available. An unbound OSSL_PROVIDER_available counts as
  // not available, which is enough to refuse.
  if (AOn && !(F.OSSL_PROVIDER_available && F.OSSL_PROVIDER_available(nullptr, "fips") == 1)) return 0;
  // The caller gets EVP_default_properties_enable_fips's own result, with a null context meaning
  // the default library context.
  return F.EVP_default_properties_enable_fips(nullptr, AOn ? 1 : 0);
}

// --- Rows --------------------------------------------------------------------------------

using TNames = std::array<const char*, 3>;
using TNeeds = std::array<const TIdOsslEntry*, 3>;

// These rename oslCrypto and oslSsl so the rows stay short. A row's library is the one its exports
// are looked up in.
constexpr TIdOpenSslLibrary Crypto = oslCrypto;
constexpr TIdOpenSslLibrary Tls = oslSsl;

// Builds a required row. The braced fields follow the member order of TIdOpenSslBinding, so a
// change to that struct must be mirrored in all three builders. TNames holds at most three export
// names and TNeeds at most three entries. Defaulted arrays are value-initialised, so unused slots
// are null. Example: the SSL_get_peer_certificate row fills two name slots and leaves the third
// null.
TIdOpenSslBinding Req(TIdOsslEntry& AEntry, TIdOpenSslLibrary ALibrary, TNames ANames = {},
                      TIdOpenSslStandIn AStandIn = nullptr, TNeeds ANeeds = {}) {
  // The last field is null, because only ReqUnless rows name another entry.
  return {&AEntry, ALibrary, onRequired, ANames, AStandIn, ANeeds, nullptr};
}

// Same as Req, but the row is marked onOptional. The ERR_put_error row is the only one that fills
// all three need slots; no row gives more than two names.
TIdOpenSslBinding Opt(TIdOsslEntry& AEntry, TIdOpenSslLibrary ALibrary, TNames ANames = {},
                      TIdOpenSslStandIn AStandIn = nullptr, TNeeds ANeeds = {}) {
  return {&AEntry, ALibrary, onOptional, ANames, AStandIn, ANeeds, nullptr};
}

TIdOpenSslBinding ReqUnless(TIdOsslEntry& AEntry, TIdOpenSslLibrary ALibrary, const TIdOsslEntry& AUnless) {
  // Empty names and needs are value-initialised to null, as in Req and Opt.
  return {&AEntry, ALibrary, onRequiredUnless, {}, nullptr, {}, &AUnless};
}

} // namespace

std::span<const TIdOpenSslBinding> OpenSslBindingTable() {
  // Built on first use, so binding from another unit's start-up finds it.
  static const TIdOpenSslBinding Rows[] = {

      // TLS library, context
      Req(F.SSL_CTX_set_cipher_list, Tls),
      Req(F.SSL_CTX_new, Tls),
      Req(F.SSL_CTX_free, Tls),
      Req(F.SSL_CTX_use_PrivateKey_file, Tls),
      Req(F.SSL_CTX_use_PrivateKey, Tls),
      Req(F.SSL_CTX_use_certificate, Tls),
      Req(F.SSL_CTX_use_certificate_file, Tls),
      Req(F.SSL_CTX_set_verify, Tls),
      Req(F.SSL_CTX_set_verify_depth, Tls),
      Req(F.SSL_CTX_get_verify_depth, Tls),
      Req(F.SSL_CTX_set_default_passwd_cb, Tls),
      Req(F.SSL_CTX_set_default_passwd_cb_userdata, Tls),
      Req(F.SSL_CTX_check_private_key, Tls),
      Req(F.SSL_CTX_ctrl, Tls),
      Req(F.SSL_CTX_callback_ctrl, Tls),
      Req(F.SSL_CTX_load_verify_locations, Tls),
      Req(F.SSL_CTX_set_client_CA_list, Tls),
      Req(F.SSL_CTX_set_default_verify_paths, Tls),
      Req(F.SSL_CTX_set_session_id_context, Tls),
      Opt(F.SSL_CTX_use_certificate_chain_file, Tls),

      // TLS library, sessions and strings
      Req(F.SSL_set_fd, Tls),
      Req(F.SSL_load_error_strings, Tls, {"SSL_load_error_strings"}, &StandIn<LoadErrorStringsByInit>,
          {&F.OPENSSL_init_ssl}),
      Req(F.SSL_state_string_long, Tls),
      Req(F.SSL_alert_desc_string_long, Tls),
      Req(F.SSL_alert_type_string_long, Tls),
      Req(F.SSL_get_peer_certificate, Tls, {"SSL_get_peer_certificate", "SSL_get1_peer_certificate"}),
      Req(F.SSL_new, Tls),
      Req(F.SSL_free, Tls),
      Req(F.SSL_accept, Tls),
      Req(F.SSL_connect, Tls),
      Req(F.SSL_read, Tls),
      Req(F.SSL_write, Tls),
      Req(F.SSL_ctrl, Tls),
      Req(F.SSL_callback_ctrl, Tls),
      Req(F.SSL_get_error, Tls),
      Req(F.SSL_shutdown, Tls),
      Req(F.SSL_set_shutdown, Tls),
      Req(F.SSL_get_session, Tls),
      Req(F.SSL_library_init, Tls, {"SSL_library_init"}, &StandIn<LibraryInitByInit>, {&F.OPENSSL_init_ssl}),
      Req(F.SSL_SESSION_get_id, Tls),
      Req(F.SSL_copy_session_id, Tls),
      Req(F.SSL_load_client_CA_file, Tls),
      Opt(F.SSL_peek, Tls),
      Opt(F.SSL_pending, Tls),
      Opt(F.SSL_has_pending, Tls),
      Opt(F.SSL_CTX_set_default_read_buffer_len, Tls),
      Opt(F.SSL_set_connect_state, Tls),
      Opt(F.SSL_set_accept_state, Tls),
      Opt(F.SSL_set_ex_data, Tls),
      Opt(F.SSL_get_ex_data, Tls),
      Opt(F.SSL_COMP_get_compression_methods, Tls),

      // TLS library, protocol methods
      Opt(F.SSLv2_method, Tls),
      Opt(F.SSLv2_server_method, Tls),
      Opt(F.SSLv2_client_method, Tls),
      Opt(F.SSLv3_method, Tls),
      Opt(F.SSLv3_server_method, Tls),
      Opt(F.SSLv3_client_method, Tls),
      Opt(F.SSLv23_method, Tls, {"SSLv23_method", "TLS_method"}),
      Opt(F.SSLv23_server_method, Tls, {"SSLv23_server_method", "TLS_server_method"}),
      Opt(F.SSLv23_client_method, Tls, {"SSLv23_client_method", "TLS_client_method"}),
      Opt(F.TLSv1_method, Tls),
      Opt(F.TLSv1_server_method, Tls),
      Opt(F.TLSv1_client_method, Tls),
      Opt(F.TLSv1_1_method, Tls),
      Opt(F.TLSv1_1_server_method, Tls),
      Opt(F.TLSv1_1_client_method, Tls),
      Opt(F.TLSv1_2_method, Tls),
      Opt(F.TLSv1_2_server_method, Tls),
      Opt(F.TLSv1_2_client_method, Tls),
      Opt(F.DTLSv1_method, Tls),
      Opt(F.DTLSv1_server_method, Tls),
      Opt(F.DTLSv1_client_method, Tls),

      // TLS library, ciphers
      Req(F.SSL_CIPHER_description, Tls),
      Req(F.SSL_get_current_cipher, Tls),
      Req(F.SSL_CIPHER_get_name, Tls),
      Req(F.SSL_CIPHER_get_version, Tls),
      Req(F.SSL_CIPHER_get_bits, Tls),

      // Version
      Req(F.SSLeay_version, Crypto, {"SSLeay_version", "OpenSSL_version"}),
      Req(F.SSLeay, Crypto, {"SSLeay", "OpenSSL_version_num"}),

      // Names (X.509)
      Req(F.X509_NAME_oneline, Crypto),
      Req(F.X509_NAME_cmp, Crypto),
      Req(F.X509_NAME_hash, Crypto, {"X509_NAME_hash"}, &StandIn<NameHashByEx>, {&F.X509_NAME_hash_ex}),
      Req(F.X509_NAME_new, Crypto),
      Req(F.X509_NAME_free, Crypto),
      Req(F.X509_NAME_add_entry_by_txt, Crypto),

      // Certificates (X.509)
      Req(F.X509_get_issuer_name, Crypto),
      Req(F.X509_get_subject_name, Crypto),
      Req(F.X509_digest, Crypto),
      Req(F.X509_get_default_cert_file, Crypto),
      Req(F.X509_get_default_cert_file_env, Crypto),
      Req(F.X509_free, Crypto),
      Req(F.X509_INFO_free, Crypto),
      Req(F.X509_get_serialNumber, Crypto),
      Req(F.X509V3_set_ctx, Crypto),
      Opt(F.X509_set_issuer_name, Crypto),
      Opt(F.X509_set_subject_name, Crypto),
      Opt(F.X509_sign, Crypto),
      Opt(F.X509_REQ_sign, Crypto),
      Opt(F.X509_REQ_add_extensions, Crypto),
      Opt(F.X509V3_EXT_conf_nid, Crypto),
      Opt(F.X509_EXTENSION_create_by_NID, Crypto),
      Opt(F.X509_EXTENSION_free, Crypto),
      Opt(F.X509_add_ext, Crypto),
      Opt(F.X509_print, Crypto),
      Opt(F.X509_new, Crypto),
      Opt(F.X509_REQ_new, Crypto),
      Opt(F.X509_REQ_free, Crypto),
      Opt(F.X509_to_X509_REQ, Crypto),
      Opt(F.X509_set_version, Crypto),
      Opt(F.X509_gmtime_adj, Crypto),
      Opt(F.X509_set_notBefore, Crypto, {"X509_set_notBefore", "X509_set1_notBefore"}),
      Opt(F.X509_set_notAfter, Crypto, {"X509_set_notAfter", "X509_set1_notAfter"}),
      Opt(F.X509_set_pubkey, Crypto),
      Opt(F.X509_REQ_set_pubkey, Crypto),
      Opt(F.X509_PUBKEY_get, Crypto),
      Opt(F.X509_verify, Crypto),

      // Certificate stores
      Req(F.X509_STORE_add_cert, Crypto),
      Req(F.X509_STORE_add_crl, Crypto),
      Req(F.X509_STORE_CTX_get_error, Crypto),
      Req(F.X509_STORE_CTX_get_error_depth, Crypto),
      Req(F.X509_STORE_CTX_get_current_cert, Crypto),
      Req(F.X509_STORE_add_lookup, Crypto),
      Req(F.X509_STORE_load_locations, Crypto),
      Opt(F.X509_LOOKUP_ctrl, Crypto),
      Opt(F.X509_STORE_CTX_get_ex_data, Crypto),
      Opt(F.X509_STORE_CTX_set_error, Crypto),

      // DER encoders and decoders
      Req(F.d2i_X509_NAME, Crypto),
      Req(F.i2d_X509_NAME, Crypto),
      Req(F.i2d_DSAPrivateKey, Crypto),
      Req(F.d2i_DSAPrivateKey, Crypto),
      Req(F.d2i_PrivateKey, Crypto),
      Req(F.d2i_PrivateKey_bio, Crypto),
      Req(F.d2i_X509_bio, Crypto),
      Req(F.d2i_PKCS12_bio, Crypto),
      Req(F.d2i_X509, Crypto),
      Req(F.d2i_DHparams, Crypto),
      Req(F.i2d_NETSCAPE_CERT_SEQUENCE, Crypto),
      Req(F.i2d_PKCS12_bio, Crypto),
      Opt(F.i2d_X509_bio, Crypto),
      Opt(F.i2d_PrivateKey_bio, Crypto),
      Opt(F.i2d_X509_REQ_bio, Crypto),
      Opt(F.i2d_PKCS7, Crypto),
      Opt(F.d2i_PKCS7, Crypto),
      Opt(F.i2d_X509, Crypto),
      Opt(F.i2d_X509_REQ, Crypto),
      Opt(F.d2i_X509_REQ, Crypto),
      Opt(F.i2d_X509_CRL, Crypto),
      Opt(F.d2i_X509_CRL, Crypto),
      Opt(F.i2d_RSAPrivateKey, Crypto),
      Opt(F.d2i_RSAPrivateKey, Crypto),
      Opt(F.i2d_RSAPublicKey, Crypto),
      Opt(F.d2i_RSAPublicKey, Crypto),
      Opt(F.i2d_PrivateKey, Crypto),
      Opt(F.i2d_DSAparams, Crypto),
      Opt(F.d2i_DSAparams, Crypto),
      Opt(F.i2d_DHparams, Crypto),
      Opt(F.d2i_PublicKey, Crypto),
      Opt(F.i2d_PublicKey, Crypto),
      Opt(F.d2i_AutoPrivateKey, Crypto),

      // Random numbers
      Req(F.RAND_bytes, Crypto),
      Req(F.RAND_pseudo_bytes, Crypto),
      Req(F.RAND_seed, Crypto),
      Req(F.RAND_add, Crypto),
      Req(F.RAND_status, Crypto),
      Req(F.RAND_screen, Crypto, {"RAND_screen"}, &StandIn<RandScreenNotNeeded>),
      Req(F.RAND_event, Crypto, {"RAND_event"}, &StandIn<RandEventNotNeeded>, {&F.RAND_status}),
      Opt(F.RAND_cleanup, Crypto),

      // DES
      Req(F.DES_set_odd_parity, Crypto),
      Req(F.DES_set_key, Crypto),
      Req(F.DES_ecb_encrypt, Crypto),
      Opt(F._ossl_old_des_set_odd_parity, Crypto, {"DES_set_odd_parity", "_ossl_old_des_set_odd_parity"}),
      Opt(F._ossl_old_des_set_key, Crypto),
      Opt(F._ossl_old_des_ecb_encrypt, Crypto, {"DES_ecb_encrypt", "_ossl_old_des_ecb_encrypt"}),

      // Locking and memory
      Req(F.CRYPTO_lock, Crypto, {"CRYPTO_lock"}, &StandIn<LockNotNeeded>, {&F.OPENSSL_init_crypto}),
      Req(F.CRYPTO_num_locks, Crypto, {"CRYPTO_num_locks"}, &StandIn<NumLocksNotNeeded>,
          {&F.OPENSSL_init_crypto}),
      Req(F.CRYPTO_set_locking_callback, Crypto, {"CRYPTO_set_locking_callback"},
          &StandIn<SetLockingCallbackNotNeeded>, {&F.OPENSSL_init_crypto}),
      Req(F.CRYPTO_set_mem_functions, Crypto),
      Req(F.CRYPTO_malloc, Crypto),
      Req(F.CRYPTO_free, Crypto),
      Req(F.CRYPTO_mem_leaks, Crypto, {"CRYPTO_mem_leaks"}, &StandIn<MemLeaksNotAvailable>,
          {&F.OPENSSL_init_crypto}),
      Req(F.CRYPTO_mem_ctrl, Crypto, {"CRYPTO_mem_ctrl"}, &StandIn<MemCtrlNotAvailable>,
          {&F.OPENSSL_init_crypto}),
      Req(F.CRYPTO_set_mem_debug_functions, Crypto, {"CRYPTO_set_mem_debug_functions"},
          &StandIn<MemDebugFunctionsNotAvailable>, {&F.OPENSSL_init_crypto}),
      Opt(F.CRYPTO_cleanup_all_ex_data, Crypto),

      // Error queue
      Req(F.ERR_peek_last_error, Crypto),
      Req(F.ERR_clear_error, Crypto),
      Req(F.ERR_free_strings, Crypto, {"ERR_free_strings"}, &StandIn<FreeStringsNotNeeded>,
          {&F.OPENSSL_init_crypto}),
      ReqUnless(F.ERR_remove_state, Crypto, F.ERR_remove_thread_state),
      Opt(F.ERR_put_error, Crypto, {"ERR_put_error"}, &StandIn<PutErrorByNew>,
          {&F.ERR_new, &F.ERR_set_debug, &F.ERR_set_error}),
      Opt(F.ERR_get_error, Crypto),
      Opt(F.ERR_peek_error, Crypto),
      Opt(F.ERR_error_string, Crypto),
      Opt(F.ERR_error_string_n, Crypto),
      Opt(F.ERR_lib_error_string, Crypto),
      Opt(F.ERR_func_error_string, Crypto),
      Opt(F.ERR_reason_error_string, Crypto),
      Opt(F.ERR_load_ERR_strings, Crypto),
      Opt(F.ERR_load_CRYPTO_strings, Crypto),
      Opt(F.ERR_remove_thread_state, Crypto),

      // Stacks
      Req(F.sk_num, Crypto, {"sk_num", "OPENSSL_sk_num"}),
      Req(F.sk_new, Crypto, {"sk_new", "OPENSSL_sk_new"}),
      Req(F.sk_new_null, Crypto, {"sk_new_null", "OPENSSL_sk_new_null"}),
      Req(F.sk_free, Crypto, {"sk_free", "OPENSSL_sk_free"}),
      Req(F.sk_push, Crypto, {"sk_push", "OPENSSL_sk_push"}),
      Req(F.sk_dup, Crypto, {"sk_dup", "OPENSSL_sk_dup"}),
      Req(F.sk_find, Crypto, {"sk_find", "OPENSSL_sk_find"}),
      Req(F.sk_value, Crypto, {"sk_value", "OPENSSL_sk_value"}),
      Opt(F.sk_pop_free, Crypto, {"sk_pop_free", "OPENSSL_sk_pop_free"}),

      // RSA, DH and big numbers
      Req(F.DH_free, Crypto),
      Opt(F.RSA_free, Crypto),
      Opt(F.RSA_generate_key_ex, Crypto),
      Opt(F.RSA_generate_key, Crypto),
      Opt(F.RSA_check_key, Crypto),
      Opt(F.RSA_new, Crypto),
      Opt(F.RSA_size, Crypto),
      Opt(F.RSA_private_decrypt, Crypto),
      Opt(F.RSA_public_encrypt, Crypto),
      Opt(F.BN_new, Crypto),
      Opt(F.BN_free, Crypto),
      Opt(F.BN_hex2bn, Crypto),
      Opt(F.BN_bn2dec, Crypto),
      Opt(F.BN_bn2hex, Crypto),
      Opt(F.BN_set_word, Crypto),

      // BIO
      Req(F.BIO_new, Crypto),
      Req(F.BIO_free, Crypto),
      Req(F.BIO_new_mem_buf, Crypto),
      Req(F.BIO_s_mem, Crypto),
      Req(F.BIO_ctrl, Crypto),
      Req(F.BIO_new_file, Crypto),
      Opt(F.BIO_s_file, Crypto),
      Opt(F.BIO_set_ex_data, Crypto),
      Opt(F.BIO_get_ex_data, Crypto),
      Opt(F.BIO_int_ctrl, Crypto),
      Opt(F.BIO_ptr_ctrl, Crypto),
      Opt(F.BIO_puts, Crypto),
      Opt(F.BIO_read, Crypto),
      Opt(F.BIO_write, Crypto),
      Opt(F.BIO_f_md, Crypto),
      Opt(F.BIO_f_base64, Crypto),
      Opt(F.BIO_f_cipher, Crypto),
      Opt(F.BIO_f_reliable, Crypto),
      Opt(F.BIO_set_cipher, Crypto),

      // PKCS#12
      Req(F.PKCS12_parse, Crypto),
      Req(F.PKCS12_create, Crypto),
      Req(F.PKCS12_free, Crypto),

      // PEM
      Req(F.PEM_X509_INFO_read_bio, Crypto),
      Req(F.PEM_read_bio_X509_AUX, Crypto),
      Opt(F.PEM_read_bio_X509, Crypto),
      Opt(F.PEM_read_bio_X509_REQ, Crypto),
      Opt(F.PEM_read_bio_X509_CRL, Crypto),
      Opt(F.PEM_read_bio_RSAPrivateKey, Crypto),
      Opt(F.PEM_read_bio_RSAPublicKey, Crypto),
      Opt(F.PEM_read_bio_DSAPrivateKey, Crypto),
      Opt(F.PEM_read_bio_PrivateKey, Crypto),
      Opt(F.PEM_read_bio_PKCS7, Crypto),
      Opt(F.PEM_read_bio_DHparams, Crypto),
      Opt(F.PEM_read_bio_DSAparams, Crypto),
      Opt(F.PEM_read_bio_NETSCAPE_CERT_SEQUENCE, Crypto),
      Opt(F.PEM_write_bio_X509, Crypto),
      Opt(F.PEM_write_bio_X509_REQ, Crypto),
      Opt(F.PEM_write_bio_X509_CRL, Crypto),
      Opt(F.PEM_write_bio_RSAPrivateKey, Crypto),
      Opt(F.PEM_write_bio_RSAPublicKey, Crypto),
      Opt(F.PEM_write_bio_DSAPrivateKey, Crypto),
      Opt(F.PEM_write_bio_PrivateKey, Crypto),
      Opt(F.PEM_write_bio_PKCS7, Crypto),
      Opt(F.PEM_write_bio_DHparams, Crypto),
      Opt(F.PEM_write_bio_DSAparams, Crypto),
      Opt(F.PEM_write_bio_NETSCAPE_CERT_SEQUENCE, Crypto),
      Opt(F.PEM_write_bio_PKCS8PrivateKey, Crypto),

      // Digest and cipher constructors
      Req(F.EVP_sha1, Crypto),
      Req(F.EVP_md5, Crypto),
      Req(F.EVP_des_cfb64, Crypto),
      Opt(F.EVP_des_ede3_cbc, Crypto),
      Opt(F.EVP_sha512, Crypto),
      Opt(F.EVP_sha512_256, Crypto),
      Opt(F.EVP_sha384, Crypto),
      Opt(F.EVP_sha256, Crypto),
      Opt(F.EVP_sha224, Crypto),
      Opt(F.EVP_sha, Crypto),
      Opt(F.EVP_dss, Crypto),
      Opt(F.EVP_dss1, Crypto),
      Opt(F.EVP_ecdsa, Crypto),
      Opt(F.EVP_mdc2, Crypto),
      Opt(F.EVP_md4, Crypto),
      Opt(F.EVP_ripemd160, Crypto),
      Opt(F.EVP_whirlpool, Crypto),
      Opt(F.EVP_md_null, Crypto),
      Opt(F.EVP_des_ecb, Crypto),
      Opt(F.EVP_des_ede, Crypto),
      Opt(F.EVP_des_ede3, Crypto),
      Opt(F.EVP_des_ede_ecb, Crypto),
      Opt(F.EVP_des_ede3_ecb, Crypto),
      Opt(F.EVP_des_cfb1, Crypto),
      Opt(F.EVP_des_cfb8, Crypto),
      Opt(F.EVP_des_ede_cfb64, Crypto),
      Opt(F.EVP_rc4, Crypto),
      Opt(F.EVP_rc4_40, Crypto),
      Opt(F.EVP_rc4_hmac_md5, Crypto),
      Opt(F.EVP_idea_ecb, Crypto),
      Opt(F.EVP_idea_cfb64, Crypto),
      Opt(F.EVP_idea_ofb, Crypto),
      Opt(F.EVP_idea_cbc, Crypto),
      Opt(F.EVP_rc2_ecb, Crypto),
      Opt(F.EVP_rc2_cbc, Crypto),
      Opt(F.EVP_rc2_40_cbc, Crypto),
      Opt(F.EVP_rc2_64_cbc, Crypto),
      Opt(F.EVP_rc2_cfb64, Crypto),
      Opt(F.EVP_rc2_ofb, Crypto),
      Opt(F.EVP_bf_ecb, Crypto),
      Opt(F.EVP_bf_cbc, Crypto),
      Opt(F.EVP_bf_cfb64, Crypto),
      Opt(F.EVP_bf_ofb, Crypto),
      Opt(F.EVP_cast5_ecb, Crypto),
      Opt(F.EVP_cast5_cbc, Crypto),
      Opt(F.EVP_cast5_cfb64, Crypto),
      Opt(F.EVP_cast5_ofb, Crypto),
      Opt(F.EVP_aes_128_ecb, Crypto),
      Opt(F.EVP_aes_128_cbc, Crypto),
      Opt(F.EVP_aes_128_cfb1, Crypto),
      Opt(F.EVP_aes_128_cfb8, Crypto),
      Opt(F.EVP_aes_128_cfb128, Crypto),
      Opt(F.EVP_aes_128_ofb, Crypto),
      Opt(F.EVP_aes_128_ctr, Crypto),
      Opt(F.EVP_aes_128_gcm, Crypto),
      Opt(F.EVP_aes_128_ccm, Crypto),
      Opt(F.EVP_aes_128_xts, Crypto),
      Opt(F.EVP_aes_192_ecb, Crypto),
      Opt(F.EVP_aes_192_cbc, Crypto),
      Opt(F.EVP_aes_192_cfb1, Crypto),
      Opt(F.EVP_aes_192_cfb128, Crypto),
      Opt(F.EVP_aes_192_ofb, Crypto),
      Opt(F.EVP_aes_192_ctr, Crypto),
      Opt(F.EVP_aes_192_gcm, Crypto),
      Opt(F.EVP_aes_192_ccm, Crypto),
      Opt(F.EVP_aes_256_ecb, Crypto),
      Opt(F.EVP_aes_256_cbc, Crypto),
      Opt(F.EVP_aes_256_cfb1, Crypto),
      Opt(F.EVP_aes_256_cfb8, Crypto),
      Opt(F.EVP_aes_256_cfb128, Crypto),
      Opt(F.EVP_aes_256_ofb, Crypto),
      Opt(F.EVP_aes_256_ctr, Crypto),
      Opt(F.EVP_aes_256_gcm, Crypto),
      Opt(F.EVP_aes_256_ccm, Crypto),
      Opt(F.EVP_aes_256_xts, Crypto),
      Opt(F.EVP_seed_ecb, Crypto),
      Opt(F.EVP_seed_cbc, Crypto),
      Opt(F.EVP_seed_cfb128, Crypto),
      Opt(F.EVP_seed_ofb, Crypto),

      // Digest and cipher operations
      Req(F.EVP_MD_CTX_init, Crypto, {"EVP_MD_CTX_init", "EVP_MD_CTX_reset"}),
      Req(F.EVP_DigestInit, Crypto),
      Req(F.EVP_DigestInit_ex, Crypto),
      Req(F.EVP_DigestUpdate, Crypto),
      Req(F.EVP_DigestFinal_ex, Crypto),
      Req(F.EVP_EncryptUpdate, Crypto),
      Req(F.EVP_DecryptUpdate, Crypto),
      Req(F.EVP_MD_type, Crypto, {"EVP_MD_type", "EVP_MD_get_type"}),
      Req(F.EVP_MD_size, Crypto, {"EVP_MD_size", "EVP_MD_get_size"}),
      Req(F.EVP_MD_block_size, Crypto, {"EVP_MD_block_size", "EVP_MD_get_block_size"}),
      Req(F.EVP_MD_CTX_md, Crypto),
      Req(F.EVP_CIPHER_flags, Crypto, {"EVP_CIPHER_flags", "EVP_CIPHER_get_flags"}),
      Req(F.EVP_CIPHER_type, Crypto, {"EVP_CIPHER_type", "EVP_CIPHER_get_type"}),
      Req(F.EVP_CIPHER_CTX_cipher, Crypto),
      Req(F.EVP_CIPHER_CTX_get_app_data, Crypto),
      Req(F.EVP_CIPHER_CTX_set_app_data, Crypto),
      Req(F.EVP_CIPHER_CTX_flags, Crypto, {"EVP_CIPHER_CTX_flags"}, &StandIn<CipherCtxFlagsByCipher>,
          {&F.EVP_CIPHER_CTX_cipher, &F.EVP_CIPHER_flags}),
      Req(F.EVP_get_cipherbyname, Crypto),
      Req(F.EVP_get_digestbyname, Crypto),
      Opt(F.EVP_EncryptInit, Crypto),
      Opt(F.EVP_EncryptInit_ex, Crypto),
      Opt(F.EVP_EncryptFinal_ex, Crypto),
      Opt(F.EVP_EncryptFinal, Crypto),
      Opt(F.EVP_DecryptInit, Crypto),
      Opt(F.EVP_DecryptInit_ex, Crypto),
      Opt(F.EVP_DecryptFinal, Crypto),
      Opt(F.EVP_DecryptFinal_ex, Crypto),
      Opt(F.EVP_CipherInit, Crypto),
      Opt(F.EVP_CipherInit_ex, Crypto),
      Opt(F.EVP_CipherUpdate, Crypto),
      Opt(F.EVP_CipherFinal, Crypto),
      Opt(F.EVP_CipherFinal_ex, Crypto),
      Opt(F.EVP_SignFinal, Crypto),
      Opt(F.EVP_VerifyFinal, Crypto),
      Opt(F.EVP_DigestSignInit, Crypto),
      Opt(F.EVP_DigestSignFinal, Crypto),
      Opt(F.EVP_DigestVerifyInit, Crypto),
      Opt(F.EVP_DigestVerifyFinal, Crypto),
      Opt(F.EVP_OpenInit, Crypto),
      Opt(F.EVP_OpenFinal, Crypto),
      Opt(F.EVP_SealInit, Crypto),
      Opt(F.EVP_SealFinal, Crypto),
      Opt(F.EVP_EncodeInit, Crypto),
      Opt(F.EVP_EncodeUpdate, Crypto),
      Opt(F.EVP_EncodeFinal, Crypto),
      Opt(F.EVP_EncodeBlock, Crypto),
      Opt(F.EVP_DecodeInit, Crypto),
      Opt(F.EVP_DecodeUpdate, Crypto),
      Opt(F.EVP_DecodeFinal, Crypto),
      Opt(F.EVP_DecodeBlock, Crypto),
      Opt(F.EVP_CIPHER_CTX_init, Crypto, {"EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_reset"}),
      Opt(F.EVP_CIPHER_CTX_cleanup, Crypto, {"EVP_CIPHER_CTX_cleanup", "EVP_CIPHER_CTX_reset"}),
      Opt(F.EVP_CIPHER_CTX_new, Crypto),
      Opt(F.EVP_CIPHER_CTX_free, Crypto),
      Opt(F.EVP_CIPHER_CTX_set_key_length, Crypto),
      Opt(F.EVP_CIPHER_CTX_set_padding, Crypto),
      Opt(F.EVP_CIPHER_CTX_ctrl, Crypto),
      Opt(F.EVP_CIPHER_CTX_rand_key, Crypto),
      Opt(F.EVP_MD_CTX_cleanup, Crypto, {"EVP_MD_CTX_cleanup", "EVP_MD_CTX_reset"}),
      Opt(F.EVP_MD_flags, Crypto, {"EVP_MD_flags", "EVP_MD_get_flags"}),
      Opt(F.EVP_CIPHER_nid, Crypto, {"EVP_CIPHER_nid", "EVP_CIPHER_get_nid"}),
      Opt(F.EVP_CIPHER_block_size, Crypto, {"EVP_CIPHER_block_size", "EVP_CIPHER_get_block_size"}),
      Opt(F.EVP_CIPHER_key_length, Crypto, {"EVP_CIPHER_key_length", "EVP_CIPHER_get_key_length"}),
      Opt(F.EVP_CIPHER_iv_length, Crypto, {"EVP_CIPHER_iv_length", "EVP_CIPHER_get_iv_length"}),
      Opt(F.EVP_CIPHER_CTX_nid, Crypto, {"EVP_CIPHER_CTX_nid", "EVP_CIPHER_CTX_get_nid"}),
      Opt(F.EVP_CIPHER_CTX_block_size, Crypto,
          {"EVP_CIPHER_CTX_block_size", "EVP_CIPHER_CTX_get_block_size"}),
      Opt(F.EVP_CIPHER_CTX_key_length, Crypto,
          {"EVP_CIPHER_CTX_key_length", "EVP_CIPHER_CTX_get_key_length"}),
      Opt(F.EVP_CIPHER_CTX_iv_length, Crypto, {"EVP_CIPHER_CTX_iv_length", "EVP_CIPHER_CTX_get_iv_length"}),
      Opt(F.EVP_CIPHER_CTX_copy, Crypto),
      Opt(F.EVP_add_cipher, Crypto),
      Opt(F.EVP_add_digest, Crypto),
      Opt(F.EVP_CIPHER_do_all, Crypto),
      Opt(F.EVP_CIPHER_do_all_sorted, Crypto),
      Opt(F.EVP_MD_do_all, Crypto),
      Opt(F.EVP_MD_do_all_sorted, Crypto),
      Opt(F.EVP_CIPHER_param_to_asn1, Crypto),
      Opt(F.EVP_CIPHER_asn1_to_param, Crypto),
      Opt(F.EVP_CIPHER_set_asn1_iv, Crypto),
      Opt(F.EVP_CIPHER_get_asn1_iv, Crypto),

      // Keys
      Req(F.EVP_PKEY_type, Crypto),
      Req(F.EVP_PKEY_new, Crypto),
      Req(F.EVP_PKEY_free, Crypto),
      Req(F.EVP_PKEY_assign, Crypto),
      Opt(F.EVP_PKEY_decrypt_old, Crypto),
      Opt(F.EVP_PKEY_encrypt_old, Crypto),
      Opt(F.EVP_PKEY_id, Crypto, {"EVP_PKEY_id", "EVP_PKEY_get_id"}),
      Opt(F.EVP_PKEY_base_id, Crypto, {"EVP_PKEY_base_id", "EVP_PKEY_get_base_id"}),
      Opt(F.EVP_PKEY_bits, Crypto, {"EVP_PKEY_bits", "EVP_PKEY_get_bits"}),
      Opt(F.EVP_PKEY_size, Crypto, {"EVP_PKEY_size", "EVP_PKEY_get_size"}),
      Opt(F.EVP_PKEY_set_type, Crypto),
      Opt(F.EVP_PKEY_set_type_str, Crypto),
      Opt(F.EVP_PKEY_get0, Crypto),
      Opt(F.EVP_PKEY_set1_RSA, Crypto),
      Opt(F.EVP_PKEY_get1_RSA, Crypto),
      Opt(F.EVP_PKEY_set1_DSA, Crypto),
      Opt(F.EVP_PKEY_get1_DSA, Crypto),
      Opt(F.EVP_PKEY_set1_DH, Crypto),
      Opt(F.EVP_PKEY_get1_DH, Crypto),
      Opt(F.EVP_PKEY_set1_EC_KEY, Crypto),
      Opt(F.EVP_PKEY_get1_EC_KEY, Crypto),
      Opt(F.EVP_PKEY_copy_parameters, Crypto),
      Opt(F.EVP_PKEY_missing_parameters, Crypto),
      Opt(F.EVP_PKEY_save_parameters, Crypto),
      Opt(F.EVP_PKEY_cmp_parameters, Crypto),
      Opt(F.EVP_PKEY_cmp, Crypto),
      Opt(F.EVP_PKEY_print_public, Crypto),
      Opt(F.EVP_PKEY_print_private, Crypto),
      Opt(F.EVP_PKEY_print_params, Crypto),
      Opt(F.EVP_PKEY_get_default_digest_nid, Crypto),
      Opt(F.EVP_PKEY_get0_asn1, Crypto),
      Opt(F.EVP_PKEY_new_mac_key, Crypto),
      Opt(F.EVP_PKEY_sign_init, Crypto),
      Opt(F.EVP_PKEY_sign, Crypto),
      Opt(F.EVP_PKEY_verify_init, Crypto),
      Opt(F.EVP_PKEY_verify, Crypto),
      Opt(F.EVP_PKEY_verify_recover_init, Crypto),
      Opt(F.EVP_PKEY_verify_recover, Crypto),
      Opt(F.EVP_PKEY_encrypt_init, Crypto),
      Opt(F.EVP_PKEY_encrypt, Crypto),
      Opt(F.EVP_PKEY_decrypt_init, Crypto),
      Opt(F.EVP_PKEY_decrypt, Crypto),
      Opt(F.EVP_PKEY_derive_init, Crypto),
      Opt(F.EVP_PKEY_derive_set_peer, Crypto),
      Opt(F.EVP_PKEY_derive, Crypto),
      Opt(F.EVP_PKEY_paramgen_init, Crypto),
      Opt(F.EVP_PKEY_paramgen, Crypto),
      Opt(F.EVP_PKEY_keygen_init, Crypto),
      Opt(F.EVP_PKEY_keygen, Crypto),

      // Password-based encryption
      Opt(F.PKCS5_PBE_keyivgen, Crypto),
      Opt(F.PKCS5_PBKDF2_HMAC_SHA1, Crypto),
      Opt(F.PKCS5_PBKDF2_HMAC, Crypto),
      Opt(F.PKCS5_v2_PBE_keyivgen, Crypto),
      Opt(F.PKCS5_PBE_add, Crypto),
      Opt(F.EVP_PBE_CipherInit, Crypto),
      Opt(F.EVP_PBE_alg_add_type, Crypto),
      Opt(F.EVP_PBE_alg_add, Crypto),
      Opt(F.EVP_PBE_find, Crypto),
      Opt(F.EVP_PBE_cleanup, Crypto),

      // Key method tables
      Opt(F.EVP_PKEY_asn1_get_count, Crypto),
      Opt(F.EVP_PKEY_asn1_get0, Crypto),
      Opt(F.EVP_PKEY_asn1_find, Crypto),
      Opt(F.EVP_PKEY_asn1_find_str, Crypto),
      Opt(F.EVP_PKEY_asn1_add0, Crypto),
      Opt(F.EVP_PKEY_asn1_add_alias, Crypto),
      Opt(F.EVP_PKEY_asn1_get0_info, Crypto),
      Opt(F.EVP_PKEY_asn1_new, Crypto),
      Opt(F.EVP_PKEY_asn1_copy, Crypto),
      Opt(F.EVP_PKEY_asn1_free, Crypto),
      Opt(F.EVP_PKEY_asn1_set_public, Crypto),
      Opt(F.EVP_PKEY_asn1_set_private, Crypto),
      Opt(F.EVP_PKEY_asn1_set_param, Crypto),
      Opt(F.EVP_PKEY_asn1_set_free, Crypto),
      Opt(F.EVP_PKEY_asn1_set_ctrl, Crypto),
      Opt(F.EVP_PKEY_meth_find, Crypto),
      Opt(F.EVP_PKEY_meth_new, Crypto),
      Opt(F.EVP_PKEY_meth_get0_info, Crypto),
      Opt(F.EVP_PKEY_meth_copy, Crypto),
      Opt(F.EVP_PKEY_meth_free, Crypto),
      Opt(F.EVP_PKEY_meth_add0, Crypto),
      Opt(F.EVP_PKEY_meth_set_init, Crypto),
      Opt(F.EVP_PKEY_meth_set_copy, Crypto),
      Opt(F.EVP_PKEY_meth_set_cleanup, Crypto),
      Opt(F.EVP_PKEY_meth_set_paramgen, Crypto),
      Opt(F.EVP_PKEY_meth_set_keygen, Crypto),
      Opt(F.EVP_PKEY_meth_set_sign, Crypto),
      Opt(F.EVP_PKEY_meth_set_verify, Crypto),
      Opt(F.EVP_PKEY_meth_set_verify_recover, Crypto),
      Opt(F.EVP_PKEY_meth_set_signctx, Crypto),
      Opt(F.EVP_PKEY_meth_set_verifyctx, Crypto),
      Opt(F.EVP_PKEY_meth_set_encrypt, Crypto),
      Opt(F.EVP_PKEY_meth_set_decrypt, Crypto),
      Opt(F.EVP_PKEY_meth_set_derive, Crypto),
      Opt(F.EVP_PKEY_meth_set_ctrl, Crypto),
      Opt(F.EVP_PKEY_CTX_new, Crypto),
      Opt(F.EVP_PKEY_CTX_new_id, Crypto),
      Opt(F.EVP_PKEY_CTX_dup, Crypto),
      Opt(F.EVP_PKEY_CTX_free, Crypto),
      Opt(F.EVP_PKEY_CTX_ctrl, Crypto),
      Opt(F.EVP_PKEY_CTX_ctrl_str, Crypto),
      Opt(F.EVP_PKEY_CTX_get_operation, Crypto),
      Opt(F.EVP_PKEY_CTX_set0_keygen_info, Crypto),
      Opt(F.EVP_PKEY_CTX_set_data, Crypto),
      Opt(F.EVP_PKEY_CTX_get_data, Crypto),
      Opt(F.EVP_PKEY_CTX_get0_pkey, Crypto),
      Opt(F.EVP_PKEY_CTX_get0_peerkey, Crypto),
      Opt(F.EVP_PKEY_CTX_set_app_data, Crypto),
      Opt(F.EVP_PKEY_CTX_get_app_data, Crypto),
      Opt(F.EVP_PKEY_CTX_set_cb, Crypto),
      Opt(F.EVP_PKEY_CTX_get_cb, Crypto),
      Opt(F.EVP_PKEY_CTX_get_keygen_info, Crypto),

      // HMAC (all series from 1.0 on return a status)
      Req(F.HMAC_CTX_init, Crypto, {"HMAC_CTX_init", "HMAC_CTX_reset"}),
      Req(F.HMAC_Init_ex, Crypto),
      Req(F.HMAC_Update, Crypto),
      Req(F.HMAC_Final, Crypto),
      Req(F.HMAC_CTX_cleanup, Crypto, {"HMAC_CTX_cleanup", "HMAC_CTX_reset"}),

      // Objects and ASN.1
      Req(F.OBJ_obj2nid, Crypto),
      Req(F.OBJ_nid2obj, Crypto),
      Req(F.OBJ_nid2ln, Crypto),
      Req(F.OBJ_nid2sn, Crypto),
      Req(F.ASN1_INTEGER_set, Crypto),
      Req(F.ASN1_INTEGER_get, Crypto),
      Req(F.ASN1_INTEGER_to_BN, Crypto),
      Req(F.ASN1_STRING_type_new, Crypto),
      Req(F.ASN1_STRING_free, Crypto),
      Req(F.ASN1_dup, Crypto),

      // Algorithm registration
      Req(F.OpenSSL_add_all_algorithms, Crypto,
          {"OpenSSL_add_all_algorithms", "OPENSSL_add_all_algorithms_noconf"},
          &StandIn<AddAllAlgorithmsByInit>, {&F.OPENSSL_init_crypto}),
      Req(F.OpenSSL_add_all_ciphers, Crypto, {"OpenSSL_add_all_ciphers"}, &StandIn<AddAllCiphersByInit>,
          {&F.OPENSSL_init_crypto}),
      Req(F.OpenSSL_add_all_digests, Crypto, {"OpenSSL_add_all_digests"}, &StandIn<AddAllDigestsByInit>,
          {&F.OPENSSL_init_crypto}),
      Req(F.EVP_cleanup, Crypto, {"EVP_cleanup"}, &StandIn<CleanupNotNeeded>, {&F.OPENSSL_init_crypto}),

      // FIPS
      Opt(F.FIPS_mode_set, Crypto, {"FIPS_mode_set"}, &StandIn<FipsModeSetByProperties>,
          {&F.EVP_default_properties_enable_fips}),
      Opt(F.FIPS_mode, Crypto, {"FIPS_mode"}, &StandIn<FipsModeByProperties>,
          {&F.EVP_default_properties_is_fips_enabled}),

      // Functions of the later series behind the equivalents (all optional)
      Opt(F.OPENSSL_init_crypto, Crypto),
      Opt(F.OPENSSL_init_ssl, Tls),
      Opt(F.EVP_MD_CTX_new, Crypto, {"EVP_MD_CTX_new", "EVP_MD_CTX_create"}),
      Opt(F.EVP_MD_CTX_free, Crypto, {"EVP_MD_CTX_free", "EVP_MD_CTX_destroy"}),
      Opt(F.HMAC_CTX_new, Crypto),
      Opt(F.HMAC_CTX_free, Crypto),
      Opt(F.X509_NAME_hash_ex, Crypto),
      Opt(F.ERR_new, Crypto),
      Opt(F.ERR_set_debug, Crypto),
      Opt(F.ERR_set_error, Crypto),
      Opt(F.ERR_set_mark, Crypto),
      Opt(F.ERR_pop_to_mark, Crypto),
      Opt(F.EVP_default_properties_is_fips_enabled, Crypto),
      Opt(F.EVP_default_properties_enable_fips, Crypto),
      Opt(F.OSSL_PROVIDER_available, Crypto),
      Opt(F.SSL_CTX_set_options, Tls),
      Opt(F.SSL_CTX_clear_options, Tls),
      Opt(F.SSL_CTX_set_info_callback, Tls),
      Opt(F.SSL_CTX_get_default_passwd_cb, Tls),
      Opt(F.SSL_CTX_get_default_passwd_cb_userdata, Tls),
      Opt(F.X509_get0_notBefore, Crypto),
      Opt(F.X509_get0_notAfter, Crypto),
      Opt(F.X509_get_version, Crypto),
      Opt(F.X509_get_signature_type, Crypto),
      Opt(F.X509_NAME_dup, Crypto),
      Opt(F.ASN1_STRING_length, Crypto),
      Opt(F.ASN1_STRING_get0_data, Crypto, {"ASN1_STRING_get0_data", "ASN1_STRING_data"}),

      // TLS sessions and certificates beyond the 1.0 interface (all optional)
      Opt(F.SSL_CTX_get_cert_store, Tls),
      Opt(F.X509_STORE_new, Crypto),
      Opt(F.X509_STORE_free, Crypto),
      Opt(F.X509_STORE_up_ref, Crypto),
      Opt(F.X509_STORE_set_default_paths, Crypto),
      Opt(F.SSL_CTX_set_cert_store, Tls),
      Opt(F.SSL_get0_param, Tls),
      Opt(F.X509_VERIFY_PARAM_set1_host, Crypto),
      Opt(F.X509_VERIFY_PARAM_set1_ip_asc, Crypto),
      Opt(F.X509_VERIFY_PARAM_set_hostflags, Crypto),
      Opt(F.SSL_get_ex_data_X509_STORE_CTX_idx, Tls),
      Opt(F.SSL_session_reused, Tls),
      Opt(F.SSL_get_version, Tls),
      Opt(F.SSL_get_verify_result, Tls),
      Opt(F.X509_verify_cert_error_string, Crypto),
      Opt(F.X509_get0_signature, Crypto),
  };
  // The array converts to a span over every row, with the count fixed by the initialiser list.
  // Rows is static, so the span stays valid for the rest of the program.
  return Rows;
}

} // namespace bw
