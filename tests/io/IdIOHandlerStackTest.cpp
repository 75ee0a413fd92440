// The socket I/O handler and its client form against real loopback peers:
// exchanges, refused and unresolvable connects, the connect time-out (the
// thread ends, nothing leaks, the handler is closed and can open again),
// status texts, the orderly close and the reset, whole-file sends, IPv6,
// binding options, the default-class registration, and the transparent-proxy
// base (settings, chain, refusals, the handler's proxy property and a
// connect through a proxy).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "io/IdCustomTransparentProxy.h"
#include "io/IdIOHandlerStack.h"
#include "stack/IdStack.h"
#include "tests/io/LoopbackPeer.h"
#include "tests/platform/ProcessResources.h"
#include "tests/platform/TestWatchdog.h"

using namespace bw;
using namespace bwtest;
using namespace std::chrono;

namespace {

std::string Text(const TIdBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// What an action raised: the message and, for socket errors, the code.
struct TCaught {
  String Message;
  int32_t Code = 0;
};

template <class E, class F> TCaught Caught(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    TCaught result{e.Message()};
    if constexpr (std::is_base_of_v<EIdSocketError, E>) result.Code = e.LastError();
    return result;
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// A peer that answers each line with "echo:" and the line until "quit".
void EchoLines(int AFd) {
  std::string line;
  while (RecvLine(AFd, line) && line != "quit") {
    if (!SendAll(AFd, "echo:" + line + "\r\n")) return;
  }
}

class IOHandlerStackTest : public ::testing::Test {
protected:
  // A handler for AHost:APort, with its status texts collected.
  std::unique_ptr<TIdIOHandlerStack> MakeHandler(const String& AHost, TIdPort APort) {
    auto handler = std::make_unique<TIdIOHandlerStack>();
    handler->SetHost(AHost);
    handler->SetPort(APort);
    handler->SetReadTimeout(10000);
    handler->SetOnStatus([this](TObject*, TIdStatus, const String& AText) { Statuses.push_back(AText); });
    return handler;
  }

  int StatusCount(const String& AText) const {
    int count = 0;
    for (const String& status : Statuses) count += status == AText;
    return count;
  }

  std::vector<String> Statuses;
  TTestWatchdog Watchdog{seconds(120)};
};

// --- Exchanges ---------------------------------------------------------------------------

TEST_F(IOHandlerStackTest, ExchangesLinesAndBytes) {
  TLoopbackPeer peer([](int fd) {
    EchoLines(fd);
    // Then four bytes out, three bytes back reversed.
    SendAll(fd, std::string("\x00\x01\xFE\xFF", 4));
    char in[3];
    if (RecvAll(fd, in, 3)) SendAll(fd, std::string{in[2], in[1], in[0]});
  });
  auto h = MakeHandler(peer.Host(), peer.Port());
  h->Open();
  EXPECT_TRUE(h->Connected());
  EXPECT_EQ(h->Binding()->PeerPort(), peer.Port());
  EXPECT_EQ(h->Binding()->PeerIP(), u"127.0.0.1");
  EXPECT_NE(h->Binding()->Port(), 0);

  h->WriteLn(u"hello");
  EXPECT_EQ(h->ReadLn(), u"echo:hello");
  h->WriteLn(u"quit");
  TIdBytes bytes;
  h->ReadBytes(bytes, 4);
  EXPECT_EQ(Text(bytes), std::string("\x00\x01\xFE\xFF", 4));
  h->Write(TIdBytes{'a', 'b', 'c'});
  bytes.clear();
  h->ReadBytes(bytes, 3);
  EXPECT_EQ(Text(bytes), "cba");
  h->Close();
  EXPECT_FALSE(h->Connected());
  EXPECT_FALSE(h->BindingAllocated());
}

TEST_F(IOHandlerStackTest, IPv6Loopback) {
  TLoopbackPeer peer(EchoLines, AF_INET6);
  if (!peer.Listening()) GTEST_SKIP() << "no IPv6 loopback here";
  auto h = MakeHandler(u"::1", peer.Port());
  h->SetIPVersion(Id_IPv6);
  h->Open();
  EXPECT_EQ(h->Binding()->IPVersion(), Id_IPv6);
  EXPECT_EQ(Statuses, std::vector<String>{u"Connecting to ::1."});
  h->WriteLn(u"six");
  EXPECT_EQ(h->ReadLn(), u"echo:six");
}

// --- Connect failures -----------------------------------------------------------------------

TEST_F(IOHandlerStackTest, RefusedConnectWithAndWithoutTimeout) {
  TRefusingPort refusing;
  ASSERT_TRUE(refusing.Valid());
  const std::set<std::string> sockets = OpenSockets();
  const size_t threads = LiveThreads();
  for (int32_t timeout : {0, 2000, IdTimeoutInfinite}) {
    SCOPED_TRACE(timeout);
    auto h = MakeHandler(refusing.Host(), refusing.Port());
    h->SetConnectTimeout(timeout);
    const TCaught e = Caught<EIdSocketError>([&] { h->Open(); });
    EXPECT_EQ(e.Code, 10061);
    EXPECT_EQ(e.Message, u"Socket Error # 10061\r\nConnection refused.");
    // Nothing is left of the failed connect.
    EXPECT_FALSE(h->BindingAllocated());
    EXPECT_FALSE(h->Connected());
    EXPECT_EQ(SocketsOpenedSince(sockets), std::vector<std::string>{});
    EXPECT_EQ(LiveThreadsSettled(threads), threads);
  }
}

TEST_F(IOHandlerStackTest, UnknownHost) {
  auto h = MakeHandler(u"no-such-host.invalid", 80);
  const TCaught e = Caught<EIdSocketError>([&] { h->Open(); });
  EXPECT_EQ(e.Code, 11001);
  EXPECT_EQ(e.Message, u"Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(Statuses, std::vector<String>{u"Resolving hostname no-such-host.invalid."});
  EXPECT_FALSE(h->BindingAllocated());
}

// The connect to a peer that never answers ends at the time-out, from the
// first slice on and also when the time-out leaves the thread no time at all.
TEST_F(IOHandlerStackTest, ConnectTimeoutCancelsTheConnect) {
  TNeverAnsweringPeer silent;
  if (!silent.Blocking()) GTEST_SKIP() << "a full accept queue does not hold connects here";
  const std::set<std::string> sockets = OpenSockets();
  const size_t threads = LiveThreads();
  for (int32_t timeout : {1000, 1, -5}) {
    SCOPED_TRACE(timeout);
    auto h = MakeHandler(silent.Host(), silent.Port());
    h->SetConnectTimeout(timeout);
    const auto start = steady_clock::now();
    const TCaught e = Caught<EIdConnectTimeout>([&] { h->Open(); });
    const auto elapsed = steady_clock::now() - start;
    EXPECT_EQ(e.Message, u"Connect timed out.");
    EXPECT_GE(elapsed, milliseconds(std::max(timeout, 0) - 20));
    EXPECT_LT(elapsed, seconds(10));
    EXPECT_FALSE(h->BindingAllocated());
    EXPECT_FALSE(h->Connected());
    // The connect thread has ended and the socket is closed.
    EXPECT_EQ(LiveThreadsSettled(threads), threads);
    EXPECT_EQ(SocketsOpenedSince(sockets), std::vector<std::string>{});

    // The same handler starts over.
    TLoopbackPeer live(EchoLines);
    h->SetHost(live.Host());
    h->SetPort(live.Port());
    h->SetConnectTimeout(5000);
    h->Open();
    h->WriteLn(u"again");
    EXPECT_EQ(h->ReadLn(), u"echo:again");
    h->Close();
  }
}

class TCountingAntiFreeze : public TIdAntiFreezeBase {
public:
  void Process() override { ++Count; }
  int Count = 0;
};

// With an anti-freeze on the main thread the wait is cut into its slices and
// the GUI is served between them.
TEST_F(IOHandlerStackTest, ConnectWaitServesTheAntiFreeze) {
  TNeverAnsweringPeer silent;
  if (!silent.Blocking()) GTEST_SKIP() << "a full accept queue does not hold connects here";
  if (!IsMainThread()) GTEST_SKIP() << "the anti-freeze serves the main thread only";
  TCountingAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(40);
  auto h = MakeHandler(silent.Host(), silent.Port());
  h->SetConnectTimeout(600);
  EXPECT_THROW(h->Open(), EIdConnectTimeout);
  EXPECT_GE(antiFreeze.Count, 8);
}

// Without a ReadTimeout a read goes straight to the receive, which waits by
// itself for the answer and sees the close; an anti-freeze on the main thread
// still has the wait cut into its slices (the peer answers only once it has
// been served three times, so a read that skipped it would hang).
TEST_F(IOHandlerStackTest, AReadWithoutTimeOutWaitsInTheReceiveOrInAntiFreezeSlices) {
  std::atomic<bool> release{false};
  TLoopbackPeer peer([&](int AFd) {
    std::string line;
    while (RecvLine(AFd, line) && line != "quit") {
      while (line == "later" && !release) std::this_thread::yield();
      if (!SendAll(AFd, "echo:" + line + "\r\n")) return;
    }
  });
  auto h = MakeHandler(u"127.0.0.1", peer.Port());
  h->SetReadTimeout(0);
  h->Open();
  h->WriteLn(u"now");
  EXPECT_EQ(h->ReadLn(), u"echo:now");
  if (IsMainThread()) {
    struct TReleasingAntiFreeze : TCountingAntiFreeze {
      std::atomic<bool>* Release = nullptr;
      void Process() override {
        if (++Count >= 3) *Release = true;
      }
    } antiFreeze;
    antiFreeze.Release = &release;
    antiFreeze.SetIdleTimeOut(20);
    h->WriteLn(u"later");
    EXPECT_EQ(h->ReadLn(), u"echo:later");
    EXPECT_GE(antiFreeze.Count, 3);
  }
  h->WriteLn(u"quit");
  EXPECT_THROW(h->ReadLn(), EIdConnClosedGracefully);
}

// --- Status texts ------------------------------------------------------------------------------

TEST_F(IOHandlerStackTest, StatusTexts) {
  TLoopbackPeer peer(EchoLines);
  struct TCase {
    String Host;
    std::vector<String> Expected;
  } cases[] = {
      {u"127.0.0.1", {u"Connecting to 127.0.0.1."}},
      {u"localhost", {u"Resolving hostname localhost.", u"Connecting to 127.0.0.1."}},
  };
  for (const TCase& c : cases) {
    Statuses.clear();
    auto h = MakeHandler(c.Host, peer.Port());
    h->Open();
    EXPECT_EQ(Statuses, c.Expected) << Utf8(c.Host);
  }
  // Without a listener nothing is formatted or reported, and nothing fails.
  auto quiet = MakeHandler(u"localhost", peer.Port());
  quiet->SetOnStatus(nullptr);
  EXPECT_NO_THROW(quiet->Open());
}

// A name that only the system resolver knows.
TEST_F(IOHandlerStackTest, StatusTextsThroughTheResolver) {
  TLoopbackPeer peer(EchoLines);
  TIdStackUser user;
  String name;
  for (const String& candidate : {String(u"localhost."), user.Stack().HostName()}) {
    try {
      if (user.Stack().ResolveHost(candidate) == u"127.0.0.1") {
        name = candidate;
        break;
      }
    } catch (const EIdSocketError&) {
    }
  }
  if (name.empty()) GTEST_SKIP() << "no name here resolves to 127.0.0.1 through the resolver";
  auto h = MakeHandler(name, peer.Port());
  h->Open();
  EXPECT_EQ(Statuses,
            (std::vector<String>{u"Resolving hostname " + name + u".", u"Connecting to 127.0.0.1."}));
}

// --- Destination ----------------------------------------------------------------------------------

TEST(IOHandlerSocketDestination, GetAndSet) {
  TIdIOHandlerStack h;
  h.SetHost(u"example");
  h.SetPort(80);
  EXPECT_EQ(h.Destination(), u"example:80");
  h.SetDefaultPort(80);
  EXPECT_EQ(h.Destination(), u"example");
  h.SetPort(0);
  EXPECT_EQ(h.Destination(), u"example");

  h.SetDefaultPort(21);
  struct TCase {
    String Value;
    String Host;
    int32_t Port;
  } cases[] = {
      {u"h:x", u"h", 21},
      {u"h: 8080 ", u"h", 8080},
      {u"a:b:99", u"a:b", 99},
      {u"h:", u"h", 21},
      {u"h:70000", u"h", 21},
      {u"h:-1", u"h", 21},
      {u"h:" + String(300, u'1'), u"h", 21},
  };
  for (const TCase& c : cases) {
    h.SetDestination(c.Value);
    EXPECT_EQ(h.Host(), c.Host) << Utf8(c.Value);
    EXPECT_EQ(h.Port(), c.Port) << Utf8(c.Value);
  }
  h.SetDestination(u"no colon");
  EXPECT_EQ(h.Host(), u"h");
  EXPECT_EQ(h.Port(), 21);
}

// --- The end of a connection -------------------------------------------------------------------

TEST_F(IOHandlerStackTest, GracefulCloseAfterBufferedData) {
  TLoopbackPeer peer([](int fd) { SendAll(fd, "line\r\npartial"); });
  auto h = MakeHandler(peer.Host(), peer.Port());
  h->Open();
  ASSERT_TRUE(peer.WaitHandled(1));
  EXPECT_EQ(h->ReadLn(), u"line");
  // The peer has closed, but bytes are still buffered.
  EXPECT_TRUE(h->Connected());
  EXPECT_TRUE(h->Connected());
  TIdBytes rest;
  h->ReadBytes(rest, 7);
  EXPECT_EQ(Text(rest), "partial");
  EXPECT_FALSE(h->Connected());
  EXPECT_TRUE(h->ClosedGracefully());
  const TCaught e = Caught<EIdConnClosedGracefully>([&] { h->ReadLn(); });
  EXPECT_EQ(e.Message, u"Connection Closed Gracefully.");
  EXPECT_THROW(h->CheckForDisconnect(), EIdConnClosedGracefully);
  EXPECT_NO_THROW(h->CheckForDisconnect(false));
  EXPECT_EQ(StatusCount(u"Disconnected."), 1);
  EXPECT_FALSE(h->BindingAllocated());
  EXPECT_THROW(h->Readable(0), EIdConnClosedGracefully);
}

TEST_F(IOHandlerStackTest, ResetPeerRaisesFromTheReceive) {
  TLoopbackPeer peer([](int fd) {
    std::string line;
    RecvLine(fd, line);
    ResetOnClose(fd);
  });
  auto h = MakeHandler(peer.Host(), peer.Port());
  h->Open();
  h->WriteLn(u"bye");
  const TCaught e = Caught<EIdSocketError>([&] { h->ReadLn(); });
  EXPECT_EQ(e.Code, 10054);
  EXPECT_EQ(e.Message, u"Socket Error # 10054\r\nConnection reset by peer.");
  // A failure is not an orderly close.
  EXPECT_FALSE(h->ClosedGracefully());
  EXPECT_TRUE(h->BindingAllocated());
  EXPECT_EQ(StatusCount(u"Disconnected."), 0);
}

// --- Whole files -------------------------------------------------------------------------------------

TEST_F(IOHandlerStackTest, WriteFile) {
  const std::string path = testing::TempDir() + "bw_iohandler_writefile.bin";
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  struct TCase {
    bool TransferFile;
    bool Buffered;
  } cases[] = {{true, false}, {false, false}, {true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.TransferFile << c.Buffered);
    std::string received;
    TLoopbackPeer peer([&](int fd) {
      received.resize(content.size());
      if (RecvAll(fd, received.data(), received.size())) SendAll(fd, "done\n");
    });
    auto h = MakeHandler(peer.Host(), peer.Port());
    h->Open();
    EXPECT_EQ(h->WriteFile(Str(path) + u".missing", c.TransferFile), 0);
    if (c.Buffered) h->WriteBufferOpen();
    EXPECT_EQ(h->WriteFile(Str(path), c.TransferFile), static_cast<int64_t>(content.size()));
    if (c.Buffered) h->WriteBufferClose();
    EXPECT_EQ(h->ReadLn(), u"done");
    ASSERT_TRUE(peer.WaitHandled(1));
    EXPECT_TRUE(received == content);
  }
  std::remove(path.c_str());
}

// --- Binding ------------------------------------------------------------------------------------------

TEST_F(IOHandlerStackTest, BindsAsConfigured) {
  TLoopbackPeer peer(EchoLines);
  auto h = MakeHandler(peer.Host(), peer.Port());
  std::vector<std::string> events;
  h->SetOnBeforeBind([&](TObject* ASender) {
    EXPECT_EQ(ASender, h.get());
    events.push_back("before");
  });
  h->SetOnSocketAllocated([&](TObject*) {
    EXPECT_TRUE(h->BindingAllocated());
    events.push_back("allocated");
  });
  h->SetOnAfterBind([&](TObject*) { events.push_back("after:" + std::to_string(h->Binding()->Port())); });
  // A range of ports from a free one up: the bind tries from the top.
  TIdPort top;
  {
    TRefusingPort probe;
    top = probe.Port();
  }
  h->SetBoundIP(u"127.0.0.1");
  h->SetBoundPortMin(static_cast<TIdPort>(top - 10));
  h->SetBoundPortMax(top);
  h->SetUseNagle(false);
  h->Open();
  const TIdPort local = h->Binding()->Port();
  EXPECT_GE(local, top - 10);
  EXPECT_LE(local, top);
  EXPECT_EQ(h->Binding()->IP(), u"127.0.0.1");
  EXPECT_EQ(events, (std::vector<std::string>{"before", "allocated", "after:" + std::to_string(local)}));
  EXPECT_FALSE(h->UseNagle());
  int noDelay = 0;
  socklen_t length = sizeof(noDelay);
  ASSERT_EQ(getsockopt(h->Binding()->Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  h->WriteLn(u"bound");
  EXPECT_EQ(h->ReadLn(), u"echo:bound");
}

// --- Registration --------------------------------------------------------------------------------------

TEST(IOHandlerStackRegistration, IsTheDefaultClass) {
  EXPECT_EQ(TIdIOHandler::DefaultClass(), TIdIOHandlerStack::ClassInfo());
  std::unique_ptr<TIdIOHandler> made(TIdIOHandler::MakeDefaultIOHandler());
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(made.get()), nullptr);
  EXPECT_TRUE(TIdIOHandlerStack::ClassInfo()->InheritsFrom(TIdIOHandlerSocket::ClassInfo()));
}

// --- Transparent proxies ---------------------------------------------------------------------------------

// A proxy that records what it is asked for; it can also speak a tiny
// line protocol over the handler ("CONNECT host:port", answered "OK").
class TTestProxy : public TIdCustomTransparentProxy {
public:
  using TIdCustomTransparentProxy::TIdCustomTransparentProxy;
  ~TTestProxy() override { ++Destroyed; }

  TIdCustomTransparentProxy* NewOfSameClass(TComponent* AOwner) const override {
    return new TTestProxy(AOwner);
  }

  static inline int Destroyed = 0;
  std::vector<std::string>* Log = nullptr;
  bool SpeakLines = false;

protected:
  bool QueryEnabled() override { return FEnabled; }
  void StoreEnabled(bool AValue) override { FEnabled = AValue; }
  void NegotiateConnect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                        TIdIPVersion AIPVersion) override {
    const std::string target =
        Utf8(AHost) + ":" + std::to_string(APort) + (AIPVersion == Id_IPv6 ? "/6" : "/4");
    if (Log) Log->push_back(Utf8(Name()) + "->" + target);
    if (SpeakLines) {
      AIOHandler->WriteLn(u"CONNECT " + Str(target));
      const String reply = AIOHandler->ReadLn();
      if (reply != u"OK") throw EIdException(reply);
    }
  }

private:
  bool FEnabled = false;
};

class TOtherProxy : public TTestProxy {
public:
  using TTestProxy::TTestProxy;
  TIdCustomTransparentProxy* NewOfSameClass(TComponent* AOwner) const override {
    return new TOtherProxy(AOwner);
  }
};

TEST(TransparentProxyBase, SettingsAndRefusals) {
  TTestProxy a, b;
  a.SetHost(u"proxy");
  a.SetPort(1080);
  a.SetIPVersion(Id_IPv6);
  a.SetUsername(u"user");
  a.SetPassword(u"secret");
  TTestProxy c;
  a.SetChainedProxy(&c);
  b.Assign(&a);
  EXPECT_EQ(b.Host(), u"proxy");
  EXPECT_EQ(b.Port(), 1080);
  EXPECT_EQ(b.IPVersion(), Id_IPv6);
  EXPECT_EQ(b.Username(), u"user");
  EXPECT_EQ(b.Password(), u"secret");
  EXPECT_EQ(b.ChainedProxy(), nullptr);
  EXPECT_THROW(b.Assign(nullptr), EConvertError);

  EXPECT_FALSE(a.Enabled());
  a.SetEnabled(true);
  EXPECT_TRUE(a.Enabled());

  TIdIOHandlerStack h;
  TIdSocketHandle handle;
  TIdBytes buffer;
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = Id_IPv4;
  const String cantBind = u"Transparent proxy cannot bind.";
  const String noUDP = u"UDP Not supported by this proxy.";
  EXPECT_EQ(Caught<EIdTransparentProxyCantBind>([&] { a.Bind(&h, 21); }).Message, cantBind);
  EXPECT_EQ(Caught<EIdTransparentProxyCantBind>([&] { a.Listen(&h, 100); }).Message, cantBind);
  EXPECT_EQ(Caught<EIdTransparentProxyUDPNotSupported>([&] { a.OpenUDP(&handle); }).Message, noUDP);
  EXPECT_EQ(Caught<EIdTransparentProxyUDPNotSupported>([&] { a.CloseUDP(&handle); }).Message, noUDP);
  EXPECT_EQ(Caught<EIdTransparentProxyUDPNotSupported>([&] {
              a.RecvFromUDP(&handle, buffer, ip, port, version, 0);
            }).Message,
            noUDP);
  EXPECT_EQ(Caught<EIdTransparentProxyUDPNotSupported>([&] {
              a.SendToUDP(&handle, u"h", 1, Id_IPv4, buffer);
            }).Message,
            noUDP);
}

TEST(TransparentProxyBase, ChainConnectsThroughEveryEnabledLink) {
  std::vector<std::string> log;
  TTestProxy first, second, third;
  first.SetName(u"first");
  second.SetName(u"second");
  third.SetName(u"third");
  for (TTestProxy* p : {&first, &second, &third}) {
    p->Log = &log;
    p->SetEnabled(true);
  }
  second.SetHost(u"two");
  second.SetPort(2);
  second.SetIPVersion(Id_IPv6); // the chain reaches its links over IPv4 all the same
  third.SetHost(u"three");
  third.SetPort(3);
  first.SetChainedProxy(&second);
  second.SetChainedProxy(&third);
  TIdIOHandlerStack h;
  first.Connect(&h, u"target", 80, Id_IPv6);
  EXPECT_EQ(log, (std::vector<std::string>{"first->two:2/4", "second->three:3/4", "third->target:80/6"}));

  // A disabled link ends the chain: the proxy before it asks for the target.
  log.clear();
  third.SetEnabled(false);
  first.Connect(&h, u"target", 80, Id_IPv4);
  EXPECT_EQ(log, (std::vector<std::string>{"first->two:2/4", "second->target:80/4"}));
}

TEST(TransparentProxyBase, CircularLinksAreRefused) {
  auto a = std::make_unique<TTestProxy>();
  TTestProxy b, c;
  a->SetChainedProxy(&b);
  b.SetChainedProxy(&c);
  const String text = u"TTestProxy: Circular links are not allowed";
  EXPECT_EQ(Caught<EIdTransparentProxyCircularLink>([&] { c.SetChainedProxy(a.get()); }).Message, text);
  EXPECT_EQ(Caught<EIdTransparentProxyCircularLink>([&] { c.SetChainedProxy(&c); }).Message, text);
  EXPECT_EQ(c.ChainedProxy(), nullptr);
  EXPECT_NO_THROW(a->SetChainedProxy(&b)); // the same link again changes nothing
  EXPECT_EQ(a->ChainedProxy(), &b);
  // Freeing a link clears the reference to it.
  {
    auto d = std::make_unique<TTestProxy>();
    c.SetChainedProxy(d.get());
  }
  EXPECT_EQ(c.ChainedProxy(), nullptr);
}

class HandlerProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSaved = ImplicitTransparentProxyMaker();
    TTestProxy::Destroyed = 0;
  }
  void TearDown() override { SetImplicitTransparentProxyMaker(FSaved); }

private:
  TIdTransparentProxyMaker FSaved = nullptr;
};

TEST_F(HandlerProxyTest, ImplicitProxyComesFromTheRegisteredMaker) {
  SetImplicitTransparentProxyMaker(nullptr);
  {
    TIdIOHandlerStack h;
    EXPECT_EQ(h.TransparentProxy(), nullptr);
  }
  SetImplicitTransparentProxyMaker(
      [](TComponent* AOwner) -> TIdCustomTransparentProxy* { return new TTestProxy(AOwner); });
  {
    TIdIOHandlerStack h;
    TIdCustomTransparentProxy* implicit = h.TransparentProxy();
    ASSERT_NE(implicit, nullptr);
    EXPECT_EQ(implicit->Owner(), &h);
    EXPECT_FALSE(implicit->Enabled());
    EXPECT_EQ(h.TransparentProxy(), implicit);
  }
  EXPECT_EQ(TTestProxy::Destroyed, 1);
}

TEST_F(HandlerProxyTest, SettingProxies) {
  TIdIOHandlerStack h;
  // One with an owner is referenced, and forgotten when it goes.
  TComponent owner;
  auto* owned = new TTestProxy(&owner);
  h.SetTransparentProxy(owned);
  EXPECT_EQ(h.TransparentProxy(), owned);
  delete owned;
  EXPECT_EQ(TTestProxy::Destroyed, 1);
  SetImplicitTransparentProxyMaker(nullptr);
  EXPECT_EQ(h.TransparentProxy(), nullptr);

  // One without an owner is copied into a proxy of the same class owned by
  // the handler; a proxy of another class replaces that one.
  TTestProxy loose;
  loose.SetHost(u"socks");
  loose.SetPort(1080);
  h.SetTransparentProxy(&loose);
  TIdCustomTransparentProxy* copy = h.TransparentProxy();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &loose);
  EXPECT_EQ(copy->Owner(), &h);
  EXPECT_EQ(copy->Host(), u"socks");
  loose.SetPort(1081);
  h.SetTransparentProxy(&loose);
  EXPECT_EQ(h.TransparentProxy(), copy); // same class: the copy is re-used
  EXPECT_EQ(copy->Port(), 1081);
  TOtherProxy other;
  h.SetTransparentProxy(&other);
  EXPECT_EQ(TTestProxy::Destroyed, 2); // the first copy
  EXPECT_NE(dynamic_cast<TOtherProxy*>(h.TransparentProxy()), nullptr);

  // None: the implicit one is freed.
  h.SetTransparentProxy(nullptr);
  EXPECT_EQ(TTestProxy::Destroyed, 3);
  EXPECT_EQ(h.TransparentProxy(), nullptr);
}

// The TCP connection goes to the proxy, which is then asked for the target;
// the target's name is never resolved here.
TEST_F(HandlerProxyTest, ConnectGoesThroughAnEnabledProxy) {
  TTestWatchdog watchdog(seconds(60));
  // The server answers "OK" to the one request it expects and then echoes.
  TLoopbackPeer proxyServer([](int fd) {
    std::string request;
    if (!RecvLine(fd, request)) return;
    if (request != "CONNECT target.invalid:443/4") {
      SendAll(fd, "NO " + request + "\r\n");
      return;
    }
    SendAll(fd, "OK\r\n");
    EchoLines(fd);
  });
  TComponent owner;
  auto* proxy = new TTestProxy(&owner);
  proxy->SetHost(proxyServer.Host());
  proxy->SetPort(proxyServer.Port());
  proxy->SetEnabled(true);
  proxy->SpeakLines = true;

  std::vector<String> statuses;
  TIdIOHandlerStack h;
  h.SetOnStatus([&](TObject*, TIdStatus, const String& AText) { statuses.push_back(AText); });
  h.SetHost(u"target.invalid");
  h.SetPort(443);
  h.SetReadTimeout(10000);
  h.SetTransparentProxy(proxy);
  h.Open();
  EXPECT_EQ(statuses, std::vector<String>{u"Connecting to 127.0.0.1."});
  h.WriteLn(u"through");
  EXPECT_EQ(h.ReadLn(), u"echo:through");

  // Disabled, the proxy is passed by: the target itself is connected.
  h.Close();
  proxy->SetEnabled(false);
  h.SetHost(proxyServer.Host());
  h.SetPort(proxyServer.Port());
  h.Open();
  h.WriteLn(u"direct");
  EXPECT_EQ(h.ReadLn(), u"NO direct");
}

} // namespace
