// The I/O handler on one socket handle, and its client form with name
// resolution, status reports, the connect time-out and the transparent-proxy
// hook.
//
// TIdIOHandlerSocket owns its socket handle (its binding), binds it locally
// and maps the transport primitives onto it. TIdIOHandlerStack adds the client
// connect and is the default I/O handler class.
#pragma once

#include <memory>

#include "io/IdCustomTransparentProxy.h"
#include "io/IdIOHandler.h"
#include "stack/IdSocketHandle.h"

namespace bw {

class TIdIOHandlerSocket : public TIdIOHandler {
public:
  BW_IOHANDLER_ABSTRACT_CLASS(TIdIOHandlerSocket, TIdIOHandler)

  explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr);
  // Releases the transparent proxy (an implicit one is freed) and the handle.
  ~TIdIOHandlerSocket() override;

  void AfterAccept() override;
  bool Connected() override;
  void Close() override;
  void Open() override;
  int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false) override;

  // Host, then ":" and the port when it is set and not the default port.
  String Destination() const override;
  // Splits at the last ":": host, and the port (DefaultPort when the part is
  // not a number). A text without ":" changes nothing.
  void SetDestination(const String& AValue) override;

  // A handle exists and its socket is allocated.
  bool BindingAllocated() const;
  TIdSocketHandle* Binding() const { return FBinding.get(); }

  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue) { FBoundIP = AValue; }
  TIdPort BoundPort() const { return FBoundPort; }
  void SetBoundPort(TIdPort AValue) { FBoundPort = AValue; }
  TIdPort BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(TIdPort AValue) { FBoundPortMax = AValue; }
  TIdPort BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(TIdPort AValue) { FBoundPortMin = AValue; }
  TIdPort DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(TIdPort AValue) { FDefaultPort = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  // Read from the handle when there is one; setting also sets the handle's.
  bool UseNagle() const;
  void SetUseNagle(bool AValue);
  TIdReuseSocket ReuseSocket() const;
  void SetReuseSocket(TIdReuseSocket AValue);

  const TNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TNotifyEvent AValue) { FOnBeforeBind = std::move(AValue); }
  const TNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TNotifyEvent AValue) { FOnAfterBind = std::move(AValue); }
  const TNotifyEvent& OnSocketAllocated() const { return FOnSocketAllocated; }
  void SetOnSocketAllocated(TNotifyEvent AValue) { FOnSocketAllocated = std::move(AValue); }

  // The proxy the connection goes through. Without one set, an implicit proxy
  // owned by this handler is made by the registered implicit proxy class
  // (null until a proxy unit registers one).
  virtual TIdCustomTransparentProxy* TransparentProxy();
  // A proxy with an owner is referenced; one without is copied into an
  // implicit proxy of the same class; null drops the proxy.
  virtual void SetTransparentProxy(TIdCustomTransparentProxy* AProxy);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  bool TransportAvailable() override;
  int32_t CheckTransportResult(int32_t AResult) override;
  void RaiseTransportError(int32_t AError) override;

  // Allocates the socket (of ConnectIPVersion's family), binds it and applies
  // the socket options.
  virtual void ConnectToPeer();
  // The transparent proxy the next connect goes through: the one set, when it
  // is enabled; null otherwise. Never makes an implicit proxy.
  TIdCustomTransparentProxy* ActiveTransparentProxy() const;
  // The address family of the connection a connect makes: the proxy's while
  // one is active, since the connection then leads to the proxy whatever the
  // target's family; the handler's IPVersion otherwise.
  TIdIPVersion ConnectIPVersion() const;
  virtual void FireBeforeBind();
  virtual void FireAfterBind();
  virtual void FireSocketAllocated();

  std::unique_ptr<TIdSocketHandle> FBinding;
  TIdCustomTransparentProxy* FTransparentProxy = nullptr;
  bool FImplicitTransparentProxy = false;

private:
  // Drops the proxy reference; an implicit proxy is freed.
  void ReleaseTransparentProxy();

  String FBoundIP;
  TIdPort FBoundPort = 0;
  TIdPort FBoundPortMax = 0;
  TIdPort FBoundPortMin = 0;
  TIdPort FDefaultPort = 0;
  TNotifyEvent FOnBeforeBind;
  TNotifyEvent FOnAfterBind;
  TNotifyEvent FOnSocketAllocated;
  bool FUseNagle = true;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  TIdIPVersion FIPVersion = ID_DEFAULT_IP_VERSION;
};

} // namespace bw
