// One TLS session (an OpenSSL SSL) on one connected socket, and a view of its
// current cipher.
//
// TIdSSLSocket runs the client handshake with server name indication and,
// while peer verification is on, the check that the peer's certificate is for
// that host (or the server handshake), moves application data with OpenSSL's
// retry rules, and gives the peer certificate, the session id and session
// reuse between the sockets of one owner. The owner (normally the TLS I/O
// handler) sets the context and the host name before Connect or Accept.
//
// The socket is blocking; the owner bounds every read and write with the
// socket's receive and send time-outs. A call that runs out of that time ends
// with TimedOut() true instead of being retried forever.
#pragma once

#include <cstdint>
#include <memory>

#include "core/IdGlobal.h"
#include "stack/IdStackConsts.h"
#include "tls/IdSSLOpenSSLContext.h"
#include "tls/IdSSLOpenSSLX509.h"

namespace bw {

class TIdSSLSocket;

// A session id: bytes that belong to OpenSSL.
struct TIdSSLByteArray {
  int32_t Length = 0;
  const uint8_t* Data = nullptr;
};

class TIdSSLCipher : public TObject {
public:
  explicit TIdSSLCipher(TIdSSLSocket* AOwner) : FSSLSocket(AOwner) {}
  String Description() const;
  String Name() const;
  // The algorithm's bit count.
  int32_t Bits() const;
  String Version() const;

private:
  const SSL_CIPHER* Current() const;
  TIdSSLSocket* FSSLSocket;
};

class TIdSSLSocket : public TObject {
public:
  explicit TIdSSLSocket(TObject* AParent);
  // Sends the close notification once the handshake has completed and the
  // session has not failed (the peer's is not awaited), then frees the
  // session, the cipher view and the peer certificate.
  ~TIdSSLSocket() override;
  TIdSSLSocket(const TIdSSLSocket&) = delete;
  TIdSSLSocket& operator=(const TIdSSLSocket&) = delete;

  // Client handshake on the connected socket AHandle: "Error connecting with
  // SSL." and OpenSSL's text on failure (see EIdOpenSSLAPISSLError).
  // A point on the MonotonicTicks clock by which the next handshake must be
  // done (0: none; each receive is then bounded by the socket's time-out).
  void SetHandshakeDeadline(uint64_t ATicks) { FHandshakeDeadline = ATicks; }
  // How long one Recv or Send waits for the socket once the handshake is
  // done, in milliseconds (0 or less: no limit); the socket's own receive and
  // send time-outs, which bound the handshake, say the same.
  void SetIOTimeout(int32_t AMSec) { FIOTimeout = AMSec; }
  void Connect(TIdStackSocketHandle AHandle);
  // Server handshake: "Error accepting connection with SSL." on failure.
  void Accept(TIdStackSocketHandle AHandle);
  // Decrypted bytes into the whole of VBuffer (or ALength bytes at ABuffer):
  // the count, 0 for the peer's close notification, or the failing OpenSSL
  // result (0 or less) for the owner's error check.
  int32_t Recv(TIdBytes& VBuffer);
  int32_t Recv(uint8_t* ABuffer, int32_t ALength);
  // Writes ALength bytes from AOffset: the count, 0 for the peer's close
  // notification, or the failing result.
  int32_t Send(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength);
  // SSL_get_error for ARet.
  int32_t SessionErrorOf(int32_t ARet) const;
  // The last Recv or Send failed because the socket's time-out ran out.
  bool TimedOut() const { return FTimedOut; }
  // Bytes OpenSSL has decrypted and not handed out yet.
  int32_t Pending() const;
  // OpenSSL holds bytes read from the socket, decrypted or not (a whole
  // record or part of one): the socket's readiness does not show them.
  bool HasBuffered() const;
  // Without waiting: lets OpenSSL process what the socket holds and answers
  // whether a read would now return at once (application data, the peer's
  // close, or a failure to report). False when the socket held only records
  // that carry no data (session tickets, say) or part of a record.
  bool DataReadyNow();

  TIdSSLByteArray GetSessionID() const;
  // The session id as lower-case hexadecimal digits without separators.
  String GetSessionIDAsString() const;
  // The cipher list is a context setting: accepted and ignored.
  void SetCipherList(const String&) {}
  // The peer's certificate (null without one); the view lives as long as this
  // object and releases the certificate with it.
  TIdX509* PeerCert();
  // The current cipher; null before a session exists.
  TIdSSLCipher* Cipher();
  // The last handshake resumed an earlier session.
  bool SessionReused() const;
  // The protocol version in use ("TLSv1.3"); empty without a session.
  String ProtocolVersion() const;
  // OpenSSL's verification result of the peer certificate (0 when it
  // verified) and its text.
  int32_t VerifyResult() const;
  String VerifyResultText() const;

  const String& HostName() const { return FHostName; }
  void SetHostName(const String& AValue) { FHostName = AValue; }
  TIdSSLContext* SSLContext() const { return FSSLContext; }
  void SetSSLContext(TIdSSLContext* AValue) { FSSLContext = AValue; }
  TObject* Parent() const { return FParent; }
  SSL* Session() const { return FSSL; }
  TIdStackSocketHandle Handle() const { return FHandle; }
  // The descriptor blocking again, as it was before the session: for a
  // connection that goes on in the clear.
  void LeaveNonBlocking();

private:
  // After a read: the records OpenSSL already holds, into ALength bytes at
  // ABuffer, without waiting for the socket; the count.
  int32_t ReadBufferedNow(uint8_t* ABuffer, int32_t ALength);
  // Switches the descriptor to non-blocking reads and back; false when the
  // flags cannot be read or set.
  bool SetNonBlocking(bool AOn);
  // After the handshake the session stays non-blocking (FNonBlocking), and
  // a read or write that finds the socket not ready waits for it here, up
  // to FIOTimeout: the look-ahead for data then needs no switch of the
  // descriptor's flags per read. False when the time ran out.
  void StayNonBlocking();
  bool AwaitSocket(int ACode);
  // The peer closed the connection without a close notification (which the
  // read reports as a failure): true, and the report taken off the queue.
  bool PeerClosedWithoutNotify(int AResult);
  // SSL_new, the application data and the descriptor (steps every
  // handshake shares).
  void CreateSession(TIdStackSocketHandle AHandle);
  void ResumeOwnersSession(IIdSSLOpenSSLCallbackHelper* AHelper);
  void SetPeerHostChecks();
  void ReportCipher(IIdSSLOpenSSLCallbackHelper* AHelper);
  // After a failing call: whether it should be tried again; sets FTimedOut
  // and FFailed as the error says.
  bool RetryAfter(int32_t ARet, int AErrno);
  // OpenSSL 3 reports a peer that closed in the middle as a protocol error
  // ("unexpected eof while reading"); the earlier series, and this system's
  // messages, call it a system-call failure with result 0. Turns the first
  // into the second, taking the entry off the queue.
  void TreatUnexpectedEofAsSyscall(int& VCode, int& VResult) const;

  TObject* FParent;
  std::unique_ptr<TIdX509> FPeerCert;
  SSL* FSSL = nullptr;
  std::unique_ptr<TIdSSLCipher> FSSLCipher;
  TIdSSLContext* FSSLContext = nullptr;
  String FHostName;
  TIdStackSocketHandle FHandle = -1;
  // The descriptor's flags as the session found them; -1 until asked.
  int FSocketFlags = -1;
  uint64_t FHandshakeDeadline = 0;
  int32_t FIOTimeout = 0;
  struct TDeadlineMode;
  bool FNonBlocking = false;
  bool FHandshakeDone = false;
  bool FFailed = false;
  bool FTimedOut = false;
};

} // namespace bw
