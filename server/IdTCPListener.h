// A small listening component: it binds a TCP socket, accepts connections on
// a thread of its own, has each connection's I/O handler made by its server
// I/O handler and runs OnExecute for it on a yarn of its scheduler.
//
// With a TLS server I/O handler the handshake runs on the serving thread,
// before OnExecute, bounded by HandshakeTimeout (10000 ms unless set): a peer
// that connects and stays silent is cut off then, without holding the thread
// any longer. When the scheduler takes no more work (a bounded pool at its
// limit) a new connection is closed at once and counted in RefusedCount.
//
// Stop (and destruction) closes the listening socket, joins the accept
// thread, shuts every open connection down, waits for every serving thread to
// end, and then shuts the server I/O handler down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "server/IdScheduler.h"
#include "server/IdServerIOHandler.h"

namespace bw {

using TIdServerExecuteEvent = std::function<void(TIdIOHandler& AConnection)>;
using TIdServerExceptionEvent = std::function<void(const Exception& AException)>;

class TIdTCPListener : public TIdComponent {
public:
  static constexpr int32_t DefaultHandshakeTimeout = 10000;

  explicit TIdTCPListener(TComponent* AOwner = nullptr);
  ~TIdTCPListener() override;

  // Binds, listens and starts accepting; the port actually bound is in Port().
  void Start();
  void Stop();
  bool Active() const { return FActive; }

  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue) { FBoundIP = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  // 0 lets the system choose.
  TIdPort DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(TIdPort AValue) { FDefaultPort = AValue; }
  TIdPort Port() const;
  int32_t ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int32_t AValue) { FListenQueue = AValue; }
  // Applies to connections accepted from then on.
  int32_t HandshakeTimeout() const { return FHandshakeTimeout.load(); }
  void SetHandshakeTimeout(int32_t AValue) { FHandshakeTimeout = AValue; }

  // Not owned; while none is set the listener uses a plain TCP handler and a
  // thread-per-connection scheduler of its own. Set them before Start.
  TIdServerIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TIdServerIOHandler* AValue);
  TIdScheduler* Scheduler() const { return FScheduler; }
  void SetScheduler(TIdScheduler* AValue);

  // Runs on the serving thread, once per connection; the connection is
  // closed when it returns. Exceptions (also from the handshake) go to
  // OnException, on the same thread. Set them before Start.
  void SetOnExecute(TIdServerExecuteEvent AEvent) { FOnExecute = std::move(AEvent); }
  void SetOnException(TIdServerExceptionEvent AEvent) { FOnException = std::move(AEvent); }

  // Connections closed at once because the scheduler was full.
  int64_t RefusedCount() const { return FRefused.load(); }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend class TIdListenerTask;
  void AcceptLoop();
  bool Stopping() const { return FStopping.load(std::memory_order_acquire); }
  void ServeConnection(TIdIOHandler& AConnection);
  void ReportException(const Exception& AException);

  String FBoundIP;
  TIdIPVersion FIPVersion = Id_IPv4;
  TIdPort FDefaultPort = 0;
  int32_t FListenQueue = 128;
  // Read by the serving threads; may change while the listener runs.
  std::atomic<int32_t> FHandshakeTimeout{DefaultHandshakeTimeout};
  TIdServerIOHandler* FIOHandler = nullptr;
  TIdScheduler* FScheduler = nullptr;
  std::unique_ptr<TIdServerIOHandler> FOwnIOHandler;
  std::unique_ptr<TIdScheduler> FOwnScheduler;
  TIdServerExecuteEvent FOnExecute;
  TIdServerExceptionEvent FOnException;

  bool FActive = false;
  std::unique_ptr<TIdSocketHandle> FListening;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  std::mutex FStopLock;
  std::condition_variable FStopSignal;
  std::atomic<int64_t> FRefused{0};
};

} // namespace bw
