// The base of every protocol client: a component that uses an I/O handler
// (its own or one it was given), makes itself the handler's work target so
// transfer progress fires its own work events, keeps an intercept in step
// with the handler, disconnects in a fixed order with status reports, and
// runs the command/response exchange of line protocols with reply objects.
//
// It owns its greeting and last command result, and the I/O handler only when
// ManagedIOHandler is set (one it created); other handlers and intercepts are
// referenced and forgotten when they are destroyed. One thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/IdComponent.h"
#include "io/IdIOHandler.h"
#include "io/IdIOHandlerSocket.h"
#include "io/IdIntercept.h"
#include "io/IdReplyRFC.h"

namespace bw {

// The most lines one reply may have, unless MaxReplyLines says otherwise.
// Multi-line replies of line protocols are short (a greeting, a feature list,
// a status report); the bound keeps a peer that never ends its reply from
// growing it without limit, as MaxLineLength does for one line. At most
// IdMaxLineLengthDefault bytes per line, a reply of this many lines stays
// within some 16 MB.
inline constexpr int32_t IdMaxReplyLinesDefault = 1000;

// The raise operation of an exception class (every EId... class has Toss).
using TIdExceptionToss = void (*)(const String& AMsg);

class TIdTCPConnection : public TIdComponent {
public:
  explicit TIdTCPConnection(TComponent* AOwner = nullptr);
  // Closes the handler and lets it go (a managed one is deleted), then frees
  // the replies. Disconnect is not called: an override may talk to the peer.
  ~TIdTCPConnection() override;

  // --- I/O handler and intercept --------------------------------------------------
  TIdIOHandler* IOHandler() const { return FIOHandler; }
  // Nothing happens for the current handler. A connection intercept and a
  // different one on the new handler raise EIdException "The IOHandler already
  // has a different Intercept assigned". The old handler is deleted when
  // managed, otherwise let go; the new one gets this connection as its work
  // target and the connection's intercept.
  virtual void SetIOHandler(TIdIOHandler* AValue);
  // A new managed handler of ABaseType (the registry's most recent class of
  // that type) or, for null, of the default class. While connected raises
  // EIdException "Cannot change a connected IOHandler.".
  void CreateIOHandler(TIdIOHandlerClass ABaseType = nullptr);
  // The handler when it is a socket handler; null otherwise.
  TIdIOHandlerSocket* Socket() const { return FSocket; }
  bool ManagedIOHandler() const { return FManagedIOHandler; }
  void SetManagedIOHandler(bool AValue) { FManagedIOHandler = AValue; }

  // The handler's intercept when there is a handler, else the stored one.
  virtual TIdConnectionIntercept* Intercept() const;
  // EIdException "The IOHandler already has a different Intercept assigned"
  // when the handler carries an intercept that neither this connection gave
  // it nor AValue is; otherwise stored and passed to the handler.
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  // --- Replies ------------------------------------------------------------------
  TIdReply* Greeting() const { return FGreeting.get(); }
  // Copies AValue into the greeting.
  void SetGreeting(TIdReply* AValue);
  TIdReply* LastCmdResult() const { return FLastCmdResult.get(); }
  // The most lines GetInternalResponse takes for one reply (empty lines it
  // skips do not count); 0 or less means no limit. IdMaxReplyLinesDefault
  // unless set.
  int32_t MaxReplyLines() const { return FMaxReplyLines; }
  void SetMaxReplyLines(int32_t AValue) { FMaxReplyLines = AValue; }

  // --- State and disconnect -----------------------------------------------------
  // The handler's Connected; false without a handler.
  virtual bool Connected();
  // The handler's CheckForDisconnect; without a handler EIdException "Not
  // Connected" when asked to raise.
  virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected = true);
  // With ANotifyPeer and while connected, DisconnectNotifyPeer (its failures
  // are swallowed); then, when the handler is open: "Disconnecting.", Close,
  // OnDisconnected, "Disconnected.".
  virtual void Disconnect(bool ANotifyPeer = true);
  // Tells the peer goodbye in the protocol's own words; nothing here.
  virtual void DisconnectNotifyPeer() {}

  // --- Command exchange ---------------------------------------------------------
  // Each raises EIdNotConnected "Not Connected" without a handler. A code list
  // that is empty accepts every reply; a single negative code means the same.

  // Writes AOut as a line and reads the reply.
  virtual int16_t SendCmd(const String& AOut, const std::vector<int16_t>& AResponse,
                          IIdTextEncodingPtr AEncoding = {});
  int16_t SendCmd(const String& AOut, std::initializer_list<int16_t> AResponse,
                  IIdTextEncodingPtr AEncoding = {});
  int16_t SendCmd(const String& AOut, int16_t AResponse = -1, IIdTextEncodingPtr AEncoding = {});
  String SendCmd(const String& AOut, const String& AResponse, IIdTextEncodingPtr AEncoding = {});

  // Reads a reply into LastCmdResult and checks its code.
  virtual int16_t GetResponse(const std::vector<int16_t>& AAllowedResponses,
                              IIdTextEncodingPtr AEncoding = {});
  int16_t GetResponse(std::initializer_list<int16_t> AAllowedResponses, IIdTextEncodingPtr AEncoding = {});
  int16_t GetResponse(int16_t AAllowedResponse = -1, IIdTextEncodingPtr AEncoding = {});
  virtual String GetResponse(const String& AAllowedResponse, IIdTextEncodingPtr AEncoding = {});
  // Reads lines (empty ones skipped) until the reply class's end marker and
  // makes them LastCmdResult's formatted reply. When the line MaxReplyLines
  // of a reply does not end it, EIdReplyMaxLinesExceeded "Max reply lines
  // exceeded (%d)." is raised with the maximum, LastCmdResult is left as it
  // was, and the rest of the reply stays unread: the caller should disconnect.
  virtual void GetInternalResponse(IIdTextEncodingPtr AEncoding = {});

  // AResponse when it is in the list (or the list is empty); otherwise
  // RaiseExceptionForLastCmdResult.
  virtual int16_t CheckResponse(int16_t AResponse, const std::vector<int16_t>& AAllowedResponses);
  // AResponse when AAllowedResponse is empty or equal to it, case ignored;
  // otherwise RaiseExceptionForLastCmdResult.
  virtual String CheckResponse(const String& AResponse, const String& AAllowedResponse);

  // LastCmdResult's own reply error.
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult();
  // An exception of the class whose Toss is given (EIdException when it does
  // not raise), with LastCmdResult's lines, each followed by CR LF, as message.
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult(TIdExceptionToss AException);

  // Each "name=value" line as "name: value" (the first "=" only), then an
  // empty line, buffered into one send when buffering was off.
  void WriteHeader(const TStrings* AHeader);
  // The lines with dot stuffing and the terminating "." line.
  void WriteRFCStrings(TStrings* AStrings);

  // --- Events -------------------------------------------------------------------
  const TNotifyEvent& OnDisconnected() const { return FOnDisconnected; }
  void SetOnDisconnected(TNotifyEvent AValue) { FOnDisconnected = std::move(AValue); }
  const TWorkEvent& OnWork() const { return FOnWork; }
  void SetOnWork(TWorkEvent AValue) { FOnWork = std::move(AValue); }
  const TWorkBeginEvent& OnWorkBegin() const { return FOnWorkBegin; }
  void SetOnWorkBegin(TWorkBeginEvent AValue) { FOnWorkBegin = std::move(AValue); }
  const TWorkEndEvent& OnWorkEnd() const { return FOnWorkEnd; }
  void SetOnWorkEnd(TWorkEndEvent AValue) { FOnWorkEnd = std::move(AValue); }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // The reply form of this protocol; TIdReplyRFC here. A constructor cannot
  // reach an override, so a subclass that overrides this calls InitReplies in
  // its own constructor.
  virtual TIdReplyClass ReplyClassOf() const;
  // Makes Greeting and LastCmdResult (outside any collection) of ReplyClassOf.
  void InitReplies();

  virtual void FireDisconnected();
  // May rewrite a command before it is sent; nothing here.
  virtual void PrepareCommand(String& ACmd);
  // EIdNotConnected "Not Connected" without a handler.
  void CheckConnected() const;
  // A handler of the registry's default class (TIdIOHandlerStack when none is
  // set), owned by this component.
  TIdIOHandler* MakeDefaultClassHandler();

private:
  std::unique_ptr<TIdReply> FGreeting;
  TIdConnectionIntercept* FIntercept = nullptr;
  TIdIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TIdReply> FLastCmdResult;
  bool FManagedIOHandler = false;
  TNotifyEvent FOnDisconnected;
  TIdIOHandlerSocket* FSocket = nullptr;
  TIdReplyClass FReplyClass = nullptr;
  int32_t FMaxReplyLines = IdMaxReplyLinesDefault;
};

} // namespace bw
