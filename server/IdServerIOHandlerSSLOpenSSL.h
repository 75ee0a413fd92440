// The TLS server handler over OpenSSL.
//
// It owns the TLS settings (SSLOptions) and, between Init and Shutdown, one
// server context built from them. Every accepted connection gets a TLS handler
// that shares both (a peer handler: it frees neither) and a session object
// whose callbacks (password, state changes, certificate checks) come here, so
// the events of this handler see every accepted connection.
//
// The accepted handler starts in the clear; TLS begins when its owner sets
// PassThrough to false (the listening component does so right after the
// accept), and gives the handshake a deadline (its HandshakeTimeout); without
// one each receive of the handshake is bounded by the handler's ReadTimeout,
// or 30 s when that is below 1. Both the options and the context must outlive every
// accepted handler: Shutdown and destruction come after the last connection.
#pragma once

#include <memory>

#include "server/IdServerIOHandler.h"
#include "tls/IdSSLOpenSSL.h"

namespace bw {

class TIdServerIOHandlerSSLOpenSSL : public TIdServerIOHandlerSSLBase, public IIdSSLOpenSSLCallbackHelper {
public:
  explicit TIdServerIOHandlerSSLOpenSSL(TComponent* AOwner = nullptr);
  // Frees the options, and a context Shutdown did not free.
  ~TIdServerIOHandlerSSLOpenSSL() override;

  // The registry's description of this class.
  static TIdServerSSLClass ClassInfo();

  // Builds the server context; the failures of building a context pass on,
  // and the half-built context stays until Shutdown. A second Init frees the
  // context of the first.
  void Init() override;
  // Frees the context.
  void Shutdown() override;
  std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* ASocket, TIdThread* AListenerThread,
                                       TIdYarn* AYarn) override;

  using TIdServerIOHandlerSSLBase::MakeClientIOHandler;
  std::unique_ptr<TIdSSLIOHandlerSocketBase> MakeClientIOHandler() override;
  std::unique_ptr<TIdSSLIOHandlerSocketBase> MakeFTPSvrPort() override;
  std::unique_ptr<TIdSSLIOHandlerSocketBase> MakeFTPSvrPasv() override;

  TIdSSLOptions* SSLOptions() const { return FxSSLOptions.get(); }
  TIdSSLContext* SSLContext() const { return FSSLContext.get(); }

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

  // Each fires its event when assigned; FireVerifyPeer answers true without one.
  virtual void FireStatusInfo(const String& AMsg);
  virtual void FireGetPassword(String& VPassword);
  virtual void FireGetPasswordEx(String& VPassword, bool AIsWrite);
  virtual bool FireVerifyPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError);

  // IIdSSLOpenSSLCallbackHelper
  String SupplyPassword(bool AIsWrite) override;
  void NotifyStateChange(const SSL* ASsl, int32_t AWhere, int32_t ARet, const String& AStatusText) override;
  bool ConfirmPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError) override;
  // None: an accepted session reports no cipher text.
  TIdSSLIOHandlerSocketOpenSSL* OwningHandler() override { return nullptr; }

private:
  // A new unowned TLS handler in the clear with a copy of the options and the
  // password events leading here.
  std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> NewOutgoingHandler();

  std::unique_ptr<TIdSSLOptions> FxSSLOptions;
  std::unique_ptr<TIdSSLContext> FSSLContext;
  TCallbackEvent FOnStatusInfo;
  TCallbackExEvent FOnStatusInfoEx;
  TPasswordEvent FOnGetPassword;
  TPasswordEventEx FOnGetPasswordEx;
  TVerifyPeerEvent FOnVerifyPeer;
};

} // namespace bw
