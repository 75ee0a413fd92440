// The TLS I/O handler over OpenSSL, and the unit's other classes: options and
// context (tls/IdSSLOpenSSLContext.h), the TLS session and cipher view
// (tls/IdSSLOpenSSLSocket.h), and the certificate views
// (tls/IdSSLOpenSSLX509.h).
//
// TIdSSLIOHandlerSocketOpenSSL owns its TLS settings (SSLOptions), builds one
// context per connection, runs the handshake when the TCP connection is up
// (or later, when PassThrough is switched off on an open connection, as after
// a proxy tunnel), picks the host name for server name indication and the
// certificate check, and turns OpenSSL's callbacks into its events.
//
// Host name: the host of URIToCheck when it is set, else the handler's Host.
// With peer verification on, the certificate must be for that host.
//
// Time-outs: while TLS is on, every read and write on the socket is bounded by
// ReadTimeout, or by 30000 ms when ReadTimeout is below 1; the handshake too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tls/IdSSL.h"
#include "tls/IdSSLOpenSSLContext.h"
#include "tls/IdSSLOpenSSLSocket.h"
#include "tls/IdSSLOpenSSLX509.h"

namespace bw {

using TCallbackEvent = std::function<void(const String& AMsg)>;
using TCallbackExEvent = std::function<void(TObject* ASender, const SSL* AsslSocket, int32_t AWhere,
                                            int32_t Aret, const String& AType, const String& AMsg)>;
using TPasswordEvent = std::function<void(String& Password)>;
using TPasswordEventEx = std::function<void(TObject* ASender, String& VPassword, bool AIsWrite)>;
using TVerifyPeerEvent = std::function<bool(TIdX509* Certificate, bool AOk, int32_t ADepth, int32_t AError)>;
using TIOHandlerNotify = std::function<void(TIdIOHandler* ASender)>;

// The socket time-out while TLS is on and ReadTimeout is below 1.
inline constexpr int32_t SSLDefaultSocketTimeout = 30000;

class TIdSSLIOHandlerSocketOpenSSL : public TIdSSLIOHandlerSocketBase, public IIdSSLOpenSSLCallbackHelper {
public:
  BW_IOHANDLER_CLASS(TIdSSLIOHandlerSocketOpenSSL, TIdSSLIOHandlerSocketBase)

  explicit TIdSSLIOHandlerSocketOpenSSL(TComponent* AOwner = nullptr);
  ~TIdSSLIOHandlerSocketOpenSSL() override;

  void SetPassThrough(bool AValue) override;
  void StartSSL() override;
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override;
  void Close() override;
  void Open() override;
  void AfterAccept() override;
  // True at once while OpenSSL holds decrypted bytes the socket no longer shows.
  bool Readable(int32_t AMSec = IdTimeoutDefault) override;

  TIdSSLOptions* SSLOptions() const { return FxSSLOptions; }
  TIdSSLSocket* SSLSocket() const { return FSSLSocket.get(); }
  TIdSSLContext* SSLContext() const { return FSSLContext; }
  // For a server's peer handler (IsPeer): the server's context and options,
  // which this handler then uses without owning them.
  void SetPeerContext(TIdSSLContext* AContext, TIdSSLOptions* AOptions);
  // A session object made by someone else, for example a server that wants
  // the callbacks of every accepted session for itself. Used when TLS starts.
  void SetSSLSocket(std::unique_ptr<TIdSSLSocket> ASocket);

  const TCallbackEvent& OnStatusInfo() const { return FOnStatusInfo; }
  void SetOnStatusInfo(TCallbackEvent AValue) { FOnStatusInfo = std::move(AValue); }
  const TCallbackExEvent& OnStatusInfoEx() const { return FOnStatusInfoEx; }
  void SetOnStatusInfoEx(TCallbackExEvent AValue) { FOnStatusInfoEx = std::move(AValue); }
  const TPasswordEvent& OnGetPassword() const { return FOnGetPassword; }
  void SetOnGetPassword(TPasswordEvent AValue) { FOnGetPassword = std::move(AValue); }
  const TPasswordEventEx& OnGetPasswordEx() const { return FOnGetPasswordEx; }
  void SetOnGetPasswordEx(TPasswordEventEx AValue) { FOnGetPasswordEx = std::move(AValue); }
  const TVerifyPeerEvent& OnVerifyPeer() const { return FOnVerifyPeer; }
  void SetOnVerifyPeer(TVerifyPeerEvent AValue) { FOnVerifyPeer = std::move(AValue); }
  const TIOHandlerNotify& OnBeforeConnect() const { return FOnBeforeConnect; }
  void SetOnBeforeConnect(TIOHandlerNotify AValue) { FOnBeforeConnect = std::move(AValue); }

  // Each fires its event when assigned; FireVerifyPeer answers true without one.
  virtual void FireBeforeConnect();
  virtual void FireStatusInfo(const String& AMsg);
  virtual void FireGetPassword(String& VPassword);
  virtual void FireGetPasswordEx(String& VPassword, bool AIsWrite);
  virtual bool FireVerifyPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError);

  // The host name the handshake uses: the host of URIToCheck, else Host.
  String SSLHostName() const;

  // IIdSSLOpenSSLCallbackHelper
  String SupplyPassword(bool AIsWrite) override;
  void NotifyStateChange(const SSL* ASsl, int32_t AWhere, int32_t ARet, const String& AStatusText) override;
  bool ConfirmPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError) override;
  TIdSSLIOHandlerSocketOpenSSL* OwningHandler() override { return this; }

protected:
  void ConnectToPeer() override;
  int32_t CheckTransportResult(int32_t AResult) override;
  void RaiseTransportError(int32_t AError) override;
  int32_t ReceiveEncrypted(TIdBytes& VBuffer) override;
  int32_t ReceiveEncryptedRaw(uint8_t* ABuffer, int32_t ALength) override;
  int32_t SendEncrypted(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) override;

  virtual void OpenTlsSession();
  // Builds the context from SSLOptions once per connection, when TLS starts
  // (at the connect, or when pass-through is switched off).
  void PrepareContext();

private:
  // The socket's receive and send time-outs (0: none).
  void SetSocketTimeouts(int32_t AMSec);
  void FreeContext();

  TIdSSLContext* FSSLContext = nullptr;
  TIdSSLOptions* FxSSLOptions = nullptr;
  std::unique_ptr<TIdSSLSocket> FSSLSocket;
  TCallbackEvent FOnStatusInfo;
  TCallbackExEvent FOnStatusInfoEx;
  TPasswordEvent FOnGetPassword;
  TPasswordEventEx FOnGetPasswordEx;
  TVerifyPeerEvent FOnVerifyPeer;
  TIOHandlerNotify FOnBeforeConnect;
};

// The host part of a URL ("https://user@host:8443/path" gives "host";
// "https://[::1]/" gives "::1"); empty for a text without "://".
String HostOfURL(const String& AURL);

// The type and message texts of a TLS state change, as OnStatusInfoEx gets them.
void StateChangeTexts(const SSL* ASsl, int32_t AWhere, int32_t ARet, String& VType, String& VMessage);

} // namespace bw
