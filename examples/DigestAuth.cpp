// A GET of a page behind HTTP authentication: the client answers the
// server's challenge (Digest here, or whichever scheme the server offers that
// the library speaks) with the user name and password, and prints the page.
//
//   bw_digest_auth https://localhost:8443/private/ USER PASSWORD [CA-FILE]
#include <brackwater/http/IdHTTP.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " URL USER PASSWORD [CA-FILE]\n";
    return 2;
  }
  try {
    bw::TIdHTTP http;
    http.SetReadTimeout(30000);
    if (argc > 4) http.SetCAFile(argv[4]);
    // Without hoInProcessAuth a 401 is raised to the caller instead.
    http.SetHTTPOptions(http.HTTPOptions() + bw::TIdHTTPOptions{bw::hoInProcessAuth});
    http.Request()->SetUsername(bw::UTF8Decode(argv[2]));
    http.Request()->SetPassword(bw::UTF8Decode(argv[3]));
    std::cout << http.Get(argv[1]);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
