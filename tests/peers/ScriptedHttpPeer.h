// A scripted HTTP peer on a free loopback port, for what no real server sends
// on demand (malformed chunking, header floods, lying lengths). It serves one
// connection at a time: it reads each request head (and a body announced by
// Content-Length), records it, and answers with the next scripted reply, as
// raw bytes; a reply marked Close ends the connection after its bytes, one
// marked Reset ends it with a reset. When the script runs out the connection
// is closed.
#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bwtest {

struct TScriptedReply {
  std::string Bytes;
  bool Close = false;
  // Falls silent after the bytes, keeping the connection open until the
  // peer object goes.
  bool Hold = false;
  // Sends the bytes a line at a time, with this many milliseconds between
  // lines (a server that trickles its answer).
  int DripMs = 0;
  // Ends the connection with a reset (RST) once the client has the bytes.
  bool Reset = false;
};

class TScriptedHttpPeer {
public:
  explicit TScriptedHttpPeer(std::vector<TScriptedReply> AScript) : FScript(std::move(AScript)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(FListen);
      throw std::runtime_error("listen failed");
    }
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedHttpPeer() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }
  TScriptedHttpPeer(const TScriptedHttpPeer&) = delete;
  TScriptedHttpPeer& operator=(const TScriptedHttpPeer&) = delete;

  uint16_t Port() const { return FPort; }
  // Every request received, head and body, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  int Connections() const { return FConnections; }
  // For each request, the number (from 1) of the connection it came on.
  std::vector<int> RequestConnections() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequestConnections;
  }

private:
  bool WaitReadable(int AFd) const {
    while (!FStop) {
      pollfd p{AFd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }

  // One request; false when the client closed (or the test ends) first.
  bool ReadRequest(int AFd, std::string& VPending) {
    size_t end;
    while ((end = VPending.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(AFd, VPending)) return false;
    }
    size_t length = 0;
    std::string head = VPending.substr(0, end + 4);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    while (VPending.size() < end + 4 + length) {
      if (!ReadMore(AFd, VPending)) return false;
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FRequests.push_back(VPending.substr(0, end + 4 + length));
      FRequestConnections.push_back(FConnections);
    }
    VPending.erase(0, end + 4 + length);
    return true;
  }

  bool ReadMore(int AFd, std::string& VPending) {
    if (!WaitReadable(AFd)) return false;
    char buffer[4096];
    const ssize_t got = ::recv(AFd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    VPending.append(buffer, static_cast<size_t>(got));
    return true;
  }

  void Serve() {
    size_t next = 0;
    while (!FStop) {
      if (!WaitReadable(FListen)) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FConnections;
      std::string pending;
      bool reset = false;
      while (next < FScript.size() && ReadRequest(fd, pending)) {
        const TScriptedReply& reply = FScript[next++];
        size_t sent = 0;
        while (sent < reply.Bytes.size() && !FStop) {
          size_t piece = reply.Bytes.size() - sent;
          if (reply.DripMs > 0) {
            const size_t eol = reply.Bytes.find('\n', sent);
            piece = (eol == std::string::npos ? reply.Bytes.size() : eol + 1) - sent;
          }
          const ssize_t n = ::send(fd, reply.Bytes.data() + sent, piece, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
          if (reply.DripMs > 0) {
            pollfd idle{FListen, 0, 0};
            ::poll(&idle, 1, reply.DripMs);
          }
        }
        if (reply.Hold) {
          while (!FStop) WaitReadable(FListen);
        }
        reset = reply.Reset;
        if (reply.Close || reply.Hold || reply.Reset) break;
      }
      if (reset) {
        // A reset drops what the client has not taken yet: it waits for that.
        int unsent = 0;
        for (int i = 0; i < 2000 && ::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0; ++i) {
          pollfd idle{FListen, 0, 0};
          ::poll(&idle, 1, 1);
        }
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      } else {
        ::shutdown(fd, SHUT_RDWR);
      }
      ::close(fd);
    }
  }

  std::vector<TScriptedReply> FScript;
  int FListen = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  mutable std::mutex FLock;
  std::vector<std::string> FRequests;
  std::vector<int> FRequestConnections;
};

} // namespace bwtest
