// Downloads a URL into a file, reporting progress on standard error. The body
// goes to the file as it arrives; on failure the partial file is removed.
//
//   bw_download_file https://localhost:8443/big.bin FILE [CA-FILE]
#include <brackwater/http/IdHTTP.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " URL FILE [CA-FILE]\n";
    return 2;
  }
  int64_t total = 0;
  int tenths = -1;
  try {
    bw::TIdHTTP http;
    http.SetReadTimeout(30000);
    if (argc > 3) http.SetCAFile(argv[3]);
    // Read work begins with the body's length when the server gave one (0
    // otherwise), and each piece read reports the count so far.
    http.SetOnWorkBegin([&](bw::TObject*, bw::TWorkMode mode, int64_t max) {
      if (mode == bw::wmRead) total = max;
    });
    http.SetOnWork([&](bw::TObject*, bw::TWorkMode mode, int64_t count) {
      if (mode != bw::wmRead || total <= 0) return;
      const int percent = static_cast<int>(count * 100 / total);
      if (percent / 10 > tenths) {
        tenths = percent / 10;
        std::cerr << "progress " << percent << "% (" << count << " of " << total << " bytes)\n";
      }
    });
    bw::TFileStream file(bw::UTF8Decode(argv[2]), bw::fmCreate);
    http.Get(argv[1], &file);
    std::cout << "saved " << file.Size() << " bytes to " << argv[2] << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::remove(argv[2]);
    std::cerr << e.what() << "\n";
    return 1;
  }
}
