// The TLS listener with its default bounds under a crowd on loopback: a
// slow-loris crowd that sends its ClientHello a byte every few seconds (and
// comes back when cut off), clients that go away in the middle of their
// handshake, a burst of real clients all at once, and a fresh client every
// second whose wait for its answer is the figure that matters. At the end the
// listener is stopped while the crowd is still connected.
//
// Usage: bw_bench_ServerLoadDriver [slow=200] [burst=300] [seconds=30] [gap-ms=2000]
//
// With fewer slow clients than the listener's bound (256) the rest of the
// threads keep serving; with more (say 400) every client waits its turn
// behind them, a handshake time-out at a time, and the kernel's back-off for
// connects it held back while the listen queue was full adds to that.
//
// The server runs in this process and the clients in a child, so that the
// server's threads, descriptors and memory are its own. Prints the server's
// largest figures during the run and after Stop, the times of the fresh
// clients and of the burst, how long the slow clients lasted, and whether
// Stop ended every connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/IdServerIOHandlerSSLOpenSSL.h"
#include "server/IdTCPListener.h"
#include "tests/peers/RawTlsClients.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration ADuration) { return std::chrono::duration<double, std::milli>(ADuration).count(); }

struct TSettings {
  int Slow = 200;
  int Burst = 300;
  int Seconds = 30;
  int GapMs = 2000;
};

// --- Pipes between the server and the client process -------------------------------

void Send(int AFd, uint32_t AValue) { static_cast<void>(::write(AFd, &AValue, sizeof AValue)); }

uint32_t Receive(int AFd) {
  uint32_t value = 0;
  static_cast<void>(::read(AFd, &value, sizeof value));
  return value;
}

// --- The server's own figures ---------------------------------------------------------

size_t CountEntries(const char* ADir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ADir)) ++count;
  return count;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct TSample {
  size_t Threads = 0;
  size_t Descriptors = 0;
  double MiB = 0;
  int32_t Served = 0;
};

TSample SampleNow(TIdTCPListener* AListener) {
  TSample sample{CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), ResidentMiB(), 0};
  if (AListener && AListener->Scheduler()) sample.Served = AListener->Scheduler()->ActiveYarns()->Count();
  return sample;
}

struct TTimes {
  std::mutex Lock;
  std::vector<double> Ms;
  int Failed = 0;

  void Add(double AMs) {
    std::lock_guard<std::mutex> guard(Lock);
    Ms.push_back(AMs);
  }
  void Fail() {
    std::lock_guard<std::mutex> guard(Lock);
    ++Failed;
  }
  void Print(const char* AName) {
    std::sort(Ms.begin(), Ms.end());
    auto at = [&](double AShare) {
      return Ms.empty() ? 0.0 : Ms[std::min(Ms.size() - 1, size_t(AShare * Ms.size()))];
    };
    std::printf("clients: %-22s %zu answered, %d failed; ms median %.0f, 90%% %.0f, max %.0f\n", AName,
                Ms.size(), Failed, at(0.5), at(0.9), Ms.empty() ? 0.0 : Ms.back());
  }
};

// A real client: handshake (the server's certificate checked), one line
// there and back, goodbye. Records the time from the connect to the answer.
void RealClient(uint16_t APort, TTimes& ATimes) {
  const auto start = Clock::now();
  try {
    TIdSSLIOHandlerSocketOpenSSL client;
    client.SetHost(u"127.0.0.1");
    client.SetPort(APort);
    client.SetURIToCheck(u"https://localhost/");
    client.SetReadTimeout(60000);
    client.SSLOptions()->SetMethod(sslvSSLv23);
    client.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
    client.SSLOptions()->SetVerifyMode({sslvrfPeer});
    client.SSLOptions()->SetVerifyDepth(5);
    client.Open();
    client.WriteLn(u"ping");
    if (client.ReadLn() != u"ping") throw Exception(u"wrong answer");
    ATimes.Add(Ms(Clock::now() - start));
    client.WriteLn(u"bye");
    client.Close();
  } catch (const Exception&) {
    ATimes.Fail();
  }
}

void Echo(TIdIOHandler& AConnection) {
  for (;;) {
    const String line = AConnection.ReadLn();
    if (AConnection.ReadLnTimedout() || line == u"bye") return;
    AConnection.WriteLn(line);
  }
}

int RunServer(int AToClient, int AFromClient, pid_t AClient) {
  TIdServerIOHandlerSSLOpenSSL tls;
  tls.SSLOptions()->SetMethod(sslvSSLv23);
  tls.SSLOptions()->SetCertFile(UTF8Decode(TTestPki::Get().Chain("localhost")));
  tls.SSLOptions()->SetKeyFile(UTF8Decode(TTestPki::Get().Key("localhost")));
  TIdTCPListener listener;
  listener.SetBoundIP(u"127.0.0.1");
  listener.SetIOHandler(&tls);
  listener.SetOnExecute(Echo);
  std::mutex lock;
  std::map<std::string, int> errors;
  listener.SetOnException([&](const Exception& AError) {
    std::lock_guard<std::mutex> guard(lock);
    ++errors[UTF8Encode(AError.ClassName())];
  });
  listener.Start();
  // One connection first, so that the libraries and the context are in the
  // figures to compare with.
  TTimes warmUp;
  RealClient(listener.Port(), warmUp);
  const TSample before = SampleNow(nullptr);
  Send(AToClient, listener.Port());

  TSample most;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const TSample now = SampleNow(&listener);
      most.Threads = std::max(most.Threads, now.Threads);
      most.Descriptors = std::max(most.Descriptors, now.Descriptors);
      most.MiB = std::max(most.MiB, now.MiB);
      most.Served = std::max(most.Served, now.Served);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Receive(AFromClient); // the crowd is still there: stop now
  sampling = false;
  sampler.join();
  const TSample atStop = SampleNow(&listener);
  const auto stopStart = Clock::now();
  listener.Stop();
  const double stopMs = Ms(Clock::now() - stopStart);
  const TSample after = SampleNow(nullptr);
  Send(AToClient, 1);
  int status = 0;
  ::waitpid(AClient, &status, 0);

  std::printf("server: bound %d connections, handshake %d ms, idle %d ms\n", listener.MaxConnections(),
              listener.HandshakeTimeout(), listener.IdleTimeout());
  std::printf("server: warmed up      %zu threads, %zu descriptors, %.1f MiB resident\n", before.Threads,
              before.Descriptors, before.MiB);
  std::printf("server: most in run    %zu threads, %zu descriptors, %.1f MiB resident, %d connections served "
              "at once\n",
              most.Threads, most.Descriptors, most.MiB, most.Served);
  std::printf("server: at stop        %d connections being served\n", atStop.Served);
  std::printf("server: Stop took %.0f ms; after it %zu threads, %zu descriptors, %.1f MiB resident\n", stopMs,
              after.Threads, after.Descriptors, after.MiB);
  std::printf("server: refused %lld; errors by class:", static_cast<long long>(listener.RefusedCount()));
  for (const auto& [name, count] : errors) std::printf(" %s %d", name.c_str(), count);
  std::printf("\n");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// --- The clients ------------------------------------------------------------------------

// A connect that does not wait: the kernel may hold back a connection while
// the listen queue is full.
int ConnectNonBlocking(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(APort);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The slow crowd, on one thread: each sends the ClientHello a byte every
// AGapMs and connects again when the server hangs up. Records how long each
// connection lasted. Returns the sockets still open when AStop is set.
class TSlowCrowd {
public:
  TSlowCrowd(uint16_t APort, int ACount, int AGapMs) : FPort(APort), FGap(AGapMs), FSlots(ACount) {}

  void Run(const std::atomic<bool>& AStop) {
    const std::string& hello = ClientHello();
    for (TSlot& slot : FSlots) Open(slot);
    std::vector<pollfd> entries(FSlots.size());
    while (!AStop) {
      const auto now = Clock::now();
      for (size_t i = 0; i < FSlots.size(); ++i) {
        TSlot& slot = FSlots[i];
        if (slot.Fd < 0) Open(slot);
        if (slot.Fd >= 0 && now >= slot.Next && slot.Sent < hello.size()) {
          if (::send(slot.Fd, &hello[slot.Sent], 1, MSG_NOSIGNAL) == 1) ++slot.Sent;
          slot.Next = now + std::chrono::milliseconds(FGap);
        }
        entries[i] = pollfd{slot.Fd, POLLIN, 0};
      }
      if (::poll(entries.data(), entries.size(), 100) <= 0) continue;
      for (size_t i = 0; i < FSlots.size(); ++i) {
        if (entries[i].revents == 0) continue;
        char byte;
        if (::recv(FSlots[i].Fd, &byte, 1, 0) > 0) continue;
        if (errno == EAGAIN && entries[i].revents == POLLIN) continue;
        // One that never got a byte out was never connected: no cut-off.
        if (FSlots[i].Sent > 0) Lasted.push_back(Ms(Clock::now() - FSlots[i].Since));
        ::close(FSlots[i].Fd);
        Open(FSlots[i]);
      }
    }
  }

  // Whether the server's side of AFd ever took it: connected, and every byte
  // sent acknowledged. While the listen queue is full the kernel may finish
  // the client's connect and then drop what it sends, which the client sends
  // again later and later; such a socket never reached the server.
  static bool Reached(int AFd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(AFd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    tcp_info info{};
    size = sizeof info;
    return ::getsockopt(AFd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked == 0;
  }

  // After the server's Stop: how many connections the server left open,
  // looked at for up to two seconds. Those that never reached the server
  // (see Reached) are counted in VNeverConnected instead.
  int LeftOpen(int& VNeverConnected) {
    const auto limit = Clock::now() + std::chrono::seconds(2);
    int open = 0;
    VNeverConnected = 0;
    for (TSlot& slot : FSlots) {
      if (slot.Fd < 0) continue;
      // One more byte: a connection the server never took (its listen queue
      // was full) answers with a reset, one it still serves takes it.
      const char byte = 0;
      ::send(slot.Fd, &byte, 1, MSG_NOSIGNAL);
      bool closed = false;
      while (!closed && Clock::now() < limit) {
        pollfd entry{slot.Fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        char byte;
        const ssize_t got = ::recv(slot.Fd, &byte, 1, 0);
        closed = got == 0 || (got < 0 && errno != EAGAIN);
      }
      if (!closed && Reached(slot.Fd)) {
        ++open;
      } else if (!closed) {
        ++VNeverConnected;
      }
      ::close(slot.Fd);
    }
    return open;
  }

  std::vector<double> Lasted;

private:
  struct TSlot {
    int Fd = -1;
    size_t Sent = 0;
    Clock::time_point Since;
    Clock::time_point Next;
  };

  void Open(TSlot& ASlot) {
    ASlot.Fd = ConnectNonBlocking(FPort);
    ASlot.Sent = 0;
    ASlot.Since = Clock::now();
    ASlot.Next = ASlot.Since;
  }

  uint16_t FPort;
  int FGap;
  std::vector<TSlot> FSlots;
};

// Clients that send part of their ClientHello and go: half with a reset,
// half with an orderly close. About twenty a second.
void Vanishers(uint16_t APort, const std::atomic<bool>& AStop, int& VCount) {
  const std::string& hello = ClientHello();
  while (!AStop) {
    const int fd = ConnectNonBlocking(APort);
    if (fd >= 0) {
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 1000) > 0) {
        ::send(fd, hello.data(), hello.size() / 2, MSG_NOSIGNAL);
        if (VCount % 2 == 0) {
          linger reset{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ++VCount;
      }
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int RunClients(const TSettings& ASettings, int AToServer, int AFromServer) {
  const auto port = static_cast<uint16_t>(Receive(AFromServer));
  if (ClientHello().empty()) {
    std::printf("clients: no ClientHello to send\n");
    Send(AToServer, 1);
    return 1;
  }
  std::atomic<bool> stop{false};
  TSlowCrowd crowd(port, ASettings.Slow, ASettings.GapMs);
  std::thread crowdThread([&] { crowd.Run(stop); });
  int vanished = 0;
  std::thread vanishers([&] { Vanishers(port, stop, vanished); });
  TTimes fresh;
  std::thread probes([&] {
    while (!stop) {
      const auto next = Clock::now() + std::chrono::seconds(1);
      RealClient(port, fresh);
      std::this_thread::sleep_until(next);
    }
  });

  // The burst comes once the crowd is in place.
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(std::min(3, ASettings.Seconds / 2)));
  TTimes burst;
  std::vector<std::thread> burstThreads;
  for (int i = 0; i < ASettings.Burst; ++i) burstThreads.emplace_back([&] { RealClient(port, burst); });
  for (auto& thread : burstThreads) thread.join();
  std::this_thread::sleep_until(start + std::chrono::seconds(ASettings.Seconds));

  stop = true;
  probes.join();
  vanishers.join();
  crowdThread.join();
  Send(AToServer, 1); // stop while the slow crowd is connected
  Receive(AFromServer);
  int neverConnected = 0;
  const int leftOpen = crowd.LeftOpen(neverConnected);

  std::printf("clients: %d slow (a byte every %d ms), a burst of %d, %d s\n", ASettings.Slow, ASettings.GapMs,
              ASettings.Burst, ASettings.Seconds);
  fresh.Print("fresh, one a second:");
  burst.Print("burst, all at once:");
  std::sort(crowd.Lasted.begin(), crowd.Lasted.end());
  if (!crowd.Lasted.empty()) {
    // From the connect call: the time waiting in the listen queue counts.
    std::printf("clients: slow connections cut off %zu; lasted ms min %.0f, median %.0f, max %.0f\n",
                crowd.Lasted.size(), crowd.Lasted.front(), crowd.Lasted[crowd.Lasted.size() / 2],
                crowd.Lasted.back());
  }
  std::printf("clients: gone mid-handshake %d\n", vanished);
  std::printf(
      "clients: slow connections left open by Stop: %d of %d (%d never taken from the full listen queue)\n",
      leftOpen, ASettings.Slow - neverConnected, neverConnected);
  std::fflush(stdout);
  return leftOpen == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  TSettings settings;
  if (argc > 1) settings.Slow = std::atoi(argv[1]);
  if (argc > 2) settings.Burst = std::atoi(argv[2]);
  if (argc > 3) settings.Seconds = std::max(4, std::atoi(argv[3]));
  if (argc > 4) settings.GapMs = std::max(1, std::atoi(argv[4]));
  TTestPki::Get(); // made before the fork, used by both sides
  int toClient[2];
  int toServer[2];
  if (::pipe(toClient) != 0 || ::pipe(toServer) != 0) return 1;
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    // _exit: the folder of the test PKI is the server's to remove.
    const int rc = RunClients(settings, toServer[1], toClient[0]);
    std::fflush(stdout);
    ::_exit(rc);
  }
  return RunServer(toClient[1], toServer[0], child);
}
