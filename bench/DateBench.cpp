// An internet date turned into local time, as every response's Date,
// Expires and Last-Modified headers are: the time zone is read once (and
// again only when TZ changes), not looked up on the file system per date.
#include <benchmark/benchmark.h>

#include "protocol/IdInternetDates.h"

using namespace bw;

namespace {

void BM_InternetDateToLocalTime(benchmark::State& AState) {
  const String date = u"Wed, 16 Dec 2026 19:49:12 GMT";
  for (auto _ : AState) benchmark::DoNotOptimize(InternetDateToLocalTime(date));
}
BENCHMARK(BM_InternetDateToLocalTime);

} // namespace
