// The TLS I/O handler against nginx (and a few scripted peers for what no
// real server does): handshakes over TLS 1.2 and 1.3, server name indication,
// chain and host-name verification with their exact messages, the
// verification event, client certificates with a password-protected key,
// certificate fields against what the openssl command prints, session reuse,
// TLS switched on after clear bytes (as through a CONNECT tunnel), time-outs,
// a missing library, and our own server-side session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/IdTime.h"
#include "http/IdHTTP.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

// Gives the UTF-8 bytes of a String, so results can be compared with narrow literals and printed
// in failure messages.
std::string Narrow(const String& AText) { return Utf8(AText); }

// Every caller gets the same TTestPki object, so all tests share one set of certificate and key
// files.
TTestPki& Pki() { return TTestPki::Get(); }

// The function-local statics are initialised on the first call only, and the language makes that
// initialisation thread-safe. Every later call returns the same server, configured once by the
// lambda that is run in place.
TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = Pki();
    TNginxConfig config;
    // Adds a listener named AName that serves the chain and key of certificate ACert. Tests look
    // the listener up by that name through TlsPort, and it allows both protocol versions unless
    // AProtocols narrows them.
    auto listener = [&](const std::string& AName, const std::string& ACert,
                        std::string AProtocols = "TLSv1.2 TLSv1.3", std::string AExtra = "") {
      config.TlsListeners.push_back(
          {AName, pki.Chain(ACert), pki.Key(ACert), std::move(AProtocols), std::move(AExtra)});
    };
    listener("main", "localhost");
    // Only this listener gets a shared session cache, which is why the session-reuse test connects
    // here.
    listener("tls12", "localhost", "TLSv1.2", "ssl_session_cache shared:BW12:1m;");
    listener("tls13", "localhost", "TLSv1.3");
    listener("ip", "ip");
    listener("wrongname", "wrongname");
    listener("expired", "expired");
    listener("notyetvalid", "notyetvalid");
    // Pushed directly rather than through the lambda, so it uses Cert instead of Chain and the
    // listener sends the certificate alone, with no chain behind it.
    config.TlsListeners.push_back(
        {"selfsigned", pki.Cert("selfsigned"), pki.Key("selfsigned"), "TLSv1.2 TLSv1.3", ""});
    // This listener requires a client certificate that chains to CaFile within depth 3. Its
    // /whoami location answers with the subject name of the certificate the client presented.
    listener(
        "clientcert", "localhost", "TLSv1.2 TLSv1.3",
        "ssl_verify_client on;\n    ssl_client_certificate " + pki.CaFile() +
            ";\n    ssl_verify_depth 3;\n    location = /whoami { return 200 \"$ssl_client_s_dn\\n\"; }");
    // The server name from the handshake is wrapped in brackets, so a handshake with no name shows
    // as "[]" rather than as an empty body.
    config.ServerExtra = "location = /sni { return 200 \"[$ssl_server_name]\\n\"; }";
    return config;
  }());
  // The static runs the lambda once, after the server exists, so hello.txt is written a single
  // time however often Nginx() is called. The void cast only marks the variable as used.
  static const bool documents = [] {
    server.WriteDocument("hello.txt", "Hello over TLS\n");
    return true;
  }();
  (void)documents;
  return server;
}

// A client handler for 127.0.0.1:APort with the test root trusted, peer
// verification on and the host name AHost.
std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> MakeClient(uint16_t APort, const String& AHost = u"localhost") {
  auto handler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SetHost(AHost == u"localhost" ? String(u"127.0.0.1") : AHost);
  handler->SetPort(APort);
  handler->SetURIToCheck(u"https://" + AHost + u":" + IntToStr(APort) + u"/");
  handler->SetReadTimeout(10000);
  TIdSSLOptions* options = handler->SSLOptions();
  // This method lets the two ends settle on a version. The first case of the handshake test gets
  // TLSv1.3 from "main" this way.
  options->SetMethod(sslvSSLv23);
  options->SetRootCertFile(UTF8Decode(Pki().Root()));
  options->SetVerifyMode({sslvrfPeer});
  // A depth of 5 covers the root, intermediate and leaf chain. The verification test shows that
  // depth 0 refuses that same chain.
  options->SetVerifyDepth(5);
  return handler;
}

// Sends an HTTP/1.0 GET and returns the status line and the body (the server
// closes after the response).
std::pair<String, String> Get(TIdIOHandler& AHandler, const String& APath) {
  // HTTP/1.0 makes the server close once it has answered, which is what lets AllData below end.
  AHandler.Write(u"GET " + APath + u" HTTP/1.0\r\nHost: localhost\r\n\r\n");
  const String status = AHandler.ReadLn();
  // Skips the header lines up to the empty line that ends them.
  while (!AHandler.ReadLn().empty()) {
  }
  // AllData reads until the peer closes, so the body needs no length.
  return {status, AHandler.AllData()};
}

// Raised stays false when the call finishes without an exception of the caught type.
struct TFailure {
  String Message;
  bool Raised = false;
};

// Only exceptions of type E are caught here. Any other exception passes out to gtest and fails the
// test.
template <class E> TFailure Catch(const std::function<void()>& ACall) {
  TFailure result;
  try {
    ACall();
  } catch (const E& e) {
    result.Message = e.Message();
    result.Raised = true;
  }
  return result;
}

// Messages here come as an outer text, CRLF, then detail. With no CRLF, find gives npos and the
// whole text is returned.
String FirstLine(const String& AText) { return AText.substr(0, AText.find(u"\r\n")); }
// Returns everything after the first CRLF, which may be several lines. It is empty when there is
// no CRLF.
String SecondLine(const String& AText) {
  const size_t at = AText.find(u"\r\n");
  return at == String::npos ? String() : AText.substr(at + 2);
}

// A loopback listener run by the test: AServe gets each accepted socket.
class TScriptedPeer {
public:
  // Binding port 0 makes the kernel choose a free port, and getsockname reads it back. With
  // AAccept false, the kernel still completes each TCP connect into the backlog of 4, but no byte
  // is ever read or written.
  explicit TScriptedPeer(std::function<void(int)> AServe, bool AAccept = true) : FServe(std::move(AServe)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 4) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      // The throw happens before any thread starts, so there is nothing to join.
      throw std::runtime_error("cannot listen");
    }
    FPort = ntohs(addr.sin_port);
    if (AAccept) {
      // Serves one connection at a time on this thread. A second client waits in the backlog until
      // the current AServe returns and its socket is closed.
      FThread = std::thread([this] {
        pollfd pfd{FListen, POLLIN, 0};
        // The 50 ms poll makes the loop see FStop within that time between connections. A failing
        // poll ends the loop.
        while (!FStop && ::poll(&pfd, 1, 50) >= 0) {
          // After a poll time-out, revents stays zero and the loop goes round again.
          if (!(pfd.revents & POLLIN)) continue;
          const int fd = ::accept(FListen, nullptr, nullptr);
          if (fd < 0) continue;
          // AServe runs on the peer thread. Locals it captures by reference must be declared
          // before the peer, so that the peer's destructor joins the thread before they go away.
          FServe(fd);
          ::close(fd);
        }
      });
    }
  }
  ~TScriptedPeer() {
    FStop = true;
    // The thread is not joinable when AAccept was false.
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  uint16_t Port() const { return FPort; }

private:
  std::function<void(int)> FServe;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Returns a socket connected to the loopback address at APort, or -1 after closing the socket when
// the connect fails.
int ConnectLoopback(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(APort);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Relays bytes both ways between two sockets until either side closes.
void Relay(int A, int B) {
  // Ends after 10 s with no traffic, on a close or error from either side, or on a send that does
  // not take all n bytes, since a short send is not retried.
  char buffer[16384];
  pollfd fds[2] = {{A, POLLIN, 0}, {B, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so that a closed or failed socket reaches recv, returns 0
      // or -1, and ends the relay.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      // 1 - i selects the other socket. MSG_NOSIGNAL turns a send to a closed peer into an error
      // return instead of SIGPIPE.
      if (::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

// A server context of our own with the test PKI's localhost certificate.
void BuildLocalhostServerContext(TIdSSLContext& AContext) {
  // Uses the same localhost chain and key that nginx serves, so a client from MakeClient, which
  // trusts the test root and checks "localhost", verifies this server.
  AContext.SetMode(sslmServer);
  AContext.SetMethod(sslvSSLv23);
  AContext.SetSSLVersions(AllSSLVersions);
  AContext.SetCertFile(UTF8Decode(Pki().Chain("localhost")));
  AContext.SetKeyFile(UTF8Decode(Pki().Key("localhost")));
  AContext.BuildContext(sslCtxServer);
}

class TlsTest : public ::testing::Test {
protected:
  // Starts nginx before the first test of the suite, so its start-up does not land inside any
  // test's measured time.
  static void SetUpTestSuite() { Nginx(); }
};

// --- Handshakes and data --------------------------------------------------------------------

TEST_F(TlsTest, FullHandshakeAndDataOverEachProtocolVersion) {
  struct TCase {
    const char* Listener;
    TIdSSLVersion Method;
    const char* Version;
  } cases[] = {
      {"main", sslvSSLv23, "TLSv1.3"},
      {"tls12", sslvSSLv23, "TLSv1.2"},
      {"tls13", sslvSSLv23, "TLSv1.3"},
      {"main", sslvTLSv1_2, "TLSv1.2"},
  };
  // The first three cases leave the version to the listener. The last forces TLS 1.2 on "main",
  // which would otherwise pick 1.3.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Listener);
    auto client = MakeClient(Nginx().TlsPort(c.Listener));
    client->SSLOptions()->SetMethod(c.Method);
    std::vector<String> status;
    client->SetOnStatusInfo([&](const String& AMsg) { status.push_back(AMsg); });
    client->Open();
    ASSERT_NE(client->SSLSocket(), nullptr);
    EXPECT_EQ(Narrow(client->SSLSocket()->ProtocolVersion()), c.Version);
    // The cipher reports the same protocol name as the socket.
    EXPECT_EQ(Narrow(client->SSLSocket()->Cipher()->Version()), c.Version);
    EXPECT_GE(client->SSLSocket()->Cipher()->Bits(), 128);
    const auto [line, body] = Get(*client, u"/hello.txt");
    EXPECT_EQ(line, u"HTTP/1.1 200 OK");
    EXPECT_EQ(body, u"Hello over TLS\n");
    ASSERT_FALSE(status.empty());
    // The thirteen characters are exactly the text SSL status: followed by a space and an opening
    // quote.
    EXPECT_EQ(status.front().substr(0, 13), u"SSL status: \"");
    bool cipherSeen = false;
    // rfind with position 0 can only match at the start, which makes it a starts-with test.
    for (const String& s : status) cipherSeen = cipherSeen || s.rfind(u"Cipher: name = ", 0) == 0;
    EXPECT_TRUE(cipherSeen);
    client->Close();
  }
}

TEST_F(TlsTest, TlsOneThreeOnlyServerRefusesATlsOneTwoClientWithOpenSslsText) {
  auto client = MakeClient(Nginx().TlsPort("tls13"));
  client->SSLOptions()->SetMethod(sslvTLSv1_2);
  // The TLS 1.3-only listener and the client that speaks only 1.2 share no version. The outer line
  // is fixed, and the second line is OpenSSL's queued error text, which begins with "error:".
  const TFailure f = Catch<EIdOpenSSLError>([&] { client->Open(); });
  ASSERT_TRUE(f.Raised);
  EXPECT_EQ(FirstLine(f.Message), u"Error connecting with SSL.");
  EXPECT_NE(SecondLine(f.Message).find(u"error:"), String::npos) << Narrow(f.Message);
}

TEST_F(TlsTest, ServerNameIsTheUrlHostWithoutPortElseTheHandlersHost) {
  auto client = MakeClient(Nginx().TlsPort("main"));
  client->Open();
  EXPECT_EQ(Get(*client, u"/sni").second, u"[localhost]\n");
  client->Close();

  auto plain = MakeClient(Nginx().TlsPort("main"));
  // With no URL to check, the handler's Host supplies the name instead.
  plain->SetURIToCheck(String());
  plain->SetHost(u"localhost");
  plain->Open();
  EXPECT_EQ(Get(*plain, u"/sni").second, u"[localhost]\n");
  plain->Close();

  // An address is no name: none is sent, and the certificate is checked
  // against the address.
  auto ip = MakeClient(Nginx().TlsPort("ip"), u"127.0.0.1");
  // MakeClient keeps a non-localhost AHost as the connect address, so here the host, the URL and
  // the certificate all hold 127.0.0.1.
  ip->Open();
  EXPECT_EQ(Get(*ip, u"/sni").second, u"[]\n");
  ip->Close();
}

// --- Verification -------------------------------------------------------------------------------

TEST_F(TlsTest, UntrustedExpiredWrongHostAndTooLongChainsAreRefused) {
  struct TCase {
    const char* Listener;
    const char16_t* Host;
    int32_t Depth;
    int32_t VerifyError; // OpenSSL's X509_V_ERR_* code
  } cases[] = {
      {"selfsigned", u"localhost", 5, 18}, // self-signed certificate
      {"expired", u"localhost", 5, 10},    // certificate has expired
      {"notyetvalid", u"localhost", 5, 9}, // certificate is not yet valid
      {"wrongname", u"localhost", 5, 62},  // hostname mismatch
      {"main", u"wrong.example", 5, 62},   // the URL's host is what counts
      {"ip", u"127.0.0.2", 5, 64},         // IP address mismatch
      {"main", u"localhost", 0, 22},       // certificate chain too long
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Listener) + " " + Narrow(c.Host));
    auto client = MakeClient(Nginx().TlsPort(c.Listener), c.Host);
    // Each case connects to loopback, while the name or address from the URL is what the
    // certificate is checked against.
    client->SetHost(u"127.0.0.1");
    client->SSLOptions()->SetVerifyDepth(c.Depth);
    // The exception names the cause and carries it: the session that knew
    // it may be gone by the time a caller looks.
    String message;
    int32_t verdict = 0;
    try {
      client->Open();
    } catch (const EIdOSSLCertificateVerifyError& e) {
      message = e.Message();
      verdict = e.VerifyResult();
    }
    EXPECT_EQ(verdict, c.VerifyError);
    EXPECT_EQ(FirstLine(message), u"Error connecting with SSL.");
    EXPECT_NE(SecondLine(message).find(u"certificate verify failed\r\n"), String::npos) << Narrow(message);
    // The socket object stays after a failed Open, so its verify result can still be read and
    // compared with the one the exception carries.
    ASSERT_NE(client->SSLSocket(), nullptr);
    // The text after the last CRLF of the message is the socket's own verify result text.
    EXPECT_EQ(message.substr(message.rfind(u"\r\n") + 2), client->SSLSocket()->VerifyResultText());
    EXPECT_EQ(client->SSLSocket()->VerifyResult(), c.VerifyError)
        << Narrow(client->SSLSocket()->VerifyResultText());
    client->Close();
  }
}

TEST_F(TlsTest, AfterAFailedHandshakeTheNextConnectStartsAfresh) {
  auto client = MakeClient(Nginx().TlsPort("main"), u"wrong.example");
  client->SetHost(u"127.0.0.1");
  // The first Open fails on the host name, since the certificate names localhost and the URL names
  // wrong.example.
  EXPECT_TRUE(Catch<EIdOSSLUnderlyingCryptoError>([&] { client->Open(); }).Raised);
  // New settings take effect with the next connection.
  client->SetURIToCheck(u"https://localhost/");
  client->SSLOptions()->SetCipherList(u"ECDHE+AESGCM");
  client->SSLOptions()->SetMethod(sslvTLSv1_2);
  client->Open();
  // 0 is OpenSSL's code for a verification that passed.
  EXPECT_EQ(client->SSLSocket()->VerifyResult(), 0);
  EXPECT_EQ(Narrow(client->SSLSocket()->ProtocolVersion()), "TLSv1.2");
  EXPECT_EQ(Get(*client, u"/hello.txt").second, u"Hello over TLS\n");
}

TEST_F(TlsTest, WithoutPeerVerificationAnyCertificateIsTaken) {
  auto client = MakeClient(Nginx().TlsPort("wrongname"));
  // An empty verify mode turns off peer verification, so the wrongname certificate is taken.
  client->SSLOptions()->SetVerifyMode({});
  client->Open();
  EXPECT_EQ(Get(*client, u"/hello.txt").second, u"Hello over TLS\n");
}

TEST_F(TlsTest, VerifyPeerIsCalledOncePerCertificateAndCanRefuse) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    auto client = MakeClient(Nginx().TlsPort("main"));
    std::vector<std::pair<int32_t, String>> calls;
    // Runs once per certificate, root first at depth 2 and leaf last at depth 0. AOk and AError
    // carry OpenSSL's own verdict, and the return value decides the verdict that stands.
    client->SetOnVerifyPeer([&](TIdX509* ACert, bool AOk, int32_t ADepth, int32_t AError) {
      EXPECT_TRUE(AOk);
      EXPECT_EQ(AError, 0);
      calls.emplace_back(ADepth, ACert->Subject()->OneLine());
      // Refusing only the leaf still lets all three calls happen, because the leaf comes last.
      return !(refuse && ADepth == 0);
    });
    if (refuse) {
      const TFailure f = Catch<EIdOSSLUnderlyingCryptoError>([&] { client->Open(); });
      ASSERT_TRUE(f.Raised);
      EXPECT_EQ(FirstLine(f.Message), u"Error connecting with SSL.");
      EXPECT_NE(SecondLine(f.Message).find(u"certificate verify failed"), String::npos);
    } else {
      client->Open();
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_pair(2, String(u"/O=Brackwater Test/CN=Test Root CA")));
    EXPECT_EQ(calls[1], std::make_pair(1, String(u"/O=Brackwater Test/CN=Test Intermediate CA")));
    EXPECT_EQ(calls[2], std::make_pair(0, String(u"/O=Brackwater Test/CN=localhost")));
  }
}

TEST_F(TlsTest, VerifyPeerMayAcceptWhatOpenSslRefused) {
  auto client = MakeClient(Nginx().TlsPort("expired"));
  int refusedByOpenSsl = 0;
  // Returning true accepts each certificate, even where AOk is false.
  client->SetOnVerifyPeer([&](TIdX509*, bool AOk, int32_t, int32_t AError) {
    if (!AOk) {
      ++refusedByOpenSsl;
      EXPECT_EQ(AError, 10);
    }
    return true;
  });
  client->Open();
  // Exactly one certificate in the chain failed OpenSSL's check, and the body comes through
  // anyway.
  EXPECT_EQ(refusedByOpenSsl, 1);
  EXPECT_EQ(Get(*client, u"/hello.txt").second, u"Hello over TLS\n");
}

// --- Peers that misbehave ---------------------------------------------------------------------------

TEST_F(TlsTest, APeerThatClosesAtOnceIsAnEofThatViolatesTheProtocol) {
  // The close goes out at once; what the client sent is still read, since a
  // close over unread bytes would reset the connection instead.
  TScriptedPeer peer([](int AClient) {
    ::shutdown(AClient, SHUT_WR);
    // The 5 s receive time-out ends the drain even if the client never closes.
    timeval bound{5, 0};
    ::setsockopt(AClient, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char buffer[4096];
    while (::recv(AClient, buffer, sizeof buffer, 0) > 0) {
    }
  });
  auto client = MakeClient(peer.Port());
  const TFailure f = Catch<EIdOpenSSLError>([&] { client->Open(); });
  ASSERT_TRUE(f.Raised);
  // The whole message is fixed: OpenSSL met the end of the stream in the middle of the handshake.
  EXPECT_EQ(f.Message, u"Error connecting with SSL.\r\nEOF was observed that violates the protocol");
}

TEST_F(TlsTest, APlainHttpPortFailsWithTheQueuedError) {
  // nginx answers the ClientHello on its plain port with clear HTTP text, which is not a TLS
  // record.
  auto client = MakeClient(Nginx().HttpPort());
  const TFailure f = Catch<EIdOSSLUnderlyingCryptoError>([&] { client->Open(); });
  ASSERT_TRUE(f.Raised);
  EXPECT_EQ(FirstLine(f.Message), u"Error connecting with SSL.");
  EXPECT_NE(SecondLine(f.Message).find(u"wrong version number"), String::npos) << Narrow(f.Message);
}

TEST_F(TlsTest, AHandshakeWithAPeerThatSaysNothingEndsWithTheReadTimeout) {
  // The kernel completes the TCP connect from the backlog, so Open gets as far as the handshake
  // and then waits for a reply that never comes.
  TScriptedPeer silent([](int) {}, false); // listens, never accepts, never answers
  auto client = MakeClient(silent.Port());
  client->SetReadTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  int32_t code = 0;
  try {
    client->Open();
  } catch (const EIdSocketError& e) {
    code = e.LastError();
  }
  // The handshake wait ends with the read time-out of 300 ms, reported as a socket error with the
  // time-out code.
  EXPECT_EQ(code, Id_WSAETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TlsTest, AReadThatOutlastsTheTimeoutRaisesReadTimedOut) {
  auto client = MakeClient(Nginx().TlsPort("main"));
  client->Open();
  client->SetReadTimeout(200);
  // Nothing asked, nothing comes but the server's session tickets, which are
  // no data: the wait is the read time-out, not the socket's.
  const auto start = std::chrono::steady_clock::now();
  const TFailure f = Catch<EIdReadTimeout>([&] {
    TIdBytes bytes;
    client->ReadBytes(bytes, 1);
  });
  EXPECT_TRUE(f.Raised);
  EXPECT_EQ(f.Message, u"Read timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // After the time-out, ReadLn returns an empty line and sets ReadLnTimedout instead of raising.
  EXPECT_EQ(client->ReadLn(), u"");
  EXPECT_TRUE(client->ReadLnTimedout());
}

// --- Pass-through ---------------------------------------------------------------------------

TEST_F(TlsTest, TlsSwitchedOnAfterClearBytesAsThroughATunnel) {
  const uint16_t target = Nginx().TlsPort("main");
  // Answers one line in the clear, then relays to nginx's TLS port: what an
  // HTTP proxy does after CONNECT.
  TScriptedPeer proxy([target](int AClient) {
    std::string line;
    char ch;
    while (line.find("\r\n\r\n") == std::string::npos && ::recv(AClient, &ch, 1, 0) == 1) line += ch;
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(AClient, ok.data(), ok.size(), MSG_NOSIGNAL);
    // Connects onward only after the clear answer has gone out, so the client's handshake bytes
    // follow that answer.
    const int upstream = ConnectLoopback(target);
    if (upstream < 0) return;
    Relay(AClient, upstream);
    ::close(upstream);
  });
  auto client = MakeClient(proxy.Port());
  // With pass-through on, Open makes only the TCP connection and creates no TLS session.
  client->SetPassThrough(true);
  client->Open();
  EXPECT_EQ(client->SSLSocket(), nullptr);
  client->Write(u"CONNECT localhost:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadLn(), u"HTTP/1.1 200 Connection established");
  EXPECT_EQ(client->ReadLn(), u"");
  // Switching pass-through off on a connected handler runs the handshake over the socket as it
  // stands. The name checked comes from the URL localhost.
  client->SetPassThrough(false);
  ASSERT_NE(client->SSLSocket(), nullptr);
  EXPECT_EQ(Get(*client, u"/hello.txt").second, u"Hello over TLS\n");
}

// A transparent proxy whose server has already connected onward: the
// negotiation says nothing (the relay below stands in for the proxy server).
class TRelayProxy : public TIdCustomTransparentProxy {
public:
  using TIdCustomTransparentProxy::TIdCustomTransparentProxy;
  // Returns a fresh TRelayProxy owned by AOwner.
  TIdCustomTransparentProxy* NewOfSameClass(TComponent* AOwner) const override {
    return new TRelayProxy(AOwner);
  }

protected:
  // The proxy counts as enabled only when it has a host.
  bool QueryEnabled() override { return !Host().empty(); }
  // Sends nothing: the relay has already connected onward, so the client's bytes go straight to
  // nginx.
  void NegotiateConnect(TIdIOHandler*, const String&, TIdPort, TIdIPVersion) override {}
};

TEST_F(TlsTest, BehindATransparentProxyTheTargetIsNamedAndChecked) {
  const uint16_t target = Nginx().TlsPort("main");
  TScriptedPeer relay([target](int AClient) {
    const int upstream = ConnectLoopback(target);
    if (upstream < 0) return;
    Relay(AClient, upstream);
    ::close(upstream);
  });
  TRelayProxy proxy;
  proxy.SetHost(u"127.0.0.1");
  proxy.SetPort(relay.Port());
  // Port 443 is only the target's port. The TCP connection goes to the relay, and the name sent
  // and checked is the handler's Host.
  auto client = MakeClient(443);
  client->SetURIToCheck(String());
  client->SetHost(u"localhost");
  client->SetTransparentProxy(&proxy);
  client->Open();
  EXPECT_EQ(Get(*client, u"/sni").second, u"[localhost]\n");
}

TEST_F(TlsTest, SwitchingPassThroughOffOnAnUnconnectedHandlerOnlyStoresTheFlag) {
  TIdSSLIOHandlerSocketOpenSSL handler;
  handler.SetPassThrough(true);
  // On a handler that is not connected, switching off starts nothing: no session or context is
  // made.
  handler.SetPassThrough(false);
  EXPECT_FALSE(handler.PassThrough());
  EXPECT_EQ(handler.SSLSocket(), nullptr);
  EXPECT_EQ(handler.SSLContext(), nullptr);
}

TEST_F(TlsTest, WithoutTheLibraryTlsFailsAndTheClearStillWorks) {
  TScratchDir empty("bw-nolib");
  const String saved = OpenSslLibraryDirectory();
  // Unloads OpenSSL, then points the loader at an empty directory, so the next TLS Open cannot
  // find libcrypto.
  ShutdownOpenSsl();
  SetOpenSslLibraryDirectory(UTF8Decode(empty.Path().string() + "/"));
  {
    auto tls = MakeClient(Nginx().TlsPort("main"));
    const TFailure f = Catch<EIdOSSLCouldNotLoadSSLLibrary>([&] { tls->Open(); });
    EXPECT_TRUE(f.Raised);
    EXPECT_EQ(f.Message, u"Could not load SSL library.\r\nFailed to load " +
                             UTF8Decode(empty.Path().string() + "/libcrypto.so.3."));

    auto clear = MakeClient(Nginx().HttpPort());
    clear->SetPassThrough(true);
    // Pass-through on the plain HTTP port never needs the library.
    clear->Open();
    EXPECT_EQ(Get(*clear, u"/hello.txt").second, u"Hello over TLS\n");
  }
  // Restores the directory and loads OpenSSL again, so later tests get a working library. The
  // ASSERT stops here if loading fails.
  SetOpenSslLibraryDirectory(saved);
  ShutdownOpenSsl();
  ASSERT_TRUE(InitOpenSsl());
}

// --- Client certificates ---------------------------------------------------------------------

TEST_F(TlsTest, AClientCertificateWithAPasswordProtectedKey) {
  auto client = MakeClient(Nginx().TlsPort("clientcert"));
  client->SSLOptions()->SetCertFile(UTF8Decode(Pki().Cert("client")));
  client->SSLOptions()->SetKeyFile(UTF8Decode(Pki().Key("client")));
  int asked = 0;
  // The key file is password-protected, and the callback is asked exactly once while the key
  // loads.
  client->SetOnGetPassword([&](String& VPassword) {
    ++asked;
    VPassword = UTF8Decode(TTestPki::ClientKeyPassword());
  });
  client->Open();
  EXPECT_EQ(asked, 1);
  // nginx's /whoami shows that the server received and checked the client certificate.
  EXPECT_EQ(Get(*client, u"/whoami").second, u"CN=Brackwater Test Client,O=Brackwater Test\n");
  client->Close();

  auto wrong = MakeClient(Nginx().TlsPort("clientcert"));
  wrong->SSLOptions()->SetCertFile(UTF8Decode(Pki().Cert("client")));
  wrong->SSLOptions()->SetKeyFile(UTF8Decode(Pki().Key("client")));
  // The Ex callback gives a wrong password, so loading the key fails before any connection is
  // made.
  wrong->SetOnGetPasswordEx([](TObject*, String& VPassword, bool) { VPassword = u"not the password"; });
  const TFailure f = Catch<EIdOSSLLoadingKeyError>([&] { wrong->Open(); });
  ASSERT_TRUE(f.Raised);
  EXPECT_EQ(FirstLine(f.Message), u"Could not load key, check password.");
  EXPECT_FALSE(SecondLine(f.Message).empty());
}

TEST_F(TlsTest, AClientCertificateFromAPkcs12FileWithAnUpperCaseExtension) {
  auto client = MakeClient(Nginx().TlsPort("clientcert"));
  // The same PKCS#12 file serves as both certificate and key, and its extension is upper case.
  const String file = UTF8Decode(Pki().Dir() + "/client.P12");
  client->SSLOptions()->SetCertFile(file);
  client->SSLOptions()->SetKeyFile(file);
  client->SetOnGetPassword([](String& VPassword) { VPassword = UTF8Decode(TTestPki::ClientKeyPassword()); });
  client->Open();
  EXPECT_EQ(Get(*client, u"/whoami").second, u"CN=Brackwater Test Client,O=Brackwater Test\n");
}

// --- Certificate fields --------------------------------------------------------------------------

std::string Field(const std::string& AOutput, const std::string& APrefix) {
  // Returns the text after the first occurrence of APrefix up to the end of that line, or empty
  // when APrefix is absent. For example, "serial=0A1B\n" gives "0A1B". With no newline, end is
  // npos and substr stops at the end of the text.
  const size_t at = AOutput.find(APrefix);
  if (at == std::string::npos) return {};
  const size_t end = AOutput.find('\n', at);
  return AOutput.substr(at + APrefix.size(), end - at - APrefix.size());
}

// Drops colons and upper-cases each character, so "0a:1b" becomes "0A1B", matching the form the
// openssl command prints for a serial.
std::string WithoutColonsUpper(const String& AText) {
  std::string result;
  for (Char c : AText) {
    if (c != u':') result += static_cast<char>(std::toupper(static_cast<int>(c)));
  }
  return result;
}

TEST_F(TlsTest, PeerCertificateFieldsMatchWhatOpenSslPrints) {
  auto client = MakeClient(Nginx().TlsPort("expired"));
  // Verification is off because this certificate has expired, and the test only wants its fields.
  client->SSLOptions()->SetVerifyMode({});
  client->Open();
  TIdX509* cert = client->SSLSocket()->PeerCert();
  ASSERT_NE(cert, nullptr);
  // PeerCert returns the same object on each call.
  EXPECT_EQ(client->SSLSocket()->PeerCert(), cert);

  const std::string printed =
      Pki().OpenSsl("x509 -in expired.pem -noout -subject -issuer -serial -subject_hash -nameopt compat");
  EXPECT_EQ(Narrow(cert->Subject()->OneLine()), Field(printed, "subject="));
  EXPECT_EQ(Narrow(cert->Issuer()->OneLine()), Field(printed, "issuer="));
  EXPECT_EQ(WithoutColonsUpper(cert->SerialNumber()), Field(printed, "serial="));
  // The subject hash is printed last, on its own line. Searching back from size - 2 skips the
  // final newline to find where that line starts, and the hash is the 8 characters that follow.
  EXPECT_EQ(Narrow(cert->Subject()->HashAsString()),
            printed.substr(printed.rfind('\n', printed.size() - 2) + 1, 8));
  // X.509 encodes version 3 as the value 2.
  EXPECT_EQ(cert->Version(), 2);

  for (const char* digest : {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(digest);
    const std::string line = Field(
        Pki().OpenSsl(std::string("x509 -in expired.pem -noout -fingerprint -") + digest), " Fingerprint=");
    const TIdX509Fingerprints* f = cert->Fingerprints();
    const String ours = std::string(digest) == "md5"      ? f->MD5AsString()
                        : std::string(digest) == "sha1"   ? f->SHA1AsString()
                        : std::string(digest) == "sha224" ? f->SHA224AsString()
                        : std::string(digest) == "sha256" ? f->SHA256AsString()
                        : std::string(digest) == "sha384" ? f->SHA384AsString()
                                                          : f->SHA512AsString();
    // The command prints upper-case hex with colons, so ours must keep its colons and match once
    // upper-cased.
    EXPECT_EQ(Narrow(UpperCase(ours)), line);
  }
  // The plain fingerprint is the MD5 one.
  EXPECT_EQ(cert->FingerprintAsString(), cert->Fingerprints()->MD5AsString());

  // 2020-01-01 00:00:00 to 2021-01-01 00:00:00 UTC, shown in local time.
  EXPECT_NEAR(cert->notBefore(), EncodeDateTime(2020, 1, 1, 0, 0, 0, 0) + LocalOffsetFromUTC(), 1e-6);
  EXPECT_NEAR(cert->notAfter(), EncodeDateTime(2021, 1, 1, 0, 0, 0, 0) + LocalOffsetFromUTC(), 1e-6);

  EXPECT_FALSE(cert->SigInfo()->Signature().empty());
  bool subjectLine = false;
  TStrings* info = cert->DisplayInfo();
  // Looks for any line that names both the subject and CN=expired.
  for (int32_t i = 0; i < info->Count(); ++i) {
    const String& line = info->Strings(i);
    subjectLine =
        subjectLine || (line.find(u"Subject:") != String::npos && line.find(u"CN=expired") != String::npos);
  }
  EXPECT_TRUE(subjectLine);
}

// --- Sessions -----------------------------------------------------------------------------------

TEST_F(TlsTest, ACloneResumesTheSessionOfItsOriginal) {
  // The tls12 listener is the one with a session cache. The first connection cannot resume, and
  // its session ID is 64 characters long.
  auto client = MakeClient(Nginx().TlsPort("tls12"));
  client->Open();
  EXPECT_FALSE(client->SSLSocket()->SessionReused());
  EXPECT_EQ(client->SSLSocket()->GetSessionIDAsString().size(), 64u);

  std::unique_ptr<TIdSSLIOHandlerSocketBase> clone = client->Clone();
  auto* second = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(clone.get());
  ASSERT_NE(second, nullptr);
  // Host, port and URL are set on the clone to match the original, so it reaches the same listener
  // under the same name.
  second->SetHost(client->Host());
  second->SetPort(client->Port());
  second->SetURIToCheck(client->URIToCheck());
  second->Open();
  EXPECT_TRUE(second->SSLSocket()->SessionReused());
  // A resumed session keeps its original's ID.
  EXPECT_EQ(second->SSLSocket()->GetSessionIDAsString(), client->SSLSocket()->GetSessionIDAsString());
  EXPECT_EQ(Get(*second, u"/hello.txt").second, u"Hello over TLS\n");
  second->Close();
}

TEST_F(TlsTest, StatusInfoExNamesTheHandshakeStages) {
  auto client = MakeClient(Nginx().TlsPort("main"));
  std::vector<String> types;
  client->SetOnStatusInfoEx(
      [&](TObject* ASender, const SSL*, int32_t, int32_t, const String& AType, const String&) {
        // The sender is the handler itself.
        EXPECT_EQ(ASender, client.get());
        types.push_back(AType);
      });
  client->Open();
  auto has = [&](const char16_t* AType) {
    return std::find(types.begin(), types.end(), AType) != types.end();
  };
  EXPECT_TRUE(has(u"Handshake Start"));
  EXPECT_TRUE(has(u"Handshake Done"));
  EXPECT_TRUE(has(u"Connect Loop"));
  EXPECT_TRUE(has(u"Connect Exit"));
}

// --- Our own server side -----------------------------------------------------------------------

TEST_F(TlsTest, OurServerSessionTalksToOurClientAndSeesTheCloseNotification) {
  TIdSSLContext serverContext;
  BuildLocalhostServerContext(serverContext);

  std::string received;
  // -99 means no Recv has returned yet. The atomic lets the test thread watch the value that the
  // peer thread sets.
  std::atomic<int32_t> lastRecv{-99};
  TScriptedPeer server([&](int AFd) {
    try {
      TIdSSLSocket session(nullptr);
      session.SetSSLContext(&serverContext);
      // Runs the server side of the handshake on the accepted socket.
      session.Accept(AFd);
      TIdBytes buffer(4096);
      for (;;) {
        // Returns 0 once the client's close notification arrives, and a negative value on error,
        // so the loop stops at either.
        const int32_t n = session.Recv(buffer);
        lastRecv = n;
        if (n <= 0) break;
        received.append(buffer.begin(), buffer.begin() + n);
        // Answers only once. The "(PONG)" marker added below stops a second answer and shows up in
        // the final check.
        if (received.find("PING\r\n") != std::string::npos && received.find("PONG") == std::string::npos) {
          const std::string pong = "PONG\r\n";
          session.Send(TIdBytes(pong.begin(), pong.end()), 0, static_cast<int32_t>(pong.size()));
          received += "(PONG)";
        }
      }
    } catch (const Exception& e) {
      received += "server failed: " + Narrow(e.Message());
    }
  });

  TScratchDir dir("bw-tls-file");
  const std::string file = dir.Write("body.bin", std::string(100000, 'x'));
  {
    auto client = MakeClient(server.Port());
    client->Open();
    // A whole file under TLS goes through the TLS layer, not past it.
    client->WriteFile(UTF8Decode(file), true);
    client->WriteLn(u"PING");
    // Three bytes per read: the rest of the record stays decrypted inside
    // OpenSSL, where the socket's readiness does not show it.
    client->SetRecvBufferSize(3);
    client->SetReadTimeout(3000);
    EXPECT_EQ(client->ReadLn(), u"PONG");
    EXPECT_FALSE(client->ReadLnTimedout());
    client->Close();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 s for the server thread to see the close notification as a Recv of 0.
  while (lastRecv.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(lastRecv.load(), 0) << received.substr(0, 200);
  // The file's 100000 bytes come first, then the PING line, then the marker that shows PONG was
  // sent.
  EXPECT_EQ(received.substr(0, 100000), std::string(100000, 'x'));
  EXPECT_EQ(received.substr(100000), "PING\r\n(PONG)");
}

// --- Defaults ------------------------------------------------------------------------------------

// Left alone, a handler verifies the peer against the system's trust store
// (which does not hold the test root), takes any ordinary chain once the
// root is trusted, and speaks TLS 1.3 with a server that speaks nothing else.
TEST_F(TlsTest, TheDefaultsVerifyThePeerAndSpeakTheHighestVersion) {
  // No root file is set, so the chain meets only the system trust store.
  TIdSSLIOHandlerSocketOpenSSL plain;
  plain.SetHost(u"127.0.0.1");
  plain.SetPort(Nginx().TlsPort("main"));
  plain.SetURIToCheck(u"https://localhost/");
  plain.SetReadTimeout(10000);
  int32_t verdict = 0;
  try {
    plain.Open();
  } catch (const EIdOSSLCertificateVerifyError& e) {
    verdict = e.VerifyResult();
  }
  EXPECT_TRUE(verdict == 19 || verdict == 20) << verdict; // no trusted root for the chain

  for (const char* listener : {"main", "tls13"}) {
    TIdSSLIOHandlerSocketOpenSSL trusting;
    trusting.SetHost(u"127.0.0.1");
    trusting.SetPort(Nginx().TlsPort(listener));
    // The trailing dot still matches the localhost certificate.
    trusting.SetURIToCheck(u"https://localhost./");
    trusting.SetReadTimeout(10000);
    trusting.SSLOptions()->SetRootCertFile(UTF8Decode(Pki().Root()));
    trusting.Open();
    ASSERT_NE(trusting.SSLSocket(), nullptr);
    if (std::string(listener) == "tls13") {
      EXPECT_EQ(trusting.SSLSocket()->ProtocolVersion(), u"TLSv1.3");
    }
    EXPECT_EQ(Get(trusting, u"/hello.txt").second, u"Hello over TLS\n");
  }

  // The HTTP client's own handler verifies too.
  TIdHTTP http;
  http.SetReadTimeout(10000);
  EXPECT_THROW(http.Get(u"https://localhost:" + IntToStr(Nginx().TlsPort("main")) + u"/hello.txt"),
               EIdOSSLCertificateVerifyError);
}

// A clone decides as its original does: without a handler of the caller's,
// OpenSSL's refusal stands. And it resumes its original's session only with
// the original's host.
TEST_F(TlsTest, ACloneVerifiesLikeItsOriginalAndResumesOnlyForTheSameHost) {
  auto original = MakeClient(Nginx().TlsPort("main"));
  original->Open();
  for (const char* listener : {"wrongname", "selfsigned"}) {
    // Each clone takes the original's settings, so verification stays on and the bad certificates
    // are refused.
    std::unique_ptr<TIdSSLIOHandlerSocketBase> clone = original->Clone();
    clone->SetHost(u"127.0.0.1");
    clone->SetPort(Nginx().TlsPort(listener));
    clone->SetURIToCheck(u"https://localhost/");
    EXPECT_THROW(clone->Open(), EIdOSSLCertificateVerifyError) << listener;
  }
  std::unique_ptr<TIdSSLIOHandlerSocketBase> other = original->Clone();
  auto* second = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(other.get());
  second->SetHost(u"127.0.0.1");
  second->SetPort(Nginx().TlsPort("ip"));
  second->SetURIToCheck(u"https://127.0.0.1/");
  // The host and URL differ from the original's, so the clone makes a full handshake instead of
  // resuming.
  second->Open();
  EXPECT_FALSE(second->SSLSocket()->SessionReused());
}

// Many servers close without the close notification once the answer is
// out: that is the end of the stream, and a framed answer is whole.
TEST_F(TlsTest, ACloseWithoutCloseNotifyIsAnEndOfFile) {
  TIdSSLContext serverContext;
  BuildLocalhostServerContext(serverContext);
  TScriptedPeer server([&](int AFd) {
    try {
      TIdSSLSocket session(nullptr);
      session.SetSSLContext(&serverContext);
      session.Accept(AFd);
      TIdBytes buffer(4096);
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int32_t n = session.Recv(buffer);
        if (n <= 0) return;
        request.append(buffer.begin(), buffer.begin() + n);
      }
      // Content-Length frames the five-byte body, so the answer is whole before the connection
      // ends.
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nwhole";
      session.Send(TIdBytes(answer.begin(), answer.end()), 0, static_cast<int32_t>(answer.size()));
      // The TCP connection ends with no close notification before it.
      ::shutdown(AFd, SHUT_RDWR);
    } catch (const Exception&) {
    }
  });
  // tls is declared after http and is destroyed first. Detaching it at the end leaves http holding
  // no pointer to it.
  TIdHTTP http;
  auto tls = MakeClient(server.Port());
  http.SetIOHandler(tls.get());
  // The close without a close notification counts as the end of the stream, and Get returns the
  // body.
  EXPECT_EQ(http.Get(u"https://localhost:" + IntToStr(server.Port()) + u"/"), u"whole");
  http.SetIOHandler(nullptr);
}

} // namespace
