// The OpenSSL function table: one entry per library function the system may
// call, bound at run time by the binding (tls/IdSSLOpenSSLHeaders.h), and the
// opaque types those functions take.
//
// Nothing here includes an OpenSSL header: every handle type is declared as an
// incomplete structure of our own and every entry carries the function type we
// call it with. OpenSSL is never linked; an entry holds the address the binding
// found in the loaded library, or our own stand-in where a later library series
// dropped the function (see the binding table in IdSSLOpenSSLFunctions.cpp for
// which export or stand-in serves each entry).
//
// Calling an entry that is not bound raises EIdOpenSSLError instead of jumping
// to address zero, so a forgotten test of an optional entry, or a late call at
// process exit after the libraries were unloaded, fails with a message. Test
// optional entries before calling them (`if (GOpenSsl.RAND_cleanup) ...`).
//
// The entries are written only while binding and unbinding (under the binding
// lock); any thread may read them at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace bw {

// --- Opaque handle types ----------------------------------------------------------------
// Each stands for OpenSSL's structure of the same name; only pointers are ever
// used. Where OpenSSL's names share one structure, so do ours.

struct SSL;
// Like every handle declared here it is never completed, so code can hold and pass pointers to it
// but cannot take its size, copy it or reach into it; only the library's own functions create,
// inspect or free the object behind it.
struct SSL_CTX;
struct SSL_METHOD;
struct SSL_SESSION;
struct SSL_CIPHER;
struct X509;
struct X509_NAME;
struct X509_STORE;
struct X509_STORE_CTX;
struct X509_LOOKUP;
struct X509_LOOKUP_METHOD;
struct X509_INFO;
struct X509_REQ;
struct X509_CRL;
struct X509_EXTENSION;
struct X509_PUBKEY;
struct X509V3_CTX;
// The aliases that follow make ASN1_INTEGER, ASN1_TIME, ASN1_UTCTIME and ASN1_OCTET_STRING the
// same C++ type as ASN1_STRING. A pointer of one converts to another without a cast, so overloads
// on them would collide, and the ASN1_STRING_length and ASN1_STRING_get0_data entries accept any
// of them.
struct ASN1_STRING;
using ASN1_INTEGER = ASN1_STRING;
using ASN1_TIME = ASN1_STRING;
using ASN1_UTCTIME = ASN1_STRING;
using ASN1_OCTET_STRING = ASN1_STRING;
struct ASN1_OBJECT;
struct ASN1_TYPE;
struct ASN1_PCTX;
struct BIO;
struct BIO_METHOD;
struct BIGNUM;
struct BN_GENCB;
struct RSA;
struct DSA;
struct DH;
struct EC_KEY;
struct EVP_PKEY;
struct EVP_PKEY_CTX;
struct EVP_PKEY_METHOD;
struct EVP_PKEY_ASN1_METHOD;
struct EVP_MD;
struct EVP_MD_CTX;
struct EVP_CIPHER;
struct EVP_CIPHER_CTX;
struct EVP_ENCODE_CTX;
struct ENGINE;
struct HMAC_CTX;
struct PKCS12;
struct PKCS7;
struct NETSCAPE_CERT_SEQUENCE;
// Every STACK_OF(...) of OpenSSL.
struct OPENSSL_STACK;
// Every LHASH_OF(...) of OpenSSL.
struct OPENSSL_LHASH;
// Passed only as a pointer to the start-up entries OPENSSL_init_crypto and OPENSSL_init_ssl.
struct OPENSSL_INIT_SETTINGS;
// The library context the 3.x entries take as their first argument; OpenSSL treats a null pointer
// there as its default context.
struct OSSL_LIB_CTX;
struct X509_VERIFY_PARAM;
struct X509_ALGOR;

// DES blocks and key schedules are plain memory the caller provides.
using DES_cblock = uint8_t[8];
using const_DES_cblock = const uint8_t[8];
// Unlike the opaque handles this type is complete, so callers can place a key schedule on the
// stack or in a member. The library writes the schedule into these bytes, so their size and
// alignment must cover the library's own schedule structure.
struct DES_key_schedule {
  alignas(8) uint8_t Bytes[128];
};

// --- Callback types -----------------------------------------------------------------------

using pem_password_cb = int(char* ABuffer, int ASize, int ARwFlag, void* AUserData);
using TIdSslVerifyCallback = int (*)(int APreverifyOk, X509_STORE_CTX* AStoreCtx);
using TIdSslInfoCallback = void (*)(const SSL* ASsl, int AWhere, int ARet);
using TIdOpenSslLockingCallback = void (*)(int AMode, int AN, const char* AFile, int ALine);
using TIdOpenSslStackCompare = int (*)(const void* A, const void* B);
using TIdOpenSslStackFree = void (*)(void* AItem);
using i2d_of_void = int(const void* AItem, unsigned char** AOut);
using d2i_of_void = void*(void** AItem, const unsigned char** AIn, long ALength);
using EVP_PBE_KEYGEN = int(EVP_CIPHER_CTX* ACtx, const char* APass, int APassLen, ASN1_TYPE* AParam,
                           const EVP_CIPHER* ACipher, const EVP_MD* AMd, int AEnDe);
using EVP_PKEY_gen_cb = int(EVP_PKEY_CTX* ACtx);
// A callback parameter of a function nobody in this system calls: cast the
// callback to it (OpenSSL's documentation gives the real type).
using TIdOpenSslCallback = void (*)();

// --- Entries ----------------------------------------------------------------------------------

// What every entry has: its OpenSSL name, the bound address and the export it
// was bound to.
class TIdOsslEntry {
public:
  // Being constexpr lets the whole table be constant-initialised, as the comment on GOpenSsl
  // relies on. The name is kept as a pointer, not copied; BW_OSSL_FN passes a string literal,
  // which lives for the whole process.
  constexpr explicit TIdOsslEntry(const char* AName) : FName(AName) {}
  // Entries are known by their address: each binding row holds a TIdOsslEntry pointer into
  // GOpenSsl. A copy would be a second entry that the binding never writes, so copying and
  // assignment are deleted; the atomic members could not be copied anyway.
  TIdOsslEntry(const TIdOsslEntry&) = delete;
  TIdOsslEntry& operator=(const TIdOsslEntry&) = delete;

  // The name the entry is known by (the 1.0 series' name).
  const char* Name() const { return FName; }
  // The acquire load pairs with the release stores in Bind, so a thread that sees a non-null
  // address also sees the BoundAs written before it.
  void* Address() const { return FAddress.load(std::memory_order_acquire); }
  bool Bound() const { return Address() != nullptr; }
  // The conversion is explicit, so `if (GOpenSsl.X)` works but an entry cannot slip into
  // arithmetic or be passed as an int.
  explicit operator bool() const { return Bound(); }
  // The export the entry was found under, StandInName when our own stand-in
  // serves it, null while unbound.
  const char* BoundAs() const { return FBoundAs.load(std::memory_order_acquire); }

  // For the binding only.
  void Bind(void* AAddress, const char* ABoundAs) {
    // BoundAs is published before the address. A reader whose acquire load finds the address
    // non-null therefore also finds the matching BoundAs, and never a BoundAs left over from an
    // earlier binding.
    FBoundAs.store(ABoundAs, std::memory_order_release);
    FAddress.store(AAddress, std::memory_order_release);
  }
  // The address is cleared first, so from that moment on every call through the entry raises
  // instead of jumping into a library that is about to be unloaded.
  void Unbind() {
    FAddress.store(nullptr, std::memory_order_release);
    FBoundAs.store(nullptr, std::memory_order_release);
  }

  // The value BoundAs reports when the binding used a row's StandIn instead of an export from the
  // library.
  static constexpr const char* StandInName = "(stand-in)";

private:
  // Not owned and never freed; it points at the literal that BW_OSSL_FN builds from the field
  // name.
  const char* FName;
  std::atomic<void*> FAddress{nullptr};
  // Diagnostic only: no call path reads it. It stays null while FAddress is null.
  std::atomic<const char*> FBoundAs{nullptr};
};

// Raises EIdOpenSSLError "The OpenSSL function <AName> is not loaded.".
[[noreturn]] void RaiseOpenSslFunctionNotBound(const char* AName);

// Only declared, so any argument that is not a function type has no definition; TIdOsslFn<int>,
// for example, fails to compile instead of building a useless entry.
template <class TSignature> class TIdOsslFn;

// The specialisation for fixed argument lists. Deriving from TIdOsslEntry lets the binding table
// treat every entry alike through a TIdOsslEntry pointer, whatever its signature.
template <class R, class... A> class TIdOsslFn<R(A...)> : public TIdOsslEntry {
public:
  using Pointer = R (*)(A...);
  using TIdOsslEntry::TIdOsslEntry;
  // Arguments are taken by value with exactly the declared types, so they convert at the call site
  // just as they would for a direct call to the C function.
  R operator()(A... AArgs) const {
    // The address is read once into a local. A concurrent Unbind between the test and the call
    // therefore cannot turn the call into a jump to zero: the call either raises or uses the
    // address that was read.
    void* LAddress = Address();
    // RaiseOpenSslFunctionNotBound is [[noreturn]], so no fallback return value is needed on this
    // path.
    if (!LAddress) RaiseOpenSslFunctionNotBound(Name());
    // The address is cast back to the declared signature. Nothing checks that this signature
    // matches the export's real one, so each field's type in the table must match the library's
    // function exactly.
    return reinterpret_cast<Pointer>(LAddress)(AArgs...);
  }
};

// C functions with a variable argument list.
template <class R, class... A> class TIdOsslFn<R(A..., ...)> : public TIdOsslEntry {
public:
  using Pointer = R (*)(A..., ...);
  using TIdOsslEntry::TIdOsslEntry;
  // The fixed parameters keep their declared types and V is deduced per call, so the extra
  // arguments receive C's default promotions. Example: ERR_set_error(Lib, Reason, "%s", Text)
  // gives A = int, int, const char* and V = const char*.
  template <class... V> R operator()(A... AArgs, V... AVarArgs) const {
    void* LAddress = Address();
    if (!LAddress) RaiseOpenSslFunctionNotBound(Name());
    // The fixed and variable arguments are forwarded together, in order, to the C function with
    // its ellipsis.
    return reinterpret_cast<Pointer>(LAddress)(AArgs..., AVarArgs...);
  }
};

// One table field: the entry named like the OpenSSL function, of the given type.
#define BW_OSSL_FN(Name, ...)                                                                                \
  TIdOsslFn<__VA_ARGS__> Name { #Name }

// The table. Field order follows the families of the binding table; which
// entries are required, and the later series' names and stand-ins, are in the
// binding table (OpenSslBindingTable), not here. Where a later series changed
// a return type from nothing to a status, the field has the status and the
// comment says when it is meaningful.
struct TIdOpenSslFunctions {
  // --- TLS library, context ---
  BW_OSSL_FN(SSL_CTX_set_cipher_list, int(SSL_CTX*, const char*));
  // The method chosen here decides which protocol versions the context and every SSL created from
  // it can speak; a null result means the context could not be made.
  BW_OSSL_FN(SSL_CTX_new, SSL_CTX*(const SSL_METHOD*));
  BW_OSSL_FN(SSL_CTX_free, void(SSL_CTX*));
  // AType takes OpenSSL's file-type constant for PEM or DER. A result of 1 means the key was
  // loaded.
  BW_OSSL_FN(SSL_CTX_use_PrivateKey_file, int(SSL_CTX*, const char* AFile, int AType));
  BW_OSSL_FN(SSL_CTX_use_PrivateKey, int(SSL_CTX*, EVP_PKEY*));
  BW_OSSL_FN(SSL_CTX_use_certificate, int(SSL_CTX*, X509*));
  BW_OSSL_FN(SSL_CTX_use_certificate_file, int(SSL_CTX*, const char* AFile, int AType));
  // AMode selects whether the peer's certificate is requested and checked. The callback runs once
  // per certificate in the chain; a null callback keeps OpenSSL's default decision.
  BW_OSSL_FN(SSL_CTX_set_verify, void(SSL_CTX*, int AMode, TIdSslVerifyCallback));
  BW_OSSL_FN(SSL_CTX_set_verify_depth, void(SSL_CTX*, int));
  BW_OSSL_FN(SSL_CTX_get_verify_depth, int(const SSL_CTX*));
  // The callback supplies the password for encrypted PEM keys loaded afterwards; the user-data
  // entry below gives it its last argument.
  BW_OSSL_FN(SSL_CTX_set_default_passwd_cb, void(SSL_CTX*, pem_password_cb*));
  BW_OSSL_FN(SSL_CTX_set_default_passwd_cb_userdata, void(SSL_CTX*, void*));
  // Returns 1 only when the private key loaded into the context matches the public key of the
  // loaded certificate, so call it after both loads.
  BW_OSSL_FN(SSL_CTX_check_private_key, int(const SSL_CTX*));
  // The generic control that OpenSSL's SSL_CTX_* macros expand to. ACmd takes OpenSSL's SSL_CTRL_
  // command numbers, and the meaning of ALArg and APArg depends on the command.
  BW_OSSL_FN(SSL_CTX_ctrl, long(SSL_CTX*, int ACmd, long ALArg, void* APArg));
  // For control commands that take a function: cast the callback to TIdOpenSslCallback, as the
  // comment on that type explains.
  BW_OSSL_FN(SSL_CTX_callback_ctrl, long(SSL_CTX*, int ACmd, TIdOpenSslCallback));
  // Either ACAFile or ACAPath may be null, but not both; a result of 1 means the locations were
  // added.
  BW_OSSL_FN(SSL_CTX_load_verify_locations, int(SSL_CTX*, const char* ACAFile, const char* ACAPath));
  BW_OSSL_FN(SSL_CTX_set_client_CA_list, void(SSL_CTX*, OPENSSL_STACK* ANames));
  BW_OSSL_FN(SSL_CTX_set_default_verify_paths, int(SSL_CTX*));
  // OpenSSL limits the context id to 32 bytes and rejects a longer one. Session resumption uses
  // this id, so servers that cache sessions must set it.
  BW_OSSL_FN(SSL_CTX_set_session_id_context, int(SSL_CTX*, const unsigned char*, unsigned int));
  // The PEM file holds the context's own certificate first, followed by the intermediate
  // certificates sent along with it.
  BW_OSSL_FN(SSL_CTX_use_certificate_chain_file, int(SSL_CTX*, const char* AFile));

  // --- TLS library, sessions and strings ---
  BW_OSSL_FN(SSL_set_fd, int(SSL*, int));
  // Loads readable texts for TLS errors, so the ERR_*_string entries return words instead of bare
  // codes.
  BW_OSSL_FN(SSL_load_error_strings, void());
  BW_OSSL_FN(SSL_state_string_long, const char*(const SSL*));
  BW_OSSL_FN(SSL_alert_desc_string_long, const char*(int));
  BW_OSSL_FN(SSL_alert_type_string_long, const char*(int));
  // The 3.x export hands out a reference the caller frees, as 1.0 did.
  BW_OSSL_FN(SSL_get_peer_certificate, X509*(const SSL*));
  BW_OSSL_FN(SSL_new, SSL*(SSL_CTX*));
  BW_OSSL_FN(SSL_free, void(SSL*));
  // Like SSL_connect below, a result of 1 means the handshake finished. Other results must go
  // through SSL_get_error together with this return value.
  BW_OSSL_FN(SSL_accept, int(SSL*));
  BW_OSSL_FN(SSL_connect, int(SSL*));
  // A positive result is the number of bytes read. Zero or less is not necessarily failure: pass
  // it to SSL_get_error to learn whether to retry, wait for the socket, or treat it as an error or
  // close.
  BW_OSSL_FN(SSL_read, int(SSL*, void*, int));
  BW_OSSL_FN(SSL_write, int(SSL*, const void*, int));
  // The per-session counterpart of SSL_CTX_ctrl, behind OpenSSL's SSL_* macros; it takes the same
  // kind of command numbers.
  BW_OSSL_FN(SSL_ctrl, long(SSL*, int ACmd, long ALArg, void* APArg));
  BW_OSSL_FN(SSL_callback_ctrl, long(SSL*, int ACmd, TIdOpenSslCallback));
  // ARetCode must be the value the failing call just returned. Call it on the same thread before
  // any other library call, because it reads that thread's error queue.
  BW_OSSL_FN(SSL_get_error, int(const SSL*, int ARetCode));
  // Returns 0 after sending our close_notify when the peer's has not yet arrived, 1 once both
  // sides have closed, and a negative value on error; a second call waits for the peer's
  // close_notify.
  BW_OSSL_FN(SSL_shutdown, int(SSL*));
  BW_OSSL_FN(SSL_set_shutdown, void(SSL*, int));
  // Returns the session's internal pointer without taking a reference, so the caller must not free
  // it.
  BW_OSSL_FN(SSL_get_session, SSL_SESSION*(const SSL*));
  BW_OSSL_FN(SSL_library_init, int());
  // Returns the session's internal id bytes and stores their count in ALength; the bytes belong to
  // the session.
  BW_OSSL_FN(SSL_SESSION_get_id, const unsigned char*(const SSL_SESSION*, unsigned int* ALength));
  // The result is meaningful from 1.1 on (1.0 returns nothing).
  BW_OSSL_FN(SSL_copy_session_id, int(SSL* ATo, const SSL* AFrom));
  // Returns a new stack of CA names read from the PEM file, in the form SSL_CTX_set_client_CA_list
  // takes; null on failure.
  BW_OSSL_FN(SSL_load_client_CA_file, OPENSSL_STACK*(const char* AFile));
  // Like SSL_read, but the data stays buffered for the next read.
  BW_OSSL_FN(SSL_peek, int(SSL*, void*, int));
  // Counts only decrypted bytes ready for SSL_read; undecrypted record bytes are counted only by
  // SSL_has_pending below.
  BW_OSSL_FN(SSL_pending, int(const SSL*));
  // Any bytes buffered inside the session, decrypted or not (1.1 and later).
  BW_OSSL_FN(SSL_has_pending, int(const SSL*));
  // The size of the buffer a session reads records into (1.1 and later).
  BW_OSSL_FN(SSL_CTX_set_default_read_buffer_len, void(SSL_CTX*, size_t));
  // This and SSL_set_accept_state fix the role in advance, so that a handshake started implicitly
  // by SSL_read or SSL_write knows whether to act as client or server.
  BW_OSSL_FN(SSL_set_connect_state, void(SSL*));
  BW_OSSL_FN(SSL_set_accept_state, void(SSL*));
  // AIndex must come from the library's ex-data index allocation, or from
  // SSL_get_ex_data_X509_STORE_CTX_idx for that one slot; a result of 1 means stored.
  BW_OSSL_FN(SSL_set_ex_data, int(SSL*, int AIndex, void*));
  BW_OSSL_FN(SSL_get_ex_data, void*(const SSL*, int AIndex));
  // Returns the library's own list of compression methods; callers must not free it.
  BW_OSSL_FN(SSL_COMP_get_compression_methods, OPENSSL_STACK*());

  // --- TLS library, protocol methods ---
  BW_OSSL_FN(SSLv2_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv2_server_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv2_client_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv3_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv3_server_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv3_client_method, const SSL_METHOD*());
  // The version-flexible method: it negotiates the highest protocol version both sides support.
  BW_OSSL_FN(SSLv23_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv23_server_method, const SSL_METHOD*());
  BW_OSSL_FN(SSLv23_client_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_server_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_client_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_1_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_1_server_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_1_client_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_2_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_2_server_method, const SSL_METHOD*());
  BW_OSSL_FN(TLSv1_2_client_method, const SSL_METHOD*());
  BW_OSSL_FN(DTLSv1_method, const SSL_METHOD*());
  BW_OSSL_FN(DTLSv1_server_method, const SSL_METHOD*());
  BW_OSSL_FN(DTLSv1_client_method, const SSL_METHOD*());

  // --- TLS library, ciphers ---
  BW_OSSL_FN(SSL_CIPHER_description, char*(const SSL_CIPHER*, char* ABuffer, int ASize));
  // Null until a handshake has chosen a cipher.
  BW_OSSL_FN(SSL_get_current_cipher, const SSL_CIPHER*(const SSL*));
  BW_OSSL_FN(SSL_CIPHER_get_name, const char*(const SSL_CIPHER*));
  BW_OSSL_FN(SSL_CIPHER_get_version, const char*(const SSL_CIPHER*));
  // Returns the cipher's secret bits; when AAlgBits is not null it also receives the algorithm's
  // own key size.
  BW_OSSL_FN(SSL_CIPHER_get_bits, int(const SSL_CIPHER*, int* AAlgBits));

  // --- Version ---
  BW_OSSL_FN(SSLeay_version, const char*(int AType));
  // The library's version as one number, as the 1.0 series reports it.
  BW_OSSL_FN(SSLeay, unsigned long());

  // --- Names (X.509) ---
  BW_OSSL_FN(X509_NAME_oneline, char*(const X509_NAME*, char* ABuffer, int ASize));
  // Zero means the names are equal; the sign of any other result gives their order.
  BW_OSSL_FN(X509_NAME_cmp, int(const X509_NAME*, const X509_NAME*));
  // The hash OpenSSL uses to name files in a hashed certificate directory; under 3.x it is served
  // through X509_NAME_hash_ex, as noted there.
  BW_OSSL_FN(X509_NAME_hash, unsigned long(const X509_NAME*));
  BW_OSSL_FN(X509_NAME_new, X509_NAME*());
  BW_OSSL_FN(X509_NAME_free, void(X509_NAME*));
  // ALength -1 takes the bytes up to their terminator, ALoc -1 appends the entry at the end, and
  // ASet 0 starts a new RDN; a result of 1 means added.
  BW_OSSL_FN(X509_NAME_add_entry_by_txt, int(X509_NAME*, const char* AField, int AType,
                                             const unsigned char* ABytes, int ALength, int ALoc, int ASet));

  // --- Certificates (X.509) ---
  BW_OSSL_FN(X509_get_issuer_name, X509_NAME*(const X509*));
  BW_OSSL_FN(X509_get_subject_name, X509_NAME*(const X509*));
  // AMd must hold EVP_MD_size bytes of the digest chosen, 20 for SHA-1 and 32 for SHA-256; ALength
  // receives the count written.
  BW_OSSL_FN(X509_digest, int(const X509*, const EVP_MD*, unsigned char* AMd, unsigned int* ALength));
  // The built-in default CA file; the entry below gives the name of the environment variable that
  // overrides it.
  BW_OSSL_FN(X509_get_default_cert_file, const char*());
  BW_OSSL_FN(X509_get_default_cert_file_env, const char*());
  BW_OSSL_FN(X509_free, void(X509*));
  // Frees the items that PEM_X509_INFO_read_bio returns, one item at a time.
  BW_OSSL_FN(X509_INFO_free, void(X509_INFO*));
  // Returns the certificate's internal serial number, which the caller may change in place with
  // ASN1_INTEGER_set but must not free.
  BW_OSSL_FN(X509_get_serialNumber, ASN1_INTEGER*(X509*));
  // Fills the context that X509V3_EXT_conf_nid reads; the issuer and subject give extensions such
  // as key identifiers their source.
  BW_OSSL_FN(X509V3_set_ctx,
             void(X509V3_CTX*, X509* AIssuer, X509* ASubject, X509_REQ*, X509_CRL*, int AFlags));
  BW_OSSL_FN(X509_set_issuer_name, int(X509*, const X509_NAME*));
  BW_OSSL_FN(X509_set_subject_name, int(X509*, const X509_NAME*));
  // Signs the certificate's current contents, so set every field first. A positive result is the
  // signature's size; 0 means failure.
  BW_OSSL_FN(X509_sign, int(X509*, EVP_PKEY*, const EVP_MD*));
  BW_OSSL_FN(X509_REQ_sign, int(X509_REQ*, EVP_PKEY*, const EVP_MD*));
  BW_OSSL_FN(X509_REQ_add_extensions, int(X509_REQ*, OPENSSL_STACK* AExtensions));
  // Builds an extension from its text form; AConf may be null when the value does not refer to a
  // configuration section.
  BW_OSSL_FN(X509V3_EXT_conf_nid, X509_EXTENSION*(OPENSSL_LHASH* AConf, X509V3_CTX*, int ANid, const char*));
  BW_OSSL_FN(X509_EXTENSION_create_by_NID,
             X509_EXTENSION*(X509_EXTENSION**, int ANid, int ACrit, ASN1_OCTET_STRING*));
  BW_OSSL_FN(X509_EXTENSION_free, void(X509_EXTENSION*));
  // ALoc -1 appends. The certificate stores its own copy, so the caller still frees the extension
  // with X509_EXTENSION_free.
  BW_OSSL_FN(X509_add_ext, int(X509*, X509_EXTENSION*, int ALoc));
  BW_OSSL_FN(X509_print, int(BIO*, X509*));
  BW_OSSL_FN(X509_new, X509*());
  BW_OSSL_FN(X509_REQ_new, X509_REQ*());
  BW_OSSL_FN(X509_REQ_free, void(X509_REQ*));
  BW_OSSL_FN(X509_to_X509_REQ, X509_REQ*(X509*, EVP_PKEY*, const EVP_MD*));
  // The value is the version number minus one: pass 2 for a version 3 certificate.
  BW_OSSL_FN(X509_set_version, int(X509*, long));
  // Sets the time to now plus AAdjust seconds and returns it. For one year ahead pass 365 * 24 *
  // 3600 = 31536000; negative values go into the past.
  BW_OSSL_FN(X509_gmtime_adj, ASN1_TIME*(ASN1_TIME*, long AAdjust));
  BW_OSSL_FN(X509_set_notBefore, int(X509*, const ASN1_TIME*));
  BW_OSSL_FN(X509_set_notAfter, int(X509*, const ASN1_TIME*));
  // Stores the key's public part in the certificate; the caller keeps its own reference to the
  // key.
  BW_OSSL_FN(X509_set_pubkey, int(X509*, EVP_PKEY*));
  BW_OSSL_FN(X509_REQ_set_pubkey, int(X509_REQ*, EVP_PKEY*));
  // Returns a key reference that the caller frees with EVP_PKEY_free; null if the key cannot be
  // decoded.
  BW_OSSL_FN(X509_PUBKEY_get, EVP_PKEY*(X509_PUBKEY*));
  // 1 means the signature verifies with the given key; 0 or less means it does not, or that
  // checking failed.
  BW_OSSL_FN(X509_verify, int(X509*, EVP_PKEY*));

  // --- Certificate stores ---
  BW_OSSL_FN(X509_STORE_add_cert, int(X509_STORE*, X509*));
  BW_OSSL_FN(X509_STORE_add_crl, int(X509_STORE*, X509_CRL*));
  // Meant for use inside the verify callback: the error for the certificate being checked, 0
  // meaning none.
  BW_OSSL_FN(X509_STORE_CTX_get_error, int(const X509_STORE_CTX*));
  // Depth 0 is the peer's own certificate, 1 its issuer, and so on up the chain.
  BW_OSSL_FN(X509_STORE_CTX_get_error_depth, int(const X509_STORE_CTX*));
  // Returns the certificate being checked without taking a reference; do not free it.
  BW_OSSL_FN(X509_STORE_CTX_get_current_cert, X509*(const X509_STORE_CTX*));
  BW_OSSL_FN(X509_STORE_add_lookup, X509_LOOKUP*(X509_STORE*, X509_LOOKUP_METHOD*));
  BW_OSSL_FN(X509_STORE_load_locations, int(X509_STORE*, const char* AFile, const char* ADir));
  // The generic control behind OpenSSL's lookup macros that load a file or add a directory to a
  // lookup made with X509_STORE_add_lookup.
  BW_OSSL_FN(X509_LOOKUP_ctrl, int(X509_LOOKUP*, int ACmd, const char* AArgc, long AArgl, char** ARet));
  // Called with the index from SSL_get_ex_data_X509_STORE_CTX_idx, it yields the SSL whose
  // handshake is being verified.
  BW_OSSL_FN(X509_STORE_CTX_get_ex_data, void*(const X509_STORE_CTX*, int AIndex));
  BW_OSSL_FN(X509_STORE_CTX_set_error, void(X509_STORE_CTX*, int));

  // --- DER encoders and decoders ---
  BW_OSSL_FN(d2i_X509_NAME, X509_NAME*(X509_NAME**, const unsigned char**, long));
  // Each i2d encoder called with a null output pointer only returns the length it needs. With a
  // pointer to a buffer it writes there and advances that pointer, so calling it twice sizes and
  // then fills the buffer.
  BW_OSSL_FN(i2d_X509_NAME, int(const X509_NAME*, unsigned char**));
  BW_OSSL_FN(i2d_DSAPrivateKey, int(const DSA*, unsigned char**));
  BW_OSSL_FN(d2i_DSAPrivateKey, DSA*(DSA**, const unsigned char**, long));
  // AType selects the key algorithm by OpenSSL's key-type number; d2i_AutoPrivateKey below works
  // the type out from the data.
  BW_OSSL_FN(d2i_PrivateKey, EVP_PKEY*(int AType, EVP_PKEY**, const unsigned char**, long));
  BW_OSSL_FN(d2i_PrivateKey_bio, EVP_PKEY*(BIO*, EVP_PKEY**));
  BW_OSSL_FN(d2i_X509_bio, X509*(BIO*, X509**));
  BW_OSSL_FN(d2i_PKCS12_bio, PKCS12*(BIO*, PKCS12**));
  BW_OSSL_FN(d2i_X509, X509*(X509**, const unsigned char**, long));
  BW_OSSL_FN(d2i_DHparams, DH*(DH**, const unsigned char**, long));
  BW_OSSL_FN(i2d_NETSCAPE_CERT_SEQUENCE, int(const NETSCAPE_CERT_SEQUENCE*, unsigned char**));
  BW_OSSL_FN(i2d_PKCS12_bio, int(BIO*, const PKCS12*));
  BW_OSSL_FN(i2d_X509_bio, int(BIO*, const X509*));
  BW_OSSL_FN(i2d_PrivateKey_bio, int(BIO*, const EVP_PKEY*));
  BW_OSSL_FN(i2d_X509_REQ_bio, int(BIO*, const X509_REQ*));
  BW_OSSL_FN(i2d_PKCS7, int(const PKCS7*, unsigned char**));
  BW_OSSL_FN(d2i_PKCS7, PKCS7*(PKCS7**, const unsigned char**, long));
  BW_OSSL_FN(i2d_X509, int(const X509*, unsigned char**));
  BW_OSSL_FN(i2d_X509_REQ, int(const X509_REQ*, unsigned char**));
  BW_OSSL_FN(d2i_X509_REQ, X509_REQ*(X509_REQ**, const unsigned char**, long));
  BW_OSSL_FN(i2d_X509_CRL, int(const X509_CRL*, unsigned char**));
  BW_OSSL_FN(d2i_X509_CRL, X509_CRL*(X509_CRL**, const unsigned char**, long));
  BW_OSSL_FN(i2d_RSAPrivateKey, int(const RSA*, unsigned char**));
  BW_OSSL_FN(d2i_RSAPrivateKey, RSA*(RSA**, const unsigned char**, long));
  BW_OSSL_FN(i2d_RSAPublicKey, int(const RSA*, unsigned char**));
  BW_OSSL_FN(d2i_RSAPublicKey, RSA*(RSA**, const unsigned char**, long));
  BW_OSSL_FN(i2d_PrivateKey, int(const EVP_PKEY*, unsigned char**));
  BW_OSSL_FN(i2d_DSAparams, int(const DSA*, unsigned char**));
  BW_OSSL_FN(d2i_DSAparams, DSA*(DSA**, const unsigned char**, long));
  BW_OSSL_FN(i2d_DHparams, int(const DH*, unsigned char**));
  BW_OSSL_FN(d2i_PublicKey, EVP_PKEY*(int AType, EVP_PKEY**, const unsigned char**, long));
  BW_OSSL_FN(i2d_PublicKey, int(const EVP_PKEY*, unsigned char**));
  BW_OSSL_FN(d2i_AutoPrivateKey, EVP_PKEY*(EVP_PKEY**, const unsigned char**, long));

  // --- Random numbers ---
  BW_OSSL_FN(RAND_bytes, int(unsigned char*, int));
  // Returns random bytes even when they are not suited to keys; its result tells whether they are.
  BW_OSSL_FN(RAND_pseudo_bytes, int(unsigned char*, int));
  BW_OSSL_FN(RAND_seed, void(const void*, int));
  // ARandomness is how many bytes of entropy the caller estimates AInput holds; 0 mixes the bytes
  // in without counting them.
  BW_OSSL_FN(RAND_add, void(const void*, int, double ARandomness));
  // 1 once the generator holds enough entropy for RAND_bytes.
  BW_OSSL_FN(RAND_status, int());
  BW_OSSL_FN(RAND_screen, void());
  // The two parameters are pointer-sized integers, so a message's parameters pass through
  // unchanged on 32- and 64-bit builds alike.
  BW_OSSL_FN(RAND_event, int(unsigned int AMessage, uintptr_t AWParam, intptr_t ALParam));
  BW_OSSL_FN(RAND_cleanup, void());

  // --- DES ---
  BW_OSSL_FN(DES_set_odd_parity, void(DES_cblock*));
  // Fills the schedule from the key; a nonzero result means the key was rejected and the schedule
  // must not be used.
  BW_OSSL_FN(DES_set_key, int(const_DES_cblock*, DES_key_schedule*));
  // A nonzero AEnc encrypts the 8-byte block and zero decrypts it; AInput and AOutput each hold
  // exactly one block.
  BW_OSSL_FN(DES_ecb_encrypt,
             void(const_DES_cblock* AInput, DES_cblock* AOutput, DES_key_schedule*, int AEnc));
  // The same three DES operations under their older export names, taking the same block and
  // schedule types.
  BW_OSSL_FN(_ossl_old_des_set_odd_parity, void(DES_cblock*));
  BW_OSSL_FN(_ossl_old_des_set_key, int(const_DES_cblock*, DES_key_schedule*));
  BW_OSSL_FN(_ossl_old_des_ecb_encrypt, void(const_DES_cblock*, DES_cblock*, DES_key_schedule*, int));

  // --- Locking and memory ---
  BW_OSSL_FN(CRYPTO_lock, void(int AMode, int AType, const char* AFile, int ALine));
  // The number of mutexes the locking callback must serve; its AN argument ranges from 0 to this
  // count minus one.
  BW_OSSL_FN(CRYPTO_num_locks, int());
  // AMode tells the callback whether to lock or unlock mutex AN; AFile and ALine name the place in
  // the library that asks.
  BW_OSSL_FN(CRYPTO_set_locking_callback, void(TIdOpenSslLockingCallback));
  // Works only before the library has allocated anything, and reports failure with 0 afterwards;
  // cast each function to TIdOpenSslCallback.
  BW_OSSL_FN(CRYPTO_set_mem_functions,
             int(TIdOpenSslCallback AMalloc, TIdOpenSslCallback ARealloc, TIdOpenSslCallback AFree));
  // The file and line arguments are ignored by the 1.0 series.
  BW_OSSL_FN(CRYPTO_malloc, void*(size_t, const char* AFile, int ALine));
  // Releases memory the library handed out, such as the text from X509_NAME_oneline, BN_bn2hex or
  // BN_bn2dec.
  BW_OSSL_FN(CRYPTO_free, void(void*, const char* AFile, int ALine));
  BW_OSSL_FN(CRYPTO_mem_leaks, int(BIO*));
  BW_OSSL_FN(CRYPTO_mem_ctrl, int(int AMode));
  BW_OSSL_FN(CRYPTO_set_mem_debug_functions, int(TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback,
                                                 TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(CRYPTO_cleanup_all_ex_data, void());

  // --- Error queue ---
  BW_OSSL_FN(ERR_peek_last_error, unsigned long());
  BW_OSSL_FN(ERR_clear_error, void());
  BW_OSSL_FN(ERR_free_strings, void());
  // Frees the error state of the thread named by AThreadId; 0 names the calling thread.
  BW_OSSL_FN(ERR_remove_state, void(unsigned long AThreadId));
  // Pushes an error onto the calling thread's queue. Under 3.x the error push is served through
  // ERR_new, ERR_set_debug and ERR_set_error below.
  BW_OSSL_FN(ERR_put_error, void(int ALib, int AFunc, int AReason, const char* AFile, int ALine));
  // Removes and returns the oldest error; 0 means the queue is empty, so a loop until 0 drains it.
  BW_OSSL_FN(ERR_get_error, unsigned long());
  BW_OSSL_FN(ERR_peek_error, unsigned long());
  // A given buffer must hold at least 256 bytes; with a null buffer the text goes into a static
  // buffer shared by every caller.
  BW_OSSL_FN(ERR_error_string, char*(unsigned long, char*));
  // Writes at most ALength bytes, terminator included, truncating longer texts.
  BW_OSSL_FN(ERR_error_string_n, void(unsigned long, char* ABuffer, size_t ALength));
  BW_OSSL_FN(ERR_lib_error_string, const char*(unsigned long));
  BW_OSSL_FN(ERR_func_error_string, const char*(unsigned long));
  BW_OSSL_FN(ERR_reason_error_string, const char*(unsigned long));
  BW_OSSL_FN(ERR_load_ERR_strings, int());
  BW_OSSL_FN(ERR_load_CRYPTO_strings, int());
  // The per-thread cleanup that ERR_remove_state's later form performs.
  BW_OSSL_FN(ERR_remove_thread_state, void(const void* AThreadId));

  // --- Stacks ---
  BW_OSSL_FN(sk_num, int(const OPENSSL_STACK*));
  // The comparison orders the items for sk_find; a stack from sk_new_null has none.
  BW_OSSL_FN(sk_new, OPENSSL_STACK*(TIdOpenSslStackCompare));
  BW_OSSL_FN(sk_new_null, OPENSSL_STACK*());
  BW_OSSL_FN(sk_free, void(OPENSSL_STACK*));
  // Returns the stack's new item count, or 0 when the push failed.
  BW_OSSL_FN(sk_push, int(OPENSSL_STACK*, const void*));
  BW_OSSL_FN(sk_dup, OPENSSL_STACK*(const OPENSSL_STACK*));
  // Returns the item's index or -1. With a comparison set the stack is sorted first; without one,
  // items match by pointer.
  BW_OSSL_FN(sk_find, int(OPENSSL_STACK*, const void*));
  // Returns null for an index outside 0 to sk_num minus one.
  BW_OSSL_FN(sk_value, void*(const OPENSSL_STACK*, int));
  // Calls the free function on every item and then frees the stack itself.
  BW_OSSL_FN(sk_pop_free, void(OPENSSL_STACK*, TIdOpenSslStackFree));

  // --- RSA, DH and big numbers ---
  BW_OSSL_FN(DH_free, void(DH*));
  BW_OSSL_FN(RSA_free, void(RSA*));
  // The key is written into the RSA object passed in. Set AExponent with BN_set_word, for example
  // to 65537; a null BN_GENCB means no progress reports.
  BW_OSSL_FN(RSA_generate_key_ex, int(RSA*, int ABits, BIGNUM* AExponent, BN_GENCB*));
  BW_OSSL_FN(RSA_generate_key, RSA*(int ABits, unsigned long AExponent, void (*)(int, int, void*), void*));
  BW_OSSL_FN(RSA_check_key, int(const RSA*));
  BW_OSSL_FN(RSA_new, RSA*());
  // The modulus size in bytes, 256 for a 2048-bit key; output buffers of the encrypt and decrypt
  // entries must hold this many.
  BW_OSSL_FN(RSA_size, int(const RSA*));
  // Returns the length of the plaintext, or -1 when decryption or the padding check fails.
  BW_OSSL_FN(RSA_private_decrypt, int(int, const unsigned char*, unsigned char*, RSA*, int APadding));
  // The input length is limited by the padding: with PKCS#1 v1.5 padding at most RSA_size minus
  // 11, so 245 bytes for a 2048-bit key.
  BW_OSSL_FN(RSA_public_encrypt, int(int, const unsigned char*, unsigned char*, RSA*, int APadding));
  BW_OSSL_FN(BN_new, BIGNUM*());
  BW_OSSL_FN(BN_free, void(BIGNUM*));
  // Allocates the number when *BIGNUM is null; returns the count of hex digits consumed, 0 on
  // error.
  BW_OSSL_FN(BN_hex2bn, int(BIGNUM**, const char*));
  // The text is allocated by the library and freed with CRYPTO_free; the same holds for BN_bn2hex.
  BW_OSSL_FN(BN_bn2dec, char*(const BIGNUM*));
  BW_OSSL_FN(BN_bn2hex, char*(const BIGNUM*));
  BW_OSSL_FN(BN_set_word, int(BIGNUM*, unsigned long));

  // --- BIO ---
  BW_OSSL_FN(BIO_new, BIO*(const BIO_METHOD*));
  BW_OSSL_FN(BIO_free, int(BIO*));
  // A read-only BIO over the caller's bytes, which are not copied and must outlive it; a length of
  // -1 measures the text up to its terminator.
  BW_OSSL_FN(BIO_new_mem_buf, BIO*(const void*, int));
  BW_OSSL_FN(BIO_s_mem, const BIO_METHOD*());
  // The generic control behind OpenSSL's BIO macros such as reset, flush and getting a memory
  // BIO's data.
  BW_OSSL_FN(BIO_ctrl, long(BIO*, int ACmd, long ALArg, void* APArg));
  BW_OSSL_FN(BIO_new_file, BIO*(const char* AFileName, const char* AMode));
  BW_OSSL_FN(BIO_s_file, const BIO_METHOD*());
  BW_OSSL_FN(BIO_set_ex_data, int(BIO*, int AIndex, void*));
  BW_OSSL_FN(BIO_get_ex_data, void*(const BIO*, int AIndex));
  BW_OSSL_FN(BIO_int_ctrl, long(BIO*, int ACmd, long ALArg, int AIArg));
  BW_OSSL_FN(BIO_ptr_ctrl, void*(BIO*, int ACmd, long ALArg));
  BW_OSSL_FN(BIO_puts, int(BIO*, const char*));
  // A positive result is the byte count; 0 or -1 means no data, which for a memory BIO can simply
  // mean that it is empty.
  BW_OSSL_FN(BIO_read, int(BIO*, void*, int));
  BW_OSSL_FN(BIO_write, int(BIO*, const void*, int));
  // These filter methods sit in front of another BIO and transform the data passing through it;
  // BIO_set_cipher configures the cipher filter.
  BW_OSSL_FN(BIO_f_md, const BIO_METHOD*());
  BW_OSSL_FN(BIO_f_base64, const BIO_METHOD*());
  BW_OSSL_FN(BIO_f_cipher, const BIO_METHOD*());
  BW_OSSL_FN(BIO_f_reliable, const BIO_METHOD*());
  // The result is meaningful from 1.1 on.
  BW_OSSL_FN(BIO_set_cipher,
             int(BIO*, const EVP_CIPHER*, const unsigned char* AKey, const unsigned char* AIv, int AEnc));

  // --- PKCS#12 ---
  BW_OSSL_FN(PKCS12_parse, int(PKCS12*, const char* APass, EVP_PKEY**, X509**, OPENSSL_STACK** ACA));
  // Zero for the key and certificate NIDs or for the iteration counts selects the library's
  // defaults.
  BW_OSSL_FN(PKCS12_create,
             PKCS12*(const char* APass, const char* AName, EVP_PKEY*, X509*, OPENSSL_STACK* ACA, int ANidKey,
                     int ANidCert, int AIter, int AMacIter, int AKeyType));
  BW_OSSL_FN(PKCS12_free, void(PKCS12*));

  // --- PEM ---
  BW_OSSL_FN(PEM_X509_INFO_read_bio, OPENSSL_STACK*(BIO*, OPENSSL_STACK*, pem_password_cb*, void*));
  // The AUX form also reads the trust settings stored after a certificate.
  BW_OSSL_FN(PEM_read_bio_X509_AUX, X509*(BIO*, X509**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_X509, X509*(BIO*, X509**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_X509_REQ, X509_REQ*(BIO*, X509_REQ**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_X509_CRL, X509_CRL*(BIO*, X509_CRL**, pem_password_cb*, void*));
  // With a null callback and non-null user data, the user data is used as the password text, here
  // and in the other PEM readers.
  BW_OSSL_FN(PEM_read_bio_RSAPrivateKey, RSA*(BIO*, RSA**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_RSAPublicKey, RSA*(BIO*, RSA**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_DSAPrivateKey, DSA*(BIO*, DSA**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_PrivateKey, EVP_PKEY*(BIO*, EVP_PKEY**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_PKCS7, PKCS7*(BIO*, PKCS7**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_DHparams, DH*(BIO*, DH**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_DSAparams, DSA*(BIO*, DSA**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_read_bio_NETSCAPE_CERT_SEQUENCE,
             NETSCAPE_CERT_SEQUENCE*(BIO*, NETSCAPE_CERT_SEQUENCE**, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_write_bio_X509, int(BIO*, const X509*));
  BW_OSSL_FN(PEM_write_bio_X509_REQ, int(BIO*, const X509_REQ*));
  BW_OSSL_FN(PEM_write_bio_X509_CRL, int(BIO*, const X509_CRL*));
  // A null cipher writes the key unencrypted. With a cipher, AKey and AKeyLength give the
  // passphrase directly; otherwise the callback supplies it.
  BW_OSSL_FN(PEM_write_bio_RSAPrivateKey, int(BIO*, const RSA*, const EVP_CIPHER*, const unsigned char* AKey,
                                              int AKeyLength, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_write_bio_RSAPublicKey, int(BIO*, const RSA*));
  BW_OSSL_FN(PEM_write_bio_DSAPrivateKey, int(BIO*, const DSA*, const EVP_CIPHER*, const unsigned char* AKey,
                                              int AKeyLength, pem_password_cb*, void*));
  BW_OSSL_FN(PEM_write_bio_PrivateKey,
             int(BIO*, const EVP_PKEY*, const EVP_CIPHER*, const unsigned char* AKey, int AKeyLength,
                 pem_password_cb*, void*));
  BW_OSSL_FN(PEM_write_bio_PKCS7, int(BIO*, const PKCS7*));
  BW_OSSL_FN(PEM_write_bio_DHparams, int(BIO*, const DH*));
  BW_OSSL_FN(PEM_write_bio_DSAparams, int(BIO*, const DSA*));
  BW_OSSL_FN(PEM_write_bio_NETSCAPE_CERT_SEQUENCE, int(BIO*, const NETSCAPE_CERT_SEQUENCE*));
  // Writes the key in PKCS#8 form; note that AKey here is char text, unlike the unsigned bytes of
  // the other writers.
  BW_OSSL_FN(PEM_write_bio_PKCS8PrivateKey, int(BIO*, const EVP_PKEY*, const EVP_CIPHER*, const char* AKey,
                                                int AKeyLength, pem_password_cb*, void*));

  // --- Digest and cipher constructors ---
  BW_OSSL_FN(EVP_sha1, const EVP_MD*());
  BW_OSSL_FN(EVP_md5, const EVP_MD*());
  BW_OSSL_FN(EVP_des_cfb64, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_ede3_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_sha512, const EVP_MD*());
  // SHA-512/256 (1.1.1 and later).
  BW_OSSL_FN(EVP_sha512_256, const EVP_MD*());
  BW_OSSL_FN(EVP_sha384, const EVP_MD*());
  BW_OSSL_FN(EVP_sha256, const EVP_MD*());
  BW_OSSL_FN(EVP_sha224, const EVP_MD*());
  BW_OSSL_FN(EVP_sha, const EVP_MD*());
  BW_OSSL_FN(EVP_dss, const EVP_MD*());
  BW_OSSL_FN(EVP_dss1, const EVP_MD*());
  BW_OSSL_FN(EVP_ecdsa, const EVP_MD*());
  BW_OSSL_FN(EVP_mdc2, const EVP_MD*());
  BW_OSSL_FN(EVP_md4, const EVP_MD*());
  BW_OSSL_FN(EVP_ripemd160, const EVP_MD*());
  BW_OSSL_FN(EVP_whirlpool, const EVP_MD*());
  BW_OSSL_FN(EVP_md_null, const EVP_MD*());
  BW_OSSL_FN(EVP_des_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_ede, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_ede3, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_ede_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_ede3_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_cfb1, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_cfb8, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_des_ede_cfb64, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc4, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc4_40, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc4_hmac_md5, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_idea_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_idea_cfb64, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_idea_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_idea_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc2_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc2_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc2_40_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc2_64_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc2_cfb64, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_rc2_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_bf_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_bf_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_bf_cfb64, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_bf_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_cast5_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_cast5_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_cast5_cfb64, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_cast5_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_cfb1, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_cfb8, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_cfb128, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_ctr, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_gcm, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_128_ccm, const EVP_CIPHER*());
  // XTS takes a double-length key: 32 bytes for the 128-bit form and 64 for the 256-bit form.
  BW_OSSL_FN(EVP_aes_128_xts, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_cfb1, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_cfb128, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_ctr, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_gcm, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_192_ccm, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_cfb1, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_cfb8, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_cfb128, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_ofb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_ctr, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_gcm, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_ccm, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_aes_256_xts, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_seed_ecb, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_seed_cbc, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_seed_cfb128, const EVP_CIPHER*());
  BW_OSSL_FN(EVP_seed_ofb, const EVP_CIPHER*());

  // --- Digest and cipher operations ---
  // Re-initialises a context; from 1.1 on contexts come from EVP_MD_CTX_new.
  BW_OSSL_FN(EVP_MD_CTX_init, int(EVP_MD_CTX*)); // a status from 1.1 on
  // Pass a null ENGINE to the _ex form for the default implementation.
  BW_OSSL_FN(EVP_DigestInit, int(EVP_MD_CTX*, const EVP_MD*));
  BW_OSSL_FN(EVP_DigestInit_ex, int(EVP_MD_CTX*, const EVP_MD*, ENGINE*));
  // May be called any number of times between init and final; the digest covers all the data in
  // order.
  BW_OSSL_FN(EVP_DigestUpdate, int(EVP_MD_CTX*, const void*, size_t));
  // AMd must hold EVP_MD_size bytes, 32 for SHA-256; ALength may be null.
  BW_OSSL_FN(EVP_DigestFinal_ex, int(EVP_MD_CTX*, unsigned char* AMd, unsigned int* ALength));
  // AOut must hold AInLength plus the block size minus one: with AES-CBC's 16-byte block, 100
  // input bytes can produce up to 115 output bytes.
  BW_OSSL_FN(EVP_EncryptUpdate, int(EVP_CIPHER_CTX*, unsigned char* AOut, int* AOutLength,
                                    const unsigned char* AIn, int AInLength));
  BW_OSSL_FN(EVP_DecryptUpdate, int(EVP_CIPHER_CTX*, unsigned char* AOut, int* AOutLength,
                                    const unsigned char* AIn, int AInLength));
  // Returns the digest's NID, for example for the OBJ_nid2sn entry.
  BW_OSSL_FN(EVP_MD_type, int(const EVP_MD*));
  // The digest length in bytes: 20 for SHA-1, 32 for SHA-256.
  BW_OSSL_FN(EVP_MD_size, int(const EVP_MD*));
  // The digest's internal block size, 64 bytes for SHA-256, which HMAC pads keys to.
  BW_OSSL_FN(EVP_MD_block_size, int(const EVP_MD*));
  BW_OSSL_FN(EVP_MD_CTX_md, const EVP_MD*(const EVP_MD_CTX*));
  BW_OSSL_FN(EVP_CIPHER_flags, unsigned long(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_CIPHER_type, int(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_CIPHER_CTX_cipher, const EVP_CIPHER*(const EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_get_app_data, void*(const EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_set_app_data, void(EVP_CIPHER_CTX*, void*));
  BW_OSSL_FN(EVP_CIPHER_CTX_flags, unsigned long(const EVP_CIPHER_CTX*));
  // Under 1.0 names are found only after the ciphers are registered with OpenSSL_add_all_ciphers
  // or OpenSSL_add_all_algorithms; otherwise the result is null.
  BW_OSSL_FN(EVP_get_cipherbyname, const EVP_CIPHER*(const char*));
  BW_OSSL_FN(EVP_get_digestbyname, const EVP_MD*(const char*));
  BW_OSSL_FN(EVP_EncryptInit,
             int(EVP_CIPHER_CTX*, const EVP_CIPHER*, const unsigned char* AKey, const unsigned char* AIv));
  BW_OSSL_FN(EVP_EncryptInit_ex, int(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char* AKey,
                                     const unsigned char* AIv));
  // Writes at most one final block, the padding included; AOut needs room for a block.
  BW_OSSL_FN(EVP_EncryptFinal_ex, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  BW_OSSL_FN(EVP_EncryptFinal, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  BW_OSSL_FN(EVP_DecryptInit,
             int(EVP_CIPHER_CTX*, const EVP_CIPHER*, const unsigned char* AKey, const unsigned char* AIv));
  BW_OSSL_FN(EVP_DecryptInit_ex, int(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char* AKey,
                                     const unsigned char* AIv));
  BW_OSSL_FN(EVP_DecryptFinal, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  // Returns 0 when the padding is wrong or, for authenticated modes, when the tag does not match;
  // the output must then be discarded.
  BW_OSSL_FN(EVP_DecryptFinal_ex, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  BW_OSSL_FN(EVP_CipherInit, int(EVP_CIPHER_CTX*, const EVP_CIPHER*, const unsigned char* AKey,
                                 const unsigned char* AIv, int AEnc));
  // AEnc 1 encrypts, 0 decrypts and -1 keeps the previous direction, so key and IV can be set in
  // separate calls.
  BW_OSSL_FN(EVP_CipherInit_ex, int(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char* AKey,
                                    const unsigned char* AIv, int AEnc));
  BW_OSSL_FN(EVP_CipherUpdate, int(EVP_CIPHER_CTX*, unsigned char* AOut, int* AOutLength,
                                   const unsigned char* AIn, int AInLength));
  BW_OSSL_FN(EVP_CipherFinal, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  BW_OSSL_FN(EVP_CipherFinal_ex, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  // ASig must hold EVP_PKEY_size bytes of the key.
  BW_OSSL_FN(EVP_SignFinal, int(EVP_MD_CTX*, unsigned char* ASig, unsigned int* ASigLength, EVP_PKEY*));
  BW_OSSL_FN(EVP_VerifyFinal,
             int(EVP_MD_CTX*, const unsigned char* ASig, unsigned int ASigLength, EVP_PKEY*));
  // The EVP_PKEY_CTX written through the second argument belongs to the digest context; do not
  // free it separately.
  BW_OSSL_FN(EVP_DigestSignInit, int(EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, ENGINE*, EVP_PKEY*));
  // With a null ASig only the needed size is stored in ASigLength; call it again with a buffer of
  // that size.
  BW_OSSL_FN(EVP_DigestSignFinal, int(EVP_MD_CTX*, unsigned char* ASig, size_t* ASigLength));
  BW_OSSL_FN(EVP_DigestVerifyInit, int(EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, ENGINE*, EVP_PKEY*));
  // 1 means the signature is valid, 0 that it is not, and a negative value an error.
  BW_OSSL_FN(EVP_DigestVerifyFinal, int(EVP_MD_CTX*, const unsigned char* ASig, size_t ASigLength));
  BW_OSSL_FN(EVP_OpenInit, int(EVP_CIPHER_CTX*, const EVP_CIPHER*, const unsigned char* AEk, int AEkLength,
                               const unsigned char* AIv, EVP_PKEY*));
  BW_OSSL_FN(EVP_OpenFinal, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  // Each AEk buffer must hold EVP_PKEY_size bytes of its key, and AIv the cipher's IV length;
  // returns 0 on failure.
  BW_OSSL_FN(EVP_SealInit, int(EVP_CIPHER_CTX*, const EVP_CIPHER*, unsigned char** AEk, int* AEkLength,
                               unsigned char* AIv, EVP_PKEY** APubKeys, int ANPubKeys));
  BW_OSSL_FN(EVP_SealFinal, int(EVP_CIPHER_CTX*, unsigned char*, int*));
  // Line-wrapped base64: EVP_EncodeUpdate and EVP_EncodeFinal then fill the output with the
  // encoded lines.
  BW_OSSL_FN(EVP_EncodeInit, void(EVP_ENCODE_CTX*));
  // The result is meaningful from 1.1 on.
  BW_OSSL_FN(EVP_EncodeUpdate, int(EVP_ENCODE_CTX*, unsigned char* AOut, int* AOutLength,
                                   const unsigned char* AIn, int AInLength));
  BW_OSSL_FN(EVP_EncodeFinal, void(EVP_ENCODE_CTX*, unsigned char*, int*));
  // Writes 4 characters for each 3 input bytes, rounding up, plus a terminator: 10 bytes become 16
  // characters and 17 bytes of output.
  BW_OSSL_FN(EVP_EncodeBlock, int(unsigned char* ATo, const unsigned char* AFrom, int ALength));
  BW_OSSL_FN(EVP_DecodeInit, void(EVP_ENCODE_CTX*));
  BW_OSSL_FN(EVP_DecodeUpdate, int(EVP_ENCODE_CTX*, unsigned char* AOut, int* AOutLength,
                                   const unsigned char* AIn, int AInLength));
  BW_OSSL_FN(EVP_DecodeFinal, int(EVP_ENCODE_CTX*, unsigned char*, int*));
  // Returns 3 bytes for every 4 characters, padding included, so "QQ==" yields 3 even though it
  // carries 1 byte of data.
  BW_OSSL_FN(EVP_DecodeBlock, int(unsigned char* ATo, const unsigned char* AFrom, int ALength));
  BW_OSSL_FN(EVP_CIPHER_CTX_init, int(EVP_CIPHER_CTX*)); // a status from 1.1 on
  BW_OSSL_FN(EVP_CIPHER_CTX_cleanup, int(EVP_CIPHER_CTX*));
  // A context allocated by the library; EVP_CIPHER_CTX_free releases it together with its key
  // material.
  BW_OSSL_FN(EVP_CIPHER_CTX_new, EVP_CIPHER_CTX*());
  BW_OSSL_FN(EVP_CIPHER_CTX_free, void(EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_set_key_length, int(EVP_CIPHER_CTX*, int));
  // 0 turns padding off; the total input must then be a multiple of the block size or the final
  // call fails.
  BW_OSSL_FN(EVP_CIPHER_CTX_set_padding, int(EVP_CIPHER_CTX*, int));
  // Used for settings that have no entry of their own, such as an authenticated mode's IV length
  // and its tag.
  BW_OSSL_FN(EVP_CIPHER_CTX_ctrl, int(EVP_CIPHER_CTX*, int AType, int AArg, void* APtr));
  BW_OSSL_FN(EVP_CIPHER_CTX_rand_key, int(EVP_CIPHER_CTX*, unsigned char* AKey));
  BW_OSSL_FN(EVP_MD_CTX_cleanup, int(EVP_MD_CTX*));
  BW_OSSL_FN(EVP_MD_flags, unsigned long(const EVP_MD*));
  BW_OSSL_FN(EVP_CIPHER_nid, int(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_CIPHER_block_size, int(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_CIPHER_key_length, int(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_CIPHER_iv_length, int(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_CIPHER_CTX_nid, int(const EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_block_size, int(const EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_key_length, int(const EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_iv_length, int(const EVP_CIPHER_CTX*));
  BW_OSSL_FN(EVP_CIPHER_CTX_copy, int(EVP_CIPHER_CTX* AOut, const EVP_CIPHER_CTX* AIn));
  BW_OSSL_FN(EVP_add_cipher, int(const EVP_CIPHER*));
  BW_OSSL_FN(EVP_add_digest, int(const EVP_MD*));
  // The callback receives each cipher with its name; alias names arrive with a null cipher and the
  // target name in the third argument.
  BW_OSSL_FN(EVP_CIPHER_do_all, void(void (*)(const EVP_CIPHER*, const char*, const char*, void*), void*));
  BW_OSSL_FN(EVP_CIPHER_do_all_sorted,
             void(void (*)(const EVP_CIPHER*, const char*, const char*, void*), void*));
  BW_OSSL_FN(EVP_MD_do_all, void(void (*)(const EVP_MD*, const char*, const char*, void*), void*));
  BW_OSSL_FN(EVP_MD_do_all_sorted, void(void (*)(const EVP_MD*, const char*, const char*, void*), void*));
  BW_OSSL_FN(EVP_CIPHER_param_to_asn1, int(EVP_CIPHER_CTX*, ASN1_TYPE*));
  BW_OSSL_FN(EVP_CIPHER_asn1_to_param, int(EVP_CIPHER_CTX*, ASN1_TYPE*));
  BW_OSSL_FN(EVP_CIPHER_set_asn1_iv, int(EVP_CIPHER_CTX*, ASN1_TYPE*));
  BW_OSSL_FN(EVP_CIPHER_get_asn1_iv, int(EVP_CIPHER_CTX*, ASN1_TYPE*));

  // --- Keys ---
  BW_OSSL_FN(EVP_PKEY_type, int(int));
  BW_OSSL_FN(EVP_PKEY_new, EVP_PKEY*());
  BW_OSSL_FN(EVP_PKEY_free, void(EVP_PKEY*));
  // Takes over AKey without taking a reference: freeing the EVP_PKEY frees the key. The set1
  // entries below add a reference instead.
  BW_OSSL_FN(EVP_PKEY_assign, int(EVP_PKEY*, int AType, void* AKey));
  BW_OSSL_FN(EVP_PKEY_decrypt_old,
             int(unsigned char* ADecKey, const unsigned char* AEncKey, int AEncKeyLength, EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_encrypt_old,
             int(unsigned char* AEncKey, const unsigned char* AKey, int AKeyLength, EVP_PKEY*));
  // EVP_PKEY_id returns the key's exact type and EVP_PKEY_base_id the base type that aliases
  // share.
  BW_OSSL_FN(EVP_PKEY_id, int(const EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_base_id, int(const EVP_PKEY*));
  // EVP_PKEY_bits gives the key size in bits, 2048 for example, and EVP_PKEY_size the largest
  // signature in bytes, 256 for that key.
  BW_OSSL_FN(EVP_PKEY_bits, int(const EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_size, int(const EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_set_type, int(EVP_PKEY*, int));
  BW_OSSL_FN(EVP_PKEY_set_type_str, int(EVP_PKEY*, const char*, int));
  // Returns the inner key without taking a reference; do not free it.
  BW_OSSL_FN(EVP_PKEY_get0, void*(const EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_set1_RSA, int(EVP_PKEY*, RSA*));
  // The get1 entries return a reference that the caller frees with the matching free entry, such
  // as RSA_free.
  BW_OSSL_FN(EVP_PKEY_get1_RSA, RSA*(EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_set1_DSA, int(EVP_PKEY*, DSA*));
  BW_OSSL_FN(EVP_PKEY_get1_DSA, DSA*(EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_set1_DH, int(EVP_PKEY*, DH*));
  BW_OSSL_FN(EVP_PKEY_get1_DH, DH*(EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_set1_EC_KEY, int(EVP_PKEY*, EC_KEY*));
  BW_OSSL_FN(EVP_PKEY_get1_EC_KEY, EC_KEY*(EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_copy_parameters, int(EVP_PKEY* ATo, const EVP_PKEY* AFrom));
  BW_OSSL_FN(EVP_PKEY_missing_parameters, int(const EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_save_parameters, int(EVP_PKEY*, int));
  BW_OSSL_FN(EVP_PKEY_cmp_parameters, int(const EVP_PKEY*, const EVP_PKEY*));
  // 1 means the keys match, 0 that they differ, -1 that their types differ, and -2 that the
  // comparison is not supported.
  BW_OSSL_FN(EVP_PKEY_cmp, int(const EVP_PKEY*, const EVP_PKEY*));
  // AIndent spaces start each line; ASN1_PCTX may be null for default output.
  BW_OSSL_FN(EVP_PKEY_print_public, int(BIO*, const EVP_PKEY*, int AIndent, ASN1_PCTX*));
  BW_OSSL_FN(EVP_PKEY_print_private, int(BIO*, const EVP_PKEY*, int AIndent, ASN1_PCTX*));
  BW_OSSL_FN(EVP_PKEY_print_params, int(BIO*, const EVP_PKEY*, int AIndent, ASN1_PCTX*));
  // Returns 2 when the digest is mandatory for the key, 1 when it is only the default, and 0 or
  // less otherwise.
  BW_OSSL_FN(EVP_PKEY_get_default_digest_nid, int(EVP_PKEY*, int* ANid));
  BW_OSSL_FN(EVP_PKEY_get0_asn1, const EVP_PKEY_ASN1_METHOD*(const EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_new_mac_key, EVP_PKEY*(int AType, ENGINE*, const unsigned char* AKey, int AKeyLength));
  BW_OSSL_FN(EVP_PKEY_sign_init, int(EVP_PKEY_CTX*));
  // With a null ASig only the largest size is stored in ASigLength. ASigLength is also read as the
  // size of the buffer.
  BW_OSSL_FN(EVP_PKEY_sign, int(EVP_PKEY_CTX*, unsigned char* ASig, size_t* ASigLength,
                                const unsigned char* ATbs, size_t ATbsLength));
  BW_OSSL_FN(EVP_PKEY_verify_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_verify, int(EVP_PKEY_CTX*, const unsigned char* ASig, size_t ASigLength,
                                  const unsigned char* ATbs, size_t ATbsLength));
  BW_OSSL_FN(EVP_PKEY_verify_recover_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_verify_recover, int(EVP_PKEY_CTX*, unsigned char* AOut, size_t* AOutLength,
                                          const unsigned char* ASig, size_t ASigLength));
  BW_OSSL_FN(EVP_PKEY_encrypt_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_encrypt, int(EVP_PKEY_CTX*, unsigned char* AOut, size_t* AOutLength,
                                   const unsigned char* AIn, size_t AInLength));
  BW_OSSL_FN(EVP_PKEY_decrypt_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_decrypt, int(EVP_PKEY_CTX*, unsigned char* AOut, size_t* AOutLength,
                                   const unsigned char* AIn, size_t AInLength));
  // The order is init, then set_peer, then derive: call derive once with a null AKey to learn the
  // length and again to fill the buffer.
  BW_OSSL_FN(EVP_PKEY_derive_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_derive_set_peer, int(EVP_PKEY_CTX*, EVP_PKEY*));
  BW_OSSL_FN(EVP_PKEY_derive, int(EVP_PKEY_CTX*, unsigned char* AKey, size_t* AKeyLength));
  // Call the _init entry first; on success the second entry stores a new key, or new parameters,
  // in its EVP_PKEY argument.
  BW_OSSL_FN(EVP_PKEY_paramgen_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_paramgen, int(EVP_PKEY_CTX*, EVP_PKEY**));
  BW_OSSL_FN(EVP_PKEY_keygen_init, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_keygen, int(EVP_PKEY_CTX*, EVP_PKEY**));

  // --- Password-based encryption ---
  BW_OSSL_FN(PKCS5_PBE_keyivgen, EVP_PBE_KEYGEN);
  // APassLength -1 measures the password up to its terminator; AKeyLength bytes are written to
  // AOut; a result of 1 means success.
  BW_OSSL_FN(PKCS5_PBKDF2_HMAC_SHA1, int(const char* APass, int APassLength, const unsigned char* ASalt,
                                         int ASaltLength, int AIter, int AKeyLength, unsigned char* AOut));
  BW_OSSL_FN(PKCS5_PBKDF2_HMAC,
             int(const char* APass, int APassLength, const unsigned char* ASalt, int ASaltLength, int AIter,
                 const EVP_MD*, int AKeyLength, unsigned char* AOut));
  BW_OSSL_FN(PKCS5_v2_PBE_keyivgen, EVP_PBE_KEYGEN);
  BW_OSSL_FN(PKCS5_PBE_add, void());
  BW_OSSL_FN(EVP_PBE_CipherInit,
             int(ASN1_OBJECT*, const char* APass, int APassLength, ASN1_TYPE*, EVP_CIPHER_CTX*, int AEnDe));
  BW_OSSL_FN(EVP_PBE_alg_add_type,
             int(int APbeType, int APbeNid, int ACipherNid, int AMdNid, EVP_PBE_KEYGEN*));
  BW_OSSL_FN(EVP_PBE_alg_add, int(int ANid, const EVP_CIPHER*, const EVP_MD*, EVP_PBE_KEYGEN*));
  BW_OSSL_FN(EVP_PBE_find, int(int AType, int APbeNid, int* ACipherNid, int* AMdNid, EVP_PBE_KEYGEN**));
  BW_OSSL_FN(EVP_PBE_cleanup, void());

  // --- Key method tables ---
  BW_OSSL_FN(EVP_PKEY_asn1_get_count, int());
  BW_OSSL_FN(EVP_PKEY_asn1_get0, const EVP_PKEY_ASN1_METHOD*(int));
  BW_OSSL_FN(EVP_PKEY_asn1_find, const EVP_PKEY_ASN1_METHOD*(ENGINE**, int AType));
  BW_OSSL_FN(EVP_PKEY_asn1_find_str, const EVP_PKEY_ASN1_METHOD*(ENGINE**, const char*, int));
  BW_OSSL_FN(EVP_PKEY_asn1_add0, int(const EVP_PKEY_ASN1_METHOD*));
  BW_OSSL_FN(EVP_PKEY_asn1_add_alias, int(int ATo, int AFrom));
  // Any output pointer may be null when that value is not wanted.
  BW_OSSL_FN(EVP_PKEY_asn1_get0_info, int(int* AId, int* ABaseId, int* AFlags, const char** AInfo,
                                          const char** APemStr, const EVP_PKEY_ASN1_METHOD*));
  BW_OSSL_FN(EVP_PKEY_asn1_new,
             EVP_PKEY_ASN1_METHOD*(int AId, int AFlags, const char* APemStr, const char* AInfo));
  BW_OSSL_FN(EVP_PKEY_asn1_copy, void(EVP_PKEY_ASN1_METHOD* ADest, const EVP_PKEY_ASN1_METHOD* ASource));
  BW_OSSL_FN(EVP_PKEY_asn1_free, void(EVP_PKEY_ASN1_METHOD*));
  // Each callback is cast to TIdOpenSslCallback, as the comment on that type explains.
  BW_OSSL_FN(EVP_PKEY_asn1_set_public,
             void(EVP_PKEY_ASN1_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback,
                  TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_asn1_set_private,
             void(EVP_PKEY_ASN1_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_asn1_set_param,
             void(EVP_PKEY_ASN1_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback,
                  TIdOpenSslCallback, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_asn1_set_free, void(EVP_PKEY_ASN1_METHOD*, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_asn1_set_ctrl, void(EVP_PKEY_ASN1_METHOD*, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_find, const EVP_PKEY_METHOD*(int AType));
  BW_OSSL_FN(EVP_PKEY_meth_new, EVP_PKEY_METHOD*(int AId, int AFlags));
  BW_OSSL_FN(EVP_PKEY_meth_get0_info, void(int* AId, int* AFlags, const EVP_PKEY_METHOD*));
  BW_OSSL_FN(EVP_PKEY_meth_copy, void(EVP_PKEY_METHOD* ADest, const EVP_PKEY_METHOD* ASource));
  BW_OSSL_FN(EVP_PKEY_meth_free, void(EVP_PKEY_METHOD*));
  BW_OSSL_FN(EVP_PKEY_meth_add0, int(const EVP_PKEY_METHOD*));
  BW_OSSL_FN(EVP_PKEY_meth_set_init, void(EVP_PKEY_METHOD*, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_copy, void(EVP_PKEY_METHOD*, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_cleanup, void(EVP_PKEY_METHOD*, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_paramgen, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_keygen, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_sign, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_verify, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_verify_recover,
             void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_signctx, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_verifyctx, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_encrypt, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_decrypt, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_derive, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  BW_OSSL_FN(EVP_PKEY_meth_set_ctrl, void(EVP_PKEY_METHOD*, TIdOpenSslCallback, TIdOpenSslCallback));
  // Makes a context for operations with an existing key; EVP_PKEY_CTX_new_id makes one from a key
  // type alone, for paramgen or keygen.
  BW_OSSL_FN(EVP_PKEY_CTX_new, EVP_PKEY_CTX*(EVP_PKEY*, ENGINE*));
  BW_OSSL_FN(EVP_PKEY_CTX_new_id, EVP_PKEY_CTX*(int AId, ENGINE*));
  BW_OSSL_FN(EVP_PKEY_CTX_dup, EVP_PKEY_CTX*(const EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_CTX_free, void(EVP_PKEY_CTX*));
  // AKeyType -1 accepts any key type; AOpType is a mask of the operations the command applies to.
  BW_OSSL_FN(EVP_PKEY_CTX_ctrl, int(EVP_PKEY_CTX*, int AKeyType, int AOpType, int ACmd, int AP1, void* AP2));
  // Sets an algorithm option by its text names, such as "rsa_padding_mode" and "pss".
  BW_OSSL_FN(EVP_PKEY_CTX_ctrl_str, int(EVP_PKEY_CTX*, const char* AType, const char* AValue));
  BW_OSSL_FN(EVP_PKEY_CTX_get_operation, int(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_CTX_set0_keygen_info, void(EVP_PKEY_CTX*, int* AData, int ADataLength));
  BW_OSSL_FN(EVP_PKEY_CTX_set_data, void(EVP_PKEY_CTX*, void*));
  BW_OSSL_FN(EVP_PKEY_CTX_get_data, void*(const EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_CTX_get0_pkey, EVP_PKEY*(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_CTX_get0_peerkey, EVP_PKEY*(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_CTX_set_app_data, void(EVP_PKEY_CTX*, void*));
  BW_OSSL_FN(EVP_PKEY_CTX_get_app_data, void*(EVP_PKEY_CTX*));
  // The callback reports generation progress; EVP_PKEY_CTX_get_keygen_info(ctx, -1) returns the
  // number of values it can read.
  BW_OSSL_FN(EVP_PKEY_CTX_set_cb, void(EVP_PKEY_CTX*, EVP_PKEY_gen_cb*));
  BW_OSSL_FN(EVP_PKEY_CTX_get_cb, EVP_PKEY_gen_cb*(EVP_PKEY_CTX*));
  BW_OSSL_FN(EVP_PKEY_CTX_get_keygen_info, int(EVP_PKEY_CTX*, int AIndex));

  // --- HMAC (all series from 1.0 on return a status) ---
  // Prepares a context for use (the 1.0 series, on memory of our own);
  // from 1.1 on contexts come from HMAC_CTX_new.
  BW_OSSL_FN(HMAC_CTX_init, int(HMAC_CTX*)); // a status from 1.1 on
  // To reuse the last key, pass a null AKey and a null EVP_MD; this restarts the MAC for new data.
  BW_OSSL_FN(HMAC_Init_ex, int(HMAC_CTX*, const void* AKey, int AKeyLength, const EVP_MD*, ENGINE*));
  BW_OSSL_FN(HMAC_Update, int(HMAC_CTX*, const unsigned char*, size_t));
  // AMd must hold EVP_MD_size bytes of the digest chosen, 32 for SHA-256.
  BW_OSSL_FN(HMAC_Final, int(HMAC_CTX*, unsigned char* AMd, unsigned int* ALength));
  BW_OSSL_FN(HMAC_CTX_cleanup, int(HMAC_CTX*)); // a status from 1.1 on

  // --- Objects and ASN.1 ---
  BW_OSSL_FN(OBJ_obj2nid, int(const ASN1_OBJECT*));
  BW_OSSL_FN(OBJ_nid2obj, ASN1_OBJECT*(int));
  // OBJ_nid2ln gives the long name and OBJ_nid2sn the short name; both return null for an unknown
  // NID.
  BW_OSSL_FN(OBJ_nid2ln, const char*(int));
  BW_OSSL_FN(OBJ_nid2sn, const char*(int));
  BW_OSSL_FN(ASN1_INTEGER_set, int(ASN1_INTEGER*, long));
  // Returns -1 when the value does not fit in a long, a result that an actual -1 also gives.
  BW_OSSL_FN(ASN1_INTEGER_get, long(const ASN1_INTEGER*));
  // A null BIGNUM makes it allocate the result, which the caller frees with BN_free.
  BW_OSSL_FN(ASN1_INTEGER_to_BN, BIGNUM*(const ASN1_INTEGER*, BIGNUM*));
  BW_OSSL_FN(ASN1_STRING_type_new, ASN1_STRING*(int AType));
  BW_OSSL_FN(ASN1_STRING_free, void(ASN1_STRING*));
  // Copies an object by encoding it with the first function and decoding the result with the
  // second; pass encoder and decoder pairs cast to these types.
  BW_OSSL_FN(ASN1_dup, void*(i2d_of_void*, d2i_of_void*, const void*));

  // --- Algorithm registration ---
  BW_OSSL_FN(OpenSSL_add_all_algorithms, void());
  BW_OSSL_FN(OpenSSL_add_all_ciphers, void());
  BW_OSSL_FN(OpenSSL_add_all_digests, void());
  BW_OSSL_FN(EVP_cleanup, void());

  // --- FIPS ---
  BW_OSSL_FN(FIPS_mode_set, int(int AOn));
  BW_OSSL_FN(FIPS_mode, int());

  // --- Functions of the later series behind the equivalents (all optional) ---
  // Library start-up of 1.1 and later, behind the algorithm registration and
  // TLS start-up stand-ins.
  BW_OSSL_FN(OPENSSL_init_crypto, int(uint64_t AOptions, const OPENSSL_INIT_SETTINGS*));
  BW_OSSL_FN(OPENSSL_init_ssl, int(uint64_t AOptions, const OPENSSL_INIT_SETTINGS*));
  // Contexts the library allocates itself (1.0 has the "create" names too).
  BW_OSSL_FN(EVP_MD_CTX_new, EVP_MD_CTX*());
  BW_OSSL_FN(EVP_MD_CTX_free, void(EVP_MD_CTX*));
  BW_OSSL_FN(HMAC_CTX_new, HMAC_CTX*());
  BW_OSSL_FN(HMAC_CTX_free, void(HMAC_CTX*));
  // 3.x: behind the name hash and the error push stand-ins.
  BW_OSSL_FN(X509_NAME_hash_ex, unsigned long(const X509_NAME*, OSSL_LIB_CTX*, const char* AProps, int* AOk));
  // An error is pushed by calling ERR_new first, then ERR_set_debug, then ERR_set_error: ERR_new
  // starts the error record that the other two fill.
  BW_OSSL_FN(ERR_new, void());
  BW_OSSL_FN(ERR_set_debug, void(const char* AFile, int ALine, const char* AFunc));
  // The only variable-argument entry here: it uses the variadic TIdOsslFn, so the arguments after
  // AFormat follow printf rules.
  BW_OSSL_FN(ERR_set_error, void(int ALib, int AReason, const char* AFormat, ...));
  // Lets a probe remove exactly the errors it caused.
  BW_OSSL_FN(ERR_set_mark, int());
  // Removes the errors pushed since the latest ERR_set_mark; returns 0 when there is no mark.
  BW_OSSL_FN(ERR_pop_to_mark, int());
  // 3.x: behind the FIPS stand-ins.
  BW_OSSL_FN(EVP_default_properties_is_fips_enabled, int(OSSL_LIB_CTX*));
  BW_OSSL_FN(EVP_default_properties_enable_fips, int(OSSL_LIB_CTX*, int AEnable));
  // Tells whether the named provider, "fips" for example, is loaded and usable.
  BW_OSSL_FN(OSSL_PROVIDER_available, int(OSSL_LIB_CTX*, const char* AName));
  // Accessor functions used by the macro equivalents where 1.1 and later hide
  // the structures (1.0 has some of them too).
  BW_OSSL_FN(SSL_CTX_set_options, uint64_t(SSL_CTX*, uint64_t));
  BW_OSSL_FN(SSL_CTX_clear_options, uint64_t(SSL_CTX*, uint64_t));
  // AWhere is a mask saying where in the handshake or alert flow the callback was called, and ARet
  // carries the return value or alert for that point.
  BW_OSSL_FN(SSL_CTX_set_info_callback, void(SSL_CTX*, TIdSslInfoCallback));
  BW_OSSL_FN(SSL_CTX_get_default_passwd_cb, pem_password_cb*(SSL_CTX*));
  BW_OSSL_FN(SSL_CTX_get_default_passwd_cb_userdata, void*(SSL_CTX*));
  // Both return the certificate's internal times; do not free them.
  BW_OSSL_FN(X509_get0_notBefore, const ASN1_TIME*(const X509*));
  BW_OSSL_FN(X509_get0_notAfter, const ASN1_TIME*(const X509*));
  // As with X509_set_version the value is one less than the version: 2 means version 3.
  BW_OSSL_FN(X509_get_version, long(const X509*));
  BW_OSSL_FN(X509_get_signature_type, int(const X509*));
  BW_OSSL_FN(X509_NAME_dup, X509_NAME*(const X509_NAME*));
  BW_OSSL_FN(ASN1_STRING_length, int(const ASN1_STRING*));
  // The bytes need not end with a terminator; use ASN1_STRING_length for their count.
  BW_OSSL_FN(ASN1_STRING_get0_data, const unsigned char*(const ASN1_STRING*));

  // --- TLS sessions and certificates beyond the 1.0 interface (all optional) ---
  // The store of trusted certificates a context verifies against.
  BW_OSSL_FN(SSL_CTX_get_cert_store, X509_STORE*(const SSL_CTX*));
  // A store of trusted certificates shared by several contexts (1.1 and later):
  // each context holds a reference, and set_cert_store takes over the one given.
  BW_OSSL_FN(X509_STORE_new, X509_STORE*());
  // Drops one reference; the store is freed when the last reference goes.
  BW_OSSL_FN(X509_STORE_free, void(X509_STORE*));
  // Take a reference before handing a store to a further context: X509_STORE_new (1 reference),
  // set on context A, up_ref (2), set on context B, and each context then releases its own.
  BW_OSSL_FN(X509_STORE_up_ref, int(X509_STORE*));
  // Loads the built-in default locations, the same ones SSL_CTX_set_default_verify_paths uses.
  BW_OSSL_FN(X509_STORE_set_default_paths, int(X509_STORE*));
  // Takes over the reference passed in and frees the store the context held before.
  BW_OSSL_FN(SSL_CTX_set_cert_store, void(SSL_CTX*, X509_STORE*));
  // The host-name check of the peer certificate (1.0.2 and later).
  BW_OSSL_FN(SSL_get0_param, X509_VERIFY_PARAM*(SSL*));
  // ALength 0 measures AName up to its terminator; a result of 1 means set.
  BW_OSSL_FN(X509_VERIFY_PARAM_set1_host, int(X509_VERIFY_PARAM*, const char* AName, size_t ALength));
  // Takes the address in text form and makes verification match it instead of a host name.
  BW_OSSL_FN(X509_VERIFY_PARAM_set1_ip_asc, int(X509_VERIFY_PARAM*, const char* AIp));
  // AFlags takes OpenSSL's X509_CHECK_FLAG_ values, such as forbidding partial wildcards.
  BW_OSSL_FN(X509_VERIFY_PARAM_set_hostflags, void(X509_VERIFY_PARAM*, unsigned int AFlags));
  // The index under which a store context keeps its TLS session.
  BW_OSSL_FN(SSL_get_ex_data_X509_STORE_CTX_idx, int());
  // 1 when the handshake resumed an earlier session.
  BW_OSSL_FN(SSL_session_reused, int(const SSL*));
  // The negotiated protocol's name as text, "TLSv1.2" for example.
  BW_OSSL_FN(SSL_get_version, const char*(const SSL*));
  // 0, X509_V_OK, also when the peer sent no certificate, so check that one was received, for
  // example with SSL_get_peer_certificate.
  BW_OSSL_FN(SSL_get_verify_result, long(const SSL*));
  // Text for the codes from SSL_get_verify_result and X509_STORE_CTX_get_error.
  BW_OSSL_FN(X509_verify_cert_error_string, const char*(long));
  // Both outputs receive internal pointers of the certificate; either may be null when not wanted.
  BW_OSSL_FN(X509_get0_signature,
             void(const ASN1_STRING** ASignature, const X509_ALGOR** AAlgorithm, const X509*));
};

#undef BW_OSSL_FN

// The process-wide table. It is constant-initialised and never destroyed, so
// it may be read from any static constructor or destructor.
extern TIdOpenSslFunctions GOpenSsl;

// --- The binding table ------------------------------------------------------------------------

enum TIdOpenSslLibrary : uint8_t {
  // Each row names the library whose exports are searched for its names.
  oslCrypto, // libcrypto
  oslSsl     // libssl
};

// How a row's absence is treated when the libraries are loaded.
enum TIdOpenSslNeed : uint8_t {
  onRequired, // a load without it fails and names it in MissingOpenSslFunctions
  onOptional, // stays unbound when missing; callers test it
  // Looked up only while the Unless entry is unbound, and then required.
  onRequiredUnless
};

// A stand-in: returns the address of a function of our own that does what the
// missing export did, with the entry's type.
using TIdOpenSslStandIn = void* (*)();

// One row per table entry.
struct TIdOpenSslBinding {
  // Points into GOpenSsl; the binding writes the entry only through Bind and Unbind.
  TIdOsslEntry* Entry;
  TIdOpenSslLibrary Library;
  // With onRequiredUnless, the Unless field below names the entry it depends on.
  TIdOpenSslNeed Need;
  // The exports tried in this order; the first that exists is bound. Empty
  // (all null) means the entry's own name only.
  std::array<const char*, 3> Names{};
  // Used when none of the names exists and every entry in StandInNeeds is
  // bound; a required entry without either is missing.
  TIdOpenSslStandIn StandIn = nullptr;
  std::array<const TIdOsslEntry*, 3> StandInNeeds{};
  // For onRequiredUnless.
  const TIdOsslEntry* Unless = nullptr;
};

// Every row, in binding order: exactly one per entry of GOpenSsl.
std::span<const TIdOpenSslBinding> OpenSslBindingTable();

// The number of entries in TIdOpenSslFunctions, for checking the table.
inline constexpr size_t OpenSslFunctionCount = sizeof(TIdOpenSslFunctions) / sizeof(TIdOsslFn<void()>);

} // namespace bw
