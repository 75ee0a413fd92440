// Connection intercepts: the order in which a chain sees sends, receives,
// connects and disconnects, the circular-link check, free notifications, and
// an I/O handler whose traffic the chain rewrites.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedIOHandler.h"
#include "io/IdIntercept.h"

using namespace bw;
using namespace iohtest;

namespace {

// Two intercepts A -> B that log every call with their name.
struct TChain {
  // Linking A to B first makes B the next intercept, so calls made on A also reach B; each handler
  // appends its name's first letter, letting the bytes show the order.
  TChain() {
    A.SetIntercept(&B);
    Wire(A, "A");
    Wire(B, "B");
  }
  // The handlers capture this and write into this object's Log; AName is copied into each lambda
  // because the reference does not outlive the call.
  void Wire(TIdConnectionIntercept& AIntercept, const std::string& AName) {
    AIntercept.SetOnConnect([this, AName](TIdConnectionIntercept*) { Log.push_back(AName + ".connect"); });
    AIntercept.SetOnDisconnect(
        [this, AName](TIdConnectionIntercept*) { Log.push_back(AName + ".disconnect"); });
    AIntercept.SetOnSend([this, AName](TIdConnectionIntercept*, TIdBytes& VBuffer) {
      Log.push_back(AName + ".send:" + Text(VBuffer));
      VBuffer.push_back(static_cast<uint8_t>(AName[0]));
    });
    AIntercept.SetOnReceive([this, AName](TIdConnectionIntercept*, TIdBytes& VBuffer) {
      Log.push_back(AName + ".receive:" + Text(VBuffer));
      VBuffer.push_back(static_cast<uint8_t>(AName[0]));
    });
  }
  TIdConnectionIntercept A, B;
  std::vector<std::string> Log;
};

// Connect and send run A then B, receive runs B then A, and the disconnect is reported by B before
// A, as the expected log shows.
TEST(Intercept, ChainOrder) {
  TChain chain;
  TComponent connection;
  chain.A.Connect(&connection);
  EXPECT_EQ(chain.B.Connection(), &connection);
  TIdBytes bytes = Bytes("x");
  chain.A.Send(bytes);
  EXPECT_EQ(Text(bytes), "xAB") << "sent bytes pass this intercept before the next";
  bytes = Bytes("y");
  chain.A.Receive(bytes);
  EXPECT_EQ(Text(bytes), "yBA") << "received bytes pass the next intercept first";
  chain.A.Disconnect();
  EXPECT_EQ(chain.A.Connection(), nullptr);
  EXPECT_EQ(chain.B.Connection(), nullptr);
  EXPECT_EQ(chain.Log,
            (std::vector<std::string>{"A.connect", "B.connect", "A.send:x", "B.send:xA", "B.receive:y",
                                      "A.receive:yB", "B.disconnect", "A.disconnect"}));
  EXPECT_TRUE(chain.A.IsClient());
}

TEST(Intercept, CircularLinksAreRefused) {
  TIdConnectionIntercept a, b, c;
  const String message = u"TIdConnectionIntercept: Circular links are not allowed";
  try {
    a.SetIntercept(&a);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdInterceptCircularLink& e) {
    EXPECT_EQ(e.Message(), message);
  }
  a.SetIntercept(&b);
  b.SetIntercept(&c);
  // Linking c back to a would close the loop a -> b -> c -> a, so the call is refused.
  EXPECT_THROW(c.SetIntercept(&a), EIdInterceptCircularLink);
  EXPECT_EQ(c.Intercept(), nullptr) << "the refused link is not stored";
  // This replaces a's link to b; a -> c and b -> c share an end but form no loop.
  EXPECT_NO_THROW(a.SetIntercept(&c)); // a shortcut is no circle
}

TEST(Intercept, DestroyingTheNextInterceptClearsTheLinks) {
  TIdConnectionIntercept a;
  TScriptedIOHandler handler;
  {
    TIdConnectionIntercept b;
    a.SetIntercept(&b);
    // b is now the next intercept of both a and the handler; leaving the block destroys b and must
    // reset both links.
    handler.SetIntercept(&b);
  }
  EXPECT_EQ(a.Intercept(), nullptr);
  EXPECT_EQ(handler.Intercept(), nullptr);
  // Moving the handler's link drops the old notification: destroying the old
  // intercept later must leave the new link alone.
  auto old = std::make_unique<TIdConnectionIntercept>();
  handler.SetIntercept(old.get());
  handler.SetIntercept(&a);
  // old is freed only after the handler moved on to a, so its free notice must not touch the
  // handler's current link.
  old.reset();
  EXPECT_EQ(handler.Intercept(), &a);
}

class InterceptHandlerTest : public ::testing::Test {
protected:
  // Upper uppercases every piece it receives, so a test sees rewritten text unless it sets its own
  // handler.
  void SetUp() override {
    TFakeClock::Install();
    H.Open();
    H.SetIntercept(&Upper);
    Upper.SetOnReceive([](TIdConnectionIntercept*, TIdBytes& VBuffer) {
      for (uint8_t& b : VBuffer) b = static_cast<uint8_t>(std::toupper(b));
    });
  }
  void TearDown() override { TFakeClock::Restore(); }

  TIdConnectionIntercept Upper;
  TScriptedIOHandler H;
};

TEST_F(InterceptHandlerTest, ReceivedAndSentTrafficIsRewritten) {
  // Each scripted piece passes the intercept on its own; the second line arrives as "wor" and
  // "ld\n" and still reads as WORLD.
  H.Data("hello\nwor").Data("ld\n");
  EXPECT_EQ(H.ReadLn(), u"HELLO");
  EXPECT_EQ(H.ReadLn(), u"WORLD");

  Upper.SetOnSend([](TIdConnectionIntercept*, TIdBytes& VBuffer) { VBuffer.insert(VBuffer.begin(), '>'); });
  const TIdBytes original = Bytes("line\r\n");
  // The intercept works on a copy, which gets the '>' once at its front.
  H.Write(original);
  EXPECT_EQ(H.SentText(), ">line\r\n");
  EXPECT_EQ(Text(original), "line\r\n") << "the caller's bytes are not touched";
}

// An intercept may keep received bytes back (a record not complete yet): that
// is not an orderly close, and the read waits for more.
TEST_F(InterceptHandlerTest, BytesKeptBackByAnInterceptAreNoClose) {
  // Trace: "ab" leaves 2 bytes pending and an empty buffer; "c\n" brings 4, so "abc\n" is swapped
  // out; "de" stays pending.
  auto pending = std::make_shared<TIdBytes>();
  Upper.SetOnReceive([pending](TIdConnectionIntercept*, TIdBytes& VBuffer) {
    pending->insert(pending->end(), VBuffer.begin(), VBuffer.end());
    VBuffer.clear();
    if (pending->size() >= 4) VBuffer.swap(*pending);
  });
  H.Data("ab").Data("c\n").Data("de");
  EXPECT_EQ(H.ReadLn(), u"abc");
  EXPECT_FALSE(H.ClosedGracefully());
  // Only the first two pieces were needed for the line, so the third is not received yet.
  EXPECT_EQ(H.Receives, 2);
  H.SetReadTimeout(100);
  // With a 100 ms limit the read takes "de", gets an empty buffer back and times out, returning an
  // empty line rather than treating it as a close.
  EXPECT_EQ(H.ReadLn(), u"");
  EXPECT_TRUE(H.ReadLnTimedout());
  EXPECT_TRUE(H.InputBufferIsEmpty()) << "still kept back by the intercept";
  EXPECT_TRUE(H.Connected());
}

TEST_F(InterceptHandlerTest, CloseDisconnectsTheChain) {
  int disconnects = 0;
  Upper.SetOnDisconnect([&](TIdConnectionIntercept*) { ++disconnects; });
  Upper.Connect(&H);
  H.Close();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(Upper.Connection(), nullptr);

  // A failing intercept still leaves the handler closed.
  H.Open();
  Upper.SetOnDisconnect([](TIdConnectionIntercept*) { throw EIdException(u"intercept failed"); });
  H.WriteBufferOpen();
  H.Write(Bytes("pending"));
  // The disconnect handler's exception reaches the caller of Close, yet the handler ends closed
  // and the buffered "pending" bytes are dropped, not sent.
  EXPECT_THROW(H.Close(), EIdException);
  EXPECT_FALSE(H.Opened());
  H.WriteBufferClose();
  EXPECT_TRUE(H.Sends.empty()) << "the close emptied the write buffer";
}

} // namespace
