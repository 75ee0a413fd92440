// A TLS echo server: every line a client sends comes back; "bye" ends the
// connection. A request line starting with "GET " is answered as HTTP/1.0
// with the line itself as the body, so that a web client can talk to it too.
//
//   bw_tls_echo_server PORT CERT.pem KEY.pem [CLIENT-CA.pem]
//
// With CLIENT-CA.pem, clients must show a certificate issued under it.
// Serves on 127.0.0.1 until it reads a line on its standard input (or EOF).
#include <cstdio>
#include <iostream>
#include <string>

#include "server/IdSchedulerOfThread.h"
#include "server/IdServerIOHandlerSSLOpenSSL.h"
#include "server/IdTCPListener.h"

using namespace bw;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT CERT.pem KEY.pem [CLIENT-CA.pem]\n", argv[0]);
    return 2;
  }
  TIdServerIOHandlerSSLOpenSSL tls;
  tls.SSLOptions()->SetMethod(sslvSSLv23);
  tls.SSLOptions()->SetCertFile(UTF8Decode(argv[2]));
  tls.SSLOptions()->SetKeyFile(UTF8Decode(argv[3]));
  if (argc > 4) {
    tls.SSLOptions()->SetRootCertFile(UTF8Decode(argv[4]));
    tls.SSLOptions()->SetVerifyMode({sslvrfPeer, sslvrfFailIfNoPeerCert});
  }
  TIdSchedulerOfThreadPool pool; // at most 32 connections at once
  TIdTCPListener server;
  server.SetBoundIP(u"127.0.0.1");
  server.SetDefaultPort(static_cast<TIdPort>(std::stoi(argv[1])));
  server.SetIOHandler(&tls);
  server.SetScheduler(&pool);
  server.SetOnExecute([](TIdIOHandler& AConnection) {
    AConnection.SetReadTimeout(30000);
    for (;;) {
      const String line = AConnection.ReadLn();
      if (line.rfind(u"GET ", 0) == 0) {
        while (!AConnection.ReadLn().empty()) {
        }
        AConnection.Write(u"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + line + u"\r\n");
        return;
      }
      if (line == u"bye") return;
      AConnection.WriteLn(line);
    }
  });
  server.SetOnException([](const Exception& AError) {
    if (!dynamic_cast<const EIdSilentException*>(&AError)) std::cerr << AError.what() << '\n';
  });
  server.Start();
  std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
  std::string ignored;
  std::getline(std::cin, ignored);
  server.Stop();
  return 0;
}
