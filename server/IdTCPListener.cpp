#include "server/IdTCPListener.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>

#include "core/IdTime.h"
#include "tls/IdSSL.h"

namespace bw {

// The work of one connection on its yarn: the handshake, then OnExecute.
class TIdListenerTask : public TIdTask {
public:
  TIdListenerTask(TIdYarn* AYarn, TIdTCPListener& AListener, std::unique_ptr<TIdIOHandler> AConnection)
      : TIdTask(AYarn), FListener(AListener), FConnection(std::move(AConnection)) {}

protected:
  bool Run() override {
    auto* yarn = dynamic_cast<TIdYarnOfThread*>(Yarn());
    auto* socket = dynamic_cast<TIdIOHandlerSocket*>(FConnection.get());
    if (yarn && socket && socket->BindingAllocated()) {
      // Wakes a read or a handshake blocked on the socket; cleared by the
      // scheduler before this task (and the socket) goes.
      const TIdStackSocketHandle handle = socket->Binding()->Handle();
      yarn->SetStopAction([handle] { ::shutdown(handle, SHUT_RDWR); });
      if (yarn->Terminated()) return false;
    }
    FListener.ServeConnection(*FConnection);
    return false;
  }
  void TaskException(const Exception& AException) override { FListener.ReportException(AException); }

private:
  TIdTCPListener& FListener;
  std::unique_ptr<TIdIOHandler> FConnection;
};

TIdTCPListener::TIdTCPListener(TComponent* AOwner) : TIdComponent(AOwner) {}

TIdTCPListener::~TIdTCPListener() { Stop(); }

TIdPort TIdTCPListener::Port() const { return FListening ? FListening->Port() : FDefaultPort; }

void TIdTCPListener::SetIOHandler(TIdServerIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  if (FIOHandler && FIOHandler != FOwnIOHandler.get()) FIOHandler->RemoveFreeNotification(this);
  FIOHandler = AValue;
  if (FIOHandler) FIOHandler->FreeNotification(this);
}

void TIdTCPListener::SetScheduler(TIdScheduler* AValue) {
  if (AValue == FScheduler) return;
  if (FScheduler && FScheduler != FOwnScheduler.get()) FScheduler->RemoveFreeNotification(this);
  FScheduler = AValue;
  if (FScheduler) FScheduler->FreeNotification(this);
}

void TIdTCPListener::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove) {
    if (AComponent == FIOHandler) FIOHandler = nullptr;
    if (AComponent == FScheduler) FScheduler = nullptr;
  }
  TIdComponent::Notification(AComponent, AOperation);
}

void TIdTCPListener::Start() {
  if (FActive) return;
  if (!FIOHandler) {
    if (!FOwnIOHandler) FOwnIOHandler = std::make_unique<TIdServerIOHandlerStack>();
    SetIOHandler(FOwnIOHandler.get());
  }
  if (!FScheduler) {
    if (!FOwnScheduler) FOwnScheduler = std::make_unique<TIdSchedulerOfThread>();
    SetScheduler(FOwnScheduler.get());
  }
  if (FOwnScheduler) FOwnScheduler->SetMaxThreads(std::max(FMaxConnections, 0));
  FIOHandler->SetScheduler(FScheduler);
  FIOHandler->Init();
  FScheduler->Init();
  try {
    auto listening = std::make_unique<TIdSocketHandle>();
    listening->SetIPVersion(FIPVersion);
    listening->AllocateSocket();
    listening->SetReuseSocket(rsTrue);
    listening->SetIP(FBoundIP);
    listening->SetPort(FDefaultPort);
    listening->Bind();
    listening->Listen(FListenQueue);
    FListening = std::move(listening);
    FStopping.store(false);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  } catch (...) {
    FListening.reset();
    FIOHandler->Shutdown();
    throw;
  }
  FActive = true;
}

void TIdTCPListener::Stop() {
  if (!FActive) return;
  {
    std::lock_guard<std::mutex> lock(FStopLock);
    FStopping.store(true, std::memory_order_release);
  }
  FStopSignal.notify_all();
  // Wakes the accept call; the socket is closed once the thread is gone.
  ::shutdown(FListening->Handle(), SHUT_RDWR);
  FAcceptThread.join();
  FListening->CloseSocket();
  // Either may have been destroyed meanwhile (free notification cleared it);
  // a scheduler ends its yarns when it goes.
  if (FScheduler) FScheduler->TerminateAllYarns();
  if (FIOHandler) FIOHandler->Shutdown();
  FListening.reset();
  FActive = false;
}

void TIdTCPListener::AcceptLoop() {
  while (!Stopping()) {
    std::unique_ptr<TIdIOHandler> connection;
    try {
      connection = FIOHandler->Accept(FListening.get(), nullptr, nullptr);
    } catch (const Exception& e) {
      if (!Stopping()) ReportException(e);
    }
    if (Stopping()) break;
    if (!connection) {
      // Out of descriptors or a connection gone before it was taken: a short
      // pause keeps the loop from spinning while the cause lasts.
      std::unique_lock<std::mutex> lock(FStopLock);
      FStopSignal.wait_for(lock, std::chrono::milliseconds(20), [this] { return Stopping(); });
      continue;
    }
    TIdYarn* yarn = AcquireYarnWhenFree();
    if (!yarn) break; // stopping: the connection closes here
    try {
      FScheduler->StartYarn(yarn, new TIdListenerTask(yarn, *this, std::move(connection)));
    } catch (const Exception& e) {
      ++FRefused;
      ReportException(e);
    } catch (const std::exception& e) {
      ++FRefused;
      ReportException(Exception(UTF8Decode(e.what())));
    }
  }
}

TIdYarn* TIdTCPListener::AcquireYarnWhenFree() {
  for (;;) {
    const uint64_t seen = FScheduler->ReleasedCount();
    if (TIdYarn* yarn = FScheduler->AcquireYarn()) return yarn;
    if (Stopping()) return nullptr;
    // Bounded, so that Stop is noticed while no connection ends.
    FScheduler->WaitForRelease(seen, 100);
  }
}

void TIdTCPListener::ServeConnection(TIdIOHandler& AConnection) {
  ApplyIdleTimeout(AConnection);
  AConnection.AfterAccept();
  if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(&AConnection)) Handshake(*tls);
  if (FOnExecute) FOnExecute(AConnection);
}

void TIdTCPListener::ApplyIdleTimeout(TIdIOHandler& AConnection) {
  const int32_t idle = FIdleTimeout.load();
  if (idle < 1) return;
  AConnection.SetReadTimeout(idle);
  // The read time-out only bounds the waits for input; without the socket's
  // send time-out a peer that takes nothing would hold a write, and its
  // thread, for good. The TLS layer sets the same values from ReadTimeout
  // when its session starts.
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(&AConnection);
  if (!socket || !socket->BindingAllocated()) return;
  timeval value{};
  value.tv_sec = idle / 1000;
  value.tv_usec = (idle % 1000) * 1000;
  const TIdStackSocketHandle handle = socket->Binding()->Handle();
  ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
  ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

void TIdTCPListener::Handshake(TIdSSLIOHandlerSocketBase& AConnection) {
  // One deadline for the whole handshake: a bound on each receive would let
  // a peer that sends a byte now and then keep the thread as long as it
  // likes. It is the handler's deadline only while the handshake runs; the
  // socket's time-outs stay the idle time's.
  const int32_t timeout = FHandshakeTimeout.load();
  const uint64_t deadline = AConnection.Deadline();
  if (timeout > 0) AConnection.SetDeadline(MonotonicTicks() + static_cast<uint64_t>(timeout));
  AConnection.SetPassThrough(false);
  AConnection.SetDeadline(deadline);
}

void TIdTCPListener::ReportException(const Exception& AException) {
  if (FOnException) FOnException(AException);
}

} // namespace bw
