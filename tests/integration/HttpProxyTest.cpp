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

TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", ""});
    config.HttpExtra = "types { text/plain txt; }";
    return config;
  }());
  static const bool documents = [] {
    server.WriteDocument("hello.txt", "Hello through the proxy\n");
    return true;
  }();
  (void)documents;
  return server;
}

String HttpUrl(const std::string& APath) {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + APath);
}

String HttpsUrl(const std::string& APath) {
  return UTF8Decode("https://localhost:" + std::to_string(Nginx().TlsPort("main")) + APath);
}

void UseProxy(TIdHTTP& AHttp, const TSquidProxy& AProxy) {
  AHttp.ProxyParams()->SetProxyServer(u"127.0.0.1");
  AHttp.ProxyParams()->SetProxyPort(AProxy.Port());
}

// The proxy writes a tunnel's line into its access log once the tunnel has
// closed: waits for a line with ANeedle, polling for up to five seconds.
bool AccessLogHas(const TSquidProxy& AProxy, const std::string& ANeedle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (AProxy.AccessLog().find(ANeedle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct TTlsClient {
  TIdSSLIOHandlerSocketOpenSSL TLS;
  TIdHTTP HTTP;
  TTlsClient() {
    TLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
    TLS.SSLOptions()->SetVerifyDepth(9);
    TLS.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
    TLS.SSLOptions()->SetMethod(sslvSSLv23);
    HTTP.SetIOHandler(&TLS);
    HTTP.SetReadTimeout(10000);
  }
  ~TTlsClient() { HTTP.SetIOHandler(nullptr); }
};

TEST(HttpProxy, PlainGetGoesThroughTheProxy) {
  TIdHTTP http;
  http.SetReadTimeout(10000);
  UseProxy(http, SquidProxy());
  EXPECT_EQ(http.Get(HttpUrl("/hello.txt")), u"Hello through the proxy\n");
  EXPECT_EQ(http.ResponseCode(), 200);
  // A second request on the same proxy connection.
  EXPECT_EQ(http.Get(HttpUrl("/hello.txt")), u"Hello through the proxy\n");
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
    EXPECT_EQ(e.Message().substr(0, 26), u"Error connecting with SSL.") << Utf8(e.Message());
    EXPECT_NE(e.Message().find(u"certificate verify failed"), String::npos) << Utf8(e.Message());
  }
}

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

TEST(HttpProxy, ProxyCredentialsAnswerThe407) {
  struct TCase {
    const char* Name;
    const char16_t* Password;
    bool Tls;
  };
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
      EXPECT_EQ(e.Message().substr(0, 12), u"HTTP/1.1 407");
    }
    client.HTTP.ProxyParams()->SetProxyUsername(UTF8Decode(SquidUser));
    client.HTTP.ProxyParams()->SetProxyPassword(c.Password);
    client.HTTP.ProxyParams()->SetBasicAuthentication(true);
    client.HTTP.SetHTTPOptions({hoInProcessAuth});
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
