// The default I/O handler: a client socket handler that resolves the host
// through the socket stack, reports each stage with a status event, bounds
// the connect with ConnectTimeout on a short-lived connect thread, and hands
// the new connection to a transparent proxy when one is enabled. With a
// ReadTimeout or a deadline a send waits no longer than a read would for the
// socket to take bytes: EIdSocketSendError "Connection timed out." (10060)
// when a peer takes nothing.
#pragma once

#include <atomic>

#include "io/IdIOHandlerSocket.h"
#include "platform/SyncObjs.h"
#include "platform/Threads.h"

namespace bw {

class TIdIOHandlerStack : public TIdIOHandlerSocket {
public:
  BW_IOHANDLER_CLASS(TIdIOHandlerStack, TIdIOHandlerSocket)

  explicit TIdIOHandlerStack(TComponent* AOwner = nullptr);
  ~TIdIOHandlerStack() override;

  bool Connected() override;
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override;
  bool Readable(int32_t AMSec = IdTimeoutDefault) override;

protected:
  int32_t ReceiveFromTransport(TIdBytes& VBuffer) override;
  // Straight from the socket into the input buffer's tail for this class
  // itself. A subclass is read through its ReceiveFromTransport (which may
  // change the bytes, as a TLS layer does) unless it overrides this too.
  int32_t ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) override;
  // A blocking socket without a ReadTimeout (with one, the listener also
  // gives the socket its own receive time-out), while no anti-freeze has to
  // run during the wait.
  bool ReceiveWaitsForData() override;
  int32_t SendToTransport(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) override;
  void ConnectToPeer() override;

  // Connects on a connect thread, waiting at most ATimeout ms (-1 and -2:
  // without limit); EIdConnectTimeout "Connect timed out." when it runs out.
  void WaitForConnect(int32_t ATimeout);
};

// Runs one socket handle's Connect on its own thread, so that the caller can
// bound the wait and cancel it by closing the socket. It starts at once and
// touches nothing but the handle's Connect and its own fields, which the
// caller reads once Done() is true. Its owner waits for it (WaitFor) before
// it frees it or the handle.
class TIdConnectThread final : public TThread {
public:
  explicit TIdConnectThread(TIdSocketHandle* ABinding);
  ~TIdConnectThread() override;

  int32_t LastSocketError() const { return FLastSocketError; }
  const String& ExceptionMessage() const { return FExceptionMessage; }
  bool ExceptionOccured() const { return FExceptionOccured; }
  // Execute has returned.
  bool Done() const { return FDone.load(std::memory_order_acquire); }
  // Waits up to AMSec milliseconds for Done.
  bool WaitDone(uint32_t AMSec);

protected:
  void Execute() override;
  // Marks the thread done before the thread's own end-of-run handling, so a
  // waiting caller sees the end as soon as Execute returns.
  void DoTerminate() override;

private:
  TIdSocketHandle* FBinding;
  int32_t FLastSocketError = 0;
  String FExceptionMessage;
  bool FExceptionOccured = false;
  std::atomic<bool> FDone{false};
  TEvent FDoneEvent{true, false};
};

} // namespace bw
