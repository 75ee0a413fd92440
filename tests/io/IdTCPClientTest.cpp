// The TCP connection and client against real loopback peers: the reply
// exchange, the connect sequence with its implicit handler, the disconnect
// order, header writing in one send, intercept and handler assignment rules,
// settings handed to the handler, and work progress surfacing on the client.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/IdIOHandlerStack.h"
#include "io/IdTCPClient.h"
#include "platform/Streams.h"
#include "tests/io/LoopbackPeer.h"
#include "tests/io/ScriptedIOHandler.h"

using namespace bw;
using bwtest::TLoopbackPeer;

namespace {

// Tests the TCP client and its connection base against loopback peers, which run a handler on each
// accepted socket, and against a scripted handler for the reply-limit cases. The fixture starts a
// peer and points the client at its host and port. The peer handler runs apart from the test
// thread, so values it records are guarded by a mutex and read only after the client disconnects
// and the peer reports the connection handled. The tests without a peer check how handler,
// intercept and settings assignments pass between client and handler, and how they are dropped
// when either object dies. MessageOf returns the message of an E thrown by the action; an
// exception of another type propagates, and when nothing is thrown it records a failure and
// returns an empty String.
template <class E, class F> String MessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return String();
}

// Copies each line of the list in order so a whole reply text can be compared in one EXPECT_EQ;
// AList must not be null.
std::vector<String> Lines(const TStrings* AList) {
  std::vector<String> result;
  for (int32_t i = 0; i < AList->Count(); ++i) result.push_back((*AList)[i]);
  return result;
}

// A client and, once started, a peer it is set up to reach.
class IdTCPClient : public ::testing::Test {
protected:
  // A later call replaces the earlier peer. The 5000 ms read timeout makes a client read fail
  // rather than hang when a peer sends too little.
  void Start(TLoopbackPeer::THandler AHandler) {
    FPeer = std::make_unique<TLoopbackPeer>(std::move(AHandler));
    ASSERT_TRUE(FPeer->Listening());
    Client.SetHost(FPeer->Host());
    Client.SetPort(FPeer->Port());
    Client.SetReadTimeout(5000);
  }
  // Sends AScript on connect, then keeps the connection until the client goes.
  void StartScript(std::string AScript) {
    // AScript is captured by value because the handler runs after StartScript has returned.
    Start([AScript](int fd) {
      bwtest::SendAll(fd, AScript);
      bwtest::RecvUntilClose(fd);
    });
  }

  // Members are destroyed in reverse order, so Client goes first and closes its socket; that lets
  // the peer's RecvUntilClose return before the peer is torn down.
  std::unique_ptr<TLoopbackPeer> FPeer; // outlives the client
  TIdTCPClient Client;
};

TEST_F(IdTCPClient, SendCmdExchangesAMultiLineReply) {
  std::mutex mutex;
  std::string received;
  // The peer reads one command line, keeps it under the lock, and only then replies, so the reply
  // always follows the command.
  Start([&](int fd) {
    std::string line;
    if (!bwtest::RecvLine(fd, line)) return;
    {
      std::lock_guard lock(mutex);
      received = line;
    }
    // Blank lines before a reply are skipped.
    bwtest::SendAll(fd, "\r\n250-first\r\n250-second\r\n250 last\r\n");
    bwtest::RecvUntilClose(fd);
  });
  Client.Connect();
  // SendCmd writes the line, reads the reply and returns its code; 250 is in the allowed set, so
  // nothing is thrown.
  EXPECT_EQ(Client.SendCmd(u"HELO me", 250), 250);
  EXPECT_EQ(Client.LastCmdResult()->Code(), u"250");
  // Continuation lines "250-" and the final "250 " line give up their code prefix, so the text
  // holds three lines. The leading blank line adds none.
  EXPECT_EQ(Lines(Client.LastCmdResult()->Text()), (std::vector<String>{u"first", u"second", u"last"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, "HELO me");
}

TEST_F(IdTCPClient, GetResponseChecksAllowedCodes) {
  // Each GetResponse below consumes exactly one of these four replies, in order.
  StartScript("550 No such file\r\n550 Again\r\n226 Done\r\n226 Done\r\n");
  Client.Connect();
  try {
    // 550 is not among {200, 226}, so the call throws with the reply's code and its text, which
    // keeps the trailing CRLF.
    Client.GetResponse({200, 226});
    ADD_FAILURE() << "no EIdReplyRFCError";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.Message(), u"No such file\r\n");
  }
  // An empty allowed set accepts any code, so the second 550 reply is returned instead of thrown.
  EXPECT_EQ(Client.GetResponse({}), 550);
  // The string overload matches the code as text and returns it as text.
  EXPECT_EQ(Client.GetResponse(u"226"), u"226");
  // 226 does not match 250, so the fourth reply's text "Done\r\n" becomes the exception message.
  EXPECT_EQ(MessageOf<EIdReplyRFCError>([&] { Client.GetResponse(u"250"); }), u"Done\r\n");
}

TEST_F(IdTCPClient, RaiseWithAnotherExceptionClass) {
  StartScript("421 Closing\r\n");
  Client.Connect();
  // With no allowed codes, the 421 reply is stored without a throw, ready to be raised below.
  Client.GetResponse();
  // Passing another class's Toss raises that class, here EIdConnectException, carrying the last
  // reply's text.
  EXPECT_EQ(MessageOf<EIdConnectException>(
                [&] { Client.RaiseExceptionForLastCmdResult(&EIdConnectException::Toss); }),
            u"Closing\r\n");
}

TEST_F(IdTCPClient, ConnectChecksHostPortAndState) {
  TIdTCPClient fresh;
  // The host is checked before the port, so an empty host reports the host first.
  EXPECT_EQ(MessageOf<EIdHostRequired>([&] { fresh.Connect(); }), u"A Host is required");
  fresh.SetHost(u"127.0.0.1");
  EXPECT_EQ(MessageOf<EIdPortRequired>([&] { fresh.Connect(); }), u"A Port is required");
  // Failing those checks does not create a handler.
  EXPECT_EQ(fresh.IOHandler(), nullptr);

  StartScript("");
  Client.Connect();
  EXPECT_TRUE(Client.Connected());
  // A second Connect throws but leaves the open connection in place.
  EXPECT_EQ(MessageOf<EIdAlreadyConnected>([&] { Client.Connect(); }), u"Already connected.");
  EXPECT_TRUE(Client.Connected());
}

TEST_F(IdTCPClient, FailedConnectReleasesTheImplicitHandler) {
  StartScript("220 ready\r\n");
  std::vector<TObject*> handlers;
  // Only the handler announces hsResolving, so each sender recorded here is the handler that
  // carried the client's status event.
  Client.SetOnStatus([&](TObject* ASender, TIdStatus AStatus, const String&) {
    if (AStatus == hsResolving) handlers.push_back(ASender);
  });
  // The port is saved so the second Connect can name both host and port explicitly.
  const TIdPort port = Client.Port();
  // The reserved .invalid domain does not resolve, so the connect fails during resolving.
  EXPECT_THROW(Client.Connect(u"x.invalid"), EIdException);
  EXPECT_EQ(Client.IOHandler(), nullptr);
  EXPECT_FALSE(Client.ManagedIOHandler());
  EXPECT_EQ(Client.ComponentCount(), 0); // the handler is gone, not just let go
  EXPECT_FALSE(Client.Connected());
  ASSERT_EQ(handlers.size(), 1u); // the implicit handler carried the client's status event

  // A fresh implicit handler is built for this attempt: owned by the client, marked managed, and
  // also returned by Socket().
  Client.Connect(FPeer->Host(), port);
  EXPECT_TRUE(Client.Connected());
  ASSERT_NE(Client.IOHandler(), nullptr);
  EXPECT_TRUE(Client.ManagedIOHandler());
  EXPECT_EQ(Client.Socket(), Client.IOHandler());
  EXPECT_EQ(Client.IOHandler()->Owner(), &Client);
  EXPECT_EQ(Client.GetResponse(220), 220);
}

TEST_F(IdTCPClient, FailedConnectOnlyClosesAnAssignedHandler) {
  // The refusing port gives an address whose connect is refused, so the failure comes from
  // connecting, not from resolving.
  bwtest::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Valid());
  TIdIOHandlerStack handler;
  Client.SetIOHandler(&handler);
  Client.SetHost(refusing.Host());
  Client.SetPort(refusing.Port());
  // A handler the caller assigned is closed on failure but stays assigned and unmanaged, unlike
  // the implicit one.
  EXPECT_THROW(Client.Connect(), EIdException);
  EXPECT_EQ(Client.IOHandler(), &handler);
  EXPECT_FALSE(handler.Opened());
  EXPECT_FALSE(Client.ManagedIOHandler());
  Client.SetIOHandler(nullptr);
  // Unassigning the handler also clears its work target.
  EXPECT_EQ(handler.WorkTarget(), nullptr);
}

TEST_F(IdTCPClient, DisconnectReportsInOrder) {
  std::vector<String> log;
  // Only status texts sent by the client itself are logged; the handler's own status events are
  // skipped.
  Client.SetOnStatus([&](TObject* ASender, TIdStatus, const String& AText) {
    if (ASender == &Client) log.push_back(AText);
  });
  Client.SetOnConnected([&](TObject*) { log.push_back(u"OnConnected"); });
  Client.SetOnDisconnected([&](TObject*) { log.push_back(u"OnDisconnected"); });

  Client.Disconnect();
  EXPECT_TRUE(log.empty()); // never connected: nothing fires

  StartScript("");
  Client.Connect();
  // The status text "Connected." is reported before OnConnected fires.
  EXPECT_EQ(log, (std::vector<String>{u"Connected.", u"OnConnected"}));
  log.clear();
  Client.Disconnect();
  // Disconnect reports its status first, then fires OnDisconnected, then reports the final status.
  EXPECT_EQ(log, (std::vector<String>{u"Disconnecting.", u"OnDisconnected", u"Disconnected."}));
  EXPECT_FALSE(Client.Connected());
  log.clear();
  Client.Disconnect(); // closed already: nothing again
  EXPECT_TRUE(log.empty());
}

// Counts the byte arrays the handler sends and keeps their bytes.
struct TSendCounter {
  TIdConnectionIntercept Intercept;
  std::vector<std::string> Sends;
  bool Connected = false;
  TSendCounter() {
    Intercept.SetOnSend([this](TIdConnectionIntercept*, TIdBytes& ABuffer) {
      Sends.emplace_back(ABuffer.begin(), ABuffer.end());
    });
    Intercept.SetOnConnect([this](TIdConnectionIntercept*) { Connected = true; });
  }
};

// The peer collects everything until close, so the check at the end covers both header writes.
TEST_F(IdTCPClient, WriteHeaderSendsOnce) {
  std::mutex mutex;
  std::string received;
  Start([&](int fd) {
    std::string all = bwtest::RecvUntilClose(fd);
    std::lock_guard lock(mutex);
    received = all;
  });
  TSendCounter counter;
  Client.SetIntercept(&counter.Intercept);
  Client.Connect();
  EXPECT_TRUE(counter.Connected);

  TStringList header;
  // Each "name=value" becomes "name: value", split at the first '='. So "A=b=c" gives "A: b=c", a
  // line without '=' passes unchanged, and a blank line ends the header.
  header.Add(u"Host=x");
  header.Add(u"A=b=c");
  header.Add(u"NoValue");
  Client.WriteHeader(&header);
  // WriteHeader opens and closes its own buffering, so none is left active afterwards.
  EXPECT_FALSE(Client.IOHandler()->WriteBufferingActive());
  const std::string expected = "Host: x\r\nA: b=c\r\nNoValue\r\n\r\n";
  // The whole header goes out in one send rather than one per line.
  EXPECT_EQ(counter.Sends, std::vector<std::string>{expected});

  // Inside the caller's own buffering nothing goes out until the caller says.
  Client.IOHandler()->WriteBufferOpen();
  Client.WriteHeader(&header);
  // While the caller's buffer is open the second header is only held, so the count stays at 1
  // until WriteBufferClose flushes it.
  EXPECT_EQ(counter.Sends.size(), 1u);
  Client.IOHandler()->WriteBufferClose();
  EXPECT_EQ(counter.Sends.size(), 2u);

  // Disconnecting closes the socket, so the peer's read returns; WaitHandled(1) then waits for
  // that one connection before received is read.
  Client.Disconnect();
  ASSERT_TRUE(FPeer->WaitHandled(1));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, expected + expected);
}

TEST_F(IdTCPClient, WriteRFCStringsEndsWithADotLine) {
  std::mutex mutex;
  std::string received;
  Start([&](int fd) {
    std::string all = bwtest::RecvUntilClose(fd);
    std::lock_guard lock(mutex);
    received = all;
  });
  Client.Connect();
  TStringList lines;
  lines.Add(u"one");
  lines.Add(u".dot");
  // A line starting with '.' gets a second dot, and a lone "." line ends the block.
  Client.WriteRFCStrings(&lines);
  Client.Disconnect();
  ASSERT_TRUE(FPeer->WaitHandled(1));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, "one\r\n..dot\r\n.\r\n");
}

TEST_F(IdTCPClient, ConnectAndGetAllReadsUntilClose) {
  // The peer sends without a final line break and returns at once, which closes the connection.
  Start([](int fd) { bwtest::SendAll(fd, "hello\r\nworld"); });
  // ConnectAndGetAll connects, reads everything up to the peer's close, and leaves the client
  // disconnected.
  EXPECT_EQ(Client.ConnectAndGetAll(), u"hello\r\nworld");
  EXPECT_FALSE(Client.Connected());
  ASSERT_NE(Client.IOHandler(), nullptr); // the implicit handler stays after a success
  EXPECT_FALSE(Client.IOHandler()->Opened());
}

TEST_F(IdTCPClient, WorkProgressSurfacesOnTheClient) {
  // The stream read takes exactly this many bytes, so progress is reported against it.
  constexpr int32_t size = 100000;
  Start([](int fd) {
    std::string data(size, 'x');
    bwtest::SendAll(fd, data);
    bwtest::RecvUntilClose(fd);
  });
  struct TEntry {
    TObject* Sender;
    TWorkMode Mode;
    char Kind;
    int64_t Value;
  };
  std::vector<TEntry> log;
  Client.SetOnWorkBegin([&](TObject* s, TWorkMode m, int64_t max) { log.push_back({s, m, 'B', max}); });
  Client.SetOnWork([&](TObject* s, TWorkMode m, int64_t count) { log.push_back({s, m, 'W', count}); });
  Client.SetOnWorkEnd([&](TObject* s, TWorkMode m) { log.push_back({s, m, 'E', 0}); });
  Client.Connect();
  // The handler's work target is the client, which is how the handler's progress events reach the
  // client's callbacks.
  EXPECT_EQ(Client.IOHandler()->WorkTarget(), &Client);

  TMemoryStream stream;
  Client.IOHandler()->ReadStream(&stream, size);
  EXPECT_EQ(stream.Size(), size);
  // At least a begin, one work event and an end are expected.
  ASSERT_GE(log.size(), 3u);
  for (const TEntry& e : log) {
    EXPECT_EQ(e.Sender, &Client);
    EXPECT_EQ(e.Mode, wmRead);
  }
  EXPECT_EQ(log.front().Kind, 'B');
  EXPECT_EQ(log.front().Value, size);
  // The last work event before the end carries the full 100000, so work counts are running totals,
  // not per-read amounts.
  EXPECT_EQ(log[log.size() - 2].Kind, 'W');
  EXPECT_EQ(log[log.size() - 2].Value, size);
  EXPECT_EQ(log.back().Kind, 'E');
}

TEST_F(IdTCPClient, CommandsNeedAHandler) {
  // Without a handler, commands fail with EIdNotConnected before anything is sent.
  EXPECT_EQ(MessageOf<EIdNotConnected>([&] { Client.SendCmd(u"NOOP", 200); }), u"Not Connected");
  EXPECT_THROW(Client.GetResponse(u""), EIdNotConnected);
  TStringList header;
  EXPECT_THROW(Client.WriteHeader(&header), EIdNotConnected);
  // A null header is rejected with EArgumentException even though there is no handler, so the
  // argument is checked first.
  EXPECT_THROW(Client.WriteHeader(nullptr), EArgumentException);
  EXPECT_EQ(MessageOf<EIdException>([&] { Client.CheckForGracefulDisconnect(true); }), u"Not Connected");
  // With false, a missing connection is not an error.
  EXPECT_NO_THROW(Client.CheckForGracefulDisconnect(false));
  EXPECT_FALSE(Client.Connected());
}

TEST_F(IdTCPClient, CreateIOHandlerMakesAManagedDefaultHandler) {
  // With no class given, the default is a TIdIOHandlerStack that the client owns as its only
  // component.
  Client.CreateIOHandler();
  TIdIOHandler* made = Client.IOHandler();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(made), nullptr);
  EXPECT_TRUE(Client.ManagedIOHandler());
  EXPECT_EQ(Client.ComponentCount(), 1);

  StartScript("");
  Client.Connect();
  EXPECT_EQ(Client.IOHandler(), made); // an assigned handler is used, not replaced
  EXPECT_EQ(MessageOf<EIdException>([&] { Client.CreateIOHandler(); }),
            u"Cannot change a connected IOHandler.");
  Client.Disconnect();
  // Replacing a managed handler deletes it.
  Client.CreateIOHandler(TIdIOHandlerSocket::ClassInfo());
  EXPECT_NE(Client.IOHandler(), nullptr);
  EXPECT_EQ(Client.ComponentCount(), 1);
}

// --- Replies from a scripted peer ---------------------------------------------------

// A reply that does not end within MaxReplyLines fails on its last allowed
// line, the way an overlong line fails at MaxLineLength; empty lines before
// it do not count, and 0 lifts the bound.
TEST(IdTCPConnection, ReplyLinesAreBounded) {
  // Builds ALines-1 continuation lines and one final line. For example, reply(3) is two "250-line"
  // lines and then "250 end".
  const auto reply = [](int ALines) {
    std::string text;
    for (int i = 1; i < ALines; ++i) text += "250-line\r\n";
    return text + "250 end\r\n";
  };
  struct TCase {
    const char* Name;
    int32_t Max; // -1: the default
    std::string Script;
    int32_t Lines; // of the reply read; 0: the read fails
  };
  const TCase cases[] = {
      {"default, at the maximum", -1, reply(IdMaxReplyLinesDefault), IdMaxReplyLinesDefault},
      {"default, one line more", -1, reply(IdMaxReplyLinesDefault + 1), 0},
      {"3, at the maximum", 3, reply(3), 3},
      {"3, one line more", 3, reply(4), 0},
      {"2, empty lines first", 2, "\r\n\r\n\r\n" + reply(2), 2},
      {"0, no limit", 0, reply(5000), 5000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    iohtest::TScriptedIOHandler handler;
    // The scripted handler yields this script and then reports the peer's close.
    handler.Data(c.Script).PeerClose();
    handler.Open();
    TIdTCPConnection connection;
    connection.SetIOHandler(&handler);
    // The default applies before any change.
    EXPECT_EQ(connection.MaxReplyLines(), IdMaxReplyLinesDefault);
    if (c.Max >= 0) connection.SetMaxReplyLines(c.Max);
    // Seeding the last result shows below whether a failed read overwrote it.
    connection.LastCmdResult()->SetReply(200, u"before");
    if (c.Lines > 0) {
      EXPECT_EQ(connection.GetResponse(250), 250);
      EXPECT_EQ(connection.LastCmdResult()->Text()->Count(), c.Lines);
      continue;
    }
    // For example, with max 3 and reply(4), the third line is still a continuation at the bound,
    // so the read fails there and "250 end" stays unread.
    const int32_t max = c.Max >= 0 ? c.Max : IdMaxReplyLinesDefault;
    EXPECT_EQ(MessageOf<EIdReplyMaxLinesExceeded>([&] { connection.GetResponse(250); }),
              u"Max reply lines exceeded (" + IntToStr(max) + u").");
    // The reply read so far is not taken, and no line past the maximum was read.
    EXPECT_EQ(connection.LastCmdResult()->DisplayName(), u"200 before");
    EXPECT_EQ(handler.ReadLn(), u"250 end");
  }
}

// --- Assignment rules without a peer ------------------------------------------------

TEST(IdTCPConnection, InterceptConflicts) {
  // The same message is expected for a conflict in either direction.
  const String conflict = u"The IOHandler already has a different Intercept assigned";
  TIdConnectionIntercept mine, theirs, other;
  TIdIOHandlerStack handler;
  handler.SetIntercept(&theirs);

  TIdTCPClient client;
  client.SetIntercept(&mine);
  EXPECT_EQ(client.Intercept(), &mine);
  // The assignment is refused, and the client is left with no handler.
  EXPECT_EQ(MessageOf<EIdException>([&] { client.SetIOHandler(&handler); }), conflict);
  EXPECT_EQ(client.IOHandler(), nullptr);

  // A handler without an intercept takes the connection's.
  TIdIOHandlerStack plain;
  client.SetIOHandler(&plain);
  EXPECT_EQ(plain.Intercept(), &mine);
  // The connection may change what it gave the handler itself ...
  client.SetIntercept(&other);
  EXPECT_EQ(plain.Intercept(), &other);
  client.SetIntercept(nullptr);
  EXPECT_EQ(plain.Intercept(), nullptr);
  client.SetIOHandler(nullptr);

  // ... but not an intercept the handler got elsewhere.
  TIdTCPClient second;
  // A client without its own intercept reports the one the handler brought.
  second.SetIOHandler(&handler);
  EXPECT_EQ(second.Intercept(), &theirs);
  EXPECT_EQ(MessageOf<EIdException>([&] { second.SetIntercept(&mine); }), conflict);
  // Setting the intercept the handler already has is not a conflict.
  EXPECT_NO_THROW(second.SetIntercept(&theirs));
  second.SetIOHandler(nullptr);
}

TEST(IdTCPConnection, DestroyedPartsAreForgotten) {
  auto client = std::make_unique<TIdTCPClient>();
  {
    TIdConnectionIntercept intercept;
    client->SetIntercept(&intercept);
    auto handler = std::make_unique<TIdIOHandlerStack>();
    client->SetIOHandler(handler.get());
    EXPECT_EQ(client->Socket(), handler.get());
    // Destroying the handler must clear the client's pointer; the check after this shows whether
    // it did.
    handler.reset();
    if (client->IOHandler() != nullptr) {
      // Its destructor would use the dead handler: keep the rest of the
      // program running and report the fault instead.
      ADD_FAILURE() << "the client was not told that its handler was destroyed";
      (void)client.release();
      return;
    }
    EXPECT_EQ(client->Socket(), nullptr);
  }
  // The intercept was destroyed when the block ended, and the client no longer refers to it.
  EXPECT_EQ(client->Intercept(), nullptr);
  // A handler outliving the client loses its work target.
  TIdIOHandlerStack survivor;
  {
    TIdTCPClient shortLived;
    shortLived.SetIOHandler(&survivor);
    EXPECT_EQ(survivor.WorkTarget(), &shortLived);
  }
  // The short-lived client cleared the target when it was destroyed.
  EXPECT_EQ(survivor.WorkTarget(), nullptr);
  // A handler that moved on to another client keeps that client as its work
  // target when the first one lets go of it.
  TIdTCPClient first, second;
  first.SetIOHandler(&survivor);
  second.SetIOHandler(&survivor);
  first.SetIOHandler(nullptr);
  // The first client leaves the target alone because it now points to the second client.
  EXPECT_EQ(survivor.WorkTarget(), &second);
  second.SetIOHandler(nullptr);
}

TEST(IdTCPClientSettings, HandedToTheHandler) {
  TIdTCPClient client;
  int beforeBind = 0;
  client.SetHost(u"example.invalid");
  client.SetPort(8080);
  client.SetConnectTimeout(1500);
  client.SetReadTimeout(2500);
  client.SetBoundIP(u"127.0.0.1");
  client.SetBoundPort(4000);
  client.SetBoundPortMin(4001);
  client.SetBoundPortMax(4002);
  client.SetIPVersion(Id_IPv6);
  client.SetReuseSocket(rsTrue);
  client.SetUseNagle(false);
  client.SetOnBeforeBind([&](TObject*) { ++beforeBind; });

  TIdIOHandlerStack handler;
  // Assigning the handler passes on every setting stored so far, including the before-bind
  // callback.
  client.SetIOHandler(&handler);
  EXPECT_EQ(handler.Host(), u"example.invalid");
  EXPECT_EQ(handler.Port(), 8080);
  EXPECT_EQ(handler.ConnectTimeout(), 1500);
  EXPECT_EQ(handler.ReadTimeout(), 2500);
  EXPECT_EQ(handler.BoundIP(), u"127.0.0.1");
  EXPECT_EQ(handler.BoundPort(), 4000);
  EXPECT_EQ(handler.BoundPortMin(), 4001);
  EXPECT_EQ(handler.BoundPortMax(), 4002);
  EXPECT_EQ(handler.IPVersion(), Id_IPv6);
  EXPECT_EQ(handler.ReuseSocket(), rsTrue);
  EXPECT_FALSE(handler.UseNagle());
  ASSERT_TRUE(handler.OnBeforeBind());
  // Calling the handler's callback proves it is the client's own.
  handler.OnBeforeBind()(nullptr);
  EXPECT_EQ(beforeBind, 1);

  // Later changes go straight through, and reads come from the handler.
  client.SetPort(9090);
  client.SetHost(u"other.invalid");
  client.SetBoundPort(5000);
  client.SetIPVersion(Id_IPv4);
  EXPECT_EQ(handler.Port(), 9090);
  EXPECT_EQ(handler.Host(), u"other.invalid");
  EXPECT_EQ(handler.BoundPort(), 5000);
  EXPECT_EQ(handler.IPVersion(), Id_IPv4);
  handler.SetReadTimeout(7000);
  handler.SetUseNagle(true);
  handler.SetReuseSocket(rsFalse);
  EXPECT_EQ(client.ReadTimeout(), 7000);
  EXPECT_TRUE(client.UseNagle());
  EXPECT_EQ(client.ReuseSocket(), rsFalse);

  // After unassigning, the client reports its own stored values again (2500, no Nagle, rsTrue),
  // not the ones later set on the handler.
  client.SetIOHandler(nullptr);
  EXPECT_EQ(client.ReadTimeout(), 2500);
  EXPECT_FALSE(client.UseNagle());
  EXPECT_EQ(client.ReuseSocket(), rsTrue);
}

TEST(IdTCPClientSettings, Defaults) {
  TIdTCPClient client;
  // A read timeout of -1 is the default, as read back here.
  EXPECT_EQ(client.ReadTimeout(), -1);
  EXPECT_EQ(client.ConnectTimeout(), 0);
  EXPECT_EQ(client.Port(), 0);
  EXPECT_EQ(client.IPVersion(), Id_IPv4);
  EXPECT_EQ(client.ReuseSocket(), rsOSDependent);
  EXPECT_TRUE(client.UseNagle());
  EXPECT_EQ(client.IOHandler(), nullptr);
  ASSERT_NE(client.LastCmdResult(), nullptr);
  // The default greeting object is a TIdReplyRFC.
  EXPECT_NE(dynamic_cast<TIdReplyRFC*>(client.Greeting()), nullptr);
  TIdReplyRFC greeting;
  greeting.SetReply(220, u"hello");
  client.SetGreeting(&greeting);
  EXPECT_EQ(client.Greeting()->DisplayName(), u"220 hello");
}

} // namespace
