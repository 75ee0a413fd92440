// The default I/O handler: the client connect (resolution, status reports,
// the bounded connect on a connect thread, the transparent proxy), the socket
// versions of receive, send and the readable test, and the disconnect check.
//
// A connect that outlasts ConnectTimeout is cancelled from the caller's
// thread by closing the handler: the socket handle then shuts the socket
// down, which ends the stack's wait for the handshake on the connect thread
// (whether the shutdown comes before or during that wait), and leaves the
// descriptor's close to that connect. The caller always waits for the
// connect thread before it returns.
#include "io/IdIOHandlerStack.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <typeinfo>

#include "core/IdAntiFreezeBase.h"
#include "core/IdResourceStrings.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"

namespace bw {

namespace {

// How long the caller sleeps between two rounds of anti-freeze processing
// while it waits for the connect thread.
constexpr int32_t ConnectPollSlice = 125;
// The wait with an active anti-freeze and no ConnectTimeout.
constexpr int32_t AntiFreezeConnectTimeout = 120000;

// Registered at start-up. Any program that makes the default handler refers
// to this class (its class information makes one), which links this unit in.
[[maybe_unused]] const bool GRegistered = [] {
  TIdIOHandler::SetDefaultClass(TIdIOHandlerStack::ClassInfo());
  return true;
}();

TIdStack& Stack() {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdStackError::Toss(RSSocketStackNotInUse);
  return *stack;
}

int32_t ConnectPollSliceNow() {
  if (TIdAntiFreezeBase::ShouldUse()) {
    if (TIdAntiFreezeBase* antiFreeze = ActiveAntiFreeze()) {
      const int32_t idle = antiFreeze->IdleTimeOut();
      if (idle > 0 && idle < ConnectPollSlice) return idle;
    }
  }
  return ConnectPollSlice;
}

} // namespace

// --- TIdConnectThread ---------------------------------------------------------------------

TIdConnectThread::TIdConnectThread(TIdSocketHandle* ABinding) : TThread(false), FBinding(ABinding) {
  // Safe here: the class is final, so it is complete once this body runs.
  Start();
}

TIdConnectThread::~TIdConnectThread() {
  // The thread uses this object's fields: it must end before they go.
  Terminate();
  try {
    WaitFor();
  } catch (...) {
    // Only a thread that never started refuses the wait; nothing runs then.
  }
}

bool TIdConnectThread::WaitDone(uint32_t AMSec) { return Done() || FDoneEvent.WaitFor(AMSec) == wrSignaled; }

void TIdConnectThread::Execute() {
  // Told to stop before it began (a time-out below 1): the socket may already be
  // closed, and there is nothing to cancel.
  if (Terminated()) return;
  try {
    FBinding->Connect();
  } catch (const EIdSocketError& e) {
    FExceptionOccured = true;
    FExceptionMessage = e.Message();
    // Bad handle and not-a-socket are what a connect sees when the socket was
    // closed under it: no error of the connection itself.
    if (e.LastError() != Id_WSAEBADF && e.LastError() != Id_WSAENOTSOCK) FLastSocketError = e.LastError();
  } catch (const Exception& e) {
    FExceptionOccured = true;
    FExceptionMessage = e.Message();
  }
}

void TIdConnectThread::DoTerminate() {
  FDone.store(true, std::memory_order_release);
  FDoneEvent.SetEvent();
  TThread::DoTerminate();
}

// --- TIdIOHandlerStack -------------------------------------------------------------------------

TIdIOHandlerStack::TIdIOHandlerStack(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

TIdIOHandlerStack::~TIdIOHandlerStack() = default;

bool TIdIOHandlerStack::Connected() {
  // One look at the socket without waiting, so that an orderly close or data
  // that has arrived is noticed. A failing receive still raises.
  if (BindingAllocated()) FillInputBuffer(false, 0, false);
  return TIdIOHandlerSocket::Connected();
}

void TIdIOHandlerStack::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  bool disconnected;
  if (ClosedGracefully()) {
    if (BindingAllocated()) {
      // Reported once: the close releases the socket.
      Close();
      ReportStatus(hsDisconnected);
    }
    disconnected = true;
  } else {
    disconnected = !BindingAllocated();
  }
  if (disconnected && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
    EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  }
}

bool TIdIOHandlerStack::Readable(int32_t AMSec) {
  if (!FBinding) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  return FBinding->Readable(AMSec);
}

int32_t TIdIOHandlerStack::ReceiveFromTransport(TIdBytes& VBuffer) {
  if (!FBinding) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  return FBinding->Receive(VBuffer);
}

int32_t TIdIOHandlerStack::ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) {
  if (typeid(*this) == typeid(TIdIOHandlerStack)) {
    if (auto* stack = dynamic_cast<TIdStackBSDBase*>(ProcessStack())) {
      if (!FBinding) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
      // As the handle's Receive: a failing call raises.
      return stack->CheckForSocketError(stack->WSReadBytes(FBinding->Handle(), ABuffer, ALength, 0));
    }
  }
  return TIdIOHandlerSocket::ReceiveFromTransportRaw(ABuffer, ALength);
}

bool TIdIOHandlerStack::ReceiveWaitsForData() {
  return ReadTimeout() <= 0 && FBinding && FBinding->HandleAllocated() && !TIdAntiFreezeBase::ShouldUse();
}

// A peer that takes nothing would hold a blocking send, and the caller, for
// good: with a ReadTimeout or a deadline the send waits only as long as a
// read would for the socket to take bytes, and then hands over what it takes
// at once (as the TLS layer's sends end at its socket's time-out).
int32_t TIdIOHandlerStack::SendToTransport(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) {
  if (!FBinding) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  int64_t wait = ReadTimeout() > 0 ? ReadTimeout() : -1;
  if (const int64_t left = DeadlineLeft(); left >= 0) wait = wait < 0 ? left : std::min(wait, left);
  auto* stack = dynamic_cast<TIdStackBSDBase*>(ProcessStack());
  if (wait < 0 || !stack) return FBinding->Send(ABuffer, AOffset, ALength);
  pollfd entry{FBinding->Handle(), POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) Stack().RaiseSocketError(Id_WSAETIMEDOUT);
  const int32_t count = ClampLength(ABuffer, ALength, AOffset);
  return stack->WSWriteBytes(FBinding->Handle(), count > 0 ? ABuffer.data() + AOffset : ABuffer.data(),
                             std::max(count, 0), MSG_DONTWAIT);
}

void TIdIOHandlerStack::ConnectToPeer() {
  TIdIOHandlerSocket::ConnectToPeer();

  // Through an enabled proxy, the TCP connection goes to the proxy.
  TIdCustomTransparentProxy* proxy = ActiveTransparentProxy();
  const bool useProxy = proxy != nullptr;
  const String host = useProxy ? proxy->Host() : Host();
  const TIdPort port = useProxy ? proxy->Port() : static_cast<TIdPort>(Port());
  const TIdIPVersion ipVersion = ConnectIPVersion();

  String ip;
  const bool literal = ipVersion == Id_IPv6 ? !CanonicalIPv6Text(host).empty() : Stack().IsIP(host);
  if (literal) {
    ip = host;
  } else {
    if (OnStatus()) ReportStatus(hsResolving, {host});
    ip = Stack().ResolveHost(host, ipVersion);
  }
  FBinding->SetPeer(ip, port, ipVersion);
  ReportStatus(hsConnecting, {FBinding->PeerIP()});

  if (ConnectTimeout() != 0) {
    WaitForConnect(ConnectTimeout());
  } else if (TIdAntiFreezeBase::ShouldUse()) {
    WaitForConnect(AntiFreezeConnectTimeout);
  } else {
    FBinding->Connect();
  }

  if (useProxy) proxy->Connect(this, Host(), static_cast<TIdPort>(Port()), IPVersion());
}

void TIdIOHandlerStack::WaitForConnect(int32_t ATimeout) {
  const bool unlimited = ATimeout == IdTimeoutDefault || ATimeout == IdTimeoutInfinite;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ATimeout, 0));
  TIdConnectThread thread(FBinding.get());
  // Every way out of here ends the thread first: a thread still connecting is
  // cancelled by closing the handler, and always waited for.
  auto cancel = [&] {
    thread.Terminate();
    Close();
    thread.WaitFor();
  };
  try {
    for (;;) {
      int32_t wait = ConnectPollSliceNow();
      if (!unlimited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        wait = static_cast<int32_t>(std::min<int64_t>(left, wait));
      }
      if (thread.WaitDone(static_cast<uint32_t>(wait))) break;
      TIdAntiFreezeBase::DoProcess(true);
    }
  } catch (...) {
    // The anti-freeze processing failed; nobody will wait for this connect.
    cancel();
    throw;
  }

  if (!thread.Done()) {
    cancel();
    EIdConnectTimeout::Toss(RSConnectTimeout);
  }
  thread.WaitFor();

  if (std::exception_ptr fatal = thread.FatalException()) std::rethrow_exception(fatal);
  if (thread.ExceptionOccured()) {
    if (thread.LastSocketError() != 0)
      EIdSocketError::CreateError(thread.LastSocketError(), thread.ExceptionMessage());
    EIdConnectException::Toss(thread.ExceptionMessage());
  }
}

} // namespace bw
