// A TCP proxy on a free loopback port that forwards each connection it
// accepts to an upstream loopback port (a web server, an HTTP proxy) and
// misbehaves on the test's schedule, for the network faults no real peer
// makes on demand: per connection and direction it cuts the connection after
// so many bytes (FIN), resets it (RST), stalls (forwards nothing more but
// keeps the connection open), drips (one byte per send) or holds each piece
// for a while. A connection the schedule has nothing for just forwards.
//
// Every connection's forwarded bytes are kept, in both directions, so that a
// test can find the offsets worth cutting at in a clean run and count how
// often a request reached the server. One thread polls every socket with
// short waits; it is joined, and every socket closed, when the object goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bwtest {

enum TFaultKind { fkNone, fkCut, fkReset, fkStall, fkDrip, fkDelay };

struct TFault {
  TFaultKind Kind = fkNone;
  // The bytes that pass in this direction before a cut, reset or stall, or
  // before a drip starts.
  size_t At = 0;
  // A cut, reset or stall waits for a byte past At to come from the sender.
  // Between two answers that is after the next request reached the server;
  // without it the fault comes as soon as At bytes have passed.
  bool OnMore = false;
  // Milliseconds each piece is held (delay), or between two bytes (drip).
  int Ms = 0;
  // With Record set, At counts from the start of that TLS record (the first
  // is 1) of the records that start at RecordsFrom: a place in a TLS stream,
  // whose handshake is a few bytes longer or shorter from run to run.
  size_t Record = 0;
  size_t RecordsFrom = 0;
};

struct TConnectionFaults {
  TFault ToClient;
  TFault ToServer;
};

// What one connection passed on in each direction.
struct TForwarded {
  std::string ToServer;
  std::string ToClient;
};

class TFaultProxy {
public:
  explicit TFaultProxy(uint16_t AUpstreamPort) : FUpstreamPort(AUpstreamPort) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof(addr);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(FListen);
      throw std::runtime_error("listen failed");
    }
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TFaultProxy() {
    FStop = true;
    FThread.join();
    for (TConnection& c : FConnections) c.CloseAll();
    ::close(FListen);
  }
  TFaultProxy(const TFaultProxy&) = delete;
  TFaultProxy& operator=(const TFaultProxy&) = delete;

  uint16_t Port() const { return FPort; }

  // The faults for the connections accepted from now on, in order, with a
  // fresh record; connections past the end of the list just forward.
  void Plan(std::vector<TConnectionFaults> ASchedule) {
    std::lock_guard<std::mutex> lock(FLock);
    FSchedule = std::move(ASchedule);
    FRecords.clear();
  }

  // The connections accepted since the last Plan, in order.
  std::vector<TForwarded> Forwarded() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TForwarded> result;
    for (const auto& record : FRecords) result.push_back(*record);
    return result;
  }

  // Waits (up to ATimeout) until every connection is closed on both sides:
  // a connection's record is whole then. False when one is still open.
  bool WaitUntilIdle(std::chrono::milliseconds ATimeout) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FIdle.wait_for(lock, ATimeout, [this] { return FOpen == 0; });
  }

  // A varied but repeatable schedule: ACount connections, each with a fault
  // (or none) from ASeed, in the answer direction, at an offset below ASpan.
  // No stalls: they would cost a time-out each.
  static std::vector<TConnectionFaults> Seeded(uint32_t ASeed, size_t ACount, size_t ASpan) {
    std::vector<TConnectionFaults> result;
    uint32_t x = ASeed;
    auto next = [&x] {
      x = x * 1103515245u + 12345u;
      return (x >> 8) & 0xFFFFFF;
    };
    const TFaultKind kinds[] = {fkNone, fkCut, fkReset, fkDrip, fkDelay};
    for (size_t i = 0; i < ACount; ++i) {
      TConnectionFaults faults;
      faults.ToClient.Kind = kinds[next() % 5];
      faults.ToClient.At = next() % std::max<size_t>(ASpan, 1);
      faults.ToClient.Ms = faults.ToClient.Kind == fkDelay ? 1 + static_cast<int>(next() % 3) : 0;
      result.push_back(faults);
    }
    return result;
  }

private:
  using TClock = std::chrono::steady_clock;

  struct TPiece {
    TClock::time_point Due;
    std::string Bytes;
  };

  // One direction of a connection.
  struct TFlow {
    TFault Fault;
    std::string* Record = nullptr;
    std::deque<TPiece> Queue;
    size_t Queued = 0;
    size_t Passed = 0;
    // Every byte taken from the sender, for finding a TLS record's start;
    // until it is found nothing passes the first record not yet known.
    std::string Seen;
    size_t Known = 0;
    bool Ended = false; // the sender closed its side
    bool Stalled = false;
  };

  struct TConnection {
    int Client = -1;
    int Server = -1;
    TFlow Up;   // client to server
    TFlow Down; // server to client
    std::shared_ptr<TForwarded> Record;
    // After a cut the client has had its FIN; what it still sends is
    // dropped until it closes.
    bool Draining = false;
    bool Done = false;

    void CloseAll() {
      if (Client >= 0) ::close(Client);
      if (Server >= 0) ::close(Server);
      Client = Server = -1;
      Done = true;
    }
  };

  static sockaddr_in Loopback(uint16_t APort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(APort);
    return addr;
  }

  static constexpr size_t MaxQueued = 256 * 1024;

  void Accept() {
    const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(FUpstreamPort);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    // A drip is one byte per segment, not bytes gathered by the stack.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    TConnection c;
    c.Client = client;
    c.Server = server;
    c.Record = std::make_shared<TForwarded>();
    c.Up.Record = &c.Record->ToServer;
    c.Down.Record = &c.Record->ToClient;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const size_t index = FRecords.size();
      if (index < FSchedule.size()) {
        c.Up.Fault = FSchedule[index].ToServer;
        c.Down.Fault = FSchedule[index].ToClient;
      }
      FRecords.push_back(c.Record);
    }
    FConnections.push_back(std::move(c));
  }

  // The faults that end or freeze a flow, at their offset.
  static bool Stops(const TFault& AFault) {
    return AFault.Kind == fkCut || AFault.Kind == fkReset || AFault.Kind == fkStall;
  }

  void Fire(TConnection& AConnection, TFlow& AFlow) {
    switch (AFlow.Fault.Kind) {
    case fkCut:
      // FIN to the client, whose later bytes are read and dropped (a close
      // with them unread would be a reset); the server side just closes.
      ::shutdown(AConnection.Client, SHUT_WR);
      ::close(AConnection.Server);
      AConnection.Server = -1;
      AConnection.Draining = true;
      for (TFlow* flow : {&AConnection.Up, &AConnection.Down}) {
        flow->Queue.clear();
        flow->Queued = 0;
      }
      break;
    case fkReset: {
      const linger hard{1, 0};
      ::setsockopt(AConnection.Client, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      AConnection.CloseAll();
      break;
    }
    default:
      AFlow.Stalled = true;
      break;
    }
    AFlow.Fault.Kind = fkNone;
  }

  static int Unsent(int AFd) {
    int bytes = 0;
    return ::ioctl(AFd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
  }

  static bool WantsMore(const TFlow& AFlow) {
    return !AFlow.Ended && !AFlow.Stalled && AFlow.Queued < MaxQueued;
  }

  // Bytes held back only by a full send buffer.
  static bool Blocked(const TFlow& AFlow) {
    if (AFlow.Fault.Record > 0 && AFlow.Passed == AFlow.Known) return false;
    return !AFlow.Stalled && !AFlow.Queue.empty() && AFlow.Queue.front().Due <= TClock::now();
  }

  // Reads what the sender has, into the flow's queue; false when the
  // connection failed.
  bool Take(int AFrom, TFlow& AFlow) {
    if (!WantsMore(AFlow)) return true;
    char buffer[16384];
    const ssize_t got = ::recv(AFrom, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) {
      AFlow.Ended = true;
      return true;
    }
    if (AFlow.Fault.Record > 0) AFlow.Seen.append(buffer, static_cast<size_t>(got));
    const int hold = AFlow.Fault.Kind == fkDelay ? AFlow.Fault.Ms : 0;
    AFlow.Queue.push_back({TClock::now() + std::chrono::milliseconds(hold), std::string(buffer, got)});
    AFlow.Queued += static_cast<size_t>(got);
    return true;
  }

  // A place given by TLS record becomes a byte offset once the headers of
  // the records before it have come.
  static void FindRecord(TFlow& AFlow) {
    TFault& fault = AFlow.Fault;
    size_t start = fault.RecordsFrom;
    for (size_t index = 1; index < fault.Record; ++index) {
      if (start + 5 > AFlow.Seen.size()) {
        AFlow.Known = start;
        return;
      }
      start += 5 + (static_cast<uint8_t>(AFlow.Seen[start + 3]) << 8 |
                    static_cast<uint8_t>(AFlow.Seen[start + 4]));
    }
    fault.At += start;
    fault.Record = 0;
  }

  // Sends what is due; false when the connection failed.
  bool Pass(TConnection& AConnection, TFlow& AFlow, int ATo) {
    for (;;) {
      if (AFlow.Stalled || AConnection.Done || AConnection.Draining) return true;
      if (AFlow.Fault.Record > 0) FindRecord(AFlow);
      const bool found = AFlow.Fault.Record == 0;
      if (!found && AFlow.Passed == AFlow.Known) return true;
      if (found && Stops(AFlow.Fault) && AFlow.Passed == AFlow.Fault.At &&
          (!AFlow.Fault.OnMore || AFlow.Queued > 0)) {
        // A reset drops what the client has not taken yet: it waits for that.
        if (AFlow.Fault.Kind == fkReset && Unsent(AConnection.Client) > 0) return true;
        Fire(AConnection, AFlow);
        continue;
      }
      if (AFlow.Queue.empty() || AFlow.Queue.front().Due > TClock::now()) return true;
      TPiece& piece = AFlow.Queue.front();
      size_t length = piece.Bytes.size();
      if (!found) length = std::min(length, AFlow.Known - AFlow.Passed);
      if (found && Stops(AFlow.Fault) && AFlow.Passed < AFlow.Fault.At)
        length = std::min(length, AFlow.Fault.At - AFlow.Passed);
      const bool drip = AFlow.Fault.Kind == fkDrip && AFlow.Passed >= AFlow.Fault.At;
      if (drip) length = 1;
      ssize_t sent;
      int error = 0;
      {
        // Sent and recorded under one lock: a test that has its bytes finds
        // them in the record.
        std::lock_guard<std::mutex> lock(FLock);
        sent = ::send(ATo, piece.Bytes.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
        error = errno;
        if (sent > 0) AFlow.Record->append(piece.Bytes, 0, static_cast<size_t>(sent));
      }
      if (sent < 0) return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
      AFlow.Passed += static_cast<size_t>(sent);
      AFlow.Queued -= static_cast<size_t>(sent);
      piece.Bytes.erase(0, static_cast<size_t>(sent));
      if (piece.Bytes.empty()) AFlow.Queue.pop_front();
      if (drip && !AFlow.Queue.empty()) {
        AFlow.Queue.front().Due = TClock::now() + std::chrono::milliseconds(AFlow.Fault.Ms);
        return true;
      }
    }
  }

  void Step(TConnection& AConnection, short AClientEvents, short AServerEvents) {
    if (AConnection.Draining) {
      // Dropped until the client closes.
      char buffer[16384];
      if (AClientEvents != 0) {
        const ssize_t got = ::recv(AConnection.Client, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) AConnection.CloseAll();
      }
      return;
    }
    // An error or a hang-up on either side ends the connection.
    bool ok = ((AClientEvents | AServerEvents) & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) == 0;
    if (ok && (AClientEvents & POLLIN)) ok = Take(AConnection.Client, AConnection.Up);
    if (ok && (AServerEvents & POLLIN)) ok = Take(AConnection.Server, AConnection.Down);
    if (ok) ok = Pass(AConnection, AConnection.Up, AConnection.Server);
    if (ok && !AConnection.Done) ok = Pass(AConnection, AConnection.Down, AConnection.Client);
    if (!ok) {
      AConnection.CloseAll();
      return;
    }
    if (AConnection.Done || AConnection.Draining) return;
    // The client gone: nobody is left to answer. The server done: the
    // client gets the FIN once everything before it has passed.
    if (AConnection.Up.Ended && AConnection.Up.Queue.empty()) {
      AConnection.CloseAll();
    } else if (AConnection.Down.Ended && AConnection.Down.Queue.empty()) {
      AConnection.Down.Fault.Kind = fkCut;
      AConnection.Down.Fault.At = AConnection.Down.Passed;
      AConnection.Down.Fault.OnMore = false;
      Fire(AConnection, AConnection.Down);
    }
  }

  // How long the next poll may wait: until the first held piece is due (a
  // reset waiting for the client to take its bytes looks again soon), at
  // most a short while so that a stop is seen.
  int PollWait() const {
    auto wait = std::chrono::milliseconds(20);
    const auto now = TClock::now();
    for (const TConnection& c : FConnections) {
      for (const TFlow* flow : {&c.Up, &c.Down}) {
        if (flow->Fault.Kind == fkReset && flow->Passed == flow->Fault.At)
          wait = std::min(wait, std::chrono::milliseconds(1));
        if (flow->Queue.empty() || flow->Stalled || flow->Queue.front().Due <= now) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(flow->Queue.front().Due - now);
        wait = std::min(wait, left + std::chrono::milliseconds(1));
      }
    }
    return static_cast<int>(wait.count());
  }

  void Serve() {
    while (!FStop) {
      std::vector<pollfd> fds{{FListen, POLLIN, 0}};
      for (const TConnection& c : FConnections) {
        // A client that closes while what it sends is stalled is seen by
        // its hang-up alone.
        const short client = (c.Draining || WantsMore(c.Up) ? POLLIN : 0) | (Blocked(c.Down) ? POLLOUT : 0) |
                             (c.Up.Stalled ? POLLRDHUP : 0);
        const short server = (WantsMore(c.Down) ? POLLIN : 0) | (Blocked(c.Up) ? POLLOUT : 0);
        fds.push_back({c.Client, client, 0});
        fds.push_back({c.Server, server, 0});
      }
      if (::poll(fds.data(), fds.size(), PollWait()) < 0 && errno != EINTR) break;
      size_t at = 1;
      for (TConnection& c : FConnections) {
        Step(c, fds[at].revents, fds[at + 1].revents);
        at += 2;
      }
      if (fds[0].revents & POLLIN) Accept();
      FConnections.remove_if([](const TConnection& c) { return c.Done; });
      {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = FConnections.size();
      }
      FIdle.notify_all();
    }
  }

  uint16_t FUpstreamPort;
  int FListen = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  // Only the serving thread touches the connections.
  std::list<TConnection> FConnections;
  mutable std::mutex FLock;
  mutable std::condition_variable FIdle;
  size_t FOpen = 0;
  std::vector<TConnectionFaults> FSchedule;
  std::vector<std::shared_ptr<TForwarded>> FRecords;
};

} // namespace bwtest
