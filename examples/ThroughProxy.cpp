// A GET through a proxy: an HTTP proxy (an https URL goes through a CONNECT
// tunnel, so the proxy never sees the TLS inside) or a SOCKS 5 server.
// Prints the body.
//
//   bw_through_proxy URL http://PROXY-HOST:PORT [CA-FILE]
//   bw_through_proxy URL socks5://PROXY-HOST:PORT [CA-FILE]
#include <brackwater/http/IdHTTP.h>
#include <brackwater/io/IdSocks.h>
#include <brackwater/tls/IdSSLOpenSSL.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string proxy = argc > 2 ? argv[2] : "";
  const size_t hostStart = proxy.find("://");
  const size_t portStart = proxy.rfind(':');
  if (argc < 3 || hostStart == std::string::npos || portStart <= hostStart + 3) {
    std::cerr << "usage: " << argv[0] << " URL http://HOST:PORT|socks5://HOST:PORT [CA-FILE]\n";
    return 2;
  }
  const std::string kind = proxy.substr(0, hostStart);
  const std::string host = proxy.substr(hostStart + 3, portStart - hostStart - 3);
  const int port = std::stoi(proxy.substr(portStart + 1));
  try {
    bw::TIdHTTP http;
    http.SetReadTimeout(30000);
    if (argc > 3) http.SetCAFile(argv[3]);
    if (kind == "http") {
      http.ProxyParams()->SetProxyServer(bw::UTF8Decode(host));
      http.ProxyParams()->SetProxyPort(port);
    } else if (kind == "socks5") {
      // A proxy without an owner is copied into the handler, so this one
      // may go out of scope; the handler carries plain http URLs as well.
      bw::TIdSocksInfo socks;
      socks.SetVersion(bw::svSocks5);
      socks.SetHost(bw::UTF8Decode(host));
      socks.SetPort(static_cast<bw::TIdPort>(port));
      http.TLSHandler()->SetTransparentProxy(&socks);
    } else {
      std::cerr << "unknown proxy kind: " << kind << "\n";
      return 2;
    }
    std::cout << http.Get(argv[1]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
