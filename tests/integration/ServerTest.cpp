// The TLS server side against real clients: the openssl command's client,
// curl, and our own TLS client, over loopback with the test PKI.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "server/IdSchedulerOfThread.h"
#include "server/IdServerIOHandlerSSLOpenSSL.h"
#include "server/IdTCPListener.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using bwtest::TTestPki;

namespace {

TTestPki& Pki() { return TTestPki::Get(); }

size_t CountEntries(const char* ADir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ADir)) ++count;
  return count;
}
size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
size_t LiveThreads() { return CountEntries("/proc/self/task"); }

// Runs a shell command, bounded by 20 s, and gives its exit status and output.
std::pair<int, std::string> RunCommand(const std::string& ACommand) {
  std::string output;
  FILE* pipe = ::popen(("timeout 20 " + ACommand + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, output};
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The echo server of the example: lines come back until "bye"; a GET line
// is answered as HTTP/1.0 with the line as the body.
class TEchoServer {
public:
  explicit TEchoServer(bool ARequireClientCert = false, int32_t APoolSize = 32) {
    TIdSSLOptions* options = FTls.SSLOptions();
    options->SetMethod(sslvSSLv23);
    options->SetCertFile(UTF8Decode(Pki().Chain("localhost")));
    options->SetKeyFile(UTF8Decode(Pki().Key("localhost")));
    if (ARequireClientCert) {
      options->SetRootCertFile(UTF8Decode(Pki().CaFile()));
      options->SetVerifyMode({sslvrfPeer, sslvrfFailIfNoPeerCert});
      options->SetVerifyDepth(5);
    }
    FPool.SetMaxThreads(APoolSize);
    FListener.SetBoundIP(u"127.0.0.1");
    FListener.SetIOHandler(&FTls);
    FListener.SetScheduler(&FPool);
    FListener.SetOnExecute([this](TIdIOHandler& AConnection) {
      AConnection.SetReadTimeout(10000);
      for (;;) {
        const String line = AConnection.ReadLn();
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
  std::vector<String> TakeErrorClasses() {
    std::lock_guard<std::mutex> lock(FLock);
    return ErrorClasses;
  }

  std::atomic<int> Served{0};
  std::vector<String> Errors;
  std::vector<String> ErrorClasses;

private:
  std::mutex FLock;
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
  AClient.SetOnGetPassword([](String& VPassword) { VPassword = UTF8Decode(TTestPki::ClientKeyPassword()); });
}

// A bounded wait for a condition another thread makes true.
template <class F> bool WaitFor(F ACondition, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + ALimit;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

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
    const auto [rc, output] = RunCommand(
        "sh -c \"printf 'hello server\\nsecond line\\nbye\\n' | openssl s_client -quiet -connect 127.0.0.1:" +
        server.Port() + " -servername localhost " + c.OpenSslFlag + " -CAfile " + Pki().Root() +
        " -verify_return_error\"");
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("hello server\r\nsecond line\r\n"), std::string::npos) << output;
  }
  EXPECT_TRUE(WaitFor([&] { return server.Served.load() == 2; }));
}

TEST(Server, CurlGetsAnAnswerOverEachVersion) {
  TEchoServer server;
  server.Start();
  for (const TVersionCase& c : Versions) {
    SCOPED_TRACE(c.Name);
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
    EXPECT_NE(withoutRc, 0) << withoutOutput;
  }
  // openssl's client with a certificate from outside the trusted chain.
  const auto [selfRc, selfOutput] =
      RunCommand("sh -c \"printf 'x\\nbye\\n' | openssl s_client -quiet -connect 127.0.0.1:" + server.Port() +
                 " -cert " + Pki().Cert("selfsigned") + " -key " + Pki().Key("selfsigned") + " -CAfile " +
                 Pki().Root() + "\"");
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
  EXPECT_ANY_THROW({
    bare->Open();
    bare->WriteLn(u"no certificate");
    bare->ReadLn();
  });
  bare->Close();

  EXPECT_TRUE(WaitFor([&] { return server.TakeErrorClasses().size() >= 4; }));
  // Refused handshakes surface as errors of the TLS family on the server.
  for (const String& name : server.TakeErrorClasses())
    EXPECT_EQ(name.rfind(u"EIdOSSL", 0), 0u) << UTF8Encode(name);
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
  const size_t descriptors = OpenDescriptors();
  const size_t threads = LiveThreads();
  {
    TEchoServer server(false, 64);
    // Twenty clients at once on a small machine: handshakes can queue.
    server.Listener().SetHandshakeTimeout(60000);
    server.Start();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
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
    server.Listener().Stop();
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(LiveThreads(), threads);
}

TEST(Server, FullPoolRefusesCleanly) {
  TEchoServer server(false, 1);
  server.Start();
  auto holder = MakeClient(server.Port());
  holder->Open();
  holder->WriteLn(u"held");
  EXPECT_EQ(holder->ReadLn(), u"held");
  // The one thread is busy: the next connection is closed before any
  // handshake, so the client's handshake fails at once instead of waiting.
  auto refused = MakeClient(server.Port());
  EXPECT_ANY_THROW(refused->Open());
  EXPECT_EQ(server.Listener().RefusedCount(), 1);
  holder->WriteLn(u"still served");
  EXPECT_EQ(holder->ReadLn(), u"still served");
  holder->WriteLn(u"bye");
}

TEST(Server, StopUnderLoadClosesEveryConnectionAndJoinsEveryThread) {
  const size_t descriptors = OpenDescriptors();
  const size_t threads = LiveThreads();
  std::vector<std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL>> clients;
  {
    TEchoServer server;
    server.Start();
    for (int i = 0; i < 12; ++i) {
      auto client = MakeClient(server.Port());
      client->Open();
      client->WriteLn(u"busy");
      EXPECT_EQ(client->ReadLn(), u"busy");
      clients.push_back(std::move(client));
    }
    // A raw client half-way through nothing: it never starts its handshake.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(server.Port())));
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto start = std::chrono::steady_clock::now();
    server.Listener().Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(silent);
  }
  for (auto& client : clients) {
    EXPECT_ANY_THROW(client->ReadLn());
    client->Close();
  }
  clients.clear();
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(LiveThreads(), threads);
}

TEST(Server, SilentClientIsCutOffByTheHandshakeTimeout) {
  EXPECT_EQ(TIdTCPListener::DefaultHandshakeTimeout, 10000);
  TEchoServer server;
  server.Listener().SetHandshakeTimeout(300);
  server.Start();
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(server.Port())));
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{5, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "the server closes the connection";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  ::close(silent);
  EXPECT_TRUE(WaitFor([&] { return !server.TakeErrorClasses().empty(); }));
  // The handshake's time-out is a socket time-out.
  EXPECT_EQ(server.TakeErrorClasses().front(), u"EIdSocketError");
  // The thread is free again: a real client is served (with a time-out that
  // leaves room for a slow build).
  server.Listener().SetHandshakeTimeout(TIdTCPListener::DefaultHandshakeTimeout);
  auto client = MakeClient(server.Port());
  client->Open();
  client->WriteLn(u"after");
  EXPECT_EQ(client->ReadLn(), u"after");
  client->WriteLn(u"bye");
}
