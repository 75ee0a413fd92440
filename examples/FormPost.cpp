// Posts a form, as a browser posts a plain HTML form: the fields go out as
// application/x-www-form-urlencoded, their text as UTF-8. Prints the answer.
//
//   bw_form_post https://localhost:8443/form [CA-FILE]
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
    std::cout << http.Post(argv[1], {{"user", "alice"}, {"comment", "café au lait & more"}});
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
