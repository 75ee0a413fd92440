// Socket handles over the real loopback network: binding in port ranges and
// its texts, options, readability waits (with and without an anti-freeze),
// accept/connect/send/receive on IPv4 and IPv6, datagrams, the IPVersion
// rule, and CloseSocket from another thread while a connect blocks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "platform/Format.h"
#include "platform/Threads.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "tests/platform/ProcessResources.h"

using namespace bw;
using namespace bwtest;
using namespace std::chrono;

namespace {

// Any version other than Id_IPv4 yields the IPv6 loopback text "::1".
String Loopback(TIdIPVersion AIPVersion) { return AIPVersion == Id_IPv4 ? u"127.0.0.1" : u"::1"; }

// Fixture members are constructed before the test body's handles and destroyed after them, so
// FStack outlives every TIdSocketHandle a test creates.
class SocketHandleTest : public ::testing::Test {
protected:
  // A stream socket bound to the loopback address (APort 0: any port).
  void BindStream(TIdSocketHandle& AHandle, TIdPort APort = 0, TIdIPVersion AIPVersion = Id_IPv4) {
    // The order is: store the binding, create the socket, then Bind. Bind uses the stored address,
    // port and version.
    AHandle.SetBinding(Loopback(AIPVersion), APort, AIPVersion);
    AHandle.AllocateSocket();
    AHandle.Bind();
  }

  // AClient connected to AServer through a listener, all on loopback.
  void ConnectPair(TIdSocketHandle& AClient, TIdSocketHandle& AServer, TIdIPVersion AIPVersion = Id_IPv4) {
    // The listener lives only for this call. The accepted connection in AServer stays open after
    // the listener closes.
    TIdSocketHandle listener;
    BindStream(listener, 0, AIPVersion);
    listener.Listen();
    // listener.Port() reads back the port the system chose for port 0, so the client dials the
    // real port.
    AClient.SetPeer(Loopback(AIPVersion), listener.Port(), AIPVersion);
    AClient.AllocateSocket();
    AClient.Connect();
    // ASSERT_TRUE inside a void helper returns only from ConnectPair. If the accept fails, the
    // calling test goes on and fails later on the server side.
    ASSERT_TRUE(AServer.Accept(listener.Handle()));
  }

  TIdStackUser FStack;
};

TEST_F(SocketHandleTest, DefaultsAndAllocate) {
  TIdSocketHandle h;
  EXPECT_EQ(h.Collection(), nullptr);
  EXPECT_EQ(h.Handle(), Id_INVALID_SOCKET);
  EXPECT_FALSE(h.HandleAllocated());
  // SocketType 0 means no socket. It becomes the type at AllocateSocket and goes back to 0 at
  // CloseSocket.
  EXPECT_EQ(h.SocketType(), 0);
  EXPECT_EQ(h.IPVersion(), Id_IPv4);
  EXPECT_TRUE(h.UseNagle());
  EXPECT_EQ(h.ReuseSocket(), rsOSDependent);
  EXPECT_FALSE(h.BroadcastEnabled());

  // Without a socket the setting is only stored; a new stream socket starts
  // with TCP_NODELAY off, which reads back as Nagle on.
  h.SetUseNagle(false);
  h.AllocateSocket();
  EXPECT_TRUE(h.HandleAllocated());
  EXPECT_EQ(h.SocketType(), Id_SOCK_STREAM);
  // AllocateSocket with no arguments gives a stream socket. The getter reflects the live option,
  // so the stored false from before the socket existed has no effect.
  EXPECT_TRUE(h.UseNagle());

  int32_t noDelay = -1;
  h.SetUseNagle(false);
  h.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, noDelay);
  // TCP_NODELAY is the inverse of Nagle: SetUseNagle(false) writes a nonzero no-delay value.
  EXPECT_NE(noDelay, 0);
  h.SetUseNagle(true);
  h.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, noDelay);
  EXPECT_EQ(noDelay, 0);

  // A new socket replaces the old one, which is closed.
  const TIdStackSocketHandle first = h.Handle();
  h.AllocateSocket(Id_SOCK_DGRAM, Id_IPPROTO_UDP);
  EXPECT_EQ(h.SocketType(), Id_SOCK_DGRAM);
  // The system may give the new socket the freed descriptor number. The closed check is only
  // meaningful when the number changed.
  if (h.Handle() != first) {
    EXPECT_EQ(fcntl(first, F_GETFD), -1);
  }

  const TIdStackSocketHandle last = h.Handle();
  h.CloseSocket();
  EXPECT_EQ(h.Handle(), Id_INVALID_SOCKET);
  EXPECT_EQ(h.SocketType(), 0);
  EXPECT_EQ(fcntl(last, F_GETFD), -1);
  // A second CloseSocket with no socket open must neither raise nor touch any descriptor.
  h.CloseSocket(); // nothing open: nothing happens
}

TEST_F(SocketHandleTest, DestructorClosesAndResetForgets) {
  TIdStackSocketHandle fd;
  {
    TIdSocketHandle h;
    h.AllocateSocket();
    fd = h.Handle();
  }
  // F_GETFD gives -1 on a descriptor that is not open, so this shows the destructor closed it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);

  TIdSocketHandle h;
  BindStream(h);
  // SetPeer only stores these values, so an IPv4 text with Id_IPv6 is accepted. The Reset below
  // must clear both peer and version.
  h.SetPeer(u"127.0.0.2", 80, Id_IPv6);
  fd = h.Handle();
  // Reset(false) drops the handle and peer and restores IPv4, but keeps the bound IP and port. The
  // descriptor stays open, so the caller owns it.
  h.Reset(false);
  EXPECT_FALSE(h.HandleAllocated());
  EXPECT_EQ(h.PeerIP(), u"");
  EXPECT_EQ(h.PeerPort(), 0);
  EXPECT_EQ(h.IPVersion(), Id_IPv4);
  EXPECT_EQ(h.IP(), u"127.0.0.1");
  EXPECT_NE(h.Port(), 0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1); // forgotten, not closed
  close(fd);
  // Reset() with its default also clears the binding, so IP and Port return to empty and 0.
  h.Reset();
  EXPECT_EQ(h.IP(), u"");
  EXPECT_EQ(h.Port(), 0);
}

TEST_F(SocketHandleTest, BindInRangeStartsAtTheTop) {
  // A range [top - 1, top] whose top is held by another socket and whose
  // lower port is free: the bind takes the top first, then the next.
  for (int attempt = 0; attempt < 20; ++attempt) {
    TIdSocketHandle blocker;
    BindStream(blocker);
    // top is a port the system picked and blocker keeps busy. The range below is [top - 1, top].
    const TIdPort top = blocker.Port();
    {
      // probe binds top - 1 only to see that it is free. Leaving the block destroys probe and
      // releases the port. If top - 1 is taken, the loop retries with a new blocker, up to 20
      // times.
      TIdSocketHandle probe;
      probe.AllocateSocket();
      probe.SetBinding(u"127.0.0.1", top - 1);
      try {
        probe.Bind();
      } catch (const EIdCouldNotBindSocket&) {
        continue;
      }
    }
    TIdSocketHandle h;
    h.SetIP(u"127.0.0.1");
    h.SetClientPortMin(top - 1);
    h.SetClientPortMax(top);
    h.AllocateSocket();
    h.Bind();
    // Bind tries top first, which blocker holds, and then steps down to top - 1.
    EXPECT_EQ(h.Port(), top - 1);

    // With every port of the range taken: the range text, and Port stays 0.
    TIdSocketHandle late;
    late.SetIP(u"127.0.0.1");
    late.SetClientPortMin(top - 1);
    late.SetClientPortMax(top);
    late.AllocateSocket();
    try {
      late.Bind();
      FAIL() << "bound in a taken range";
    } catch (const EIdCanNotBindPortInRange& e) {
      // The message holds the minimum and maximum in that order.
      EXPECT_EQ(e.Message(), Format(u"Can not bind in port range (%d - %d)", {top - 1, top}));
    }
    // A failed range bind leaves Port at 0, not at the last port tried.
    EXPECT_EQ(late.Port(), 0);

    // One fixed port that is taken.
    late.SetPort(top);
    try {
      late.Bind();
      FAIL() << "bound a taken port";
    } catch (const EIdCouldNotBindSocket& e) {
      EXPECT_EQ(e.Message(), u"Could not bind socket. Address and port are already in use.");
    }
    // One completed round ends the test. The skip below is reached only if all 20 attempts found
    // top - 1 taken.
    return;
  }
  GTEST_SKIP() << "no free pair of ports found";
}

TEST_F(SocketHandleTest, BindRangeRules) {
  TIdSocketHandle h;
  h.AllocateSocket();
  // The range is checked at Bind, not when it is set. Here 5000 > 4000 raises, with both numbers
  // in the text.
  h.SetClientPortMin(5000);
  h.SetClientPortMax(4000);
  try {
    h.Bind();
    FAIL() << "reversed range accepted";
  } catch (const EIdInvalidPortRange& e) {
    EXPECT_EQ(e.Message(), u"Invalid Port Range (5000 - 4000)");
  }

  // Only one bound set: the system chooses.
  struct Range {
    TIdPort Min, Max;
  };
  // With only one end of the range nonzero, no range is used and the system picks the port. The
  // test expects it to be neither 0 nor 5000.
  for (const Range r : {Range{5000, 0}, Range{0, 5000}}) {
    TIdSocketHandle one;
    one.SetIP(u"127.0.0.1");
    one.SetClientPortMin(r.Min);
    one.SetClientPortMax(r.Max);
    one.AllocateSocket();
    one.Bind();
    EXPECT_NE(one.Port(), 0);
    EXPECT_NE(one.Port(), 5000);
  }
}

TEST_F(SocketHandleTest, BindSetsReuseAddressOnlyForRsTrue) {
  // Each case first sets SO_REUSEADDR to the opposite value (1 - expected). The readback therefore
  // shows that Bind wrote it: 1 for rsTrue, 0 for rsFalse and rsOSDependent.
  for (const auto& [reuse, expected] : {std::pair{rsTrue, 1}, {rsFalse, 0}, {rsOSDependent, 0}}) {
    TIdSocketHandle h;
    h.SetReuseSocket(reuse);
    h.AllocateSocket();
    h.SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, 1 - expected);
    h.SetIP(u"127.0.0.1");
    h.Bind();
    int32_t value = -1;
    h.GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, value);
    EXPECT_EQ(value != 0, expected != 0) << int(reuse);
  }
}

class SocketHandleRoundTrip : public SocketHandleTest, public ::testing::WithParamInterface<TIdIPVersion> {};

TEST_P(SocketHandleRoundTrip, AcceptConnectSendReceive) {
  const TIdIPVersion version = GetParam();
  if (version == Id_IPv6) {
    TIdSocketHandle probe;
    probe.SetIPVersion(Id_IPv6);
    try {
      // A bind failure on ::1 skips the IPv6 case on hosts without IPv6 loopback.
      BindStream(probe, 0, Id_IPv6);
    } catch (const EIdException&) {
      GTEST_SKIP() << "::1 is not available";
    }
  }
  TIdSocketHandle client, server;
  ConnectPair(client, server, version);

  // IP() and PeerIP() give the full eight-group IPv6 form, not the short "::1" that was dialed.
  const String loopback = version == Id_IPv4 ? u"127.0.0.1" : u"0:0:0:0:0:0:0:1";
  EXPECT_EQ(client.IPVersion(), version);
  EXPECT_EQ(client.IP(), loopback); // read back after the connect
  EXPECT_NE(client.Port(), 0);
  EXPECT_EQ(server.PeerIP(), loopback);
  EXPECT_EQ(server.PeerPort(), client.Port());
  EXPECT_EQ(client.PeerPort(), server.Port());
  EXPECT_EQ(server.IPVersion(), version);
  EXPECT_EQ(server.SocketType(), Id_SOCK_STREAM);

  // Send of a string returns the byte count: "hello" is 5.
  EXPECT_EQ(client.Send(u"hello"), 5);
  // Readable waits up to 5000 ms first, so a missing message fails the assertion instead of
  // blocking in Receive.
  ASSERT_TRUE(server.Readable(5000));
  TIdBytes buffer(16);
  ASSERT_EQ(server.Receive(buffer), 5);
  EXPECT_EQ(BytesToText(TIdBytes(buffer.begin(), buffer.begin() + 5), {}), u"hello");

  const TIdBytes reply{1, 2, 3, 4};
  // Send(reply, 1, 2) sends 2 bytes from index 1, which are {2, 3}. The client receives them at
  // buffer[0] and buffer[1].
  EXPECT_EQ(server.Send(reply, 1, 2), 2);
  ASSERT_TRUE(client.Readable(5000));
  ASSERT_EQ(client.Receive(buffer), 2);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[1], 3);
}

// The name generator makes the test names end in "IPv4" or "IPv6".
INSTANTIATE_TEST_SUITE_P(Versions, SocketHandleRoundTrip, ::testing::Values(Id_IPv4, Id_IPv6),
                         [](const auto& info) { return info.param == Id_IPv4 ? "IPv4" : "IPv6"; });

TEST_F(SocketHandleTest, AcceptWithoutConnectionGivesFalse) {
  TIdSocketHandle notListening, h;
  notListening.AllocateSocket();
  // Accepting on a socket that is not listening returns false and allocates no handle.
  EXPECT_FALSE(h.Accept(notListening.Handle()));
  EXPECT_FALSE(h.HandleAllocated());
}

TEST_F(SocketHandleTest, ReadableWaitsAndNoticesOwnClose) {
  TIdSocketHandle client, server;
  ConnectPair(client, server);

  const auto start0 = steady_clock::now();
  EXPECT_FALSE(server.Readable(0));
  EXPECT_LT(steady_clock::now() - start0, milliseconds(1000)); // "at once", generously

  const auto start = steady_clock::now();
  EXPECT_FALSE(server.Readable(200));
  // 190 instead of 200 leaves room for timer granularity.
  EXPECT_GE(steady_clock::now() - start, milliseconds(190));

  // The peer's close makes the socket readable (the read gives 0).
  client.CloseSocket();
  // Readable() with no argument waits without a time limit and returns once the peer's close
  // arrives.
  EXPECT_TRUE(server.Readable());
  TIdBytes buffer(4);
  EXPECT_EQ(server.Receive(buffer), 0);

  server.CloseSocket();
  try {
    // After this side's own CloseSocket, Readable raises instead of returning false.
    server.Readable(0);
    FAIL() << "no exception after CloseSocket";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), u"Connection Closed Gracefully.");
  }
}

// Counts Process calls, so the test sees how often a wait handed control to the anti-freeze.
class CountingAntiFreeze : public TIdAntiFreezeBase {
public:
  void Process() override { ++Calls; }
  int Calls = 0;
};

TEST_F(SocketHandleTest, ReadableWithAntiFreezeWaitsInSlices) {
  // Marks this thread as the main thread, on which the test expects the anti-freeze to slice
  // waits.
  SetMainThreadID();
  TIdSocketHandle client, server;
  ConnectPair(client, server);
  CountingAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(50);

  // 50 + 50 + the remaining 30, with processing after each wait.
  const auto start = steady_clock::now();
  EXPECT_FALSE(server.Readable(130));
  EXPECT_GE(steady_clock::now() - start, milliseconds(120));
  // 130 ms splits into waits of 50, 50 and 30, each followed by one Process call, giving 3.
  EXPECT_EQ(antiFreeze.Calls, 3);

  // Waiting for ever still goes slice by slice until the data comes.
  antiFreeze.Calls = 0;
  // The byte arrives after about 120 ms, which is at least two 50 ms slices, so Calls >= 2.
  auto sender = std::async(std::launch::async, [&client] {
    std::this_thread::sleep_for(milliseconds(120));
    client.Send(u"x");
  });
  EXPECT_TRUE(server.Readable());
  EXPECT_GE(antiFreeze.Calls, 2);
  // get() waits for the sender before client is destroyed and rethrows anything the task threw.
  sender.get();
}

TEST_F(SocketHandleTest, IPVersionRuleWhileConnected) {
  TIdSocketHandle client, server;
  ConnectPair(client, server);
  // Setting the same version on an open socket is allowed; only a change raises.
  client.SetIPVersion(Id_IPv4);
  try {
    client.SetIPVersion(Id_IPv6);
    FAIL() << "IPVersion changed on an open socket";
  } catch (const EIdCannotSetIPVersionWhenConnected& e) {
    EXPECT_EQ(e.Message(), u"Cannot change IPVersion when connected");
  }
  EXPECT_EQ(client.IPVersion(), Id_IPv4);

  // Assign copies the settings, not the socket.
  TIdSocketHandle copy;
  copy.SetIPVersion(Id_IPv6);
  // Assign takes the binding, peer and version from client, replacing copy's IPv6, but not the
  // socket.
  copy.Assign(&client);
  EXPECT_FALSE(copy.HandleAllocated());
  EXPECT_EQ(copy.IP(), client.IP());
  EXPECT_EQ(copy.Port(), client.Port());
  EXPECT_EQ(copy.PeerIP(), client.PeerIP());
  EXPECT_EQ(copy.PeerPort(), client.PeerPort());
  EXPECT_EQ(copy.IPVersion(), Id_IPv4);

  client.CloseSocket();
  // Once closed, the version can change again.
  client.SetIPVersion(Id_IPv6);
  EXPECT_EQ(client.IPVersion(), Id_IPv6);
}

TEST_F(SocketHandleTest, DatagramsAndBroadcast) {
  TIdSocketHandle receiver, sender;
  receiver.SetBinding(u"127.0.0.1", 0);
  receiver.AllocateSocket(Id_SOCK_DGRAM, Id_IPPROTO_UDP);
  receiver.Bind();
  // sender is never bound. Its first SendTo lets the system give it a port.
  sender.AllocateSocket(Id_SOCK_DGRAM, Id_IPPROTO_UDP);

  sender.SendTo(u"127.0.0.1", receiver.Port(), u"one");
  // Broadcast to a given address switches SO_BROADCAST on for the send only.
  sender.Broadcast(u"two", receiver.Port(), u" 127.0.0.1 ");
  int32_t broadcast = -1;
  sender.GetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, broadcast);
  EXPECT_EQ(broadcast, 0);
  // With broadcast enabled on the handle, SO_BROADCAST stays on after the send.
  sender.SetBroadcastEnabled(true);
  sender.Broadcast(TIdBytes{'3'}, receiver.Port(), u"localhost");
  sender.GetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, broadcast);
  EXPECT_NE(broadcast, 0);

  for (const String expected : {u"one", u"two", u"3"}) {
    ASSERT_TRUE(receiver.Readable(5000));
    TIdBytes buffer(16);
    String ip;
    TIdPort port = 0;
    // version starts as IPv6, so the check shows RecvFrom overwrote it with IPv4.
    TIdIPVersion version = Id_IPv6;
    const int32_t count = receiver.RecvFrom(buffer, ip, port, version);
    // The buffer is cut to the received count before it is turned into text.
    buffer.resize(count);
    EXPECT_EQ(BytesToText(buffer, {}), expected);
    EXPECT_EQ(ip, u"127.0.0.1");
    EXPECT_EQ(version, Id_IPv4);
  }

  // IPv6 has no broadcast address.
  TIdSocketHandle v6;
  v6.SetIPVersion(Id_IPv6);
  // v6 has no socket; the raise comes from the version alone.
  EXPECT_THROW(v6.Broadcast(u"x", 9), EIdIPVersionUnsupported);
}

TEST_F(SocketHandleTest, SetTTLUsesTheVersionsOption) {
  struct Case {
    TIdIPVersion Version;
    int32_t Level, Option;
  };
  // Each case pairs a version with the level and option that SetTTL is expected to write. IPv6
  // uses the unicast hop limit.
  for (const Case c :
       {Case{Id_IPv4, Id_IPPROTO_IP, Id_IP_TTL}, Case{Id_IPv6, Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS}}) {
    TIdSocketHandle h;
    h.SetIPVersion(c.Version);
    try {
      h.AllocateSocket(Id_SOCK_DGRAM, Id_IPPROTO_UDP);
    } catch (const EIdException&) {
      continue; // no IPv6 sockets here
    }
    h.SetTTL(7);
    int32_t value = 0;
    h.GetSockOpt(c.Level, c.Option, value);
    EXPECT_EQ(value, 7);
  }
}

// A connect that blocks: the listener's queue (backlog 0) is filled by other
// connects, so the system drops the new handshake and the connect waits.
TEST_F(SocketHandleTest, CloseSocketWhileConnectBlocks) {
  // Snapshot of open sockets; the last check compares against it to find leaks.
  const std::set<std::string> before = OpenSockets();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // The fillers are non-blocking, so each connect returns at once. The 50 ms sleep lets their
    // handshakes fill the queue.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(milliseconds(50));
  // cleanup runs on every exit path, the skip included, so the fillers and listener never outlive
  // the test.
  auto cleanup = [&] {
    for (int fd : fillers) close(fd);
    fillers.clear();
    close(listener);
  };

  // Held by unique_ptr so that h.reset() destroys it before the leak check.
  auto h = std::make_unique<TIdSocketHandle>();
  h->SetPeer(u"127.0.0.1", ntohs(addr.sin_port));
  h->AllocateSocket();
  const TIdStackSocketHandle fd = h->Handle();
  auto connecting = std::async(std::launch::async, [&h]() -> String {
    try {
      h->Connect();
      return u"connected";
    } catch (const EIdSocketError& e) {
      return e.Message();
    }
  });
  // A connect that returns within 300 ms did not block, so there is nothing to interrupt and the
  // test is skipped.
  if (connecting.wait_for(milliseconds(300)) == std::future_status::ready) {
    cleanup();
    GTEST_SKIP() << "the connect did not block: " << Utf8(connecting.get());
  }

  const auto closing = steady_clock::now();
  // Closing from this thread while another blocks in Connect must return within a second and leave
  // the handle unallocated at once.
  h->CloseSocket();
  EXPECT_LT(steady_clock::now() - closing, milliseconds(1000));
  EXPECT_FALSE(h->HandleAllocated());
  EXPECT_EQ(h->Handle(), Id_INVALID_SOCKET);

  if (connecting.wait_for(seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "CloseSocket did not end the connect";
    cleanup(); // the next handshake retry is refused
    connecting.wait();
  }
  const String outcome = connecting.get();
  // Any EIdSocketError message counts as an ended connect. Another exception type is rethrown by
  // get().
  EXPECT_NE(outcome, u"connected");
  // The bindings are not read back from a closed handle.
  EXPECT_EQ(h->IP(), u"");
  EXPECT_EQ(h->Port(), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1); // the connect's end closed the socket
  h.reset();
  cleanup();
  // Each socket opened since the snapshot, including the handle's own socket, must be closed
  // again.
  EXPECT_EQ(SocketsOpenedSince(before), std::vector<std::string>{});
}

} // namespace
