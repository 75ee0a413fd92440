// The TCP client: where to connect (host, port, or a destination text), how
// to bind locally, the connect and read time-outs and the IP version. Every
// setting is handed on to the I/O handler at once and again when a handler is
// assigned and when connecting; without a handler, Connect makes one of the
// default class, owns it, and lets it go again when the connect fails.
#pragma once

#include <cstdint>

#include "io/IdTCPConnection.h"
#include "stack/IdStackConsts.h"

namespace bw {

class TIdTCPClientCustom : public TIdTCPConnection {
public:
  explicit TIdTCPClientCustom(TComponent* AOwner = nullptr);

  // Pushes this client's settings to the new handler (after the connection's
  // own assignment rules).
  void SetIOHandler(TIdIOHandler* AValue) override;

  // EIdAlreadyConnected "Already connected." while connected, EIdHostRequired
  // "A Host is required" and EIdPortRequired "A Port is required" without a
  // host or port. Makes the implicit handler when there is none, hands it the
  // settings, opens it, connects the intercept, reports "Connected." and fires
  // OnConnected. A failure closes the handler (and releases an implicit one)
  // and is passed on unchanged.
  virtual void Connect();
  void Connect(const String& AHost);
  void Connect(const String& AHost, TIdPort APort);
  // Connects, returns all data until the peer closes, and disconnects.
  virtual String ConnectAndGetAll();

  // --- Settings -----------------------------------------------------------------
  const String& Host() const { return FHost; }
  virtual void SetHost(const String& AValue);
  TIdPort Port() const { return FPort; }
  virtual void SetPort(TIdPort AValue);
  TIdIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TIdIPVersion AValue);
  // Handed to the handler's Destination before the other settings when set.
  const String& Destination() const { return FDestination; }
  void SetDestination(const String& AValue) { FDestination = AValue; }

  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue);
  TIdPort BoundPort() const { return FBoundPort; }
  void SetBoundPort(TIdPort AValue);
  TIdPort BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(TIdPort AValue);
  TIdPort BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(TIdPort AValue);

  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t AValue);
  // The handler's value when there is a handler.
  int32_t ReadTimeout() const;
  void SetReadTimeout(int32_t AValue);
  // The socket handler's value when there is one.
  TIdReuseSocket ReuseSocket() const;
  void SetReuseSocket(TIdReuseSocket AValue);
  bool UseNagle() const;
  void SetUseNagle(bool AValue);

  // --- Events -------------------------------------------------------------------
  const TNotifyEvent& OnConnected() const { return FOnConnected; }
  void SetOnConnected(TNotifyEvent AValue) { FOnConnected = std::move(AValue); }
  const TNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TNotifyEvent AValue);
  const TNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TNotifyEvent AValue);
  const TNotifyEvent& OnSocketAllocated() const { return FOnSocketAllocated; }
  void SetOnSocketAllocated(TNotifyEvent AValue);

protected:
  virtual void FireConnected();
  // The handler Connect makes when none is assigned: of the registry's default
  // class, owned by this client.
  virtual TIdIOHandler* MakeImplicitHandler();

private:
  // Port, host and time-outs to any handler; the binding settings and events
  // to a socket handler.
  void PushSettings();

  String FBoundIP;
  TIdPort FBoundPort = 0;
  TIdPort FBoundPortMax = 0;
  TIdPort FBoundPortMin = 0;
  int32_t FConnectTimeout = 0;
  String FDestination;
  String FHost;
  TIdIPVersion FIPVersion = Id_IPv4;
  TNotifyEvent FOnConnected;
  TIdPort FPort = 0;
  int32_t FReadTimeout = IdTimeoutDefault;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  bool FUseNagle = true;
  TNotifyEvent FOnBeforeBind;
  TNotifyEvent FOnAfterBind;
  TNotifyEvent FOnSocketAllocated;
};

// The client with its settings as a stored description publishes them; it
// adds nothing else.
class TIdTCPClient : public TIdTCPClientCustom {
public:
  using TIdTCPClientCustom::TIdTCPClientCustom;
};

} // namespace bw
