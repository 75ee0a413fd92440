// The HTTP client through a real HTTP proxy (squid): plain requests in proxy
// form, HTTPS through a CONNECT tunnel with the certificate checked against
// the target, the 407 exchange with proxy credentials, and HTTPS through a
// SOCKS 5 server below the TLS handler.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/IdHTTP.h"
#include "io/IdSocks.h"
#include "platform/SysUtils.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/SocksServers.h"
#include "tests/peers/SquidProxy.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

// Builds one nginx for all tests in this file on the first call. It has a TLS listener "main" with
// the localhost chain and two redirect locations. /to-localhost sends the client back to the same
// server under the name localhost. /to-tls sends it to an HTTPS URL whose port comes from the
// request's port query argument.
TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", ""});
    config.HttpExtra = "types { text/plain txt; }";
    config.ServerExtra = "location = /to-localhost { return 302 http://localhost:$server_port/hello.txt; }\n"
                         "    location = /to-tls { return 302 https://localhost:$arg_port/hello.txt; }";
    return config;
  }());
  // Runs once, after the server exists. Each test asks for its own document name, so its request
  // can be picked out of the proxy's access log.
  static const bool documents = [] {
    for (const char* name : {"hello.txt", "first.txt", "second.txt", "over-ipv6.txt"})
      server.WriteDocument(name, "Hello through the proxy\n");
    return true;
  }();
  (void)documents;
  return server;
}

String HttpUrl(const std::string& APath) {
  // Plain URLs use the numeric loopback address. HttpsUrl uses localhost so that the name matches
  // the certificate.
  return UTF8Decode("http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + APath);
}

String HttpsUrl(const std::string& APath) {
  return UTF8Decode("https://localhost:" + std::to_string(Nginx().TlsPort("main")) + APath);
}

// Points the client at the proxy on the IPv4 loopback. It sets no credentials; the 407 test adds
// them itself.
void UseProxy(TIdHTTP& AHttp, const TSquidProxy& AProxy) {
  AHttp.ProxyParams()->SetProxyServer(u"127.0.0.1");
  AHttp.ProxyParams()->SetProxyPort(AProxy.Port());
}

size_t Occurrences(const std::string& AText, const std::string& ANeedle) {
  size_t count = 0;
  // Each search starts one byte after the last hit, so overlapping matches are counted too.
  for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + 1)) ++count;
  return count;
}

// The proxy writes a tunnel's line into its access log once the tunnel has
// closed: waits for more than AAlready lines with ANeedle, polling for up to
// five seconds.
bool AccessLogHas(const TSquidProxy& AProxy, const std::string& ANeedle, size_t AAlready = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The count must be strictly greater than AAlready. A caller that passes the count it saw before
  // its own requests therefore waits for a new line, not an old one.
  while (Occurrences(AProxy.AccessLog(), ANeedle) <= AAlready) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Shared HTTPS client: it verifies the peer against the test root with depth 9 and reads with a
// ten-second timeout. HTTP is declared after TLS, so it is destroyed first; the destructor clears
// its handler pointer before either member goes.
struct TTlsClient {
  TIdSSLIOHandlerSocketOpenSSL TLS;
  TIdHTTP HTTP;
  TTlsClient() {
    TLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
    TLS.SSLOptions()->SetVerifyDepth(9);
    TLS.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
    // nginx offers TLS 1.2 and 1.3, and this method lets the two sides settle on a version.
    TLS.SSLOptions()->SetMethod(sslvSSLv23);
    HTTP.SetIOHandler(&TLS);
    HTTP.SetReadTimeout(10000);
  }
  ~TTlsClient() { HTTP.SetIOHandler(nullptr); }
};

// The proxy's log must hold the full URL in the request line, which shows the client sent the
// request in proxy form and not as a bare path.
TEST(HttpProxy, PlainGetGoesThroughTheProxy) {
  TIdHTTP http;
  http.SetReadTimeout(10000);
  UseProxy(http, SquidProxy());
  EXPECT_EQ(http.Get(HttpUrl("/hello.txt")), u"Hello through the proxy\n");
  EXPECT_EQ(http.ResponseCode(), 200);
  // A second request on the same proxy connection.
  EXPECT_EQ(http.Get(HttpUrl("/hello.txt")), u"Hello through the proxy\n");
  // The origin's 404, relayed by the proxy, comes back as a protocol exception that carries the
  // code.
  try {
    http.Get(HttpUrl("/missing"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
  }
  const std::string log = SquidProxy().AccessLog();
  EXPECT_NE(log.find("GET http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + "/hello.txt"),
            std::string::npos)
      << log;
}

// The inner block destroys the client, which closes the tunnel. The proxy writes the CONNECT line
// only after that, so the log check has to follow the block.
TEST(HttpProxy, HttpsGoesThroughAConnectTunnelAndChecksTheTarget) {
  {
    TTlsClient client;
    UseProxy(client.HTTP, SquidProxy());
    EXPECT_EQ(client.HTTP.Get(HttpsUrl("/hello.txt")), u"Hello through the proxy\n");
    EXPECT_EQ(client.HTTP.Get(HttpsUrl("/hello.txt")), u"Hello through the proxy\n");
    EXPECT_TRUE(client.HTTP.Connected()); // both requests in one tunnel
  }
  EXPECT_TRUE(AccessLogHas(SquidProxy(), "CONNECT localhost:" + std::to_string(Nginx().TlsPort("main"))))
      << SquidProxy().AccessLog();

  // The certificate is for "localhost": reaching the same server as
  // 127.0.0.1 through the tunnel fails the host check.
  TTlsClient other;
  UseProxy(other.HTTP, SquidProxy());
  try {
    other.HTTP.Get(UTF8Decode("https://127.0.0.1:" + std::to_string(Nginx().TlsPort("main")) + "/hello.txt"));
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    // The first 26 characters are the handshake-failure prefix, and OpenSSL's reason follows it.
    // Connecting by address against a certificate for localhost must fail verification.
    EXPECT_EQ(e.Message().substr(0, 26), u"Error connecting with SSL.") << Utf8(e.Message());
    EXPECT_NE(e.Message().find(u"certificate verify failed"), String::npos) << Utf8(e.Message());
  }
}

// hoNonSSLProxyUseConnectVerb sends even a plain http target through CONNECT. Disconnect closes
// the tunnel so that the proxy writes its log line.
TEST(HttpProxy, PlainHttpCanGoThroughAConnectTunnel) {
  TIdHTTP http;
  http.SetReadTimeout(10000);
  UseProxy(http, SquidProxy());
  http.SetHTTPOptions({hoNonSSLProxyUseConnectVerb});
  EXPECT_EQ(http.Get(HttpUrl("/hello.txt")), u"Hello through the proxy\n");
  http.Disconnect();
  EXPECT_TRUE(AccessLogHas(SquidProxy(), "CONNECT 127.0.0.1:" + std::to_string(Nginx().HttpPort())))
      << SquidProxy().AccessLog();
}

// Each case uses a fresh client against the proxy that demands credentials, first with none, which
// must give 407. It then adds the user, the case's password, Basic and in-process auth, so the
// client answers the challenge itself. A wrong password must give 407 again.
TEST(HttpProxy, ProxyCredentialsAnswerThe407) {
  struct TCase {
    const char* Name;
    const char16_t* Password;
    bool Tls;
  };
  // Four cases: right and wrong password, each for a plain request in proxy form and for an HTTPS
  // CONNECT tunnel.
  for (const TCase& c : {TCase{"plain, right", u"proxypass", false}, TCase{"plain, wrong", u"nope", false},
                         TCase{"tunnel, right", u"proxypass", true}, TCase{"tunnel, wrong", u"nope", true}}) {
    SCOPED_TRACE(c.Name);
    TTlsClient client;
    UseProxy(client.HTTP, SquidAuthProxy());
    const String url = c.Tls ? HttpsUrl("/hello.txt") : HttpUrl("/hello.txt");
    // Without credentials: refused.
    try {
      client.HTTP.Get(url);
      FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 407);
      // The exception's message begins with the proxy's status line.
      EXPECT_EQ(e.Message().substr(0, 12), u"HTTP/1.1 407");
    }
    client.HTTP.ProxyParams()->SetProxyUsername(UTF8Decode(SquidUser));
    client.HTTP.ProxyParams()->SetProxyPassword(c.Password);
    client.HTTP.ProxyParams()->SetBasicAuthentication(true);
    client.HTTP.SetHTTPOptions({hoInProcessAuth});
    // The outcome is chosen by comparing the password, not the case name.
    if (std::u16string(c.Password) == u"proxypass") {
      // After a refused CONNECT the same client opens a new tunnel.
      EXPECT_EQ(client.HTTP.Get(url), u"Hello through the proxy\n");
    } else {
      try {
        client.HTTP.Get(url);
        FAIL() << "no exception";
      } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 407);
        EXPECT_EQ(e.Message().substr(0, 12), u"HTTP/1.1 407");
      }
    }
  }
}

// A redirect to another origin goes through the same proxy: to another host
// in proxy form, and to an HTTPS origin through a new CONNECT tunnel.
TEST(HttpProxy, RedirectsToAnotherOriginGoThroughTheSameProxy) {
  // Earlier tests already opened tunnels to this target. The lines are counted first, so the final
  // wait looks for one more than that.
  const std::string tunnel = "CONNECT localhost:" + std::to_string(Nginx().TlsPort("main"));
  const size_t tunnels = Occurrences(SquidProxy().AccessLog(), tunnel);
  {
    TTlsClient client;
    UseProxy(client.HTTP, SquidProxy());
    // The first redirect is a 302 to localhost on the same port, which the proxy sees as a new
    // absolute GET. The second passes the TLS port in the query, and nginx builds the HTTPS target
    // from it.
    client.HTTP.SetHandleRedirects(true);
    EXPECT_EQ(client.HTTP.Get(HttpUrl("/to-localhost")), u"Hello through the proxy\n");
    EXPECT_EQ(client.HTTP.RedirectCount(), 1);
    EXPECT_EQ(client.HTTP.URL()->Host(), u"localhost");
    EXPECT_EQ(client.HTTP.Get(HttpUrl("/to-tls?port=" + std::to_string(Nginx().TlsPort("main")))),
              u"Hello through the proxy\n");
    EXPECT_EQ(client.HTTP.RedirectCount(), 1);
    EXPECT_EQ(client.HTTP.URL()->Protocol(), u"https");
    // After following the redirect to https, the request is marked to go through a CONNECT tunnel
    // and not in proxy form.
    EXPECT_EQ(client.HTTP.Request()->UseProxy(), ctSSLProxy);
  }
  // Read after the client block, so the tunnel has closed and its line can appear.
  const std::string log = SquidProxy().AccessLog();
  EXPECT_NE(log.find("GET http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + "/to-localhost"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GET http://localhost:" + std::to_string(Nginx().HttpPort()) + "/hello.txt"),
            std::string::npos)
      << log;
  EXPECT_TRUE(AccessLogHas(SquidProxy(), tunnel, tunnels)) << SquidProxy().AccessLog();
}

// An HTTP/1.0 client asks the proxy to keep the connection with
// Proxy-Connection: keep-alive, and keeps it when the proxy agrees.
TEST(HttpProxy, Http10KeepsTheProxyConnectionAlive) {
  // Forces HTTP/1.0. The local port of the socket after the first request is kept, and seeing the
  // same port after the second shows the same TCP connection was reused.
  TIdHTTP http;
  http.SetReadTimeout(10000);
  http.SetProtocolVersion(pv1_0);
  UseProxy(http, SquidProxy());
  EXPECT_EQ(http.Get(HttpUrl("/first.txt")), u"Hello through the proxy\n");
  ASSERT_TRUE(http.Connected());
  const TIdPort port = http.Socket()->Binding()->Port();
  EXPECT_EQ(http.Get(HttpUrl("/second.txt")), u"Hello through the proxy\n");
  EXPECT_TRUE(http.Connected());
  EXPECT_EQ(http.Socket()->Binding()->Port(), port);
  // Waits for the second request's line before reading the log. The proxy may write it only after
  // the answer has been sent.
  EXPECT_TRUE(AccessLogHas(SquidProxy(), "/second.txt")) << SquidProxy().AccessLog();
  const std::string log = SquidProxy().AccessLog();
  for (const char* which : {"/first.txt", "/second.txt"}) {
    const size_t at = log.find(which);
    ASSERT_NE(at, std::string::npos) << log;
    // If the match sits on a final line with no newline, find returns npos and substr takes the
    // rest of the log.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(" " + std::to_string(port) + " keep-alive"), std::string::npos) << line;
  }
}

TEST(HttpProxy, ProxyOnTheIPv6Loopback) {
  // A zero IPv6 port means the proxy has no IPv6 listener.
  if (SquidProxy().Port6() == 0) GTEST_SKIP() << "no IPv6 loopback address";
  // Both the bare and the bracketed form of the address must work as the proxy server name.
  for (const char16_t* server : {u"::1", u"[::1]"}) {
    SCOPED_TRACE(Utf8(server));
    TIdHTTP http;
    http.SetReadTimeout(10000);
    http.ProxyParams()->SetProxyServer(server);
    http.ProxyParams()->SetProxyPort(SquidProxy().Port6());
    EXPECT_EQ(http.Get(HttpUrl("/over-ipv6.txt")), u"Hello through the proxy\n");
    // The binding's IP version shows that the connection to the proxy really used IPv6.
    EXPECT_EQ(http.Socket()->Binding()->IPVersion(), Id_IPv6);
  }
  // Both loop passes request the same path, so this waits for at least two matching lines.
  EXPECT_TRUE(AccessLogHas(SquidProxy(), "/over-ipv6.txt", 1)) << SquidProxy().AccessLog();
  const std::string log = SquidProxy().AccessLog();
  const size_t at = log.find("/over-ipv6.txt");
  ASSERT_NE(at, std::string::npos) << log;
  // rfind from the match finds the start of its line. If there is no newline before it, npos plus
  // one wraps to zero, the start of the log. The text before the path must hold the client address
  // " ::1 ".
  const size_t start = log.rfind('\n', at) + 1;
  EXPECT_NE(log.substr(start, at - start).find(" ::1 "), std::string::npos) << log.substr(start, at - start);
}

// No HTTP proxy is set. The SOCKS 5 server sits under the TLS handler as its transparent proxy, so
// the handshake runs end to end with the target and checks the certificate for localhost.
TEST(HttpProxy, HttpsGoesThroughASocks5ServerBelowTheTlsHandler) {
  TComponent owner;
  auto* socks = new TIdSocksInfo(&owner);
  socks->SetVersion(svSocks5);
  socks->SetHost(u"127.0.0.1");
  socks->SetPort(MicrosocksServer().Port());
  TTlsClient client;
  client.TLS.SetTransparentProxy(socks);
  EXPECT_EQ(client.HTTP.Get(HttpsUrl("/hello.txt")), u"Hello through the proxy\n");
  EXPECT_EQ(client.HTTP.Get(HttpsUrl("/hello.txt")), u"Hello through the proxy\n");
  EXPECT_TRUE(client.HTTP.Connected());
  client.HTTP.Disconnect();
  // The server logs each connection it makes for a client.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string log;
  while ((log = ReadWholeFile(MicrosocksServer().LogFile())).find(std::to_string(Nginx().TlsPort("main"))) ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.find(std::to_string(Nginx().TlsPort("main"))), std::string::npos) << log;
}

} // namespace
