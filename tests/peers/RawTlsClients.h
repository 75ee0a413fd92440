// Clients made by hand for the server's tests and its load driver: a raw TCP
// connection to a loopback port, and a real ClientHello record to send a
// byte at a time (a slow client) or in part (a client that goes away in the
// middle of its handshake).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "tls/IdSSLOpenSSL.h"

namespace bwtest {

// A connected TCP socket to 127.0.0.1:APort; -1 when the connect fails.
inline int ConnectRaw(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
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

// The first flight of our own TLS client (a whole ClientHello record), taken
// by a raw listening socket that then hangs up on it. Made once per process.
inline const std::string& ClientHello() {
  static const std::string hello = [] {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listening, 1) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ::close(listening);
      return std::string();
    }
    std::thread client([port = ntohs(addr.sin_port)] {
      bw::TIdSSLIOHandlerSocketOpenSSL tls;
      tls.SetHost(u"localhost");
      tls.SetPort(port);
      tls.SetReadTimeout(5000);
      tls.SSLOptions()->SetMethod(bw::sslvSSLv23);
      try {
        tls.Open();
      } catch (const bw::Exception&) {
        // The hang-up ends its handshake.
      }
    });
    const int peer = ::accept(listening, nullptr, nullptr);
    timeval limit{5, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto readExactly = [peer](size_t ACount) {
      std::string bytes(ACount, '\0');
      size_t got = 0;
      while (got < ACount) {
        const ssize_t n = ::recv(peer, bytes.data() + got, ACount - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      bytes.resize(got);
      return bytes;
    };
    // The record header: type, version, and the length of what follows.
    std::string record = readExactly(5);
    if (record.size() == 5)
      record += readExactly(
          static_cast<size_t>(static_cast<uint8_t>(record[3]) << 8 | static_cast<uint8_t>(record[4])));
    if (peer >= 0) ::close(peer);
    ::close(listening);
    client.join();
    return record;
  }();
  return hello;
}

} // namespace bwtest
