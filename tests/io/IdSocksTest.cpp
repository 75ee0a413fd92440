// SOCKS messages and negotiations without a network: the bytes each request
// puts on the wire, the reading of replies to their last byte, and every
// refusal, over an in-memory handler whose peer is a script.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "io/IdIOHandlerStack.h"
#include "io/IdSocks.h"
#include "tests/io/ScriptedIOHandler.h"

using namespace bw;
using iohtest::TFakeClock;
using iohtest::TScriptedIOHandler;

namespace {

TIdBytes B(std::initializer_list<int> AValues) {
  TIdBytes bytes;
  for (int v : AValues) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

TIdBytes B(const std::string& AText) { return TIdBytes(AText.begin(), AText.end()); }

TIdBytes Cat(std::initializer_list<TIdBytes> AParts) {
  TIdBytes all;
  for (const TIdBytes& part : AParts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TIdBytes Sent(const TScriptedIOHandler& AHandler) { return B(AHandler.SentText()); }

// The message of what AAction raised as E, and whether it carried an inner
// exception of class Inner.
template <class E, class Inner = void, class F> String Raised(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    if constexpr (!std::is_void_v<Inner>) {
      try {
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no inner exception";
      } catch (const Inner&) {
      } catch (...) {
        ADD_FAILURE() << "another inner exception";
      }
    }
    return e.Message();
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

// A proxy and an opened scripted handler standing for the connection to it.
struct TSocksFixture {
  explicit TSocksFixture(TSocksVersion AVersion) {
    Proxy.SetVersion(AVersion);
    Handler.Open();
  }
  TIdSocksInfo Proxy;
  TScriptedIOHandler Handler;
};

const TIdBytes Socks5Success = B({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});

// --- Requests ------------------------------------------------------------------------------

TEST(SocksRequests, Socks4And4ACarryTheUserAndTheName) {
  TSocksFixture socks4(svSocks4);
  socks4.Proxy.SetUsername(u"u");
  socks4.Handler.DataBytes(B({0, 90, 0, 0, 0, 0, 0, 0}));
  socks4.Proxy.Connect(&socks4.Handler, u"127.0.0.1", 80);
  EXPECT_EQ(Sent(socks4.Handler), B({4, 1, 0, 80, 127, 0, 0, 1, 'u', 0}));
  EXPECT_EQ(socks4.Handler.Sends.size(), 1u); // one piece

  TSocksFixture socks4a(svSocks4A);
  socks4a.Proxy.SetUsername(u"u");
  socks4a.Handler.DataBytes(B({0, 90, 0, 0, 0, 0, 0, 0}));
  socks4a.Proxy.Connect(&socks4a.Handler, u"target.invalid", 443);
  EXPECT_EQ(Sent(socks4a.Handler), Cat({B({4, 1, 1, 187, 0, 0, 0, 1, 'u', 0}), B("target.invalid"), B({0})}));
}

TEST(SocksRequests, Socks5AddressForms) {
  EXPECT_EQ(Socks5Request(IdSocksCmdConnect, u"127.0.0.1", 80), B({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}));
  EXPECT_EQ(Socks5Request(IdSocksCmdBind, u"::1", 0x1234),
            B({5, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x34}));
  EXPECT_EQ(Socks5Request(IdSocksCmdConnect, u"a.test", 443),
            Cat({B({5, 1, 0, 3, 6}), B("a.test"), B({1, 187})}));
  EXPECT_EQ(Socks5UDPDatagram(u"127.0.0.1", 7, B("hi")), B({0, 0, 0, 1, 127, 0, 0, 1, 0, 7, 'h', 'i'}));
  // An empty user name is sent as a zero length.
  EXPECT_EQ(Socks5UsernamePassword({}, B("pw")), B({1, 0, 2, 'p', 'w'}));
  const std::string longest(255, 'n');
  EXPECT_EQ(Socks5Address(String(longest.begin(), longest.end())).size(), 2u + 255u);
}

// The proxy hands a name to its own resolver, which knows only the ASCII
// form: an international name goes out converted as the local resolver would
// convert it (a trailing dot kept), an ASCII name as it is.
TEST(SocksRequests, NamesGoOutInTheirAsciiForm) {
  struct TCase {
    String Host;
    std::string Wire;
  };
  const TCase cases[] = {
      {u"b\u00fccher.example", "xn--bcher-kva.example"},
      {u"b\u00fccher.example.", "xn--bcher-kva.example."},
      {u"Plain.Example.", "Plain.Example."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Wire);
    const auto length = static_cast<int>(c.Wire.size());
    TSocksFixture socks5(svSocks5);
    socks5.Handler.DataBytes(B({5, 0}));
    socks5.Handler.DataBytes(Socks5Success);
    socks5.Proxy.Connect(&socks5.Handler, c.Host, 80);
    EXPECT_EQ(Sent(socks5.Handler), Cat({B({5, 1, 0}), B({5, 1, 0, 3, length}), B(c.Wire), B({0, 80})}));
    EXPECT_EQ(Socks5UDPDatagram(c.Host, 7, {}), Cat({B({0, 0, 0, 3, length}), B(c.Wire), B({0, 7})}));

    TSocksFixture socks4a(svSocks4A);
    socks4a.Handler.DataBytes(B({0, 90, 0, 0, 0, 0, 0, 0}));
    socks4a.Proxy.Connect(&socks4a.Handler, c.Host, 443);
    EXPECT_EQ(Sent(socks4a.Handler), Cat({B({4, 1, 1, 187, 0, 0, 0, 1, 0}), B(c.Wire), B({0})}));
  }
  // A name with no ASCII form names no host, here as at the resolver; the
  // server hears nothing.
  for (TSocksVersion version : {svSocks5, svSocks4A}) {
    TSocksFixture f(version);
    EXPECT_THROW(f.Proxy.Connect(&f.Handler, u"-\u00fc.example", 80), EIdSocketError);
    EXPECT_TRUE(f.Handler.Sends.empty());
  }
}

// Cutting a name to 255 bytes would lead to another host (or log in as
// another user): such values are refused before the server hears anything.
TEST(SocksRequests, ValuesThatDoNotFitAreRefusedNotCut) {
  const std::string longName(256, 'n');
  const String host(longName.begin(), longName.end());
  const String hostText = u"The host name is too long for a SOCKS request (256 bytes; at most 255).";
  EXPECT_EQ(Raised<EIdSocksError>([&] { Socks5Request(IdSocksCmdConnect, host, 80); }), hostText);
  EXPECT_EQ(Raised<EIdSocksError>([&] { Socks5UDPDatagram(host, 80, {}); }), hostText);

  for (TSocksVersion version : {svSocks5, svSocks4A}) {
    TSocksFixture f(version);
    EXPECT_EQ(Raised<EIdSocksError>([&] { f.Proxy.Connect(&f.Handler, host, 80); }), hostText);
    EXPECT_TRUE(f.Handler.Sends.empty());
  }

  TSocksFixture f(svSocks5);
  f.Proxy.SetAuthentication(saUsernamePassword);
  f.Proxy.SetUsername(host);
  EXPECT_EQ(Raised<EIdSocksError>([&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); }),
            u"The SOCKS user name is too long (256 bytes; at most 255).");
  f.Proxy.SetUsername(u"u");
  f.Proxy.SetPassword(host);
  EXPECT_EQ(Raised<EIdSocksError>([&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); }),
            u"The SOCKS password is too long (256 bytes; at most 255).");
  EXPECT_TRUE(f.Handler.Sends.empty());

  // A 0 byte would end a SOCKS 4 field early and start another one.
  TSocksFixture zero(svSocks4A);
  zero.Proxy.SetUsername(String(u"u\0x", 3));
  EXPECT_EQ(Raised<EIdSocksError>([&] { zero.Proxy.Connect(&zero.Handler, u"t.invalid", 80); }),
            u"A SOCKS 4 user id or host name cannot hold a 0 byte.");
  EXPECT_TRUE(zero.Handler.Sends.empty());
}

// SOCKS 4 has four address bytes; 4A sends the target as text and leaves it
// to the server.
TEST(SocksRequests, Socks4RefusesAnIPv6Target) {
  for (const String& target : {String(u"::1"), String(u"2001:db8::7")}) {
    TSocksFixture f(svSocks4);
    EXPECT_EQ(
        Raised<EIdSocksIPv6NotSupportedBySOCKSVersion>([&] { f.Proxy.Connect(&f.Handler, target, 80); }),
        u"SOCKS 4 cannot carry the IPv6 address " + target + u" (SOCKS 5 can).");
    EXPECT_TRUE(f.Handler.Sends.empty());
  }
}

// --- Replies ---------------------------------------------------------------------------------

TEST(SocksReplies, ScanningLearnsTheLengthStepByStep) {
  struct TCase {
    TIdBytes Reply;
    std::vector<size_t> Needs; // what each prefix length asks for, in order
    String Address;
    TIdPort Port;
  };
  const TCase cases[] = {
      {Socks5Success, {4, 10}, u"127.0.0.1", 0x1234},
      {Cat({B({5, 0, 0, 3, 9}), B("localhost"), B({0, 80})}), {4, 7, 16}, u"localhost", 80},
      {Cat({B({5, 0, 0, 4}), TIdBytes(15, 0), B({1, 1, 187})}),
       {4, 22},
       u"0000:0000:0000:0000:0000:0000:0000:0001",
       443},
      {B({5, 0, 0, 3, 0, 0, 21}), {4, 7}, u"", 21},
  };
  for (const TCase& c : cases) {
    TIdSocks5Reply reply;
    size_t needed = 0;
    size_t have = 0;
    std::vector<size_t> needs;
    TIdSocksScan scan;
    while ((scan = ScanSocks5Reply(c.Reply.data(), have, reply, needed)) == ssNeedMore) {
      needs.push_back(needed);
      ASSERT_GT(needed, have);
      ASSERT_LE(needed, c.Reply.size()); // never asks past the reply's end
      have = needed;
    }
    ASSERT_EQ(scan, ssComplete);
    EXPECT_EQ(needs, c.Needs);
    EXPECT_EQ(needed, c.Reply.size());
    EXPECT_EQ(reply.Bound.AddressText(), c.Address);
    EXPECT_EQ(reply.Bound.Port, c.Port);
  }
  TIdSocks5Reply reply;
  size_t needed = 0;
  const TIdBytes odd = B({5, 0, 0, 2, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ScanSocks5Reply(odd.data(), odd.size(), reply, needed), ssBadAddressType);
  // Known from the first byte: nothing after a wrong version can be read.
  const TIdBytes socks4 = B({4, 90});
  EXPECT_EQ(ScanSocks5Reply(socks4.data(), socks4.size(), reply, needed), ssBadVersion);
}

// Each reply opens with the version of what was asked: 5 for the method choice
// and the SOCKS 5 reply, 1 for the username/password status, 0 for SOCKS 4.
// Another byte there means another protocol or a stream out of step.
TEST(SocksReplies, AWrongVersionByteIsRefused) {
  struct TCase {
    const char* Name;
    TSocksVersion Version;
    TSocksAuthentication Authentication;
    std::vector<TIdBytes> Replies;
    int Got, Expected;
  };
  const std::vector<TCase> cases = {
      {"method choice", svSocks5, saNoAuthentication, {B({4, 0})}, 4, 5},
      {"method choice of 0", svSocks5, saNoAuthentication, {B({0, 0})}, 0, 5},
      {"username/password status", svSocks5, saUsernamePassword, {B({5, 2}), B({5, 0})}, 5, 1},
      {"SOCKS 5 reply",
       svSocks5,
       saNoAuthentication,
       {B({5, 0}), B({4, 0, 0, 1, 127, 0, 0, 1, 0, 80})},
       4,
       5},
      {"SOCKS 4 reply", svSocks4, saNoAuthentication, {B({4, 90, 0, 0, 0, 0, 0, 0})}, 4, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSocksFixture f(c.Version);
    f.Proxy.SetAuthentication(c.Authentication);
    for (const TIdBytes& reply : c.Replies) f.Handler.DataBytes(reply);
    EXPECT_EQ(Raised<EIdSocksReplyVersionError>([&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); }),
              u"The SOCKS server answered with version " + IntToStr(c.Got) + u" where " +
                  IntToStr(c.Expected) + u" was expected.");
    // Nothing more was sent after the reply that was refused.
    EXPECT_EQ(f.Handler.Sends.size(), c.Replies.size());
  }
}

TEST(SocksReplies, ADomainNameReplyIsConsumedToItsLastPortByte) {
  TSocksFixture f(svSocks5);
  f.Handler.DataBytes(B({5, 0}));
  // The reply and the target's first bytes arrive together.
  f.Handler.DataBytes(Cat({B({5, 0, 0, 3, 11}), B("relay.local"), B({0x04, 0x38}), B("HELLO")}));
  f.Proxy.Connect(&f.Handler, u"target.invalid", 80);
  EXPECT_EQ(Sent(f.Handler), Cat({B({5, 1, 0}), B({5, 1, 0, 3, 14}), B("target.invalid"), B({0, 80})}));
  EXPECT_EQ(f.Handler.ReadString(5), u"HELLO");
}

TEST(SocksReplies, FailureCodesRaiseTheirExceptions) {
  const std::vector<std::pair<int, String>> socks5 = {
      {1, u"General SOCKS server failure."}, {2, u"Connection not allowed by ruleset."},
      {3, u"Network unreachable."},          {4, u"Host unreachable."},
      {5, u"Connection refused."},           {6, u"TTL expired."},
      {7, u"Command not supported."},        {8, u"Address type not supported."},
      {9, u"Unknown socks error."},          {255, u"Unknown socks error."},
  };
  for (const auto& [code, text] : socks5) {
    TSocksFixture f(svSocks5);
    f.Handler.DataBytes(B({5, 0}));
    f.Handler.DataBytes(B({5, code, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Raised<EIdSocksError>([&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); }), text) << code;
  }
  // Each code has its own class.
  TSocksFixture refused(svSocks5);
  refused.Handler.DataBytes(B({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_THROW(refused.Proxy.Connect(&refused.Handler, u"127.0.0.1", 80),
               EIdSocksServerConnectionRefusedError);

  const std::vector<std::pair<int, String>> socks4 = {
      {91, u"Request rejected or failed."},
      {92, u"Request rejected because SOCKS server cannot connect."},
      {93, u"Request rejected because the client program and identd report different user-ids."},
      {0, u"Unknown socks error."},
  };
  for (const auto& [code, text] : socks4) {
    TSocksFixture f(svSocks4);
    f.Handler.DataBytes(B({0, code, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Raised<EIdSocksError>([&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); }), text) << code;
  }
}

TEST(SocksReplies, AnUnknownAddressTypeIsRefused) {
  // A success whose address has no known length: the stream cannot be
  // trusted past it.
  TSocksFixture f(svSocks5);
  f.Handler.DataBytes(B({5, 0, 5, 0, 0, 9, 1, 2, 3, 4, 0, 80}));
  EXPECT_THROW(f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80), EIdSocksServerAddressError);
  // A failure with an odd address type still says what failed.
  TSocksFixture g(svSocks5);
  g.Handler.DataBytes(B({5, 0, 5, 2, 0, 9}));
  EXPECT_THROW(g.Proxy.Connect(&g.Handler, u"127.0.0.1", 80), EIdSocksServerPermissionError);
}

// --- Method negotiation --------------------------------------------------------------------

TEST(SocksNegotiation, UsernamePasswordSubNegotiation) {
  TSocksFixture f(svSocks5);
  f.Proxy.SetAuthentication(saUsernamePassword);
  f.Proxy.SetPassword(u"secret");
  f.Handler.DataBytes(B({5, 2}));
  f.Handler.DataBytes(B({1, 0}));
  f.Handler.DataBytes(Socks5Success);
  f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80);
  EXPECT_EQ(Sent(f.Handler),
            Cat({B({5, 1, 2}), B({1, 0, 6}), B("secret"), B({5, 1, 0, 1, 127, 0, 0, 1, 0, 80})}));

  TSocksFixture refused(svSocks5);
  refused.Proxy.SetAuthentication(saUsernamePassword);
  refused.Handler.DataBytes(B({5, 2, 1, 1}));
  EXPECT_EQ(Raised<EIdSocksAuthError>([&] { refused.Proxy.Connect(&refused.Handler, u"127.0.0.1", 80); }),
            u"Authentication error to socks server.");
}

// The user fields are bytes on the wire: a name or password goes out as UTF-8
// (never as '?'), in SOCKS 5 and in the SOCKS 4 user id alike.
TEST(SocksNegotiation, CredentialsGoOutAsUtf8) {
  TSocksFixture f(svSocks5);
  f.Proxy.SetAuthentication(saUsernamePassword);
  f.Proxy.SetUsername(u"jos\u00e9");
  f.Proxy.SetPassword(u"p\u00e4ss\u20ac");
  f.Handler.DataBytes(B({5, 2}));
  f.Handler.DataBytes(B({1, 0}));
  f.Handler.DataBytes(Socks5Success);
  f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80);
  EXPECT_EQ(Sent(f.Handler), Cat({B({5, 1, 2}), B({1, 5}), B("jos\xc3\xa9"), B({8}),
                                  B("p\xc3\xa4ss\xe2\x82\xac"), B({5, 1, 0, 1, 127, 0, 0, 1, 0, 80})}));

  TSocksFixture socks4(svSocks4);
  socks4.Proxy.SetUsername(u"jos\u00e9");
  socks4.Handler.DataBytes(B({0, 90, 0, 0, 0, 0, 0, 0}));
  socks4.Proxy.Connect(&socks4.Handler, u"127.0.0.1", 80);
  EXPECT_EQ(Sent(socks4.Handler), Cat({B({4, 1, 0, 80, 127, 0, 0, 1}), B("jos\xc3\xa9"), B({0})}));
}

// The 255 limit of a length byte counts the encoded bytes, not the characters.
TEST(SocksNegotiation, TheLengthLimitCountsUtf8Bytes) {
  const String fits = String(127, u'\u00e9') + u"a"; // 255 bytes
  const String over(128, u'\u00e9');                 // 128 characters, 256 bytes
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "password" : "user name");
    auto set = [&](TIdSocksInfo& AProxy, const String& AValue) {
      AProxy.SetAuthentication(saUsernamePassword);
      password ? AProxy.SetPassword(AValue) : AProxy.SetUsername(AValue);
    };
    TSocksFixture refused(svSocks5);
    set(refused.Proxy, over);
    EXPECT_EQ(Raised<EIdSocksError>([&] { refused.Proxy.Connect(&refused.Handler, u"127.0.0.1", 80); }),
              password ? u"The SOCKS password is too long (256 bytes; at most 255)."
                       : u"The SOCKS user name is too long (256 bytes; at most 255).");
    EXPECT_TRUE(refused.Handler.Sends.empty());

    TSocksFixture accepted(svSocks5);
    set(accepted.Proxy, fits);
    accepted.Handler.DataBytes(B({5, 2}));
    accepted.Handler.DataBytes(B({1, 0}));
    accepted.Handler.DataBytes(Socks5Success);
    accepted.Proxy.Connect(&accepted.Handler, u"127.0.0.1", 80);
    // Offer, then 1, the user name's length byte, ...
    const TIdBytes sent = Sent(accepted.Handler);
    ASSERT_GT(sent.size(), 5u);
    EXPECT_EQ(sent[4], password ? 0 : 255);
    EXPECT_EQ(sent.size(), 3u + 3u + 255u + 10u);
  }
}

TEST(SocksNegotiation, AMethodOtherThanTheOneOfferedIsRefused) {
  for (int method : {255, 2}) {
    TSocksFixture f(svSocks5);
    f.Handler.DataBytes(B({5, method}));
    EXPECT_EQ(Raised<EIdSocksAuthMethodError>([&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); }),
              u"Invalid socks authentication method.");
    EXPECT_EQ(Sent(f.Handler), B({5, 1, 0})); // nothing after the offer
  }
}

// A server that closes or falls silent mid-negotiation: a SOCKS error that
// carries the read's failure, in every version.
TEST(SocksNegotiation, AServerThatStopsAnsweringIsReported) {
  for (TSocksVersion version : {svSocks4, svSocks5}) {
    TSocksFixture closes(version);
    closes.Handler.DataBytes(B({version == svSocks5 ? 5 : 0})).PeerClose();
    EXPECT_EQ((Raised<EIdSocksServerRespondError, EIdConnClosedGracefully>(
                  [&] { closes.Proxy.Connect(&closes.Handler, u"127.0.0.1", 80); })),
              u"Socks server did not respond.");

    TSocksFixture silent(version);
    silent.Handler.SetReadTimeout(500);
    EXPECT_EQ((Raised<EIdSocksServerRespondError, EIdReadTimeout>(
                  [&] { silent.Proxy.Connect(&silent.Handler, u"127.0.0.1", 80); })),
              u"Socks server did not respond.");
  }
}

// The bound of a negotiation, on the fake clock that the scripted peer moves
// with each wait (and that fails the test on a wait without limit).
class SocksNegotiationBound : public ::testing::Test {
protected:
  void SetUp() override { TFakeClock::Install(); }
  void TearDown() override { TFakeClock::Restore(); }
};

// Without a ReadTimeout the connect's own limit bounds the negotiation.
TEST_F(SocksNegotiationBound, TheConnectTimeoutBoundsASilentServer) {
  TSocksFixture f(svSocks5);
  f.Handler.SetConnectTimeout(3000);
  f.Handler.DataBytes(B({5, 0}));
  EXPECT_THROW(f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80), EIdSocksServerRespondError);
  ASSERT_FALSE(f.Handler.Waits.empty());
  EXPECT_EQ(f.Handler.Waits.back(), 3000);
  EXPECT_EQ(f.Handler.ReadTimeout(), IdTimeoutDefault); // given back
}

// A negotiation is bounded as a whole, by the ConnectTimeout when the handler
// has one, else by NegotiationTimeout (30 s by default) unless the handler has
// a ReadTimeout of its own. A server that answers each step just within the
// bound cannot stretch the whole past it.
TEST_F(SocksNegotiationBound, ASilentOrSlowServerIsCutOffByDefault) {
  constexpr int32_t Never = -1;
  struct TCase {
    const char* Name;
    int32_t ConnectTimeout;
    int32_t ReadTimeout;
    int32_t NegotiationTimeout; // Never: left at its default
    int32_t HandlerDeadline;    // ms from the start; 0: none
    int32_t ChoiceDelay;        // ms before the method choice comes
    int32_t ReplyDelay;         // ms before the reply comes; Never: silent
    int32_t CutOffAfter;        // 0: the connect succeeds
  };
  const TCase cases[] = {
      {"silent, no limits set", 0, IdTimeoutDefault, Never, 0, 0, Never, 30000},
      {"slow, no limits set", 0, IdTimeoutDefault, Never, 0, 20000, 20000, 30000},
      {"slow, within a longer negotiation time-out", 0, IdTimeoutDefault, 60000, 0, 20000, 20000, 0},
      {"slow, the negotiation time-out switched off", 0, IdTimeoutDefault, 0, 0, 20000, 50000, 0},
      {"slow, within the connect time-out", 3000, IdTimeoutDefault, Never, 0, 1000, 1500, 0},
      {"slow, past the connect time-out", 3000, IdTimeoutDefault, Never, 0, 2000, 2000, 3000},
      {"slow, each wait within the read time-out", 0, 25000, Never, 0, 20000, 20000, 0},
      {"silent, the handler's earlier deadline", 0, IdTimeoutDefault, Never, 5000, 0, Never, 5000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSocksFixture f(svSocks5);
    f.Handler.SetConnectTimeout(c.ConnectTimeout);
    f.Handler.SetReadTimeout(c.ReadTimeout);
    if (c.NegotiationTimeout != Never) f.Proxy.SetNegotiationTimeout(c.NegotiationTimeout);
    const uint64_t start = TFakeClock::Now();
    const uint64_t deadline = c.HandlerDeadline > 0 ? start + c.HandlerDeadline : 0;
    f.Handler.SetDeadline(deadline);
    f.Handler.DataBytes(B({5, 0}), c.ChoiceDelay);
    if (c.ReplyDelay != Never) f.Handler.DataBytes(Socks5Success, c.ReplyDelay);
    if (c.CutOffAfter == 0) {
      EXPECT_NO_THROW(f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80));
    } else {
      Raised<EIdSocksServerRespondError, EIdReadTimeout>(
          [&] { f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80); });
      EXPECT_EQ(TFakeClock::Now() - start, static_cast<uint64_t>(c.CutOffAfter));
    }
    // The handler's own settings are given back.
    EXPECT_EQ(f.Handler.Deadline(), deadline);
    EXPECT_EQ(f.Handler.ReadTimeout(), c.ReadTimeout);
  }
  EXPECT_EQ(TIdSocksInfo().NegotiationTimeout(), 30000);
}

TEST(SocksNegotiation, RequestsPassAnOpenWriteBuffer) {
  TSocksFixture f(svSocks4);
  f.Handler.WriteBufferOpen();
  f.Handler.DataBytes(B({0, 90, 0, 0, 0, 0, 0, 0}));
  f.Proxy.Connect(&f.Handler, u"127.0.0.1", 80);
  EXPECT_EQ(Sent(f.Handler), B({4, 1, 0, 80, 127, 0, 0, 1, 0}));
  EXPECT_TRUE(f.Handler.WriteBufferingActive());
}

// --- The component ----------------------------------------------------------------------------

TEST(SocksInfo, SettingsEnabledAndAssign) {
  TIdSocksInfo a;
  EXPECT_EQ(a.Port(), 1080);
  EXPECT_EQ(a.Version(), svNoSocks);
  EXPECT_EQ(a.Authentication(), saNoAuthentication);
  for (auto [version, enabled] :
       {std::pair{svNoSocks, false}, {svSocks4, true}, {svSocks4A, true}, {svSocks5, true}}) {
    a.SetVersion(version);
    EXPECT_EQ(a.Enabled(), enabled);
    a.SetEnabled(!enabled); // no effect
    EXPECT_EQ(a.Enabled(), enabled);
  }
  a.SetHost(u"proxy.invalid");
  a.SetUsername(u"u");
  a.SetAuthentication(saUsernamePassword);
  a.SetNegotiationTimeout(5000);
  TIdSocksInfo other;
  a.SetChainedProxy(&other);
  TIdSocksInfo b;
  b.Assign(&a);
  EXPECT_EQ(b.Host(), u"proxy.invalid");
  EXPECT_EQ(b.Username(), u"u");
  EXPECT_EQ(b.Version(), svSocks5);
  EXPECT_EQ(b.Authentication(), saUsernamePassword);
  EXPECT_EQ(b.NegotiationTimeout(), 5000);
  EXPECT_EQ(b.ChainedProxy(), nullptr);

  std::unique_ptr<TIdCustomTransparentProxy> made(a.NewOfSameClass(nullptr));
  EXPECT_NE(dynamic_cast<TIdSocksInfo*>(made.get()), nullptr);

  // A chain that leads back is refused with the class name.
  other.SetVersion(svSocks5);
  EXPECT_EQ(Raised<EIdTransparentProxyCircularLink>([&] { other.SetChainedProxy(&a); }),
            u"TIdSocksInfo: Circular links are not allowed");
}

TEST(SocksInfo, IsTheImplicitProxyOfASocketHandler) {
  TIdIOHandlerStack handler;
  TIdCustomTransparentProxy* proxy = handler.TransparentProxy();
  ASSERT_NE(dynamic_cast<TIdSocksInfo*>(proxy), nullptr);
  EXPECT_FALSE(proxy->Enabled());
  EXPECT_EQ(proxy->Owner(), &handler);
}

TEST(SocksInfo, NoSocksAndSocks4DoNotRelay) {
  TIdSocksInfo proxy;
  TIdSocketHandle handle;
  TIdBytes buffer(4);
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = Id_IPv4;
  TScriptedIOHandler handler;
  // No SOCKS: nothing to negotiate, bind or open.
  EXPECT_NO_THROW(proxy.Connect(&handler, u"127.0.0.1", 80));
  EXPECT_NO_THROW(proxy.Bind(&handler, 80));
  EXPECT_FALSE(proxy.Listen(&handler, 0));
  EXPECT_NO_THROW(proxy.OpenUDP(&handle));
  EXPECT_NO_THROW(proxy.CloseUDP(&handle));

  const String text = u"UDP is not support in this SOCKS version.";
  for (TSocksVersion v : {svSocks4, svSocks4A}) {
    proxy.SetVersion(v);
    EXPECT_EQ(Raised<EIdSocksUDPNotSupportedBySOCKSVersion>([&] { proxy.OpenUDP(&handle); }), text);
    EXPECT_EQ(Raised<EIdSocksUDPNotSupportedBySOCKSVersion>([&] { proxy.CloseUDP(&handle); }), text);
    EXPECT_EQ(Raised<EIdSocksUDPNotSupportedBySOCKSVersion>(
                  [&] { proxy.SendToUDP(&handle, u"127.0.0.1", 7, Id_IPv4, buffer); }),
              text);
    EXPECT_EQ(Raised<EIdSocksUDPNotSupportedBySOCKSVersion>(
                  [&] { proxy.RecvFromUDP(&handle, buffer, ip, port, version, 0); }),
              text);
    // Listening needs a socket handler.
    EXPECT_THROW(proxy.Bind(&handler, 80), EIdTransparentProxyCantBind);
  }
}

TEST(SocksUDP, RelayHeaders) {
  TIdSocksEndpoint from;
  size_t offset = 0;
  const TIdBytes v4 = B({0, 0, 0, 1, 127, 0, 0, 1, 0, 7, 'h', 'i'});
  ASSERT_TRUE(ParseSocks5UDPHeader(v4.data(), v4.size(), from, offset));
  EXPECT_EQ(offset, 10u);
  EXPECT_EQ(from.AddressText(), u"127.0.0.1");
  EXPECT_EQ(from.Port, 7);
  const TIdBytes name = Cat({B({0, 0, 0, 3, 4}), B("host"), B({0, 9})});
  ASSERT_TRUE(ParseSocks5UDPHeader(name.data(), name.size(), from, offset));
  EXPECT_EQ(offset, name.size()); // no data
  EXPECT_EQ(from.AddressText(), u"host");
  EXPECT_EQ(from.IPVersion(Id_IPv6), Id_IPv6);

  const TIdBytes refused[] = {
      B({0, 0, 0, 1}),                      // four bytes or fewer
      B({0, 0, 0, 1, 127, 0, 0, 1, 0}),     // cut in the port
      B({0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}), // cut in the address
      B({0, 0, 0, 3, 9, 'h', 0, 1}),        // a name longer than what came
      B({0, 0, 0, 2, 1, 2, 3, 4, 0, 1}),    // unknown type
      B({0, 0, 1, 1, 127, 0, 0, 1, 0, 7}),  // a fragment
  };
  for (const TIdBytes& d : refused) EXPECT_FALSE(ParseSocks5UDPHeader(d.data(), d.size(), from, offset));
}

} // namespace
