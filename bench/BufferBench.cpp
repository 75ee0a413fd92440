// The byte buffer under the patterns of a connection: bulk data through it in
// 64 KiB pieces (filled first and then drained, or passed straight through),
// socket-sized reads straight into the tail, and lines found by their CR LF.
// The sizes grow fourfold so the fitted complexity shows each one is linear;
// a storage rule that moved the remaining bytes on every extraction would
// show up here as a quadratic fit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "io/IdBuffer.h"

using namespace bw;

namespace {

constexpr int64_t kPiece = 64 << 10;
constexpr int64_t kMiB = 1 << 20;

// Appends AState.range(0) bytes in 64 KiB chunks, then extracts them in 64 KiB
// pieces.
void BM_BufferFillThenDrain(benchmark::State& AState) {
  const int64_t total = AState.range(0);
  const TIdBytes chunk(kPiece, 0x5A);
  TIdBytes piece;
  for (auto _ : AState) {
    TIdBuffer buffer;
    for (int64_t n = 0; n < total; n += kPiece) buffer.Write(chunk);
    while (buffer.Size() > 0) buffer.ExtractToBytes(piece, kPiece, false);
    benchmark::DoNotOptimize(piece.data());
  }
  AState.SetBytesProcessed(AState.iterations() * total);
  AState.SetComplexityN(total);
}
BENCHMARK(BM_BufferFillThenDrain)
    ->RangeMultiplier(4)
    ->Range(16 * kMiB, 256 * kMiB)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The floor for the above: the same chunks appended to a plain byte array and
// copied out again, with nothing consumed in between.
void BM_BufferFillThenDrainBaseline(benchmark::State& AState) {
  const int64_t total = AState.range(0);
  const TIdBytes chunk(kPiece, 0x5A);
  TIdBytes piece(kPiece);
  for (auto _ : AState) {
    TIdBytes all;
    for (int64_t n = 0; n < total; n += kPiece) all.insert(all.end(), chunk.begin(), chunk.end());
    for (int64_t n = 0; n < total; n += kPiece) std::memcpy(piece.data(), all.data() + n, kPiece);
    benchmark::DoNotOptimize(piece.data());
  }
  AState.SetBytesProcessed(AState.iterations() * total);
  AState.SetComplexityN(total);
}
BENCHMARK(BM_BufferFillThenDrainBaseline)
    ->RangeMultiplier(4)
    ->Range(16 * kMiB, 256 * kMiB)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The same bytes with each chunk extracted as soon as it is in.
void BM_BufferPassThrough(benchmark::State& AState) {
  const int64_t total = AState.range(0);
  const TIdBytes chunk(kPiece, 0x5A);
  TIdBytes piece;
  TIdBuffer buffer;
  for (auto _ : AState) {
    for (int64_t n = 0; n < total; n += kPiece) {
      buffer.Write(chunk);
      buffer.ExtractToBytes(piece, kPiece, false);
    }
    benchmark::DoNotOptimize(piece.data());
  }
  AState.SetBytesProcessed(AState.iterations() * total);
}
BENCHMARK(BM_BufferPassThrough)->Arg(256 * kMiB)->Unit(benchmark::kMillisecond);

// What the I/O handler does on a read: reserve room, let the socket fill part
// of it, commit, and hand the data on in smaller pieces.
void BM_BufferReserveCommit(benchmark::State& AState) {
  const int64_t total = 256 * kMiB;
  const TIdBytes source(kPiece, 0x3C);
  TIdBytes piece;
  TIdBuffer buffer;
  for (auto _ : AState) {
    for (int64_t n = 0; n < total; n += 48 << 10) {
      uint8_t* tail = buffer.ReserveTail(kPiece);
      std::memcpy(tail, source.data(), 48 << 10); // a short read
      buffer.CommitTail(48 << 10);
      while (buffer.Size() >= 16 << 10) buffer.ExtractToBytes(piece, 16 << 10, false);
    }
    buffer.Clear();
    benchmark::DoNotOptimize(piece.data());
  }
  AState.SetBytesProcessed(AState.iterations() * total);
}
BENCHMARK(BM_BufferReserveCommit)->Unit(benchmark::kMillisecond);

// AState.range(0) short lines of 20 to 29 bytes, each ending in CR LF.
TIdBytes Lines(int64_t ACount) {
  std::string text;
  text.reserve(static_cast<size_t>(ACount) * 30);
  for (int64_t i = 0; i < ACount; ++i) {
    text += "Header-";
    text += std::to_string(i % 1000000);
    text += ": value";
    text.append(static_cast<size_t>(i % 4), 'x');
    text += "\r\n";
  }
  return TIdBytes(text.begin(), text.end());
}

// Finds every terminator with IndexOf, each search resuming behind the last.
void BM_BufferIndexOfLines(benchmark::State& AState) {
  const TIdBytes crlf{13, 10};
  TIdBuffer buffer;
  buffer.Write(Lines(AState.range(0)));
  int64_t found = 0;
  for (auto _ : AState) {
    int32_t start = 0;
    while (start < buffer.Size()) {
      const int32_t at = buffer.IndexOf(crlf, start);
      if (at < 0) break;
      ++found;
      start = at + 2;
    }
  }
  benchmark::DoNotOptimize(found);
  AState.SetBytesProcessed(AState.iterations() * buffer.Size());
  AState.SetComplexityN(AState.range(0));
}
BENCHMARK(BM_BufferIndexOfLines)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A line reader over a buffer that holds all the lines: find the terminator,
// extract the line as text, drop the CR LF.
void BM_BufferReadLines(benchmark::State& AState) {
  const TIdBytes crlf{13, 10};
  const TIdBytes lines = Lines(AState.range(0));
  String line;
  for (auto _ : AState) {
    TIdBuffer buffer;
    buffer.Write(lines);
    while (buffer.Size() > 0) {
      const int32_t at = buffer.IndexOf(crlf);
      line = buffer.ExtractToString(at);
      buffer.Remove(2);
    }
    benchmark::DoNotOptimize(line.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(lines.size()));
  AState.SetComplexityN(AState.range(0));
}
BENCHMARK(BM_BufferReadLines)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
