// A TLS echo server: every line a client sends comes back; "bye" ends the
// connection. A request line starting with "GET " is answered as HTTP/1.0
// with the line itself as the body, so that a web client can talk to it too.
//
//   bw_tls_echo_server [--idle-ms MS] PORT CERT.pem KEY.pem [CLIENT-CA.pem]
//
// With CLIENT-CA.pem, clients must show a certificate issued under it. A
// client that sends nothing for MS milliseconds (the listener's idle time,
// 60000 unless given) is closed. The listener's defaults bound the rest: at
// most 256 clients are served at once (more wait their turn) and a TLS
// handshake must be done within 10 s.
//
// Serves on 127.0.0.1 (PORT 0: a free port, printed) until it reads a line on
// its standard input, or gets SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "server/IdServerIOHandlerSSLOpenSSL.h"
#include "server/IdTCPListener.h"

using namespace bw;

namespace {

// One client: lines come back until "bye", a GET is answered once, and a
// client that let the idle time pass is done (ReadLn gives an empty text
// then, which is no line of the client's).
void Echo(TIdIOHandler& AConnection) {
  for (;;) {
    const String line = AConnection.ReadLn();
    if (AConnection.ReadLnTimedout() || line == u"bye") return;
    if (line.rfind(u"GET ", 0) == 0) {
      while (!AConnection.ReadLn().empty()) {
      }
      if (AConnection.ReadLnTimedout()) return;
      AConnection.Write(u"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + line + u"\r\n");
      return;
    }
    AConnection.WriteLn(line);
  }
}

} // namespace

int main(int argc, char** argv) {
  int first = 1;
  int32_t idleMs = TIdTCPListener::DefaultIdleTimeout;
  if (argc > 2 && std::strcmp(argv[1], "--idle-ms") == 0) {
    idleMs = std::stoi(argv[2]);
    first = 3;
  }
  if (argc - first < 3) {
    std::fprintf(stderr, "usage: %s [--idle-ms MS] PORT CERT.pem KEY.pem [CLIENT-CA.pem]\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so that only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TIdServerIOHandlerSSLOpenSSL tls;
  tls.SSLOptions()->SetMethod(sslvSSLv23);
  tls.SSLOptions()->SetCertFile(UTF8Decode(argv[first + 1]));
  tls.SSLOptions()->SetKeyFile(UTF8Decode(argv[first + 2]));
  if (argc - first > 3) {
    tls.SSLOptions()->SetRootCertFile(UTF8Decode(argv[first + 3]));
    tls.SSLOptions()->SetVerifyMode({sslvrfPeer, sslvrfFailIfNoPeerCert});
  }
  TIdTCPListener server;
  server.SetBoundIP(u"127.0.0.1");
  server.SetDefaultPort(static_cast<TIdPort>(std::stoi(argv[first])));
  server.SetIdleTimeout(idleMs);
  server.SetIOHandler(&tls);
  server.SetOnExecute(Echo);
  server.SetOnException([](const Exception& AError) {
    if (!dynamic_cast<const EIdSilentException*>(&AError)) std::cerr << AError.what() << '\n';
  });
  server.Start();
  std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;

  // A line on the standard input stops the server as a signal does; at its
  // end (no terminal, say) only a signal does.
  std::thread([] {
    std::string line;
    if (std::getline(std::cin, line)) ::kill(::getpid(), SIGTERM);
  }).detach();
  int received = 0;
  sigwait(&stopSignals, &received);
  server.Stop();
  return 0;
}
