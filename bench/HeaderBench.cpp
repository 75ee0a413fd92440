// Reading a response's headers: a 1 KiB header block split into lines, added
// to a header list as the client adds them, and read into a response record.
#include <benchmark/benchmark.h>

#include "http/IdHTTPHeaderInfo.h"

using namespace bw;

namespace {

// A typical response header block of about 1 KiB, as 8-bit text.
String ResponseBlock() {
  // Every line, the last one too, ends in CR LF, and the splitting loop below finds each line's
  // end by that terminator.
  String block =
      u"Date: Wed, 16 Dec 2026 19:49:12 GMT\r\n"
      u"Server: nginx/1.22.1\r\n"
      u"Content-Type: text/html; charset=utf-8\r\n"
      u"Content-Length: 15360\r\n"
      u"Connection: keep-alive\r\n"
      u"Cache-control: private, max-age=0, must-revalidate\r\n"
      u"Expires: Thu, 17 Dec 2026 19:49:12 GMT\r\n"
      u"Last-Modified: Tue, 15 Dec 2026 08:00:00 GMT\r\n"
      u"ETag: \"5f3a-1b2c3d4e5f\"\r\n"
      u"Accept-Ranges: bytes\r\n"
      u"Vary: Accept-Encoding, Cookie\r\n"
      u"Set-Cookie: session=0123456789abcdef0123456789abcdef; Path=/; Secure; HttpOnly; SameSite=Lax\r\n"
      u"Set-Cookie: prefs=lang%3Den%26theme%3Ddark; Path=/; Max-Age=31536000\r\n"
      u"WWW-Authenticate: Basic realm=\"Brackwater login\", charset=\"UTF-8\"\r\n"
      u"Strict-Transport-Security: max-age=63072000; includeSubDomains; preload\r\n"
      u"Content-Security-Policy: default-src 'self'; img-src 'self' data:; script-src 'self'\r\n"
      u"X-Content-Type-Options: nosniff\r\n"
      u"X-Frame-Options: DENY\r\n"
      u"Referrer-Policy: strict-origin-when-cross-origin\r\n"
      u"X-Request-Id: 7d1f0c7e-4b7e-4a8e-9d3b-2f6c1e0a9b8c\r\n";
  while (block.size() < 1024) block += u"X-Pad: padding-padding-padding\r\n";
  return block;
}

// Each round refills the same response's raw header list with one entry per line, CR LF dropped,
// then has FillFromHeaders read those entries into the response fields.
void BM_ParseResponseHeaders(benchmark::State& state) {
  const String block = ResponseBlock();
  TIdResponseHeaderInfo response;
  for (auto _ : state) {
    TIdHeaderList* raw = response.RawHeaders();
    // The response lives across rounds, so without this clear every round would append another
    // copy of the headers.
    raw->Clear();
    size_t start = 0;
    while (start < block.size()) {
      // The block always ends in CR LF, so find never returns npos while start is still inside the
      // block.
      const size_t end = block.find(u"\r\n", start);
      raw->Add(block.substr(start, end - start));
      // Steps past the two terminator bytes; after the last line start equals block.size() and the
      // loop ends.
      start = end + 2;
    }
    response.FillFromHeaders();
    benchmark::DoNotOptimize(response.ContentLength());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
  // Besides bytes per second, reports whole header blocks per second: kIsRate divides the
  // iteration count by the elapsed time.
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseResponseHeaders)->Unit(benchmark::kMicrosecond);

} // namespace
