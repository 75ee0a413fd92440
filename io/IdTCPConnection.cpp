#include "io/IdTCPConnection.h"

#include <algorithm>
#include <limits>

#include "core/IdResourceStrings.h"
#include "io/IdIOHandlerStack.h"
#include "platform/Format.h"

namespace bw {

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner) : TIdComponent(AOwner) { InitReplies(); }

TIdTCPConnection::~TIdTCPConnection() {
  if (FIOHandler) {
    FIOHandler->Close();
    TIdTCPConnection::SetIOHandler(nullptr);
  }
  FLastCmdResult.reset();
  FGreeting.reset();
}

TIdReplyClass TIdTCPConnection::ReplyClassOf() const { return TIdReplyRFC::ClassInfo(); }

void TIdTCPConnection::InitReplies() {
  TIdReplyClass replyClass = ReplyClassOf();
  if (!replyClass || !replyClass->Make) throw EArgumentException(RSReplyClassRequired);
  std::unique_ptr<TIdReply> greeting(replyClass->Make(nullptr, nullptr));
  std::unique_ptr<TIdReply> lastCmdResult(replyClass->Make(nullptr, nullptr));
  FReplyClass = replyClass;
  FGreeting = std::move(greeting);
  FLastCmdResult = std::move(lastCmdResult);
}

// --- I/O handler and intercept ----------------------------------------------------

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  if (AValue && FIntercept && AValue->Intercept() && AValue->Intercept() != FIntercept) {
    throw EIdException(RSTCPInterceptIsDifferent);
  }
  if (TIdIOHandler* old = FIOHandler) {
    // Forget the old handler before deleting it, so that its destruction
    // notice finds nothing left to clear.
    const bool managed = FManagedIOHandler;
    FIOHandler = nullptr;
    FSocket = nullptr;
    FManagedIOHandler = false;
    // A handler that has moved on to another connection keeps its new work
    // target.
    if (old->WorkTarget() == this) old->SetWorkTarget(nullptr);
    old->RemoveFreeNotification(this);
    if (managed) delete old;
  }
  if (AValue) {
    AValue->FreeNotification(this);
    AValue->SetWorkTarget(this);
    if (FIntercept) AValue->SetIntercept(FIntercept);
    FIOHandler = AValue;
    FSocket = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  }
}

TIdIOHandler* TIdTCPConnection::MakeDefaultClassHandler() {
  // Naming the stack handler here also keeps it linked into every program
  // that has a connection, so the registry always has its default class.
  TIdIOHandlerClass handlerClass = TIdIOHandler::DefaultClass();
  if (!handlerClass || !handlerClass->Make) handlerClass = TIdIOHandlerStack::ClassInfo();
  return handlerClass->Make(this);
}

void TIdTCPConnection::CreateIOHandler(TIdIOHandlerClass ABaseType) {
  if (Connected()) throw EIdException(RSTCPIOHandlerCannotChange);
  std::unique_ptr<TIdIOHandler> handler(ABaseType ? TIdIOHandler::MakeIOHandler(ABaseType, this)
                                                  : MakeDefaultClassHandler());
  SetIOHandler(handler.get());
  handler.release();
  FManagedIOHandler = true;
}

TIdConnectionIntercept* TIdTCPConnection::Intercept() const {
  return FIOHandler ? FIOHandler->Intercept() : FIntercept;
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  // The handler's intercept is ours to change only when we gave it.
  if (FIOHandler) {
    TIdConnectionIntercept* current = FIOHandler->Intercept();
    if (current && current != AValue && current != FIntercept) throw EIdException(RSTCPInterceptIsDifferent);
  }
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept) FIntercept->FreeNotification(this);
  if (FIOHandler) FIOHandler->SetIntercept(AValue);
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent) {
    if (AComponent == FIntercept) {
      FIntercept = nullptr;
    } else if (AComponent == FIOHandler) {
      FIOHandler = nullptr;
      FSocket = nullptr;
      FManagedIOHandler = false;
    }
  }
  TIdComponent::Notification(AComponent, AOperation);
}

// --- Replies --------------------------------------------------------------------

void TIdTCPConnection::SetGreeting(TIdReply* AValue) { FGreeting->Assign(AValue); }

// --- State and disconnect -------------------------------------------------------

bool TIdTCPConnection::Connected() { return FIOHandler && FIOHandler->Connected(); }

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  if (FIOHandler) {
    FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } else if (ARaiseExceptionIfDisconnected) {
    throw EIdException(RSNotConnected);
  }
}

void TIdTCPConnection::Disconnect(bool ANotifyPeer) {
  if (ANotifyPeer) {
    try {
      if (Connected()) DisconnectNotifyPeer();
    } catch (...) {
      // The peer may already be gone; closing our side must still happen.
    }
  }
  // Opened, not Connected: a handler whose socket failed is still open and
  // must be closed, and asking Connected could raise for that very failure.
  if (FIOHandler && FIOHandler->Opened()) {
    ReportStatus(hsDisconnecting);
    FIOHandler->Close();
    FireDisconnected();
    ReportStatus(hsDisconnected);
  }
}

void TIdTCPConnection::FireDisconnected() {
  if (FOnDisconnected) FOnDisconnected(this);
}

// --- Command exchange -----------------------------------------------------------

void TIdTCPConnection::CheckConnected() const {
  if (!FIOHandler) throw EIdNotConnected(RSNotConnected);
}

void TIdTCPConnection::PrepareCommand(String&) {}

namespace {

std::vector<int16_t> CodeList(int16_t AResponse) {
  if (AResponse < 0) return {};
  return {AResponse};
}

} // namespace

int16_t TIdTCPConnection::SendCmd(const String& AOut, const std::vector<int16_t>& AResponse,
                                  IIdTextEncodingPtr AEncoding) {
  CheckConnected();
  String command = AOut;
  PrepareCommand(command);
  FIOHandler->WriteLn(command, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::SendCmd(const String& AOut, std::initializer_list<int16_t> AResponse,
                                  IIdTextEncodingPtr AEncoding) {
  return SendCmd(AOut, std::vector<int16_t>(AResponse), std::move(AEncoding));
}

int16_t TIdTCPConnection::SendCmd(const String& AOut, int16_t AResponse, IIdTextEncodingPtr AEncoding) {
  return SendCmd(AOut, CodeList(AResponse), std::move(AEncoding));
}

String TIdTCPConnection::SendCmd(const String& AOut, const String& AResponse, IIdTextEncodingPtr AEncoding) {
  CheckConnected();
  String command = AOut;
  PrepareCommand(command);
  FIOHandler->WriteLn(command, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::GetResponse(const std::vector<int16_t>& AAllowedResponses,
                                      IIdTextEncodingPtr AEncoding) {
  GetInternalResponse(std::move(AEncoding));
  // A code outside the 16-bit range is no code this exchange knows: it counts
  // as no number at all, like a code that is not numeric.
  const int32_t code = FLastCmdResult->NumericCode();
  const bool fits = code <= std::numeric_limits<int16_t>::max();
  return CheckResponse(fits ? static_cast<int16_t>(code) : int16_t{0}, AAllowedResponses);
}

int16_t TIdTCPConnection::GetResponse(std::initializer_list<int16_t> AAllowedResponses,
                                      IIdTextEncodingPtr AEncoding) {
  return GetResponse(std::vector<int16_t>(AAllowedResponses), std::move(AEncoding));
}

int16_t TIdTCPConnection::GetResponse(int16_t AAllowedResponse, IIdTextEncodingPtr AEncoding) {
  return GetResponse(CodeList(AAllowedResponse), std::move(AEncoding));
}

String TIdTCPConnection::GetResponse(const String& AAllowedResponse, IIdTextEncodingPtr AEncoding) {
  GetInternalResponse(std::move(AEncoding));
  return CheckResponse(FLastCmdResult->Code(), AAllowedResponse);
}

void TIdTCPConnection::GetInternalResponse(IIdTextEncodingPtr AEncoding) {
  CheckConnected();
  // ReadLnWait skips empty lines: some servers send blank lines before a reply.
  TStringList response;
  for (;;) {
    String line = FIOHandler->ReadLnWait(IdMaxLineAttemptsDefault, AEncoding);
    response.Add(line);
    if (FReplyClass->IsEndMarker(line)) break;
    // The last line allowed did not end the reply: no further line is read.
    if (FMaxReplyLines > 0 && response.Count() >= FMaxReplyLines) {
      EIdReplyMaxLinesExceeded::Toss(Format(RSReplyMaxLinesExceeded, {FMaxReplyLines}));
    }
  }
  FLastCmdResult->SetFormattedReply(&response);
}

int16_t TIdTCPConnection::CheckResponse(int16_t AResponse, const std::vector<int16_t>& AAllowedResponses) {
  if (!AAllowedResponses.empty() &&
      std::find(AAllowedResponses.begin(), AAllowedResponses.end(), AResponse) == AAllowedResponses.end()) {
    RaiseExceptionForLastCmdResult();
  }
  return AResponse;
}

String TIdTCPConnection::CheckResponse(const String& AResponse, const String& AAllowedResponse) {
  if (!AAllowedResponse.empty() && !SameText(AResponse, AAllowedResponse)) RaiseExceptionForLastCmdResult();
  return AResponse;
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  FLastCmdResult->RaiseReplyError();
  // A reply form whose RaiseReplyError forgot to raise must not let an
  // unexpected reply pass as accepted.
  throw EIdReplyError(FLastCmdResult->Text()->Text());
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult(TIdExceptionToss AException) {
  const String message = FLastCmdResult->Text()->Text();
  if (AException) AException(message);
  throw EIdException(message);
}

void TIdTCPConnection::WriteHeader(const TStrings* AHeader) {
  if (!AHeader) throw EArgumentException(RSListRequired);
  CheckConnected();
  // One buffered send for the whole header, unless the caller is already
  // buffering (then the caller decides when it goes out).
  const bool bufferingStarted = !FIOHandler->WriteBufferingActive();
  if (bufferingStarted) FIOHandler->WriteBufferOpen();
  try {
    for (int32_t i = 0; i < AHeader->Count(); ++i) {
      String line = (*AHeader)[i];
      const size_t eq = line.find(u'=');
      if (eq != String::npos) line.replace(eq, 1, u": ");
      FIOHandler->WriteLn(line);
    }
    FIOHandler->WriteLn();
    if (bufferingStarted) FIOHandler->WriteBufferClose();
  } catch (...) {
    if (bufferingStarted) FIOHandler->WriteBufferCancel();
    throw;
  }
}

void TIdTCPConnection::WriteRFCStrings(TStrings* AStrings) {
  if (!AStrings) throw EArgumentException(RSListRequired);
  CheckConnected();
  FIOHandler->WriteRFCStrings(AStrings, true);
}

} // namespace bw
