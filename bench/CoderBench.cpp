// Base64 encoding and decoding of 16 MiB between memory streams, next to a
// plain loop that copies the same bytes between the same streams in the same
// pieces: the floor that any coder over streams has to pay.
#include <benchmark/benchmark.h>

#include <vector>

#include "mime/IdCoderMIME.h"

using namespace bw;

namespace {

constexpr int64_t kSize = 16 << 20;

TIdBytes Input() {
  TIdBytes result(static_cast<size_t>(kSize));
  uint32_t x = 1;
  for (uint8_t& b : result) {
    x = x * 1664525 + 1013904223;
    b = static_cast<uint8_t>(x >> 24);
  }
  return result;
}

// The destination keeps its memory from one round to the next.
void Rewind(TStream& ASource, TMemoryStream& ADest) {
  ASource.SetPosition(0);
  ADest.SetPosition(0);
}

void BM_PlainCopy(benchmark::State& AState) {
  TBytesStream source(Input());
  TMemoryStream dest;
  std::vector<uint8_t> piece(IdCoderChunkSize);
  for (auto _ : AState) {
    Rewind(source, dest);
    for (int64_t got; (got = source.Read(piece.data(), static_cast<int64_t>(piece.size()))) > 0;) {
      dest.WriteBuffer(piece.data(), got);
    }
    benchmark::DoNotOptimize(dest.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kSize);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& AState) {
  TBytesStream source(Input());
  TMemoryStream dest;
  TIdEncoderMIME encoder;
  for (auto _ : AState) {
    Rewind(source, dest);
    encoder.Encode(&source, &dest);
    benchmark::DoNotOptimize(dest.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kSize);
}
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);

// Counted in decoded bytes, so the figure compares with the encoder's.
void BM_Base64Decode(benchmark::State& AState) {
  TBytesStream plain(Input());
  TBytesStream source;
  TIdEncoderMIME().Encode(&plain, &source);
  TMemoryStream dest;
  TIdDecoderMIME decoder;
  for (auto _ : AState) {
    Rewind(source, dest);
    decoder.DecodeBegin(&dest);
    decoder.Decode(&source);
    decoder.DecodeEnd();
    benchmark::DoNotOptimize(dest.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kSize);
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

} // namespace
