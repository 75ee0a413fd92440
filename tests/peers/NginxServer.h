// nginx as the web server peer: started by the test on free loopback ports
// with a config written into its scratch folder (no daemon, no master
// process, pid file, logs and temporary folders all inside the scratch
// folder), serving static files from a scratch document root, and stopped by
// its own pid when the object goes.
//
// A test program describes what it needs in a TNginxConfig and keeps one
// server for the whole program (see TlsTest.cpp for the pattern):
// - a plain HTTP listener (always);
// - any number of TLS listeners, each with its certificate chain and key, its
//   protocol versions and optional extra directives (client certificates,
//   session cache ...);
// - extra directives for every server block (location blocks, say) and for
//   the http block.
// Ports are found by listener name after the start.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

struct TNginxTlsListener {
  std::string Name;
  std::string CertChainFile;
  std::string KeyFile;
  std::string Protocols = "TLSv1.2 TLSv1.3";
  // Directives inside this listener's server block.
  std::string Extra;
};

struct TNginxConfig {
  std::vector<TNginxTlsListener> TlsListeners;
  // Directives inside every server block (location blocks and the like).
  std::string ServerExtra;
  // Directives inside the http block.
  std::string HttpExtra;
};

class TNginxServer {
public:
  explicit TNginxServer(const TNginxConfig& AConfig) : FDir("bw-nginx") {
    const std::string nginx = FindProgram("nginx");
    if (nginx.empty()) throw std::runtime_error("nginx is not installed");
    std::filesystem::create_directories(FDir.Path() / "docroot");
    std::filesystem::create_directories(FDir.Path() / "tmp");
    FHttpPort = FreeLoopbackPort();
    for (const TNginxTlsListener& listener : AConfig.TlsListeners) FPorts[listener.Name] = UnusedPort();
    FDir.Write("nginx.conf", ConfigText(AConfig));
    FProcess = std::make_unique<TPeerProcess>(
        std::vector<std::string>{nginx, "-p", FDir.Path().string() + "/", "-c", FDir.File("nginx.conf"), "-e",
                                 FDir.File("error.log")},
        FDir.File("nginx.out"));
    FProcess->ExpectListening(FHttpPort);
    for (const auto& [name, port] : FPorts) FProcess->ExpectListening(port);
  }

  uint16_t HttpPort() const { return FHttpPort; }
  // The port of the TLS listener of that name; throws for an unknown name.
  uint16_t TlsPort(const std::string& AName) const {
    const auto found = FPorts.find(AName);
    if (found == FPorts.end()) throw std::runtime_error("no TLS listener named " + AName);
    return found->second;
  }
  std::string Docroot() const { return FDir.File("docroot"); }
  // Writes a file under the document root; its URL path is "/" + AName.
  std::string WriteDocument(const std::string& AName, const std::string& AContent) const {
    return FDir.Write("docroot/" + AName, AContent);
  }
  std::string ErrorLog() const { return ReadWholeFile(FDir.File("error.log")); }

private:
  // A free port that no listener of this server has yet: the system may hand
  // out a port again as soon as the probe closes it, and two listeners on one
  // port would make nginx merge their server blocks.
  uint16_t UnusedPort() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const uint16_t port = FreeLoopbackPort();
      bool taken = port == FHttpPort;
      for (const auto& [name, used] : FPorts) taken = taken || port == used;
      if (!taken) return port;
    }
    throw std::runtime_error("no free loopback port for nginx");
  }

  std::string ConfigText(const TNginxConfig& AConfig) const {
    const std::string dir = FDir.Path().string();
    std::string text = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
                       "/nginx.pid;\nerror_log " + dir +
                       "/error.log warn;\n"
                       "events { worker_connections 256; }\n"
                       "http {\n  access_log off;\n  default_type application/octet-stream;\n"
                       "  sendfile on;\n  keepalive_timeout 30;\n"
                       "  client_body_temp_path " +
                       dir +
                       "/tmp/body;\n"
                       "  proxy_temp_path " +
                       dir +
                       "/tmp/proxy;\n"
                       "  fastcgi_temp_path " +
                       dir +
                       "/tmp/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       dir +
                       "/tmp/uwsgi;\n"
                       "  scgi_temp_path " +
                       dir + "/tmp/scgi;\n" + AConfig.HttpExtra + "\n";
    text += "  server {\n    listen 127.0.0.1:" + std::to_string(FHttpPort) + ";\n    root " + dir +
            "/docroot;\n" + AConfig.ServerExtra + "\n  }\n";
    for (const TNginxTlsListener& listener : AConfig.TlsListeners) {
      text += "  server {\n    listen 127.0.0.1:" + std::to_string(FPorts.at(listener.Name)) + " ssl;\n" +
              "    ssl_certificate " + listener.CertChainFile + ";\n    ssl_certificate_key " +
              listener.KeyFile + ";\n    ssl_protocols " + listener.Protocols + ";\n    root " + dir +
              "/docroot;\n" + listener.Extra + "\n" + AConfig.ServerExtra + "\n  }\n";
    }
    return text + "}\n";
  }

  TScratchDir FDir;
  uint16_t FHttpPort = 0;
  std::map<std::string, uint16_t> FPorts;
  std::unique_ptr<TPeerProcess> FProcess;
};

} // namespace bwtest
