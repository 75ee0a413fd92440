// Real SOCKS servers for the integration tests, each started once per test
// program on first use, on a free loopback port, with a config written into
// its own scratch folder, and stopped by its pid when the program ends.
//
// - DanteServer(): danted, SOCKS 4 and 5 without authentication, allowing
//   CONNECT, BIND and UDP ASSOCIATE from loopback clients to loopback
//   targets (and the BIND and UDP replies from loopback peers). It does not
//   speak SOCKS 4A.
// - MicrosocksServer(): microsocks, SOCKS 5 without authentication.
// - MicrosocksAuthServer(): microsocks, SOCKS 5 that asks for the user name
//   and password given by MicrosocksUser and MicrosocksPassword (UTF-8, and
//   not ASCII, so that a client that sends them in another encoding fails).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

inline constexpr const char* MicrosocksUser = "socksjos\xc3\xa9";
inline constexpr const char* MicrosocksPassword = "socksp\xc3\xa4ss\xe2\x82\xac";

class TSocksServer {
public:
  uint16_t Port() const { return FPort; }
  const std::string& LogFile() const { return FProcess->LogFile(); }

protected:
  TSocksServer() = default;

  void Start(std::vector<std::string> AArgs) {
    FProcess = std::make_unique<TPeerProcess>(std::move(AArgs), FDir.File("server.log"));
    FProcess->ExpectListening(FPort);
  }

  static std::string Program(const std::string& AName) {
    const std::string program = FindProgram(AName);
    if (program.empty())
      throw std::runtime_error(AName + " is not installed (scripts/setup.sh test installs it)");
    return program;
  }

  TScratchDir FDir{"bw-socks"};
  uint16_t FPort = FreeLoopbackPort();
  std::unique_ptr<TPeerProcess> FProcess;
};

class TDanteServer : public TSocksServer {
public:
  TDanteServer() {
    const std::string config = FDir.Write("danted.conf", R"(logoutput: stderr
internal: 127.0.0.1 port = )" + std::to_string(FPort) + R"(
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect bind udpassociate
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: bindreply udpreply
}
)");
    // In the foreground (the default), one process, its pid file in the
    // scratch folder.
    Start({Program("danted"), "-f", config, "-p", FDir.File("danted.pid"), "-N", "1"});
  }
};

class TMicrosocksServer : public TSocksServer {
public:
  explicit TMicrosocksServer(bool AWithPassword) {
    std::vector<std::string> args{Program("microsocks"), "-i", "127.0.0.1", "-p", std::to_string(FPort)};
    if (AWithPassword) args.insert(args.end(), {"-u", MicrosocksUser, "-P", MicrosocksPassword});
    Start(std::move(args));
  }
};

inline TDanteServer& DanteServer() {
  static TDanteServer server;
  return server;
}

inline TMicrosocksServer& MicrosocksServer() {
  static TMicrosocksServer server(false);
  return server;
}

inline TMicrosocksServer& MicrosocksAuthServer() {
  static TMicrosocksServer server(true);
  return server;
}

} // namespace bwtest
