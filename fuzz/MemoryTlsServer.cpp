/*
 * Runs an in-memory TLS server on OpenSSL: one P-256 key and one self-signed "localhost"
 * certificate are made on first use and shared by every server in the process. Each server pairs
 * one SSL object with two memory BIOs. Handshake feeds the client's bytes into one and advances
 * the handshake, while WriteRecord, SendTicket and UpdateKeys leave records in the other until
 * TakeOutput drains it. Checked failures abort the process instead of raising.
 */
#include "MemoryTlsServer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzio {

namespace {

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "memory TLS server: %s\n", AWhat);
  std::abort();
}

EVP_PKEY* ServerKey() {
  // The lambda runs once per process, and the key is never freed.
  static EVP_PKEY* key = [] {
    EVP_PKEY* made = EVP_EC_gen("P-256");
    Require(made != nullptr, "no key");
    return made;
  }();
  return key;
}

X509* ServerCertificate() {
  static X509* cert = [] {
    X509* made = X509_new();
    X509_set_version(made, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made), 1);
    // Valid from an hour back to a year ahead.
    X509_gmtime_adj(X509_getm_notBefore(made), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made), 3600L * 24 * 365);
    X509_set_pubkey(made, ServerKey());
    X509_NAME* name = X509_get_subject_name(made);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    // Issuer equals subject, and the certificate is signed with its own key, so it is self-signed.
    X509_set_issuer_name(made, name);
    Require(X509_sign(made, ServerKey(), EVP_sha256()) > 0, "no certificate");
    return made;
  }();
  return cert;
}

} // namespace

struct TMemoryTlsServer::TSession {
  SSL_CTX* Context = nullptr;
  SSL* Ssl = nullptr;
  BIO* Into = nullptr; // the client's bytes, for the server to read
  BIO* Out = nullptr;  // the server's bytes, to be taken
  bool Tls12 = false;
};

TMemoryTlsServer::TMemoryTlsServer(bool ATls12) : FSession(std::make_unique<TSession>()) {
  TSession& s = *FSession;
  s.Tls12 = ATls12;
  s.Context = SSL_CTX_new(TLS_server_method());
  Require(s.Context != nullptr, "no context");
  SSL_CTX_use_certificate(s.Context, ServerCertificate());
  SSL_CTX_use_PrivateKey(s.Context, ServerKey());
  // Equal minimum and maximum allow exactly one protocol version.
  const int version = ATls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  SSL_CTX_set_min_proto_version(s.Context, version);
  SSL_CTX_set_max_proto_version(s.Context, version);
  s.Ssl = SSL_new(s.Context);
  s.Into = BIO_new(BIO_s_mem());
  s.Out = BIO_new(BIO_s_mem());
  SSL_set_bio(s.Ssl, s.Into, s.Out); // the session owns both now
  SSL_set_accept_state(s.Ssl);
}

TMemoryTlsServer::~TMemoryTlsServer() {
  SSL_free(FSession->Ssl);
  SSL_CTX_free(FSession->Context);
}

bool TMemoryTlsServer::Handshake(const uint8_t* AData, size_t ASize) {
  // With no bytes, the call only resumes the handshake.
  if (ASize > 0) BIO_write(FSession->Into, AData, static_cast<int>(ASize));
  const int result = SSL_do_handshake(FSession->Ssl);
  if (result == 1) return true;
  // Only a wait for more client bytes counts as unfinished; any other error aborts.
  Require(SSL_get_error(FSession->Ssl, result) == SSL_ERROR_WANT_READ, "handshake failed");
  return false;
}

void TMemoryTlsServer::WriteRecord(const uint8_t* AData, size_t ASize) {
  Require(ASize > 0 && ASize <= 16384, "record size");
  Require(SSL_write(FSession->Ssl, AData, static_cast<int>(ASize)) == static_cast<int>(ASize),
          "write failed");
}

bool TMemoryTlsServer::SendTicket() {
  if (FSession->Tls12) return false;
  // The ticket is only queued; SSL_do_handshake writes it into the output BIO.
  Require(SSL_new_session_ticket(FSession->Ssl) == 1 && SSL_do_handshake(FSession->Ssl) == 1, "no ticket");
  return true;
}

bool TMemoryTlsServer::UpdateKeys() {
  if (FSession->Tls12) return false;
  Require(SSL_key_update(FSession->Ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1 &&
              SSL_do_handshake(FSession->Ssl) == 1,
          "no key update");
  return true;
}

std::vector<uint8_t> TMemoryTlsServer::TakeOutput() {
  // Sized by the bytes pending, so it is empty when nothing was written.
  std::vector<uint8_t> result(BIO_ctrl_pending(FSession->Out));
  if (!result.empty()) {
    Require(BIO_read(FSession->Out, result.data(), static_cast<int>(result.size())) ==
                static_cast<int>(result.size()),
            "output lost");
  }
  return result;
}

} // namespace fuzzio
