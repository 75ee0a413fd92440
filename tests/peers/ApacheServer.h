// apache2 as the web server peer for authentication tests: started by the
// test on free loopback ports with its own server root, config, pid file,
// error log and runtime folder in a scratch folder, run in the foreground
// (-DFOREGROUND, one child process with a few threads), modules loaded from
// the system's module folder, and stopped by its own pid when the object
// goes.
//
// A test program describes what it needs in a TApacheConfig and keeps one
// server for the whole program:
// - a plain HTTP listener (always);
// - optionally one TLS listener with a certificate chain and key;
// - the extra modules it needs by their short names ("auth_digest",
//   "auth_gssapi"; the file is mod_<name>.so, the module <name>_module);
// - directives for the server level (<Location> blocks, say), which hold for
//   both listeners;
// - environment variables for the server process (a Kerberos config file or
//   key table, for example).
//
// Run as root, apache serves its requests as www-data, so the scratch folder
// is opened for reading by others; files written with WriteFile are readable
// by the server's user.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

struct TApacheConfig {
  // Short module names to load beyond the base set (see below).
  std::vector<std::string> Modules;
  // A TLS listener when both are set.
  std::string TlsCertChainFile;
  std::string TlsKeyFile;
  // Directives at server level, after the base config.
  std::string Extra;
  // NAME=VALUE pairs for the server's environment.
  std::vector<std::string> Environment;
};

class TApacheServer {
public:
  explicit TApacheServer(const TApacheConfig& AConfig) : FDir("bw-apache") {
    const std::string apache = FindProgram("apache2");
    if (apache.empty())
      throw std::runtime_error("apache2 is not installed (scripts/setup.sh test installs it)");
    const bool root = ::geteuid() == 0;
    if (root) ::chmod(FDir.Path().c_str(), 0755);
    std::filesystem::create_directories(FDir.Path() / "docroot");
    std::filesystem::create_directories(FDir.Path() / "run");
    FHttpPort = FreeLoopbackPort();
    FTls = !AConfig.TlsCertChainFile.empty() && !AConfig.TlsKeyFile.empty();
    if (FTls) FTlsPort = FreeLoopbackPort();
    WriteFile("docroot/index.html", "<html><body>apache test root</body></html>\n");
    FDir.Write("apache2.conf", ConfigText(AConfig, root));

    std::vector<std::string> args;
    if (!AConfig.Environment.empty()) {
      args.push_back(FindProgram("env"));
      for (const std::string& pair : AConfig.Environment) args.push_back(pair);
    }
    for (const std::string& arg : {apache, std::string("-d"), FDir.Path().string(), std::string("-f"),
                                   FDir.File("apache2.conf"), std::string("-DFOREGROUND")})
      args.push_back(arg);
    FProcess = std::make_unique<TPeerProcess>(std::move(args), FDir.File("apache2.out"));
    try {
      FProcess->ExpectListening(FHttpPort);
      if (FTls) FProcess->ExpectListening(FTlsPort);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "\n" + ErrorLog());
    }
  }

  uint16_t HttpPort() const { return FHttpPort; }
  // The TLS listener's port; 0 without one.
  uint16_t TlsPort() const { return FTlsPort; }
  const std::filesystem::path& Dir() const { return FDir.Path(); }
  std::string Docroot() const { return FDir.File("docroot"); }
  // Writes a file under the scratch folder (for example "docroot/a.txt" or a
  // password file) readable by the server, and returns its full name.
  std::string WriteFile(const std::string& AName, const std::string& AContent) const {
    const std::filesystem::path name = FDir.Path() / AName;
    std::filesystem::create_directories(name.parent_path());
    const std::string full = FDir.Write(AName, AContent);
    ::chmod(full.c_str(), 0644);
    return full;
  }
  std::string ErrorLog() const {
    return ReadWholeFile(FDir.File("error.log")) + ReadWholeFile(FDir.File("apache2.out"));
  }
  std::string AccessLog() const { return ReadWholeFile(FDir.File("access.log")); }

private:
  static std::string LoadModule(const std::string& AName) {
    return "LoadModule " + AName + "_module /usr/lib/apache2/modules/mod_" + AName + ".so\n";
  }

  std::string ConfigText(const TApacheConfig& AConfig, bool ARoot) const {
    const std::string dir = FDir.Path().string();
    std::string text = "ServerRoot " + dir + "\nServerName localhost\n";
    for (const char* module : {"mpm_event", "authz_core", "authn_core", "authn_file", "authz_user",
                               "auth_basic", "mime", "dir", "alias", "headers", "reflector"})
      text += LoadModule(module);
    for (const std::string& module : AConfig.Modules) text += LoadModule(module);
    if (FTls) text += LoadModule("ssl") + LoadModule("socache_shmcb");
    if (ARoot) {
      const passwd* pw = ::getpwnam("www-data");
      text += std::string("User ") + (pw ? "www-data" : "nobody") + "\nGroup " +
              (pw ? "www-data" : "nogroup") + "\n";
    }
    text += "PidFile " + dir + "/run/apache2.pid\nDefaultRuntimeDir " + dir + "/run\nMutex file:" + dir +
            "/run default\nErrorLog " + dir + "/error.log\nLogLevel warn\n" +
            "LogFormat \"%h \\\"%r\\\" %>s %k %{remote}p\" bw\nCustomLog " + dir + "/access.log bw\n" +
            // One child process with a few threads: small, and a kept-alive
            // connection never blocks the next one.
            "StartServers 1\nServerLimit 1\nThreadsPerChild 8\nMaxRequestWorkers 8\nThreadLimit 8\n"
            "MinSpareThreads 1\nMaxSpareThreads 8\n"
            "KeepAlive On\nKeepAliveTimeout 15\nMaxKeepAliveRequests 100\nTimeout 30\n"
            "Listen 127.0.0.1:" +
            std::to_string(FHttpPort) + "\n";
    if (FTls)
      text += "Listen 127.0.0.1:" + std::to_string(FTlsPort) + "\nSSLSessionCache shmcb:" + dir +
              "/run/ssl_scache(512000)\n<VirtualHost 127.0.0.1:" + std::to_string(FTlsPort) +
              ">\n  SSLEngine on\n  SSLCertificateFile " + AConfig.TlsCertChainFile +
              "\n  SSLCertificateKeyFile " + AConfig.TlsKeyFile + "\n</VirtualHost>\n";
    text += "TypesConfig /etc/mime.types\nDocumentRoot " + dir +
            "/docroot\nDirectoryIndex index.html\n<Directory " + dir +
            "/docroot>\n  Require all granted\n</Directory>\n" +
            // The request's body and headers come back as the response.
            "<Location /echo>\n  SetHandler reflector\n</Location>\n" + AConfig.Extra + "\n";
    return text;
  }

  TScratchDir FDir;
  uint16_t FHttpPort = 0;
  uint16_t FTlsPort = 0;
  bool FTls = false;
  std::unique_ptr<TPeerProcess> FProcess;
};

} // namespace bwtest
