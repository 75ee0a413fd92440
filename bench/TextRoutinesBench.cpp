// Speed of the foundation routines on the paths that run per line and per
// piece of data: reading lines from a stream, growing a byte array, and
// replacing text.
#include <benchmark/benchmark.h>

#include <string>

#include "core/IdGlobal.h"

using namespace bw;

namespace {

constexpr int64_t kMiB = 1 << 20;

// 1 MiB of 16-byte lines: 15 characters and an LF, or 14 and CR LF.
void FillLines(TMemoryStream& AStream, bool ACrLf) {
  const std::string line = ACrLf ? std::string(14, 'a') + "\r\n" : std::string(15, 'a') + "\n";
  for (int64_t i = 0; i < kMiB / 16; ++i) AStream.Write(line.data(), 16);
}

void BM_ReadLnFromStream(benchmark::State& state) {
  TMemoryStream s;
  FillLines(s, state.range(0) != 0);
  String line;
  int64_t lines = 0;
  for (auto _ : state) {
    s.SetPosition(0);
    while (ReadLnFromStream(&s, line)) ++lines;
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLnFromStream)->Arg(0)->Arg(1)->ArgName("crlf")->Unit(benchmark::kMillisecond);

// A long line that spans many chunks: the runs are collected, not the bytes.
void BM_ReadLnLongLine(benchmark::State& state) {
  TMemoryStream s;
  const std::string data(static_cast<size_t>(kMiB), 'b');
  s.Write(data.data(), kMiB);
  String line;
  for (auto _ : state) {
    s.SetPosition(0);
    ReadLnFromStream(&s, line);
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_ReadLnLongLine)->Unit(benchmark::kMillisecond);

void BM_AddBytesGrowth(benchmark::State& state) {
  const TIdBytes piece(100, 0x5A);
  for (auto _ : state) {
    TIdBytes buffer;
    while (static_cast<int64_t>(buffer.size()) < kMiB) AddBytes(buffer, piece);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_AddBytesGrowth)->Unit(benchmark::kMicrosecond);

void BM_ReplaceEvery(benchmark::State& state) {
  String text;
  for (int i = 0; i < 65536; ++i) text += u"name%20value&";
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceEvery(text, u"%20", u" "));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(Char)));
}
BENCHMARK(BM_ReplaceEvery)->Unit(benchmark::kMillisecond);

} // namespace
