// Real peers on the loopback network for the connection tests.
//
// TLoopbackPeer listens on 127.0.0.1 (or ::1) on a free port and runs a given
// function for every accepted connection, each on its own thread, with the
// connection's descriptor. The peer owns that descriptor: the function must
// not close it; the peer closes it when the function returns (so returning is
// an orderly close, and ResetOnClose(fd) before returning makes it a reset).
// The peer's life is bounded: when its lifetime runs out, or when it is
// stopped or destroyed, it stops accepting and shuts down every connection
// whose function is still running (which wakes a function blocked in recv or
// send), then joins every thread and closes every descriptor.
//
// TNeverAnsweringPeer is a listener whose accept queue is full: the system
// drops every further handshake, so a connect to it neither succeeds nor
// fails until the system gives up (minutes). TRefusingPort is a bound port
// that does not listen: a connect to it is refused at once.
//
// Everything here uses the system's sockets directly, never the library, so a
// fault in the library cannot hide in its own test peer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace bwtest {

// --- Plain descriptor helpers for peer functions ----------------------------------

// Sends all bytes; false when the connection fails first.
inline bool SendAll(int AFd, const void* AData, size_t ALength) {
  const char* data = static_cast<const char*>(AData);
  while (ALength > 0) {
    const ssize_t sent = ::send(AFd, data, ALength, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    ALength -= static_cast<size_t>(sent);
  }
  return true;
}

inline bool SendAll(int AFd, std::string_view AData) { return SendAll(AFd, AData.data(), AData.size()); }

// Reads exactly ALength bytes; false when the connection ends or fails first.
inline bool RecvAll(int AFd, void* AData, size_t ALength) {
  char* data = static_cast<char*>(AData);
  while (ALength > 0) {
    const ssize_t got = ::recv(AFd, data, ALength, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    ALength -= static_cast<size_t>(got);
  }
  return true;
}

// Reads one line up to LF, byte by byte (so nothing after it is taken from
// the socket); the line comes without its LF and without a CR before it.
// False when the connection ends or fails before the LF.
inline bool RecvLine(int AFd, std::string& VLine) {
  VLine.clear();
  for (;;) {
    char c;
    const ssize_t got = ::recv(AFd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') {
      if (!VLine.empty() && VLine.back() == '\r') VLine.pop_back();
      return true;
    }
    VLine.push_back(c);
  }
}

// Everything until the peer closes (or the connection fails).
inline std::string RecvUntilClose(int AFd) {
  std::string result;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(AFd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return result;
    result.append(chunk, static_cast<size_t>(got));
  }
}

// The close of this descriptor sends a reset instead of an orderly close.
inline void ResetOnClose(int AFd) {
  linger value{1, 0};
  ::setsockopt(AFd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
}

// --- Addresses ------------------------------------------------------------------------

namespace detail {

// A stream socket bound to the loopback address of AFamily on any free port
// (-1 when the family is not available); VPort gets the port.
inline int BindLoopback(int AFamily, uint16_t& VPort) {
  VPort = 0;
  const int fd = ::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage storage{};
  socklen_t length;
  if (AFamily == AF_INET6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(fd);
    return -1;
  }
  VPort = ntohs(AFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

inline bw::String LoopbackHost(int AFamily) { return AFamily == AF_INET6 ? u"::1" : u"127.0.0.1"; }

} // namespace detail

// Whether ::1 can be bound here.
inline bool IPv6Available() {
  uint16_t port = 0;
  const int fd = detail::BindLoopback(AF_INET6, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// --- The serving peer -------------------------------------------------------------------

class TLoopbackPeer {
public:
  using THandler = std::function<void(int AFd)>;

  // AFamily AF_INET or AF_INET6. When the family is not available, the peer
  // does not listen (Listening() is false; a test then skips).
  explicit TLoopbackPeer(THandler AHandler, int AFamily = AF_INET,
                         std::chrono::milliseconds ALifetime = std::chrono::seconds(30))
      : FHandler(std::move(AHandler)), FFamily(AFamily) {
    FListener = detail::BindLoopback(AFamily, FPort);
    if (FListener < 0) return;
    if (::listen(FListener, 64) != 0) {
      ::close(FListener);
      FListener = -1;
      FPort = 0;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + ALifetime;
    FAcceptThread = std::thread([this, deadline] { AcceptLoop(deadline); });
  }

  ~TLoopbackPeer() { Stop(); }

  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  bool Listening() const { return FPort != 0; }
  uint16_t Port() const { return FPort; }
  // "127.0.0.1" or "::1".
  bw::String Host() const { return detail::LoopbackHost(FFamily); }
  int AcceptedCount() const { return FAccepted.load(); }

  // Waits until ACount connections have ended (their function returned and
  // the descriptor was closed); false when ATimeout ran out first.
  bool WaitHandled(int ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, ATimeout, [&] { return FHandled >= ACount; });
  }

  // The messages of exceptions that left a peer function (empty when none).
  std::vector<std::string> HandlerErrors() {
    std::lock_guard lock(FMutex);
    return FErrors;
  }

  // Stops accepting, shuts down the connections still being served, joins
  // every thread and closes every descriptor. Later calls do nothing.
  void Stop() {
    FStop = true;
    if (FAcceptThread.joinable()) FAcceptThread.join();
    // The accept thread is gone: the list no longer grows.
    ShutdownLive();
    for (auto& connection : FConnections) {
      if (connection->Thread.joinable()) connection->Thread.join();
    }
    FConnections.clear();
    if (FListener >= 0) {
      ::close(FListener);
      FListener = -1;
    }
  }

private:
  struct TConnection {
    int Fd = -1;
    bool Closed = false; // under FMutex
    std::thread Thread;
  };

  void AcceptLoop(std::chrono::steady_clock::time_point ADeadline) {
    while (!FStop && std::chrono::steady_clock::now() < ADeadline) {
      pollfd ready{FListener, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FAccepted;
      auto connection = std::make_unique<TConnection>();
      connection->Fd = fd;
      TConnection* raw = connection.get();
      {
        std::lock_guard lock(FMutex);
        FConnections.push_back(std::move(connection));
      }
      raw->Thread = std::thread([this, raw] { Serve(*raw); });
    }
    // The lifetime is over (or the peer stops): no function may go on.
    ShutdownLive();
  }

  void Serve(TConnection& AConnection) {
    try {
      FHandler(AConnection.Fd);
    } catch (const std::exception& e) {
      std::lock_guard lock(FMutex);
      FErrors.push_back(e.what());
    } catch (...) {
      std::lock_guard lock(FMutex);
      FErrors.push_back("unknown exception");
    }
    std::lock_guard lock(FMutex);
    ::close(AConnection.Fd);
    AConnection.Closed = true;
    ++FHandled;
    FCond.notify_all();
  }

  void ShutdownLive() {
    // Under the lock, so a descriptor is never shut down after its close
    // (when its number may belong to somebody else).
    std::lock_guard lock(FMutex);
    for (auto& connection : FConnections) {
      if (!connection->Closed) ::shutdown(connection->Fd, SHUT_RDWR);
    }
  }

  THandler FHandler;
  int FFamily;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::thread FAcceptThread;
  std::mutex FMutex;
  std::condition_variable FCond;
  std::vector<std::unique_ptr<TConnection>> FConnections; // grows only on the accept thread
  int FHandled = 0;                                       // under FMutex
  std::vector<std::string> FErrors;                       // under FMutex
};

// --- A peer that never answers ---------------------------------------------------------------

// A listener with backlog 0 whose accept queue is filled by connects of its
// own that are never accepted: the system then drops every new handshake, so
// a further connect hangs. Blocking() says whether a probe connect did hang.
class TNeverAnsweringPeer {
public:
  explicit TNeverAnsweringPeer(int AFamily = AF_INET) : FFamily(AFamily) {
    FListener = detail::BindLoopback(AFamily, FPort);
    if (FListener < 0) return;
    if (::listen(FListener, 0) != 0) {
      ::close(FListener);
      FListener = -1;
      FPort = 0;
      return;
    }
    sockaddr_storage target{};
    socklen_t length = sizeof(target);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&target), &length);
    // Connects until one does not complete: that one proves the queue full.
    for (int i = 0; i < 16 && !FBlocking; ++i) {
      const int fd = ::socket(AFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      FFillers.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0) continue;
      if (errno != EINPROGRESS) break;
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, 200) == 0) FBlocking = true;
    }
  }

  ~TNeverAnsweringPeer() {
    for (int fd : FFillers) ::close(fd);
    if (FListener >= 0) ::close(FListener);
  }

  TNeverAnsweringPeer(const TNeverAnsweringPeer&) = delete;
  TNeverAnsweringPeer& operator=(const TNeverAnsweringPeer&) = delete;

  // A connect to this peer hangs (the test skips when it does not).
  bool Blocking() const { return FBlocking; }
  uint16_t Port() const { return FPort; }
  bw::String Host() const { return detail::LoopbackHost(FFamily); }

private:
  int FFamily;
  int FListener = -1;
  uint16_t FPort = 0;
  bool FBlocking = false;
  std::vector<int> FFillers;
};

// --- A port that refuses ---------------------------------------------------------------------

// A loopback port that is bound but does not listen: nobody else can take the
// port while this object lives, and a connect to it is refused.
class TRefusingPort {
public:
  explicit TRefusingPort(int AFamily = AF_INET) : FFamily(AFamily) {
    FFd = detail::BindLoopback(AFamily, FPort);
  }
  ~TRefusingPort() {
    if (FFd >= 0) ::close(FFd);
  }
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;

  bool Valid() const { return FFd >= 0; }
  uint16_t Port() const { return FPort; }
  bw::String Host() const { return detail::LoopbackHost(FFamily); }

private:
  int FFamily;
  int FFd = -1;
  uint16_t FPort = 0;
};

} // namespace bwtest
