// A TLS server that keeps its connection in memory: the bytes it is given
// are the client's, and the bytes it writes wait to be taken, so a fuzz
// target decides when and in what pieces they reach a real socket. Its own
// self-signed certificate is made once per process; nothing is verified.
//
// OpenSSL's own headers stay inside the source file: the layers declare
// OpenSSL's names themselves, and the two cannot meet in one unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fuzzio {

class TMemoryTlsServer {
public:
  // A server speaking TLS 1.2 only, or TLS 1.3 only.
  explicit TMemoryTlsServer(bool ATls12);
  ~TMemoryTlsServer();
  TMemoryTlsServer(const TMemoryTlsServer&) = delete;
  TMemoryTlsServer& operator=(const TMemoryTlsServer&) = delete;

  // Takes the client's bytes and goes on with the handshake: true once it is
  // done. Aborts the process when it fails.
  bool Handshake(const uint8_t* AData, size_t ASize);
  // One application data record of ASize bytes (at most 16384).
  void WriteRecord(const uint8_t* AData, size_t ASize);
  // TLS 1.3's records without data: a new session ticket, a key update (the
  // client is not asked to update its own). False under TLS 1.2.
  bool SendTicket();
  bool UpdateKeys();
  // What the server wrote since the last call.
  std::vector<uint8_t> TakeOutput();

private:
  struct TSession;
  std::unique_ptr<TSession> FSession;
};

} // namespace fuzzio
