// Connection intercepts: the chain order of every call and the link checks.
#include "io/IdIntercept.h"

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Format.h"

namespace bw {

TIdConnectionIntercept::TIdConnectionIntercept(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

void TIdConnectionIntercept::Connect(TComponent* AConnection) {
  FConnection = AConnection;
  if (FOnConnect) FOnConnect(this);
  if (FIntercept) FIntercept->Connect(AConnection);
}

void TIdConnectionIntercept::Disconnect() {
  // The reverse of Connect: the far end of the chain goes first.
  if (FIntercept) FIntercept->Disconnect();
  if (FOnDisconnect) FOnDisconnect(this);
  FConnection = nullptr;
}

void TIdConnectionIntercept::Receive(TIdBytes& VBuffer) {
  // Received bytes come up the chain from the transport: the next intercept
  // (nearer the wire) sees them first.
  if (FIntercept) FIntercept->Receive(VBuffer);
  if (FOnReceive) FOnReceive(this, VBuffer);
}

void TIdConnectionIntercept::Send(TIdBytes& VBuffer) {
  if (FOnSend) FOnSend(this, VBuffer);
  if (FIntercept) FIntercept->Send(VBuffer);
}

void TIdConnectionIntercept::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  // A chain that leads back here would make every Send and Receive recurse
  // without end.
  for (TIdConnectionIntercept* next = AValue; next; next = next->FIntercept) {
    if (next == this) EIdInterceptCircularLink::Toss(Format(RSInterceptCircularLink, {ClassName()}));
  }
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept) FIntercept->FreeNotification(this);
}

void TIdConnectionIntercept::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FIntercept) FIntercept = nullptr;
  TIdBaseComponent::Notification(AComponent, AOperation);
}

} // namespace bw
