/*
 * Gives the base server I/O handler its do-nothing defaults and its scheduler link. The plain TCP
 * handler accepts a connection on the listening socket.
 */
#include "server/IdServerIOHandler.h"

#include "io/IdIOHandlerStack.h"

namespace bw {

std::unique_ptr<TIdIOHandler> TIdServerIOHandler::Accept(TIdSocketHandle* ASocket, TIdThread* AListenerThread,
                                                         TIdYarn* AYarn) {
  static_cast<void>(ASocket);
  static_cast<void>(AListenerThread);
  static_cast<void>(AYarn);
  // Null tells the caller no connection was accepted.
  return nullptr;
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandler::MakeClientIOHandler(TIdYarn* AYarn) {
  static_cast<void>(AYarn);
  return nullptr;
}

void TIdServerIOHandler::SetScheduler(TIdScheduler* AScheduler) {
  if (AScheduler == FScheduler) return;
  // The old scheduler stops notifying this component, so its later destruction cannot reach here.
  if (FScheduler) FScheduler->RemoveFreeNotification(this);
  FScheduler = AScheduler;
  if (FScheduler) FScheduler->FreeNotification(this);
}

void TIdServerIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  // The scheduler is being destroyed: the pointer is cleared so it is not used afterwards.
  if (AOperation == opRemove && AComponent == FScheduler) FScheduler = nullptr;
  TIdComponent::Notification(AComponent, AOperation);
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerStack::Accept(TIdSocketHandle* ASocket,
                                                              TIdThread* AListenerThread, TIdYarn* AYarn) {
  static_cast<void>(AListenerThread);
  static_cast<void>(AYarn);
  auto handler = std::make_unique<TIdIOHandlerStack>();
  handler->Open();
  // On a failed accept the unique_ptr frees the opened handler.
  if (!handler->Binding()->Accept(ASocket->Handle())) return nullptr;
  return handler;
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerSSLBase::MakeClientIOHandler(TIdYarn* ATheThread) {
  static_cast<void>(ATheThread);
  // The TLS handler converts to the base unique_ptr type.
  return MakeClientIOHandler();
}

} // namespace bw
