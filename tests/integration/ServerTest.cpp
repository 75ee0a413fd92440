// The TLS server side against real clients: the openssl command's client,
// curl, and our own TLS client, over loopback with the test PKI.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "io/IdIOHandlerStack.h"
#include "server/IdSchedulerOfThread.h"
#include "server/IdServerIOHandlerSSLOpenSSL.h"
#include "server/IdTCPListener.h"
#include "tests/peers/PeerProcess.h"
#include "tests/peers/RawTlsClients.h"
#include "tests/peers/TestPki.h"
#include "tests/platform/ProcessResources.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using bwtest::ClientHello;
using bwtest::TTestPki;

namespace {

// One shared test PKI supplies every certificate, key and CA path used below.
TTestPki& Pki() { return TTestPki::Get(); }

// Runs a shell command, bounded by 20 s, and gives its exit status and output.
std::pair<int, std::string> RunCommand(const std::string& ACommand) {
  std::string output;
  // timeout ends a command after 20 s, and 2>&1 merges stderr so failure messages land in the
  // output that the assertions print.
  FILE* pipe = ::popen(("timeout 20 " + ACommand + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, output};
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void UseServerCert(TIdServerIOHandlerSSLOpenSSL& ATls) {
  TIdSSLOptions* options = ATls.SSLOptions();
  // sslvSSLv23 lets the version be negotiated, so clients pinned to either TLS 1.2 or TLS 1.3 in
  // Versions can connect.
  options->SetMethod(sslvSSLv23);
  options->SetCertFile(UTF8Decode(Pki().Chain("localhost")));
  options->SetKeyFile(UTF8Decode(Pki().Key("localhost")));
}

// The echo server of the example: lines come back until "bye" or until the
// client lets the idle time pass; a GET line is answered as HTTP/1.0 with
// the line as the body. A pool size of 0 leaves the listener its own
// scheduler.
class TEchoServer {
public:
  // With ARequireClientCert, clients are checked against the test CA and a client with no
  // certificate fails the handshake (sslvrfFailIfNoPeerCert).
  explicit TEchoServer(bool ARequireClientCert = false, int32_t APoolSize = 32) {
    UseServerCert(FTls);
    if (ARequireClientCert) {
      TIdSSLOptions* options = FTls.SSLOptions();
      options->SetRootCertFile(UTF8Decode(Pki().CaFile()));
      options->SetVerifyMode({sslvrfPeer, sslvrfFailIfNoPeerCert});
      options->SetVerifyDepth(5);
    }
    FListener.SetBoundIP(u"127.0.0.1");
    FListener.SetIOHandler(&FTls);
    if (APoolSize > 0) {
      FPool.SetMaxThreads(APoolSize);
      FListener.SetScheduler(&FPool);
    }
    // Runs once per connection on a scheduler thread. ReadLnTimedout tells an idle time-out apart
    // from an empty line. A GET reads header lines up to the blank one, then answers and leaves.
    // Served is counted only when the loop ends without an exception, so a connection dropped
    // mid-read is not counted.
    FListener.SetOnExecute([this](TIdIOHandler& AConnection) {
      for (;;) {
        const String line = AConnection.ReadLn();
        if (AConnection.ReadLnTimedout()) break;
        if (line.rfind(u"GET ", 0) == 0) {
          while (!AConnection.ReadLn().empty()) {
          }
          AConnection.Write(u"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + line + u"\r\n");
          break;
        }
        if (line == u"bye") break;
        AConnection.WriteLn(line);
      }
      ++Served;
    });
    // Called on listener threads, hence the lock; tests poll ErrorClasses to see refused
    // handshakes and time-outs.
    FListener.SetOnException([this](const Exception& AError) {
      std::lock_guard<std::mutex> lock(FLock);
      Errors.push_back(AError.Message());
      ErrorClasses.push_back(AError.ClassName());
    });
  }

  void Start() { FListener.Start(); }
  std::string Port() const { return std::to_string(FListener.Port()); }
  TIdTCPListener& Listener() { return FListener; }
  TIdServerIOHandlerSSLOpenSSL& Tls() { return FTls; }
  // Returns a copy under the lock and leaves the list as it is, so each call sees every error
  // recorded so far.
  std::vector<String> TakeErrorClasses() {
    std::lock_guard<std::mutex> lock(FLock);
    return ErrorClasses;
  }

  // Atomic because server threads increment it while the test thread polls it.
  std::atomic<int> Served{0};
  std::vector<String> Errors;
  std::vector<String> ErrorClasses;

private:
  std::mutex FLock;
  // Members are destroyed in reverse order, so FListener goes first, while the pool and TLS
  // handler it uses are still alive.
  TIdServerIOHandlerSSLOpenSSL FTls;
  TIdSchedulerOfThreadPool FPool;
  TIdTCPListener FListener;
};

std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> MakeClient(const std::string& APort) {
  auto client = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  client->SetHost(u"127.0.0.1");
  client->SetPort(static_cast<TIdPort>(std::stoi(APort)));
  client->SetURIToCheck(u"https://localhost/");
  client->SetReadTimeout(10000);
  client->SSLOptions()->SetMethod(sslvSSLv23);
  client->SSLOptions()->SetRootCertFile(UTF8Decode(Pki().Root()));
  client->SSLOptions()->SetVerifyMode({sslvrfPeer});
  client->SSLOptions()->SetVerifyDepth(5);
  return client;
}

void UseClientCert(TIdSSLIOHandlerSocketOpenSSL& AClient) {
  AClient.SSLOptions()->SetCertFile(UTF8Decode(Pki().Cert("client")));
  AClient.SSLOptions()->SetKeyFile(UTF8Decode(Pki().Key("client")));
  // The client key is protected by a password, which the handler supplies when the key is loaded.
  AClient.SetOnGetPassword([](String& VPassword) { VPassword = UTF8Decode(TTestPki::ClientKeyPassword()); });
}

// A bounded wait for a condition another thread makes true.
template <class F> bool WaitFor(F ACondition, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + ALimit;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Yields instead of sleeping, so the condition is rechecked as soon as possible; past the
    // deadline the result is false.
    std::this_thread::yield();
  }
  return true;
}

// Each case pins one version on both sides: openssl's single-version flag, and curl's minimum and
// maximum.
struct TVersionCase {
  const char* Name;
  const char* OpenSslFlag;
  const char* CurlFlags;
  const char* Protocol;
};
const TVersionCase Versions[] = {
    {"TLS 1.2", "-tls1_2", "--tlsv1.2 --tls-max 1.2", "TLSv1.2"},
    {"TLS 1.3", "-tls1_3", "--tlsv1.3 --tls-max 1.3", "TLSv1.3"},
};

} // namespace

TEST(Server, OpenSslClientHandshakesAndGetsItsLinesBack) {
  TEchoServer server;
  server.Start();
  for (const TVersionCase& c : Versions) {
    SCOPED_TRACE(c.Name);
    // -verify_return_error makes a failed server verification a nonzero exit. The input ends with
    // "bye", so the server closes the connection and s_client exits.
    const auto [rc, output] = RunCommand(
        "sh -c \"printf 'hello server\\nsecond line\\nbye\\n' | openssl s_client -quiet -connect 127.0.0.1:" +
        server.Port() + " -servername localhost " + c.OpenSslFlag + " -CAfile " + Pki().Root() +
        " -verify_return_error\"");
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("hello server\r\nsecond line\r\n"), std::string::npos) << output;
  }
  // Two runs, each ending with "bye", so exactly 2 connections are counted.
  EXPECT_TRUE(WaitFor([&] { return server.Served.load() == 2; }));
}

TEST(Server, CurlGetsAnAnswerOverEachVersion) {
  TEchoServer server;
  server.Start();
  for (const TVersionCase& c : Versions) {
    SCOPED_TRACE(c.Name);
    // -w appends the HTTP status and curl's verification result, so " 200 0" means status 200 with
    // verification result 0. The body is the request line that the echo server sends back.
    const auto [rc, output] = RunCommand(
        "curl -sS -w ' %{http_code} %{ssl_verify_result}' --cacert " + Pki().Root() + " " + c.CurlFlags +
        " --resolve localhost:" + server.Port() + ":127.0.0.1 https://localhost:" + server.Port() + "/echo");
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("GET /echo HTTP/1.1"), std::string::npos) << output;
    EXPECT_NE(output.find(" 200 0"), std::string::npos) << output;
  }
}

TEST(Server, RequiredClientCertificatesAreCheckedBothWays) {
  TEchoServer server(true);
  std::atomic<int> verified{0};
  std::string subject;
  // Depth 0 is the peer's own certificate. Only accepted ones are counted and their subject kept,
  // and AOk is returned unchanged, so the callback never overrides verification.
  server.Tls().SetOnVerifyPeer([&](TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t) {
    if (ADepth == 0 && AOk) {
      subject = UTF8Encode(ACertificate->Subject()->OneLine());
      ++verified;
    }
    return AOk;
  });
  server.Start();
  const std::string curl = "curl -sS --cacert " + Pki().Root() + " --resolve localhost:" + server.Port() +
                           ":127.0.0.1 https://localhost:" + server.Port() + "/who";
  for (const TVersionCase& c : Versions) {
    SCOPED_TRACE(c.Name);
    const auto [withRc, withOutput] =
        RunCommand(curl + " " + c.CurlFlags + " --cert " + Pki().Cert("client") + " --key " +
                   Pki().Key("client") + " --pass " + TTestPki::ClientKeyPassword());
    EXPECT_EQ(withRc, 0) << withOutput;
    EXPECT_NE(withOutput.find("GET /who"), std::string::npos) << withOutput;
    const auto [withoutRc, withoutOutput] = RunCommand(curl + " " + c.CurlFlags);
    // With no certificate, the server's fail-if-no-peer-certificate mode must make curl fail.
    EXPECT_NE(withoutRc, 0) << withoutOutput;
  }
  // openssl's client with a certificate from outside the trusted chain.
  const auto [selfRc, selfOutput] =
      RunCommand("sh -c \"printf 'x\\nbye\\n' | openssl s_client -quiet -connect 127.0.0.1:" + server.Port() +
                 " -cert " + Pki().Cert("selfsigned") + " -key " + Pki().Key("selfsigned") + " -CAfile " +
                 Pki().Root() + "\"");
  // Signed outside the trusted chain, this certificate must be refused, so the "x" line is never
  // echoed.
  EXPECT_EQ(selfOutput.find("x\n"), std::string::npos) << selfOutput;

  // Our own client, with and without its certificate.
  auto client = MakeClient(server.Port());
  UseClientCert(*client);
  client->Open();
  client->WriteLn(u"ours");
  EXPECT_EQ(client->ReadLn(), u"ours");
  client->WriteLn(u"bye");
  client->Close();
  auto bare = MakeClient(server.Port());
  // The refusal may surface at Open or only at the first write or read, so all three calls are
  // inside the check.
  EXPECT_ANY_THROW({
    bare->Open();
    bare->WriteLn(u"no certificate");
    bare->ReadLn();
  });
  bare->Close();

  // Four refused handshakes: curl without a certificate for each of the two versions, the
  // self-signed openssl client, and the bare client.
  EXPECT_TRUE(WaitFor([&] { return server.TakeErrorClasses().size() >= 4; }));
  // Refused handshakes surface as errors of the TLS family on the server.
  for (const String& name : server.TakeErrorClasses())
    EXPECT_EQ(name.rfind(u"EIdOSSL", 0), 0u) << UTF8Encode(name);
  // Three accepted leaf certificates: the two curl runs with a certificate and our own client.
  EXPECT_EQ(verified.load(), 3);
  EXPECT_NE(subject.find("Brackwater Test Client"), std::string::npos) << subject;
}

TEST(Server, PoolServesTwoHundredConcurrentConnectionsAndGivesEverythingBack) {
  {
    // Warm-up: the TLS libraries and the PKI are loaded once per process.
    TEchoServer warm;
    warm.Start();
    auto client = MakeClient(warm.Port());
    client->Open();
    client->WriteLn(u"bye");
    client->Close();
  }
  // Snapshots are taken after the warm-up, so whatever the first TLS use loads once per process is
  // not counted as a leak.
  const std::set<std::string> sockets = bwtest::OpenSockets();
  const size_t threads = bwtest::LiveThreads();
  {
    TEchoServer server(false, 64);
    // Twenty clients at once on a small machine: handshakes can queue.
    server.Listener().SetHandshakeTimeout(60000);
    server.Start();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // 20 threads, each making 10 connections one after another, give 200 connections; t * 10 + i
    // makes each text unique, from 0 to 199.
    for (int t = 0; t < 20; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          try {
            auto client = MakeClient(server.Port());
            client->SetReadTimeout(60000);
            client->Open();
            const String text = u"client " + IntToStr(t * 10 + i);
            client->WriteLn(text);
            if (client->ReadLn() == text) ++answered;
            client->WriteLn(u"bye");
            client->Close();
          } catch (const Exception& e) {
            ADD_FAILURE() << e.what();
          }
        }
      });
    }
    for (auto& thread : clients) thread.join();
    EXPECT_EQ(answered.load(), 200);
    EXPECT_TRUE(WaitFor([&] { return server.Served.load() == 200; }));
    EXPECT_EQ(server.Listener().RefusedCount(), 0);
    // Stopped inside the scope; the server's destructor then runs before sockets and threads are
    // compared with the snapshots.
    server.Listener().Stop();
  }
  EXPECT_EQ(bwtest::SocketsOpenedSince(sockets), std::vector<std::string>{});
  EXPECT_EQ(bwtest::LiveThreadsSettled(threads), threads);
}

TEST(Server, StopUnderLoadClosesEveryConnectionAndJoinsEveryThread) {
  const std::set<std::string> sockets = bwtest::OpenSockets();
  const size_t threads = bwtest::LiveThreads();
  // Declared outside the server's scope so the clients outlive the server and can observe that
  // their connections were closed.
  std::vector<std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL>> clients;
  {
    TEchoServer server;
    server.Start();
    // Each client stays in the middle of a conversation (no "bye"), so 12 server threads are
    // blocked in ReadLn when Stop is called.
    for (int i = 0; i < 12; ++i) {
      auto client = MakeClient(server.Port());
      client->Open();
      client->WriteLn(u"busy");
      EXPECT_EQ(client->ReadLn(), u"busy");
      clients.push_back(std::move(client));
    }
    // A raw client half-way through nothing: it never starts its handshake.
    const int silent = bwtest::ConnectRaw(server.Listener().Port());
    ASSERT_GE(silent, 0);
    const auto start = std::chrono::steady_clock::now();
    server.Listener().Stop();
    // Stop must return within 5 s even with blocked readers and a socket that never starts its
    // handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(silent);
  }
  for (auto& client : clients) {
    // Each connection was closed by the server, so the next read must fail.
    EXPECT_ANY_THROW(client->ReadLn());
    client->Close();
  }
  // Freed before the socket comparison, so client sockets are not counted as opened since the
  // snapshot.
  clients.clear();
  EXPECT_EQ(bwtest::SocketsOpenedSince(sockets), std::vector<std::string>{});
  EXPECT_EQ(bwtest::LiveThreadsSettled(threads), threads);
}

// The handshake has one deadline, however the peer spreads its bytes: a
// bound on each receive alone would let a peer that sends a byte now and then
// keep its thread for as long as its ClientHello lasts.
TEST(Server, HandshakeEndsAtItsDeadlineHoweverTheBytesCome) {
  struct TCase {
    const char* Name;
    bool Dribble;
  };
  const TCase cases[] = {{"silent", false}, {"a byte every 150 ms", true}};
  const std::string& hello = ClientHello();
  // A hello over 100 bytes sent one byte per 150 ms would take more than 15 s, far beyond the 1 s
  // deadline, so it can never finish in time.
  ASSERT_GT(hello.size(), 100u);
  ASSERT_EQ(hello[0], '\x16') << "a handshake record";
  constexpr int32_t Timeout = 1000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEchoServer server;
    server.Listener().SetHandshakeTimeout(Timeout);
    server.Start();
    const int fd = bwtest::ConnectRaw(server.Listener().Port());
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    bool closed = false;
    // Each gap is far below the time-out; the loop is bounded well past it.
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
      if (c.Dribble && sent < hello.size()) {
        // MSG_NOSIGNAL turns a send on a socket the server has closed into an error instead of
        // SIGPIPE; the loop then ends.
        if (::send(fd, &hello[sent], 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
      }
      pollfd entry{fd, POLLIN, 0};
      char byte;
      // The 150 ms poll also sets the gap between dribbled bytes. recv returning 0 or less means
      // the server hung up.
      if (::poll(&entry, 1, 150) > 0 && ::recv(fd, &byte, 1, 0) <= 0) closed = true;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_TRUE(closed) << "the server hangs up";
    // The lower bound, 950 ms, shows the hang-up came from the deadline and not from something
    // earlier.
    EXPECT_GE(elapsed, std::chrono::milliseconds(Timeout - 50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(Timeout + 2500));
    EXPECT_LT(sent, hello.size()) << "cut off before the hello was whole";
    ASSERT_TRUE(WaitFor([&] { return !server.TakeErrorClasses().empty(); }));
    EXPECT_EQ(server.TakeErrorClasses().front(), u"EIdConnectTimeout");
    // The thread is free again: a real client is served (with the default
    // time-out, which leaves room for a slow build).
    server.Listener().SetHandshakeTimeout(TIdTCPListener::DefaultHandshakeTimeout);
    auto client = MakeClient(server.Port());
    client->Open();
    client->WriteLn(u"after");
    EXPECT_EQ(client->ReadLn(), u"after");
    client->WriteLn(u"bye");
  }
}

// A peer that sends nothing while the server reads, or takes nothing while
// it writes, ends its connection after the idle time, over TCP and over TLS;
// after the handshake the socket's own time-outs are the idle time, not the
// handshake's.
TEST(Server, IdlePeersAreLetGoAfterTheIdleTime) {
  struct TCase {
    const char* Name;
    bool Tls;
    bool ServerWrites;
  };
  const TCase cases[] = {{"TCP, peer silent", false, false},
                         {"TCP, peer takes nothing", false, true},
                         {"TLS, peer silent", true, false},
                         {"TLS, peer takes nothing", true, true}};
  constexpr int32_t Idle = 300;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdServerIOHandlerSSLOpenSSL tls;
    UseServerCert(tls);
    TIdTCPListener listener;
    listener.SetBoundIP(u"127.0.0.1");
    listener.SetIdleTimeout(Idle);
    // Far from the idle time, so that a time-out left from the handshake shows.
    listener.SetHandshakeTimeout(5000);
    if (c.Tls) listener.SetIOHandler(&tls);
    std::atomic<bool> done{false};
    int32_t readTimeout = 0;
    timeval receiveTimeout{};
    timeval sendTimeout{};
    String failure;
    std::chrono::steady_clock::duration served{};
    // Runs on the server thread. The captured locals it writes are read only after done is set or
    // after Stop.
    listener.SetOnExecute([&](TIdIOHandler& AConnection) {
      // The cast to a reference throws std::bad_cast if the connection is not a
      // TIdIOHandlerSocket.
      const int fd = dynamic_cast<TIdIOHandlerSocket&>(AConnection).Binding()->Handle();
      socklen_t size = sizeof(timeval);
      ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, &size);
      ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, &size);
      readTimeout = AConnection.ReadTimeout();
      const auto start = std::chrono::steady_clock::now();
      try {
        if (c.ServerWrites) {
          const TIdBytes chunk(1 << 20, 'x');
          // 256 writes of 1 MiB to a client that reads nothing fill the socket buffers, so a write
          // blocks until the send time-out.
          for (int i = 0; i < 256; ++i) AConnection.Write(chunk);
        } else {
          TIdBytes byte;
          // Waits for a byte the client never sends, so only the receive time-out ends the read.
          AConnection.ReadBytes(byte, 1);
        }
      } catch (const Exception& e) {
        failure = e.ClassName();
      }
      served = std::chrono::steady_clock::now() - start;
      done = true;
    });
    listener.Start();
    const std::string port = std::to_string(listener.Port());
    std::unique_ptr<TIdIOHandlerSocket> client;
    if (c.Tls) {
      // Both client types derive from TIdIOHandlerSocket, so one pointer holds either the TLS
      // client or the plain stack.
      client = MakeClient(port);
    } else {
      client = std::make_unique<TIdIOHandlerStack>();
      client->SetHost(u"127.0.0.1");
      client->SetPort(static_cast<TIdPort>(std::stoi(port)));
    }
    client->Open();
    // The client neither writes nor reads while the server waits on it.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(5)));
    client->Close();
    listener.Stop();
    EXPECT_EQ(readTimeout, Idle);
    // A timeval converts to milliseconds as seconds × 1000 + microseconds / 1000; 300 ms is {0,
    // 300000}, which gives 300.
    EXPECT_EQ(receiveTimeout.tv_sec * 1000 + receiveTimeout.tv_usec / 1000, Idle);
    EXPECT_EQ(sendTimeout.tv_sec * 1000 + sendTimeout.tv_usec / 1000, Idle);
    EXPECT_FALSE(failure.empty()) << "the wait failed";
    // Between 250 ms and 2800 ms: the time-out, not the 5 s wait or the client's Close, ended the
    // server's call.
    EXPECT_GE(served, std::chrono::milliseconds(Idle - 50));
    EXPECT_LT(served, std::chrono::milliseconds(Idle + 2500));
  }
}

// A full scheduler, the listener's own (bounded by default) or one of the
// user's, makes the next client wait its turn instead of turning it away.
TEST(Server, FullSchedulerServesTheNextClientInTurn) {
  {
    TIdTCPListener plain;
    plain.SetBoundIP(u"127.0.0.1");
    plain.Start();
    // With no scheduler set, the listener makes its own after Start, bounded by
    // DefaultMaxConnections.
    auto* own = dynamic_cast<TIdSchedulerOfThread*>(plain.Scheduler());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->MaxThreads(), TIdTCPListener::DefaultMaxConnections) << "bounded by default";
  }
  struct TCase {
    const char* Name;
    int32_t MaxConnections;
    int32_t PoolSize;
  };
  // Both cases leave exactly one thread: a MaxConnections of 1 on the listener's own scheduler, or
  // a pool of one thread.
  const TCase cases[] = {{"the listener's own scheduler", 1, 0},
                         {"the user's pool", TIdTCPListener::DefaultMaxConnections, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEchoServer server(false, c.PoolSize);
    server.Listener().SetMaxConnections(c.MaxConnections);
    server.Start();
    // The holder keeps the only thread busy until it sends "bye".
    auto holder = MakeClient(server.Port());
    holder->Open();
    holder->WriteLn(u"held");
    EXPECT_EQ(holder->ReadLn(), u"held");
    std::atomic<bool> answered{false};
    std::thread waiter([&] {
      try {
        auto client = MakeClient(server.Port());
        // 20 s, so the queued client outlasts the 300 ms check and the holder's exchange.
        client->SetReadTimeout(20000);
        client->Open();
        client->WriteLn(u"queued");
        answered = client->ReadLn() == u"queued";
        client->WriteLn(u"bye");
      } catch (const Exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
    // The queued client must not be answered within 300 ms while the holder has the thread, and
    // only one yarn is active.
    EXPECT_FALSE(WaitFor([&] { return answered.load(); }, std::chrono::milliseconds(300)))
        << "served while the only thread was busy";
    EXPECT_EQ(server.Listener().Scheduler()->ActiveYarns()->Count(), 1);
    holder->WriteLn(u"still served");
    EXPECT_EQ(holder->ReadLn(), u"still served");
    // "bye" frees the thread, and the queued connection is then served; RefusedCount stays 0
    // because the client waited and was not turned away.
    holder->WriteLn(u"bye");
    EXPECT_TRUE(WaitFor([&] { return answered.load(); }));
    waiter.join();
    EXPECT_EQ(server.Listener().RefusedCount(), 0);
  }
}

#ifdef BW_ECHO_SERVER
// The example lets a client go once it has been quiet for the idle time,
// rather than echoing the empty text of each timed-out read.
TEST(Server, ExampleClosesAQuietClient) {
  bwtest::TScratchDir dir("bw-echo");
  const uint16_t port = bwtest::FreeLoopbackPort();
  // The example runs with a 300 ms idle time, far below the client's 5 s read time-out, so a close
  // within 3 s comes from the server.
  bwtest::TPeerProcess example({BW_ECHO_SERVER, "--idle-ms", "300", std::to_string(port),
                                Pki().Chain("localhost"), Pki().Key("localhost")},
                               dir.File("echo.log"));
  example.ExpectListening(port);
  auto client = MakeClient(std::to_string(port));
  client->SetReadTimeout(5000);
  client->Open();
  client->WriteLn(u"hello");
  EXPECT_EQ(client->ReadLn(), u"hello");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client->ReadLn(), EIdConnClosedGracefully);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  example.Stop();
  // The example's log must show its start-up line.
  EXPECT_NE(bwtest::ReadWholeFile(dir.File("echo.log")).find("listening on 127.0.0.1:"), std::string::npos);
}
#endif
