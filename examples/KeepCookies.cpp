// Cookies kept across requests: asks for URL twice, and the cookies the first
// answer set go back with the second request. Prints both answers, then the
// cookies in the store.
//
// A client keeps cookies on its own (AllowCookies is on by default); giving it
// a cookie store of your own lets several clients share one, and lets you
// look inside or save it.
//
//   bw_keep_cookies https://localhost:8443/session [CA-FILE]
#include <brackwater/http/IdCookieManager.h>
#include <brackwater/http/IdHTTP.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " URL [CA-FILE]\n";
    return 2;
  }
  try {
    // Both on the stack, without an owner: the client only refers to the
    // store, and whichever goes first tells the other.
    bw::TIdCookieManager cookies;
    bw::TIdHTTP http;
    http.SetReadTimeout(30000);
    http.SetCookieManager(&cookies);
    if (argc > 2) http.SetCAFile(argv[2]);
    std::cout << "first: " << http.Get(argv[1]);
    std::cout << "second: " << http.Get(argv[1]);
    bw::TIdCookies* kept = cookies.CookieCollection();
    for (int32_t i = 0; i < kept->Count(); ++i)
      std::cout << "kept: " << bw::Utf8(kept->Cookies(i)->CookieName()) << "="
                << bw::Utf8(kept->Cookies(i)->Value()) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
