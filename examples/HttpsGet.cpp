// A GET over verified TLS: prints the body of an https URL. The server's
// certificate must chain to a trusted root and be issued for the URL's host;
// the system's roots are trusted, and those of CA-FILE (PEM) when given.
//
//   bw_https_get https://localhost:8443/hello.txt [CA-FILE]
#include <brackwater/http/IdHTTP.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " URL [CA-FILE]\n";
    return 2;
  }
  try {
    bw::TIdHTTP http;
    http.SetReadTimeout(30000);
    if (argc > 2) http.SetCAFile(argv[2]);
    std::cout << http.Get(argv[1]);
    return 0;
  } catch (const std::exception& e) {
    // A refused certificate, a name that does not resolve, an error status:
    // each is an exception with a readable message.
    std::cerr << e.what() << "\n";
    return 1;
  }
}
