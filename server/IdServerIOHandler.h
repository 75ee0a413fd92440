// Server I/O handlers: what a listening component asks to make the I/O
// handler of each accepted connection.
//
// TIdServerIOHandler is the do-nothing base with the scheduler it works for;
// TIdServerIOHandlerStack accepts plain TCP connections; the TLS base adds the
// handlers a TLS server makes for its own outgoing connections.
#pragma once

#include <memory>

#include "core/IdComponent.h"
#include "io/IdIOHandler.h"
#include "server/IdScheduler.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdThread.h"
#include "tls/IdSSL.h"

namespace bw {

class TIdServerIOHandler : public TIdComponent {
public:
  using TIdComponent::TIdComponent;

  // The handler of a connection accepted on the listening ASocket, owned by
  // the caller; null when none was accepted. The base accepts nothing.
  virtual std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* ASocket, TIdThread* AListenerThread,
                                               TIdYarn* AYarn);
  virtual std::unique_ptr<TIdIOHandler> MakeClientIOHandler(TIdYarn* AYarn);
  virtual void Init() {}
  virtual void Shutdown() {}

  TIdScheduler* Scheduler() const { return FScheduler; }
  // Not owned; cleared when the scheduler is destroyed.
  void SetScheduler(TIdScheduler* AScheduler);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TIdScheduler* FScheduler = nullptr;
};

// Plain TCP: each accepted connection gets a socket I/O handler.
class TIdServerIOHandlerStack : public TIdServerIOHandler {
public:
  using TIdServerIOHandler::TIdServerIOHandler;

  std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* ASocket, TIdThread* AListenerThread,
                                       TIdYarn* AYarn) override;
};

class TIdServerIOHandlerSSLBase : public TIdServerIOHandler {
public:
  using TIdServerIOHandler::TIdServerIOHandler;

  // MakeClientIOHandler(); the yarn is not looked at.
  std::unique_ptr<TIdIOHandler> MakeClientIOHandler(TIdYarn* ATheThread) override;
  // A TLS handler with this server's settings, for a connection this side
  // opens; the caller owns it.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> MakeClientIOHandler() = 0;
  // Handlers for data channels opened by this side and by the peer.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> MakeFTPSvrPort() = 0;
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> MakeFTPSvrPasv() = 0;
};

} // namespace bw
