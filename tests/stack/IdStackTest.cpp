// The socket stack against the real loopback network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "core/IdComponent.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStack.h"
#include "stack/IdStackLinux.h"
#include "stack/IdThread.h"
#include "tests/core/ExpectOwnToss.h"

using namespace bw;

namespace {

// Gives the process stack as its Linux type, for members the base interface lacks. A dynamic_cast
// on a reference throws std::bad_cast if the stack is of another class.
TIdStackLinux& Linux(TIdStackUser& AUser) { return dynamic_cast<TIdStackLinux&>(AUser.Stack()); }

// A listening IPv4 socket on a free loopback port.
struct TListener {
  TIdStack& Stack;
  TIdStackSocketHandle Handle;
  TIdPort Port = 0;
  // Binding to port 0 lets the system choose a free port. GetSocketName then reads that port back
  // into Port, so it has to run after Bind. The address and version it also fills are not kept.
  explicit TListener(TIdStack& AStack) : Stack(AStack) {
    Handle = Stack.NewSocketHandle(Id_SOCK_STREAM, 0);
    Stack.Bind(Handle, u"127.0.0.1", 0);
    Stack.Listen(Handle, 5);
    String ip;
    TIdIPVersion version;
    Stack.GetSocketName(Handle, ip, Port, version);
  }
  // Closes the listening handle, so any Port copied out of the listener names a closed port once
  // the listener is gone.
  ~TListener() { Stack.Disconnect(Handle); }
};

// A port on which nothing listens: bound once and closed again.
TIdPort ClosedPort(TIdStack& AStack) {
  // The port is copied into the return value before the listener's destructor closes the socket.
  // The caller gets a port that was free a moment ago and now has no listener.
  TListener listener(AStack);
  return listener.Port;
}

// Runs the action and returns the message of a thrown E. If nothing is thrown, it records a test
// failure and returns an empty String. An exception of any other type passes on to the test.
template <class E> String MessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "nothing raised";
  return String();
}

} // namespace

TEST(StackUsage, ComponentsHoldTheStack) {
  // Starts with no stack. Each component raises the usage count, and every holder sees the same
  // stack object. The stack goes away when the count falls back to zero.
  ASSERT_EQ(ProcessStack(), nullptr);
  {
    TIdComponent first(nullptr);
    TIdStack* stack = ProcessStack();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(TIdStack::UsageCount(), 1);
    {
      TIdComponent second(nullptr);
      EXPECT_EQ(TIdStack::UsageCount(), 2);
      EXPECT_EQ(ProcessStack(), stack);
    }
    EXPECT_EQ(TIdStack::UsageCount(), 1);
  }
  EXPECT_EQ(TIdStack::UsageCount(), 0);
  EXPECT_EQ(ProcessStack(), nullptr);
  // One release too many changes nothing.
  TIdStack::DecUsage();
  EXPECT_EQ(TIdStack::UsageCount(), 0);
}

TEST(StackUsage, UndefinedClassRaises) {
  // Clearing the stack class makes IncUsage raise and leaves the count at zero.
  TIdStack::SetStackClass(nullptr);
  EXPECT_EQ(MessageOf<EIdException>([] { TIdStack::IncUsage(); }), u"Stack Class is undefined.");
  EXPECT_EQ(TIdStack::UsageCount(), 0);
  // The factory is restored before the test ends, because later tests in this process build their
  // stack through it.
  TIdStack::SetStackClass([] { return std::unique_ptr<TIdStack>(new TIdStackLinux()); });
  TIdStackUser user;
  EXPECT_NE(ProcessStack(), nullptr);
}

TEST(StackErrors, MessagesAndClasses) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  // Each code is paired with its exact message: "Socket Error # ", the number, CRLF, and then the
  // table text, nothing for codes without text, or the system's text for a bare errno.
  struct Case {
    int32_t Code;
    const char16_t* Message;
  } cases[] = {
      {10061, u"Socket Error # 10061\r\nConnection refused."},
      {11001, u"Socket Error # 11001\r\nHost not found."},
      {10066, u"Socket Error # 10066\r\nDirectory not empty"},
      {11004, u"Socket Error # 11004\r\n"},
      {11002, u"Socket Error # 11002\r\n"},
      {12345, u"Socket Error # 12345\r\n"},
      // An errno without a socket error code: the system's text.
      {EIO, u"Socket Error # 5\r\nInput/output error"},
      {ENOSPC, u"Socket Error # 28\r\nNo space left on device"},
  };
  // EIdNotASocket is caught before EIdSocketError because it derives from it, as the Toss test
  // below shows. In this loop, that first handler flags any code that wrongly raises the narrower
  // class.
  for (const Case& c : cases) {
    try {
      stack.RaiseSocketError(c.Code);
      ADD_FAILURE() << c.Code;
    } catch (const EIdNotASocket&) {
      ADD_FAILURE() << c.Code;
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.LastError(), c.Code);
    }
  }
  try {
    // 10038 is the one code here that raises the narrower EIdNotASocket, still carrying the code
    // and its message.
    stack.RaiseSocketError(10038);
    ADD_FAILURE();
  } catch (const EIdNotASocket& e) {
    EXPECT_EQ(e.LastError(), 10038);
    EXPECT_EQ(e.Message(), u"Socket Error # 10038\r\nSocket operation on non-socket.");
  }
}

// A handler of the specific class catches what its Toss raises.
TEST(StackErrors, EveryTossRaisesItsOwnClass) {
  test::ExpectEachTossRaisesItsOwnClass<EIdSocketError, EIdNotASocket, EIdStackError, EIdIPVersionUnsupported,
                                        EIdStackSetSizeExceeded, EIdInvalidServiceName,
                                        EIdStackInitializationFailed, EIdThreadException,
                                        EIdThreadTerminateAndWaitFor>();
  // A Toss given only a message leaves LastError at 0. Catching it as EIdSocketError confirms the
  // derivation.
  try {
    EIdNotASocket::Toss(u"x");
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 0);
  }
  // Without an inner exception, InnerException stays null.
  try {
    EIdStackInitializationFailed::Toss(u"x");
  } catch (const EIdStackInitializationFailed& e) {
    EXPECT_EQ(e.InnerException(), nullptr);
  }
}

TEST(StackErrors, ErrnoAndResolverResultsMapToTheTableCodes) {
  TIdStackUser user;
  // errno values map onto the table codes used throughout these tests. ECONNRESET and EPIPE both
  // give 10054, so a broken pipe reads as a reset connection.
  EXPECT_EQ(ErrnoToSocketError(ECONNREFUSED), 10061);
  EXPECT_EQ(ErrnoToSocketError(ECONNRESET), 10054);
  EXPECT_EQ(ErrnoToSocketError(EPIPE), 10054);
  EXPECT_EQ(ErrnoToSocketError(EWOULDBLOCK), 10035);
  EXPECT_EQ(ErrnoToSocketError(ENOTSOCK), 10038);
  EXPECT_EQ(ErrnoToSocketError(EADDRINUSE), 10048);
  EXPECT_EQ(ErrnoToSocketError(ETIMEDOUT), 10060);
  EXPECT_EQ(ErrnoToSocketError(EHOSTUNREACH), 10065);

  // getaddrinfo results map the same way. EAI_NODATA and EAI_ADDRFAMILY share 11004.
  EXPECT_EQ(MapAddrInfoError(EAI_NONAME), 11001);
  EXPECT_EQ(MapAddrInfoError(EAI_AGAIN), 11002);
  EXPECT_EQ(MapAddrInfoError(EAI_FAIL), 11003);
  EXPECT_EQ(MapAddrInfoError(EAI_NODATA), 11004);
  EXPECT_EQ(MapAddrInfoError(EAI_ADDRFAMILY), 11004);
  EXPECT_EQ(MapAddrInfoError(EAI_FAMILY), 10047);
  EXPECT_EQ(MapAddrInfoError(EAI_SOCKTYPE), 10044);
  EXPECT_EQ(MapAddrInfoError(EAI_SERVICE), 10109);
  EXPECT_EQ(MapAddrInfoError(EAI_MEMORY), 8);
  EXPECT_EQ(MapAddrInfoError(EAI_BADFLAGS), 10022);
  // EAI_SYSTEM has no table code of its own. With errno set first, the mapping throws EOSError
  // instead of returning a number.
  errno = EACCES;
  EXPECT_THROW(MapAddrInfoError(EAI_SYSTEM), EOSError);

  // The last error round-trips through the thread's errno, also for codes
  // that have no errno of their own.
  TIdStack& stack = user.Stack();
  for (int32_t code : {10061, 10035, 11001, 11004}) {
    stack.WSSetLastError(code);
    EXPECT_EQ(stack.WSGetLastError(), code);
  }
  stack.WSSetLastError(10061);
  // For a result of -1, the last error 10061 is among the listed codes, so the call returns it
  // instead of raising. A result other than -1 comes back unchanged.
  EXPECT_EQ(stack.CheckForSocketError(-1, {10035, 10061}), 10061);
  EXPECT_EQ(stack.CheckForSocketError(7, {10061}), 7);
  stack.WSSetLastError(10035);
  // While the last error is 10035, WouldBlock answers true for -1 and for 5 but false for 0. With
  // 10054 as the last error, a -1 result raises instead.
  EXPECT_TRUE(Linux(user).WouldBlock(-1));
  EXPECT_TRUE(Linux(user).WouldBlock(5));
  EXPECT_FALSE(Linux(user).WouldBlock(0));
  stack.WSSetLastError(10054);
  EXPECT_THROW(Linux(user).WouldBlock(-1), EIdSocketError);
}

TEST(StackConnect, RefusedConnectionGivesTheFixedMessage) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  // Connecting to a port whose listener has just closed is refused on loopback, which yields the
  // table code and its fixed text.
  const TIdPort port = ClosedPort(stack);
  const TIdStackSocketHandle handle = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
  try {
    stack.Connect(handle, u"127.0.0.1", port);
    ADD_FAILURE() << "connected";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
  stack.Disconnect(handle);
}

TEST(StackResolve, RulesWithoutLookup) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  EXPECT_EQ(stack.ResolveHost(u"LOCALHOST"), u"127.0.0.1");
  EXPECT_EQ(stack.ResolveHost(u"LocalHost", Id_IPv6), u"::1");
  EXPECT_EQ(stack.ResolveHost(u"10.0.0.1"), u"10.0.0.1");
  EXPECT_EQ(stack.ResolveHost(u"010.0.0.1"), u"010.0.0.1");
  EXPECT_EQ(stack.ResolveHost(u"2001:db8::1", Id_IPv6), u"2001:DB8:0:0:0:0:0:1");
  EXPECT_THROW(stack.ResolveHost(u"x", static_cast<TIdIPVersion>(7)), EIdIPVersionUnsupported);
}

TEST(StackResolve, HostNotFound) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  // Each must fail as host not found for both versions. The cases are a .invalid name with and
  // without a closing dot, a non-ASCII name, a 300-character label, a name whose embedded NUL must
  // not let it read as localhost, and the empty string.
  const String bad[] = {
      u"no-such-host.invalid", u"NO-SUCH-HOST.INVALID.",        u"b\u00fccher.invalid",
      String(300, u'a'),       String(u"localhost\0.evil", 15), u"",
  };
  for (const String& host : bad) {
    for (TIdIPVersion version : {Id_IPv4, Id_IPv6}) {
      try {
        stack.ResolveHost(host, version);
        ADD_FAILURE() << Utf8(host);
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), 11001) << Utf8(host);
        EXPECT_EQ(e.Message(), u"Socket Error # 11001\r\nHost not found.");
      }
    }
  }
}

TEST(StackResolve, NamesThroughTheResolver) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  // ResolveHost answers "localhost" itself; the resolver finds it in the
  // system's hosts file.
  struct TLookup : TIdStackLinux {
    using TIdStackLinux::LookupHostAddress;
  } lookup;
  // The local subclass only widens access to the protected LookupHostAddress. It is a second stack
  // object, separate from the one user holds.
  EXPECT_EQ(lookup.LookupHostAddress(u"localhost", Id_IPv4), u"127.0.0.1");
  // The reverse lookup and the host name depend on the machine, so they are only required to be
  // non-empty.
  EXPECT_FALSE(stack.HostByAddress(u"127.0.0.1").empty());
  EXPECT_FALSE(stack.HostName().empty());
}

TEST(StackResolve, InternationalNamesBecomeAscii) {
  TIdStackUser user;
  // Non-ASCII labels get the xn-- ASCII form, while ASCII names pass through. An embedded NUL,
  // kept by the explicit length 8, raises.
  EXPECT_EQ(HostNameToPunycode(u"b\u00fccher.example"), u"xn--bcher-kva.example");
  EXPECT_EQ(HostNameToPunycode(u"\u4f8b\u3048.jp"), u"xn--r8jz45g.jp");
  EXPECT_EQ(HostNameToPunycode(u"plain.example"), u"plain.example");
  EXPECT_THROW(HostNameToPunycode(String(u"bad\0name", 8)), EIdSocketError);
}

// One answer for "which address is this text?": every routine that reads
// IPv4 text, and the system's own parser on the road to a connect, agree on
// whether it is an address and on which one.
TEST(StackAddresses, EveryIPv4RoutineReadsTheSameAddress) {
  TIdStackUser user;
  TIdStackBSDBase& stack = Linux(user);
  // Value is the expected address in host order, most significant byte first. For example, 1.2.3
  // is 0x01020003 because the last part, 3, fills the two bytes left.
  struct Case {
    String Text;
    bool Valid;
    uint32_t Value;
  };
  const Case cases[] = {
      {u"1.2.3.4", true, 0x01020304},
      {u"127.0.0.1", true, 0x7F000001},
      {u"255.255.255.255", true, 0xFFFFFFFF},
      {u"0.0.0.0", true, 0},
      {u"1.2.3", true, 0x01020003}, // the last part fills the bytes left
      {u"1.2", true, 0x01000002},
      {u"127.1", true, 0x7F000001},
      {u"16909060", true, 0x01020304},
      {u"4294967295", true, 0xFFFFFFFF},
      {u"1.0xffffff", true, 0x01FFFFFF},
      {u"0x7f.1", true, 0x7F000001}, // hexadecimal parts
      {u"0X7F.0Xa", true, 0x7F00000A},
      {u"0x7F000001", true, 0x7F000001},
      {u"010.0.0.1", true, 0x08000001}, // a leading zero makes a part octal
      {u"0177.0.0.01", true, 0x7F000001},
      {u"0377.0xff.255.0", true, 0xFFFFFF00},
      {u"0340.0.0.1", true, 0xE0000001},
      {u"00000000000000000000017", true, 15},
      {u"0", true, 0},
      {u"00", true, 0},
      {u"0x0", true, 0},
      {u"1.2.3.4.", true, 0x01020304}, // one closing "."
      {u"1.", true, 1},
      {u"", false, 0},
      {u".", false, 0},
      {u"1.2.3.4..", false, 0},
      {u".1.2.3.4", false, 0},
      {u"1..2.3", false, 0},
      {u"1.2.3.4.5", false, 0}, // no fifth part
      {u"1.2.3.256", false, 0}, // a part that does not fit its bytes is no address
      {u"256.1.1.1", false, 0},
      {u"1.16777216", false, 0},
      {u"1.2.65536", false, 0},
      {u"4294967296", false, 0},
      {u"0x100000000", false, 0},
      {u"99999999999999999999", false, 0},
      {u"09.1.1.1", false, 0}, // neither octal nor, by another reading, decimal
      {u"1.2.3.08", false, 0},
      {u"0x", false, 0},
      {u"0x.1", false, 0},
      {u"0xg.1", false, 0},
      {u"00x1", false, 0},
      {u"1.2.3.4a", false, 0},
      {u"a.b.c.d", false, 0},
      {u"server1", false, 0},
      {u"localhost", false, 0},
      {u"-1.2.3.4", false, 0},
      {u"+1.2.3.4", false, 0},
      {u"$7F.0.0.1", false, 0},
      {u" 1.2.3.4", false, 0},
      {u"1.2.3.4 ", false, 0},
      {u" 1. 2 .3 .4", false, 0},
      {u"1.2.3.4\t", false, 0},
      {u"1.2.3.4/8", false, 0},
      {u"1,2,3,4", false, 0},
      {u"\uFF11.2.3.4", false, 0}, // a full-width digit
      {u"1.2.3.4\u0661", false, 0},
      {u"127\u30020.0.1", false, 0}, // an ideographic full stop
      {String(u"1.2\0.3.4", 8), false, 0},
      {u"::1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    // err starts as the opposite of the expected outcome, so the check fails unless ParseIPv4Text
    // writes it. An invalid text must also return 0.
    bool err = c.Valid;
    EXPECT_EQ(ParseIPv4Text(c.Text, err), c.Valid ? c.Value : 0u);
    EXPECT_EQ(err, !c.Valid);
    EXPECT_EQ(stack.IsIP(c.Text), c.Valid);

    // Without a version, text that is no IPv4 address may still make an object, but only an IPv6
    // one such as ::1. With Id_IPv4 it must make none.
    const auto object = TIdIPAddress::MakeAddressObject(c.Text);
    const auto v4Object = TIdIPAddress::MakeAddressObject(c.Text, Id_IPv4);
    EXPECT_EQ(v4Object != nullptr, c.Valid);
    if (c.Valid) {
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(object->AddrType(), Id_IPv4);
      EXPECT_EQ(object->IPv4(), c.Value);
      EXPECT_EQ(v4Object->IPv4(), c.Value);
    } else {
      EXPECT_TRUE(object == nullptr || object->AddrType() == Id_IPv6);
    }

    // The bytes a socket address gets.
    uint8_t bytes[4] = {};
    // The bytes are written in network order. For example, 0177.0.0.01 gives 7F 00 00 01, which is
    // reassembled here to 0x7F000001.
    if (c.Valid) {
      stack.TranslateStringToTInAddr(c.Text, bytes, Id_IPv4);
      EXPECT_EQ(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3],
                c.Value);
      // A literal needs no lookup and comes back as it was given.
      EXPECT_EQ(stack.ResolveHost(c.Text, Id_IPv4), c.Text);
    } else {
      // Text that is no IPv4 address is refused with code 10022 rather than written as some other
      // address.
      try {
        stack.TranslateStringToTInAddr(c.Text, bytes, Id_IPv4);
        ADD_FAILURE() << "translated";
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), 10022);
      }
    }
    // A group needs the top four bits 1110. 0340.0.0.1 is octal 224, so 0xE0000001 >> 28 is 0xE
    // and the text counts as a group.
    EXPECT_EQ(stack.IsValidIPv4MulticastGroup(c.Text), c.Valid && c.Value >> 28 == 0xE);

    // The system's reading of a numeric host, which a lookup would use: the
    // same address, or none. A closing "." makes the text a name to the
    // system; to us it closes an address.
    std::string text = Utf8(c.Text);
    // Only a single closing dot is dropped, so 1.2.3.4. becomes 1.2.3.4. The texts 1.2.3.4.. and a
    // lone dot are left as they are and stay invalid.
    if (text.size() >= 2 && text.back() == '.' && text[text.size() - 2] != '.') text.pop_back();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // A text with a NUL counts as invalid without asking the system. c_str would end at the NUL
    // and hand the system just 1.2, which it would take as an address.
    const bool systemValid =
        text.find('\0') == std::string::npos && getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0;
    // AI_NUMERICHOST rules out any name lookup, so this compares only the system's literal parser
    // with ours.
    EXPECT_EQ(systemValid, c.Valid);
    if (found != nullptr) {
      EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr), c.Value);
      freeaddrinfo(found);
    }
  }
}

// A connect goes to the address the checks name, whatever form the text has.
TEST(StackAddresses, ConnectGoesWhereTheChecksSay) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  TListener listener(stack);
  for (const char16_t* text :
       {u"127.0.0.1", u"127.1", u"0x7f.1", u"0177.0.0.1", u"2130706433", u"127.0.0.1."}) {
    SCOPED_TRACE(Utf8(text));
    ASSERT_TRUE(stack.IsIP(text));
    const auto object = TIdIPAddress::MakeAddressObject(text);
    ASSERT_NE(object, nullptr);
    const TIdStackSocketHandle handle = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
    stack.Connect(handle, stack.ResolveHost(text), listener.Port);
    String peer;
    TIdPort port = 0;
    TIdIPVersion version = Id_IPv6;
    stack.GetPeerName(handle, peer, port, version);
    // The peer the system reports is the address the checks named, so the socket really reached
    // the listener.
    EXPECT_EQ(peer, object->IPv4AsString());
    EXPECT_EQ(peer, u"127.0.0.1");
    // Accepting and closing each connection keeps the backlog of 5 from filling up across the six
    // forms.
    const TIdStackSocketHandle accepted = stack.Accept(listener.Handle, peer, port, version);
    stack.Disconnect(accepted);
    stack.Disconnect(handle);
  }
}

// What the checks call a name never reaches a socket as an address: neither a
// form only the system reads as one, nor a name that international-name
// mapping turns into one. A literal given to the lookup is read as the checks
// read it.
TEST(StackAddresses, NamesThatBecomeAddressesAreRefused) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  struct Case {
    String Host;
    TIdIPVersion Version;
  } cases[] = {
      {u"\uFF11\uFF12\uFF17.0.0.1", Id_IPv4}, // full-width digits
      {u"127\u30020\u30020\u30021", Id_IPv4}, // ideographic full stops
      {u"\uFF10\uFF58\uFF17\uFF46.1", Id_IPv4},
      {u"fe80::1%1", Id_IPv6}, // a zone id
      {u"::1%lo", Id_IPv6},
      {u"\uFF1A\uFF1A1", Id_IPv6}, // full-width colons
      {u"::1", Id_IPv4},           // an address of the other version
      {u"127.0.0.1", Id_IPv6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Host));
    // Only the cases asked as IPv4 are held to IsIP here: for them it must say no.
    EXPECT_FALSE(stack.IsIP(c.Host) && c.Version == Id_IPv4);
    try {
      // Whatever the spelling, resolving must end in host not found, never in an address. This
      // covers full-width forms, zone ids, and literals of the other version.
      stack.ResolveHost(c.Host, c.Version);
      ADD_FAILURE() << "resolved";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 11001);
    }
  }
  struct TLookup : TIdStackLinux {
    using TIdStackLinux::LookupHostAddress;
  } lookup;
  EXPECT_EQ(lookup.LookupHostAddress(u"0x7f.1", Id_IPv4), u"127.0.0.1");
  EXPECT_EQ(lookup.LookupHostAddress(u"010.1", Id_IPv4), u"8.0.0.1");
  EXPECT_EQ(lookup.LookupHostAddress(u"::ffff:1.2.3.4", Id_IPv6), u"0:0:0:0:0:FFFF:102:304");
  EXPECT_FALSE(stack.HostByAddress(u"0x7f.1").empty());
}

TEST(StackAddresses, AddressTextAndBytes) {
  TIdStackUser user;
  TIdStackBSDBase& stack = Linux(user);
  uint8_t bytes[16];
  // IPv6 text becomes 16 bytes in network order, so 2001 gives 0x20 then 0x01. Converting back
  // gives eight uncompressed upper-case groups, and a zone id raises EIdInvalidIPv6Address.
  stack.TranslateStringToTInAddr(u"::1", bytes, Id_IPv6);
  EXPECT_EQ(stack.TranslateTInAddrToString(bytes, Id_IPv6), u"0:0:0:0:0:0:0:1");
  stack.TranslateStringToTInAddr(u"2001:db8::1", bytes, Id_IPv6);
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(stack.TranslateTInAddrToString(bytes, Id_IPv6), u"2001:DB8:0:0:0:0:0:1");
  stack.TranslateStringToTInAddr(u"192.0.2.10", bytes, Id_IPv4);
  EXPECT_EQ(stack.TranslateTInAddrToString(bytes, Id_IPv4), u"192.0.2.10");
  EXPECT_THROW(stack.TranslateStringToTInAddr(u"fe80::1%1", bytes, Id_IPv6), EIdInvalidIPv6Address);

  // These expectations assume a little-endian host, where each conversion swaps the byte order:
  // 0x1234 becomes 0x3412.
  EXPECT_EQ(stack.HostToNetwork(uint16_t{0x1234}), uint16_t{0x3412});
  EXPECT_EQ(stack.NetworkToHost(uint64_t{0x0102030405060708}), uint64_t{0x0807060504030201});
  // An IPv6 address converts word by word. The round trip restores it, and the last word 0x0102
  // becomes 0x0201.
  const TIdIPv6Address words{1, 2, 3, 4, 5, 6, 7, 0x0102};
  EXPECT_EQ(stack.NetworkToHost(stack.HostToNetwork(words)), words);
  EXPECT_EQ(stack.HostToNetwork(words)[7], 0x0201);
}

TEST(StackAddresses, LocalAddressesLeaveOutTheLoopback) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  TIdStackLocalAddressList list;
  stack.GetLocalAddressList(list);
  // The list never holds 127.0.0.1. Each IPv4 entry's address and subnet mask must read as IPv4
  // text. The list may be empty on a host with only the loopback.
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TIdStackLocalAddress* item = list.Addresses(i);
    EXPECT_NE(item->IPAddress(), u"127.0.0.1");
    if (item->IPVersion() == Id_IPv4) {
      EXPECT_TRUE(stack.IsIP(item->IPAddress()));
      EXPECT_TRUE(stack.IsIP(static_cast<const TIdStackLocalAddressIPv4*>(item)->SubNetMask()));
    }
  }
  TStrings* texts = stack.LocalAddresses();
  for (int32_t i = 0; i < texts->Count(); ++i) EXPECT_TRUE(stack.IsIP(texts->Strings(i)));
  // LocalAddress is the first of LocalAddresses, or an empty String when there are none.
  EXPECT_EQ(stack.LocalAddress(), texts->Count() > 0 ? texts->Strings(0) : String());
  EXPECT_EQ(list.IndexOfIP(u"no address"), -1);
}

TEST(StackServices, NamesAndNumbers) {
  TIdStackUser user;
  TIdStackBSDBase& stack = Linux(user);
  // A numeric service is taken as its port. An unknown name, a number too large for a port, a
  // negative number and the empty string all raise EIdInvalidServiceName.
  EXPECT_EQ(stack.WSGetServByName(u"8080"), 8080);
  for (const char16_t* bad : {u"no-such-service", u"70000", u"-1", u""}) {
    EXPECT_THROW(stack.WSGetServByName(bad), EIdInvalidServiceName) << Utf8(bad);
  }
  EXPECT_EQ(MessageOf<EIdInvalidServiceName>([&] { stack.WSGetServByName(u"nope"); }),
            u"nope is not a valid service.");
  // The http checks run only when the system's services database knows that name.
  servent* http = getservbyname("http", nullptr);
  if (http != nullptr) {
    EXPECT_EQ(stack.WSGetServByName(u"http"), 80);
    auto names = stack.WSGetServByPort(80);
    ASSERT_GT(names->Count(), 0);
    EXPECT_EQ(names->Strings(0), u"http");
  }
  // Port 1 may or may not have a name, so the code must be 11004 only if the call raises.
  try {
    stack.WSGetServByPort(1);
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 11004);
  }
}

TEST(StackChecksum, InternetChecksumOfAnIPv4Header) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  // This 20-byte IPv4 header has its checksum bytes, 10 and 11, zeroed. WriteChecksum stores the
  // checksum there as 0xB8 0x61.
  TIdBytes header{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                  0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  stack.WriteChecksum(Id_INVALID_SOCKET, header, 10, u"192.168.0.199", 0, Id_IPv4);
  EXPECT_EQ(header[10], 0xB8);
  EXPECT_EQ(header[11], 0x61);
  // The sum over a header with its checksum in place is zero.
  EXPECT_EQ(stack.CalcCheckSum(header), 0);
  // With an odd byte count, the lone byte counts as 1, which gives the complement 0xFFFE.
  TIdBytes odd{0x01};
  EXPECT_EQ(stack.CalcCheckSum(odd), static_cast<uint16_t>(~0x0001));
  // Offset 19 leaves only one byte for a two-byte checksum, so the call raises as out of range.
  EXPECT_THROW(stack.WriteChecksum(Id_INVALID_SOCKET, header, 19, u"", 0, Id_IPv4),
               EArgumentOutOfRangeException);
}

TEST(StackChecksum, ICMPv6ChecksumUsesTheRouteSourceAddress) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  if (!stack.SupportsIPv6()) GTEST_SKIP() << "no IPv6";
  // An echo request to ::1; from ::1 the pseudo-header sum is fixed.
  TIdBytes packet{128, 0, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0x01, 'h', 'i'};
  try {
    // Bytes 2 and 3, preset to 0xFFFF, receive the checksum. On a system without an IPv6 loopback
    // route the test skips rather than fails.
    stack.WriteChecksum(Id_INVALID_SOCKET, packet, 2, u"::1", 0, Id_IPv6);
  } catch (const EIdSocketError& e) {
    GTEST_SKIP() << "no IPv6 loopback route: " << e.what();
  }
  // This rebuilds the pseudo-header by hand. Source ::1 ends at byte 15 and destination ::1 at
  // byte 31. The upper-layer length fills bytes 32 to 35, and next header 58 (ICMPv6) sits in byte
  // 39. With the packet appended, a correct checksum makes the sum zero.
  TIdBytes pseudo(40 + packet.size(), 0);
  pseudo[15] = 1;
  pseudo[31] = 1;
  pseudo[35] = static_cast<uint8_t>(packet.size());
  pseudo[39] = 58;
  for (size_t i = 0; i < packet.size(); ++i) pseudo[40 + i] = packet[i];
  EXPECT_EQ(stack.CalcCheckSum(pseudo), 0);
}

TEST(StackMulticast, InvalidGroupsAreIgnored) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  // IPv4 groups run from 224 to 239. For IPv6 the first byte must be ff, so ff0::1 (0ff0) and
  // ff:2:: (00ff) fail, and a zone id is refused.
  EXPECT_TRUE(stack.IsValidIPv4MulticastGroup(u"224.0.0.1"));
  EXPECT_TRUE(stack.IsValidIPv4MulticastGroup(u"239.255.255.255"));
  EXPECT_FALSE(stack.IsValidIPv4MulticastGroup(u"240.0.0.1"));
  EXPECT_FALSE(stack.IsValidIPv4MulticastGroup(u"10.0.0.1"));
  EXPECT_TRUE(stack.IsValidIPv6MulticastGroup(u"ff02::1"));
  EXPECT_FALSE(stack.IsValidIPv6MulticastGroup(u"fe80::1"));
  EXPECT_TRUE(stack.IsValidIPv6MulticastGroup(u"FF05::2"));
  EXPECT_FALSE(stack.IsValidIPv6MulticastGroup(u"ff0::1")); // 0ff0::1, no multicast address
  EXPECT_FALSE(stack.IsValidIPv6MulticastGroup(u"ff:2::"));
  EXPECT_FALSE(stack.IsValidIPv6MulticastGroup(u"ff02::1%1"));
  const TIdStackSocketHandle handle = stack.NewSocketHandle(Id_SOCK_DGRAM, 0);
  // Joining or leaving a group that is not multicast is skipped without raising.
  EXPECT_NO_THROW(stack.AddMulticastMembership(handle, u"10.0.0.1", u"", Id_IPv4));
  EXPECT_NO_THROW(stack.DropMulticastMembership(handle, u"10.0.0.1", u"", Id_IPv4));
  // The TTL and loopback settings are read back through the raw socket options.
  stack.SetMulticastTTL(handle, 3, Id_IPv4);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_IP, Id_IP_MULTICAST_TTL), 3);
  stack.SetLoopBack(handle, false, Id_IPv4);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_IP, Id_IP_MULTICAST_LOOP), 0);
  stack.Disconnect(handle);
}

TEST(StackDatagrams, SendToReceiveFromAndReceiveMsg) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  const TIdStackSocketHandle receiver = stack.NewSocketHandle(Id_SOCK_DGRAM, 0);
  const TIdStackSocketHandle sender = stack.NewSocketHandle(Id_SOCK_DGRAM, 0);
  stack.Bind(receiver, u"127.0.0.1", 0);
  stack.Bind(sender, u"127.0.0.1", 0);
  String ip;
  TIdPort receiverPort = 0, senderPort = 0;
  TIdIPVersion version;
  stack.GetSocketName(receiver, ip, receiverPort, version);
  stack.GetSocketName(sender, ip, senderPort, version);

  const TIdBytes payload{'p', 'i', 'n', 'g', '!'};
  // Offset 0 with count 4 sends only "ping". The sender's bound port reaches the receiver as the
  // source port.
  EXPECT_EQ(stack.SendTo(sender, payload, 0, 4, u"127.0.0.1", receiverPort), 4);
  TIdBytes buffer(64);
  String from;
  TIdPort fromPort = 0;
  TIdIPVersion fromVersion = Id_IPv6;
  ASSERT_EQ(stack.ReceiveFrom(receiver, buffer, from, fromPort, fromVersion), 4);
  EXPECT_EQ(from, u"127.0.0.1");
  EXPECT_EQ(fromPort, senderPort);
  EXPECT_EQ(fromVersion, Id_IPv4);

  // The destination facts come only to a socket that asked for them.
  stack.SetSocketOption(receiver, Id_IPPROTO_IP, Id_IP_PKTINFO, 1);
  stack.SetSocketOption(receiver, Id_IPPROTO_IP, Id_IP_RECVTTL, 1);
  // Offset 1 with count -1 sends the rest, "ing!", which is four bytes. The first datagram was
  // already read, so this one comes next.
  stack.SendTo(sender, payload, 1, -1, u"127.0.0.1", receiverPort);
  TIdPacketInfo info;
  // With IP_PKTINFO set, the message carries the destination address and a nonzero interface
  // index. With IP_RECVTTL set, it carries the TTL.
  ASSERT_EQ(stack.ReceiveMsg(receiver, buffer, info), 4u);
  EXPECT_EQ(buffer[0], 'i');
  EXPECT_EQ(info.SourceIP, u"127.0.0.1");
  EXPECT_EQ(info.SourcePort, senderPort);
  EXPECT_EQ(info.DestIP, u"127.0.0.1");
  EXPECT_NE(info.DestIF, 0u);
  EXPECT_GT(info.TTL, 0);

  // A datagram larger than the protocol allows.
  const TIdBytes huge(70000, 0);
  // 70000 bytes is more than a UDP datagram's 16-bit length field can describe.
  EXPECT_THROW(stack.SendTo(sender, huge, 0, -1, u"127.0.0.1", receiverPort), EIdPackageSizeTooBig);
  stack.Disconnect(sender);
  stack.Disconnect(receiver);
}

TEST(StackStreams, SendWholeFileAndPeerGone) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  TListener listener(stack);
  const TIdStackSocketHandle client = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
  stack.Connect(client, u"127.0.0.1", listener.Port);
  String peerIP;
  TIdPort peerPort = 0;
  TIdIPVersion peerVersion;
  // Accept takes the pending connection and reports the client's address and port.
  const TIdStackSocketHandle server = stack.Accept(listener.Handle, peerIP, peerPort, peerVersion);
  ASSERT_NE(server, Id_INVALID_SOCKET);
  EXPECT_EQ(peerIP, u"127.0.0.1");

  // A 1 MiB temporary file holds the pattern i*7, truncated to a char, so lost or reordered data
  // changes the comparison.
  char path[] = "/tmp/bw-sendfile-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);

  std::string received;
  // The reader runs on its own thread because a megabyte exceeds the socket buffers, so
  // SendWholeFile would block without it. It stops at the full size or at a receive of zero or
  // less.
  std::thread reader([&] {
    TIdBytes buffer(65536);
    while (received.size() < content.size()) {
      const int32_t n = stack.Receive(server, buffer);
      if (n <= 0) break;
      received.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
  });
  // SendWholeFile reports the bytes sent, here the whole file. For a missing file it returns 0
  // rather than raising.
  EXPECT_EQ(SendWholeFile(client, Str(path)), static_cast<int64_t>(content.size()));
  reader.join();
  EXPECT_EQ(received, content);
  unlink(path);
  EXPECT_EQ(SendWholeFile(client, u"/no/such/file"), 0);

  // The peer goes away: sending reports an error instead of ending the
  // process with a signal.
  stack.Disconnect(server);
  const TIdBytes data(65536, 1);
  bool raised = false;
  // Up to 100 sends of 64 KiB are tried. The first ones may still fit in the buffers before the
  // reset from the closed peer arrives, so the error can show only on a later send.
  for (int i = 0; i < 100 && !raised; ++i) {
    try {
      stack.Send(client, data);
    } catch (const EIdSocketError& e) {
      raised = true;
      EXPECT_TRUE(e.LastError() == 10054 || e.LastError() == 10053) << e.LastError();
    }
  }
  EXPECT_TRUE(raised);
  stack.Disconnect(client);
}

TEST(StackStreams, IPv6RoundTrip) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  if (!stack.SupportsIPv6()) GTEST_SKIP() << "no IPv6";
  // A bind failure on ::1 means there is no IPv6 loopback. The socket is closed before skipping.
  const TIdStackSocketHandle listener = stack.NewSocketHandle(Id_SOCK_STREAM, 0, Id_IPv6);
  try {
    stack.Bind(listener, u"::1", 0, Id_IPv6);
  } catch (const EIdSocketError&) {
    stack.Disconnect(listener);
    GTEST_SKIP() << "no ::1";
  }
  stack.Listen(listener, 1);
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = Id_IPv4;
  stack.GetSocketName(listener, ip, port, version);
  // The bound address comes back expanded, and version is overwritten to IPv6 from the Id_IPv4 it
  // started with.
  EXPECT_EQ(ip, u"0:0:0:0:0:0:0:1");
  EXPECT_EQ(version, Id_IPv6);
  const TIdStackSocketHandle client = stack.NewSocketHandle(Id_SOCK_STREAM, 0, Id_IPv6);
  stack.Connect(client, u"::1", port, Id_IPv6);
  const TIdStackSocketHandle server = stack.Accept(listener, ip, port, version);
  ASSERT_NE(server, Id_INVALID_SOCKET);
  EXPECT_EQ(version, Id_IPv6);
  // Offset 1 sends "bc", so two bytes arrive with 'b' first.
  EXPECT_EQ(stack.Send(client, TIdBytes{'a', 'b', 'c'}, 1), 2);
  TIdBytes buffer(8);
  EXPECT_EQ(stack.Receive(server, buffer), 2);
  EXPECT_EQ(buffer[0], 'b');
  stack.Disconnect(client);
  EXPECT_EQ(stack.Receive(server, buffer), 0); // orderly close
  stack.Disconnect(server);
  stack.Disconnect(listener);
}

TEST(StackStreams, KeepAliveTuningNeverRaises) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  const TIdStackSocketHandle handle = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
  // Times given in milliseconds come back as whole seconds in the TCP options: 1500 gives 2 and
  // 200 gives 1.
  stack.SetKeepAliveValues(handle, true, 1500, 200);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_SOL_SOCKET, Id_SO_KEEPALIVE), 1);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_TCP, Id_TCP_KEEPIDLE), 2);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_TCP, Id_TCP_KEEPINTVL), 1);
  stack.SetKeepAliveValues(handle, false, 0, 0);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_SOL_SOCKET, Id_SO_KEEPALIVE), 0);
  stack.Disconnect(handle);
  // SetKeepAliveValues stays silent even on a handle that is already closed, while GetSocketOption
  // on the same handle raises.
  EXPECT_NO_THROW(stack.SetKeepAliveValues(handle, true, 1000, 1000)); // closed handle
  try {
    stack.GetSocketOption(handle, Id_SOL_SOCKET, Id_SO_TYPE);
    ADD_FAILURE();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10009); // bad descriptor
  }
}
