// SOCKS through real servers: dante (SOCKS 4 and 5, BIND, UDP ASSOCIATE) and
// microsocks (SOCKS 5 with and without a password), each started once for
// this program, in front of real loopback targets.
//
// What no real server here does is played by a scripted peer in the test:
// SOCKS 4A (dante refuses it), a server that falls silent or closes in the
// middle of the negotiation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/IdException.h"
#include "io/IdIOHandlerStack.h"
#include "io/IdSocks.h"
#include "io/IdTCPClient.h"
#include "platform/SysUtils.h"
#include "stack/IdSocketHandle.h"
#include "tests/io/LoopbackPeer.h"
#include "tests/peers/SocksServers.h"
#include "tests/platform/TestWatchdog.h"

using namespace bw;
using namespace bwtest;
using namespace std::chrono;

namespace {

// Answers each line with "echo:" and the line until "quit".
void EchoLines(int AFd) {
  std::string line;
  while (RecvLine(AFd, line) && line != "quit") {
    if (!SendAll(AFd, "echo:" + line + "\r\n")) return;
  }
}

String Str(const std::string& AText) { return UTF8Decode(AText); }

// A proxy component owned by the test (so a handler refers to it rather than
// copying it).
class SocksTest : public ::testing::Test {
protected:
  TIdSocksInfo* NewProxy(TSocksVersion AVersion, uint16_t APort) {
    auto* proxy = new TIdSocksInfo(&FOwner);
    proxy->SetVersion(AVersion);
    proxy->SetHost(u"127.0.0.1");
    proxy->SetPort(APort);
    return proxy;
  }

  // A client whose handler goes through AProxy, with its status texts kept.
  std::unique_ptr<TIdTCPClient> NewClient(TIdCustomTransparentProxy* AProxy, uint16_t ATargetPort,
                                          const String& ATarget = u"127.0.0.1") {
    auto client = std::make_unique<TIdTCPClient>();
    auto* handler = new TIdIOHandlerStack(client.get());
    handler->SetTransparentProxy(AProxy);
    client->SetIOHandler(handler);
    client->SetHost(ATarget);
    client->SetPort(ATargetPort);
    client->SetReadTimeout(10000);
    client->SetConnectTimeout(10000);
    handler->SetOnStatus([this](TObject*, TIdStatus, const String& AText) { Statuses.push_back(AText); });
    return client;
  }

  static void ExpectEcho(TIdTCPClient& AClient, const String& ALine) {
    AClient.IOHandler()->WriteLn(ALine);
    EXPECT_EQ(AClient.IOHandler()->ReadLn(), u"echo:" + ALine);
  }

  TTestWatchdog FWatchdog{seconds(60)};
  TComponent FOwner;
  std::vector<String> Statuses;
};

// --- Connect through each real server ------------------------------------------------------

TEST_F(SocksTest, EveryVersionCarriesDataBothWays) {
  TLoopbackPeer echo(EchoLines);
  struct TCase {
    const char* Name;
    TSocksVersion Version;
    uint16_t Port;
  };
  const TCase cases[] = {
      {"SOCKS 4 via dante", svSocks4, DanteServer().Port()},
      {"SOCKS 5 via dante", svSocks5, DanteServer().Port()},
      {"SOCKS 5 via microsocks", svSocks5, MicrosocksServer().Port()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Statuses.clear();
    auto client = NewClient(NewProxy(c.Version, c.Port), echo.Port());
    ASSERT_NO_THROW(client->Connect());
    ExpectEcho(*client, u"one");
    ExpectEcho(*client, Str(std::string(12000, 'x')));
    // The TCP connection went to the proxy; the target is reached through it.
    EXPECT_EQ(client->Socket()->Binding()->PeerPort(), c.Port);
    EXPECT_EQ(Statuses, std::vector<String>{u"Connecting to 127.0.0.1."});
    client->Disconnect();
  }
  EXPECT_TRUE(echo.WaitHandled(3));
}

TEST_F(SocksTest, Socks5AsksTheServerToResolveTheName) {
  TLoopbackPeer echo(EchoLines);
  TIdSocksInfo* proxy = NewProxy(svSocks5, DanteServer().Port());
  proxy->SetHost(u"localhost");
  auto client = NewClient(proxy, echo.Port(), u"localhost");
  ASSERT_NO_THROW(client->Connect());
  ExpectEcho(*client, u"by name");
  // The proxy's name is resolved and its address connected to; the target's
  // name is left to the server.
  EXPECT_EQ(Statuses, (std::vector<String>{u"Resolving hostname localhost.", u"Connecting to 127.0.0.1."}));
}

TEST_F(SocksTest, NoSocksConnectsDirectly) {
  TLoopbackPeer echo(EchoLines);
  TIdSocksInfo* proxy = NewProxy(svNoSocks, DanteServer().Port());
  EXPECT_FALSE(proxy->Enabled());
  auto client = NewClient(proxy, echo.Port());
  client->Connect();
  EXPECT_EQ(client->Socket()->Binding()->PeerPort(), echo.Port());
  ExpectEcho(*client, u"direct");
}

TEST_F(SocksTest, TheServersRefusalIsReported) {
  TRefusingPort refusing;
  auto socks5 = NewClient(NewProxy(svSocks5, DanteServer().Port()), refusing.Port());
  EXPECT_THROW(socks5->Connect(), EIdSocksServerConnectionRefusedError);
  EXPECT_FALSE(socks5->Connected());
  auto socks4 = NewClient(NewProxy(svSocks4, DanteServer().Port()), refusing.Port());
  EXPECT_THROW(socks4->Connect(), EIdSocksRequestFailed);
}

// --- IPv6 targets ----------------------------------------------------------------------------

// The TCP connection leads to the proxy, so the socket takes the proxy's
// address family: an IPv6 target is reached through a server on IPv4.
TEST_F(SocksTest, AnIPv6TargetThroughAServerOnIPv4) {
  if (!IPv6Available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  TLoopbackPeer echo(EchoLines, AF_INET6);
  auto client = NewClient(NewProxy(svSocks5, MicrosocksServer().Port()), echo.Port(), u"::1");
  client->SetIPVersion(Id_IPv6);
  ASSERT_NO_THROW(client->Connect());
  ExpectEcho(*client, u"over six");
  EXPECT_EQ(client->Socket()->Binding()->PeerIP(), u"127.0.0.1");
  EXPECT_EQ(client->Socket()->Binding()->IPVersion(), Id_IPv4);
  client->Disconnect();

  // A SOCKS 4 request has room for four address bytes only.
  auto socks4 = NewClient(NewProxy(svSocks4, DanteServer().Port()), echo.Port(), u"::1");
  socks4->SetIPVersion(Id_IPv6);
  EXPECT_THROW(socks4->Connect(), EIdSocksIPv6NotSupportedBySOCKSVersion);
  EXPECT_FALSE(socks4->Connected());
}

// --- Username and password ---------------------------------------------------------------------

TEST_F(SocksTest, UsernamePasswordAcceptedAndRefused) {
  TLoopbackPeer echo(EchoLines);
  const uint16_t port = MicrosocksAuthServer().Port();
  auto withPassword = [&](const char* AUser, const char* APassword) {
    TIdSocksInfo* proxy = NewProxy(svSocks5, port);
    proxy->SetAuthentication(saUsernamePassword);
    proxy->SetUsername(Str(AUser));
    proxy->SetPassword(Str(APassword));
    return NewClient(proxy, echo.Port());
  };
  auto good = withPassword(MicrosocksUser, MicrosocksPassword);
  ASSERT_NO_THROW(good->Connect());
  ExpectEcho(*good, u"logged in");

  auto wrong = withPassword(MicrosocksUser, "wrong");
  EXPECT_THROW(wrong->Connect(), EIdSocksAuthError);

  // Offering no authentication to a server that wants a password: it accepts
  // none of the methods offered.
  auto none = NewClient(NewProxy(svSocks5, port), echo.Port());
  EXPECT_THROW(none->Connect(), EIdSocksAuthMethodError);
}

// --- A chain of two real servers -------------------------------------------------------------------

TEST_F(SocksTest, AChainOfTwoServers) {
  TLoopbackPeer echo(EchoLines);
  for (TSocksVersion last : {svSocks5, svSocks4}) {
    TIdSocksInfo* first = NewProxy(svSocks5, MicrosocksServer().Port());
    TIdSocksInfo* second = NewProxy(last, DanteServer().Port());
    first->SetChainedProxy(second);
    auto client = NewClient(first, echo.Port());
    ASSERT_NO_THROW(client->Connect());
    EXPECT_EQ(client->Socket()->Binding()->PeerPort(), MicrosocksServer().Port());
    ExpectEcho(*client, u"through two");
  }
}

// --- BIND ----------------------------------------------------------------------------------------------

// A plain socket connected to AHost:APort; -1 when the connect fails.
int ConnectTo(const std::string& AHost, uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  ::inet_pton(AF_INET, AHost.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int AFd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(AFd, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

TEST_F(SocksTest, BindThroughDante) {
  for (TSocksVersion version : {svSocks4, svSocks5}) {
    SCOPED_TRACE(version == svSocks4 ? "SOCKS 4" : "SOCKS 5");
    TIdSocksInfo* proxy = NewProxy(version, DanteServer().Port());
    TIdIOHandlerStack handler;
    handler.SetReadTimeout(10000);
    handler.SetTransparentProxy(proxy);
    proxy->Bind(&handler, u"127.0.0.1", 0);
    // Where the server listens for the peer.
    const std::string host = Utf8(handler.Binding()->IP());
    const uint16_t port = handler.Binding()->Port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(handler.Binding()->PeerPort(), DanteServer().Port());
    EXPECT_FALSE(proxy->Listen(&handler, 50)); // nobody has come yet

    const int peer = ConnectTo(host == "0.0.0.0" ? "127.0.0.1" : host, port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(SendAll(peer, "from the peer\r\n"));
    ASSERT_TRUE(proxy->Listen(&handler, 10000));
    EXPECT_EQ(handler.Binding()->PeerIP(), u"127.0.0.1");
    EXPECT_EQ(handler.Binding()->PeerPort(), LocalPort(peer));
    EXPECT_EQ(handler.ReadLn(), u"from the peer");
    handler.WriteLn(u"to the peer");
    std::string line;
    EXPECT_TRUE(RecvLine(peer, line));
    EXPECT_EQ(line, "to the peer");
    ::close(peer);
  }
}

// --- UDP ---------------------------------------------------------------------------------------------

// A UDP peer on 127.0.0.1 that sends every datagram back with "echo:" before
// it, until it is destroyed.
class TUDPEcho {
public:
  TUDPEcho() {
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] {
      while (!FStop) {
        pollfd ready{FFd, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        char data[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(FFd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) continue;
        const std::string answer = "echo:" + std::string(data, static_cast<size_t>(got));
        ::sendto(FFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    });
  }
  ~TUDPEcho() {
    FStop = true;
    FThread.join();
    ::close(FFd);
  }
  uint16_t Port() const { return FPort; }

private:
  int FFd = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

TEST_F(SocksTest, UDPThroughDante) {
  TUDPEcho echo;
  TIdSocksInfo* proxy = NewProxy(svSocks5, DanteServer().Port());
  proxy->UDPSocksAssociation()->SetReadTimeout(10000);
  TIdSocketHandle handle;
  handle.AllocateSocket(Id_SOCK_DGRAM);
  handle.SetIP(u"127.0.0.1");
  handle.Bind();
  proxy->OpenUDP(&handle);
  EXPECT_EQ(handle.PeerIP(), u"127.0.0.1");

  proxy->SendToUDP(&handle, u"127.0.0.1", echo.Port(), Id_IPv4, TIdBytes{'p', 'i', 'n', 'g'});
  TIdBytes buffer(64, 0xEE);
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = Id_IPv6;
  const int32_t count = proxy->RecvFromUDP(&handle, buffer, ip, port, version, 10000);
  ASSERT_EQ(count, 9);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), "echo:ping");
  EXPECT_EQ(buffer[count], 0xEE); // nothing past the data
  EXPECT_EQ(ip, u"127.0.0.1");
  EXPECT_EQ(port, echo.Port());
  EXPECT_EQ(version, Id_IPv4);

  // A datagram that does not fit the buffer is dropped with an error; nothing
  // is written to the buffer.
  proxy->SendToUDP(&handle, u"127.0.0.1", echo.Port(), Id_IPv4, TIdBytes(20, 'z'));
  TIdBytes small(8, 0xEE);
  EXPECT_THROW(proxy->RecvFromUDP(&handle, small, ip, port, version, 10000), EIdPackageSizeTooBig);
  EXPECT_EQ(small, TIdBytes(8, 0xEE));

  // Nothing more comes.
  EXPECT_EQ(proxy->RecvFromUDP(&handle, buffer, ip, port, version, 50), 0);
  EXPECT_EQ(ip, u"");
  EXPECT_EQ(port, 0);
  proxy->CloseUDP(&handle);
  EXPECT_FALSE(proxy->UDPSocksAssociation()->Connected());
}

// --- Scripted peers for what the real servers do not do ----------------------------------------------

// SOCKS 4A: the server gets the name and resolves it.
TEST_F(SocksTest, Socks4AThroughAScriptedServer) {
  std::atomic<bool> requestSeen{false};
  TLoopbackPeer server([&](int fd) {
    const std::string expected = std::string("\x04\x01\x01\xbb\x00\x00\x00\x01u\0target.invalid\0", 25);
    std::string request(expected.size(), '\0');
    if (!RecvAll(fd, request.data(), request.size()) || request != expected) return;
    requestSeen = true;
    SendAll(fd, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
    EchoLines(fd);
  });
  TIdSocksInfo* proxy = NewProxy(svSocks4A, server.Port());
  proxy->SetUsername(u"u");
  // The target's name is never resolved here.
  auto client = NewClient(proxy, 443, u"target.invalid");
  ASSERT_NO_THROW(client->Connect());
  EXPECT_TRUE(requestSeen);
  ExpectEcho(*client, u"4a");
}

// A peer that answers the SOCKS 5 offer as a SOCKS 4 server would: refused at
// its first byte, and the connection is dropped.
TEST_F(SocksTest, AReplyOfAnotherVersionEndsTheConnect) {
  TLoopbackPeer server([](int fd) {
    char offer[3];
    if (RecvAll(fd, offer, 3)) SendAll(fd, std::string("\x04\x5a\x00\x50\x7f\x00\x00\x01", 8));
    RecvUntilClose(fd);
  });
  auto client = NewClient(NewProxy(svSocks5, server.Port()), 80);
  EXPECT_THROW(client->Connect(), EIdSocksReplyVersionError);
  EXPECT_FALSE(client->Connected());
  EXPECT_TRUE(server.WaitHandled(1));
}

TEST_F(SocksTest, AServerThatFallsSilentOrClosesEndsTheConnect) {
  // Answers the method offer, then nothing: the connect's time-out bounds it.
  TLoopbackPeer silent([](int fd) {
    char offer[3];
    if (RecvAll(fd, offer, 3)) SendAll(fd, std::string("\x05\x00", 2));
    char rest[64];
    while (::recv(fd, rest, sizeof rest, 0) > 0) {
    }
  });
  auto client = NewClient(NewProxy(svSocks5, silent.Port()), 80);
  client->SetReadTimeout(IdTimeoutDefault);
  client->SetConnectTimeout(1000);
  const auto start = steady_clock::now();
  EXPECT_THROW(client->Connect(), EIdSocksServerRespondError);
  EXPECT_LT(steady_clock::now() - start, seconds(8));
  EXPECT_FALSE(client->Connected());

  // With no limits on the client at all, the proxy's own bound ends it.
  TIdSocksInfo* bounded = NewProxy(svSocks5, silent.Port());
  bounded->SetNegotiationTimeout(1000);
  auto unlimited = NewClient(bounded, 80);
  unlimited->SetReadTimeout(IdTimeoutDefault);
  unlimited->SetConnectTimeout(0);
  const auto started = steady_clock::now();
  EXPECT_THROW(unlimited->Connect(), EIdSocksServerRespondError);
  EXPECT_GE(steady_clock::now() - started, milliseconds(900));
  EXPECT_LT(steady_clock::now() - started, seconds(8));
  EXPECT_FALSE(unlimited->Connected());

  TLoopbackPeer closes([](int fd) {
    char offer[3];
    if (RecvAll(fd, offer, 3)) SendAll(fd, std::string("\x05\x00\x05", 3));
  });
  auto closed = NewClient(NewProxy(svSocks5, closes.Port()), 80);
  EXPECT_THROW(closed->Connect(), EIdSocksServerRespondError);
}

} // namespace
