// A small listening component: it binds a TCP socket, accepts connections on
// a thread of its own, has each connection's I/O handler made by its server
// I/O handler and runs OnExecute for it on a yarn of its scheduler.
//
// Bounded by default, because one thread serves one connection for as long as
// it lasts:
// - Threads: the listener's own scheduler serves at most MaxConnections
//   connections at once (256 unless set). While the scheduler is full (this
//   bound, or the bound of a scheduler set by the user) the listener takes
//   no more connections: the next one waits in the accept thread and the
//   rest in the system's listen queue (ListenQueue deep), and they are served
//   in turn as threads come free. A burst beyond the bound is served a
//   moment late instead of being turned away; a client that will not wait
//   ends by its own time-outs.
// - Handshake: with a TLS server I/O handler the handshake runs on the
//   serving thread, before OnExecute, and must be over HandshakeTimeout
//   (10000 ms unless set) after it began, however the peer spreads its bytes:
//   a peer that stays silent or sends a byte now and then is cut off then
//   (EIdConnectTimeout to OnException).
// - Idle time: IdleTimeout (60000 ms unless set) becomes each connection's
//   ReadTimeout and its socket's receive and send time-outs: a peer that
//   sends nothing while the server reads, or takes nothing while it writes,
//   for that long makes the read or the write fail, and OnExecute ends (a
//   ReadLn with the default time-out returns an empty text with
//   ReadLnTimedout set instead: OnExecute should return then). A peer that
//   trickles bytes within the idle time is the application's to bound, with
//   the connection's Deadline.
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
#include "server/IdSchedulerOfThread.h"
#include "server/IdServerIOHandler.h"

namespace bw {

using TIdServerExecuteEvent = std::function<void(TIdIOHandler& AConnection)>;
using TIdServerExceptionEvent = std::function<void(const Exception& AException)>;

class TIdTCPListener : public TIdComponent {
public:
  static constexpr int32_t DefaultHandshakeTimeout = 10000;
  // 256 connections fit the usual 1024 descriptors of a process with room
  // for the listen queue and the program's own files; their thread stacks
  // and TLS sessions stay within a few dozen megabytes in use.
  static constexpr int32_t DefaultMaxConnections = 256;
  // A minute lets a person, or a client keeping its connection for the next
  // request, pause as they do, and frees the thread of a peer that is gone
  // well before the system's own keep-alive would notice.
  static constexpr int32_t DefaultIdleTimeout = 60000;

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
  // The whole TLS handshake's time; 0 or less: none (each receive is then
  // bounded by the idle time, or by the TLS handler's 30 s without one).
  // Applies to handshakes begun from then on.
  int32_t HandshakeTimeout() const { return FHandshakeTimeout.load(); }
  void SetHandshakeTimeout(int32_t AValue) { FHandshakeTimeout = AValue; }
  // The longest wait for the peer; 0 or less: none (the handler's own
  // ReadTimeout stays). Applies to connections served from then on.
  int32_t IdleTimeout() const { return FIdleTimeout.load(); }
  void SetIdleTimeout(int32_t AValue) { FIdleTimeout = AValue; }
  // The thread bound of the listener's own scheduler, taken at Start; 0 or
  // less: none. A scheduler set with SetScheduler keeps its own bound.
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t AValue) { FMaxConnections = AValue; }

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

  // Connections closed unserved because the scheduler could not start a
  // thread for them (the system refused one).
  int64_t RefusedCount() const { return FRefused.load(); }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend class TIdListenerTask;
  void AcceptLoop();
  bool Stopping() const { return FStopping.load(std::memory_order_acquire); }
  // A yarn for the next connection, waiting while the scheduler is full;
  // null once the listener stops.
  TIdYarn* AcquireYarnWhenFree();
  void ServeConnection(TIdIOHandler& AConnection);
  void ApplyIdleTimeout(TIdIOHandler& AConnection);
  void Handshake(TIdSSLIOHandlerSocketBase& AConnection);
  void ReportException(const Exception& AException);

  String FBoundIP;
  TIdIPVersion FIPVersion = Id_IPv4;
  TIdPort FDefaultPort = 0;
  int32_t FListenQueue = 128;
  // Read by the serving threads; may change while the listener runs.
  std::atomic<int32_t> FHandshakeTimeout{DefaultHandshakeTimeout};
  std::atomic<int32_t> FIdleTimeout{DefaultIdleTimeout};
  int32_t FMaxConnections = DefaultMaxConnections;
  TIdServerIOHandler* FIOHandler = nullptr;
  TIdScheduler* FScheduler = nullptr;
  std::unique_ptr<TIdServerIOHandler> FOwnIOHandler;
  std::unique_ptr<TIdSchedulerOfThread> FOwnScheduler;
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
