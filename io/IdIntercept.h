// Connection intercepts: a chain of components attached to an I/O handler that
// see, and may rewrite, every byte array sent and received.
//
// Bytes sent pass an intercept before the next one in the chain; bytes
// received pass the next one first.
#pragma once

#include <functional>

#include "core/IdBytes.h"
#include "core/IdComponent.h"

namespace bw {

class TIdConnectionIntercept;

using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept* ASender)>;
using TIdInterceptStreamEvent = std::function<void(TIdConnectionIntercept* ASender, TIdBytes& ABuffer)>;

class TIdConnectionIntercept : public TIdBaseComponent {
public:
  explicit TIdConnectionIntercept(TComponent* AOwner = nullptr);

  // Stores the connection, fires OnConnect, then tells the next intercept.
  virtual void Connect(TComponent* AConnection);
  // Tells the next intercept, fires OnDisconnect, then forgets the connection.
  virtual void Disconnect();
  // The next intercept first, then OnReceive.
  virtual void Receive(TIdBytes& VBuffer);
  // OnSend first, then the next intercept gets the (possibly changed) bytes.
  virtual void Send(TIdBytes& VBuffer);

  TComponent* Connection() const { return FConnection; }
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  // EIdInterceptCircularLink "%s: Circular links are not allowed" when the
  // chain from AValue leads back here.
  void SetIntercept(TIdConnectionIntercept* AValue);
  bool IsClient() const { return FIsClient; }
  void SetIsClient(bool AValue) { FIsClient = AValue; }

  const TIdInterceptNotifyEvent& OnConnect() const { return FOnConnect; }
  void SetOnConnect(TIdInterceptNotifyEvent AValue) { FOnConnect = std::move(AValue); }
  const TIdInterceptNotifyEvent& OnDisconnect() const { return FOnDisconnect; }
  void SetOnDisconnect(TIdInterceptNotifyEvent AValue) { FOnDisconnect = std::move(AValue); }
  const TIdInterceptStreamEvent& OnReceive() const { return FOnReceive; }
  void SetOnReceive(TIdInterceptStreamEvent AValue) { FOnReceive = std::move(AValue); }
  const TIdInterceptStreamEvent& OnSend() const { return FOnSend; }
  void SetOnSend(TIdInterceptStreamEvent AValue) { FOnSend = std::move(AValue); }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TComponent* FConnection = nullptr;
  TIdConnectionIntercept* FIntercept = nullptr;
  bool FIsClient = true;
  TIdInterceptNotifyEvent FOnConnect;
  TIdInterceptNotifyEvent FOnDisconnect;
  TIdInterceptStreamEvent FOnReceive;
  TIdInterceptStreamEvent FOnSend;
};

} // namespace bw
