// squid as the HTTP proxy peer, started once per test program on first use,
// on a free loopback port, with a config written into its own scratch folder
// (no cache, logs, pid file and core dumps inside that folder, in the
// foreground) and stopped by its pid when the program ends.
//
// - SquidProxy(): forwards plain requests and CONNECT tunnels from loopback
//   clients to any loopback port, without authentication.
// - SquidAuthProxy(): the same, but answers 407 until the request carries
//   Basic proxy credentials for SquidUser / SquidPassword.
// - SquidDigestProxy(): the same with Digest proxy credentials (MD5, qop
//   auth); a nonce serves SquidDigestNonceUses requests, the next use of it
//   gets a stale challenge.
// - SquidNtlmProxy(): the same with NTLM, through the proxy's test helper
//   that runs the handshake (negotiate, challenge, authenticate on one
//   connection) but takes any user and password.
//
// When the machine has an IPv6 loopback address, the proxy also listens on
// [::1] (Port6(); 0 without one). Its access log names each request's
// client port and Proxy-Connection header after the usual fields.
//
// Run as root, squid switches to the "proxy" user, so the scratch folder is
// handed to that user.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

inline constexpr const char* SquidUser = "proxyuser";
inline constexpr const char* SquidPassword = "proxypass";
inline constexpr int SquidDigestNonceUses = 3;

enum TSquidAuth { saNone, saBasic, saDigest, saNtlm };

class TSquidProxy {
public:
  explicit TSquidProxy(TSquidAuth AAuth) {
    const std::string squid = FindProgram("squid");
    if (squid.empty()) throw std::runtime_error("squid is not installed (scripts/setup.sh test installs it)");
    const std::string dir = FDir.Path().string();
    std::string auth;
    std::string access = "http_access allow bwclients\n";
    if (AAuth == saBasic) {
      const std::string hash = Trim(Run("openssl passwd -apr1 " + std::string(SquidPassword)));
      const std::string users = FDir.Write("users", std::string(SquidUser) + ":" + hash + "\n");
      auth = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + users +
             "\nauth_param basic realm Brackwater proxy\nauth_param basic children 1\nacl authenticated "
             "proxy_auth "
             "REQUIRED\n";
      access = "http_access allow bwclients authenticated\n";
    } else if (AAuth == saDigest) {
      const std::string users =
          FDir.Write("digest-users", std::string(SquidUser) + ":" + SquidPassword + "\n");
      auth = "auth_param digest program /usr/lib/squid/digest_file_auth " + users +
             "\nauth_param digest realm Brackwater proxy\nauth_param digest children 1\n"
             "auth_param digest nonce_max_count " +
             std::to_string(SquidDigestNonceUses) +
             "\nauth_param digest nonce_strictness off\nacl authenticated proxy_auth REQUIRED\n";
      access = "http_access allow bwclients authenticated\n";
    } else if (AAuth == saNtlm) {
      auth = "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 1\n"
             "acl authenticated proxy_auth REQUIRED\n";
      access = "http_access allow bwclients authenticated\n";
    }
    std::string user;
    if (::geteuid() == 0) {
      user = "cache_effective_user proxy\n";
      if (const passwd* pw = ::getpwnam("proxy")) {
        if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0)
          throw std::runtime_error("cannot chown " + dir);
      }
    }
    FPort6 = FreeIPv6LoopbackPort();
    const std::string port6 = FPort6 ? "http_port [::1]:" + std::to_string(FPort6) + "\n" : std::string();
    const std::string config = FDir.Write(
        "squid.conf", "http_port 127.0.0.1:" + std::to_string(FPort) + "\n" + port6 + user + auth +
                          "acl bwclients src 127.0.0.0/8 ::1\n"
                          "acl bwtargets dst 127.0.0.0/8 ::1\n"
                          "http_access deny !bwtargets\n" +
                          access +
                          "http_access deny all\n"
                          "cache deny all\n"
                          "cache_mem 8 MB\n"
                          "shutdown_lifetime 0 seconds\n"
                          // Names come from the hosts file; no outside
                          // name server, no pinger.
                          "dns_nameservers 127.0.0.1\n"
                          "pinger_enable off\n"
                          "logformat bw %ts.%03tu %6tr %>a %Ss/%03>Hs %<st %rm %ru %[un %Sh/%<a %mt "
                          "%>p %{Proxy-Connection}>h\n"
                          "pid_filename " +
                          dir + "/squid.pid\ncache_log " + dir + "/cache.log\naccess_log " + dir +
                          "/access.log bw\ncache_store_log none\ncoredump_dir " + dir +
                          "\nlogfile_rotate 0\nnetdb_filename none\n"
                          "forwarded_for delete\nvia off\n");
    FProcess = std::make_unique<TPeerProcess>(std::vector<std::string>{squid, "-N", "-f", config},
                                              FDir.File("squid.out"));
    FProcess->ExpectListening(FPort);
    if (FPort6) FProcess->ExpectListening(FPort6, true);
  }

  uint16_t Port() const { return FPort; }
  uint16_t Port6() const { return FPort6; }
  std::string AccessLog() const { return ReadWholeFile(FDir.File("access.log")); }
  std::string Log() const {
    return ReadWholeFile(FDir.File("cache.log")) + ReadWholeFile(FProcess->LogFile());
  }

private:
  // A free port on [::1], or 0 when the machine has no IPv6 loopback.
  static uint16_t FreeIPv6LoopbackPort() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin6_port);
    }
    ::close(fd);
    return port;
  }

  static std::string Run(const std::string& ACommand) {
    std::string out;
    if (std::FILE* p = ::popen(ACommand.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    if (out.empty()) throw std::runtime_error("no output from: " + ACommand);
    return out;
  }
  static std::string Trim(std::string AText) {
    while (!AText.empty() && (AText.back() == '\n' || AText.back() == '\r')) AText.pop_back();
    return AText;
  }

  TScratchDir FDir{"bw-squid"};
  uint16_t FPort = FreeLoopbackPort();
  uint16_t FPort6 = 0;
  std::unique_ptr<TPeerProcess> FProcess;
};

inline TSquidProxy& SquidProxy() {
  static TSquidProxy proxy(saNone);
  return proxy;
}

inline TSquidProxy& SquidAuthProxy() {
  static TSquidProxy proxy(saBasic);
  return proxy;
}

inline TSquidProxy& SquidDigestProxy() {
  static TSquidProxy proxy(saDigest);
  return proxy;
}

inline TSquidProxy& SquidNtlmProxy() {
  static TSquidProxy proxy(saNtlm);
  return proxy;
}

} // namespace bwtest
