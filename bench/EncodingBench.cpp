// Decoding and encoding with the ASCII, 8-bit and UTF-8 encodings, from 64 KiB
// to 1 MiB so the fitted complexity shows each one is linear, next to plain
// widening and narrowing loops that set the floor for the single-byte kinds.
// A code page through the system conversion and a short text (where the
// per-call cost shows) are measured for comparison.
#include <benchmark/benchmark.h>

#include "core/IdTextEncoding.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

constexpr int64_t kMin = 64 << 10;
constexpr int64_t kMax = 1 << 20;

// Protocol-like text: ASCII only.
TIdBytes AsciiBytes(size_t ASize) {
  const std::string_view line = "GET /index.html HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n";
  TIdBytes result(ASize);
  for (size_t i = 0; i < ASize; ++i) result[i] = static_cast<uint8_t>(line[i % line.size()]);
  return result;
}

// Every byte value.
TIdBytes AllBytes(size_t ASize) {
  TIdBytes result(ASize);
  for (size_t i = 0; i < ASize; ++i) result[i] = static_cast<uint8_t>(i * 7);
  return result;
}

// Mixed UTF-8: mostly ASCII with accented letters, CJK and characters outside
// the BMP, cut at a character boundary just below ASize bytes.
TIdBytes MixedUtf8(size_t ASize) {
  const std::string piece =
      Utf8(u"Gr\u00fc\u00dfe aus K\u00f6ln, \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 "
           u"\U0001F600 caf\u00e9 na\u00efve r\u00e9sum\u00e9 plain ascii words here. ");
  std::string text;
  while (text.size() + piece.size() <= ASize) text += piece;
  return TIdBytes(text.begin(), text.end());
}

void Decode(benchmark::State& AState, const IIdTextEncodingPtr& AEncoding, TIdBytes (*AMake)(size_t)) {
  const TIdBytes bytes = AMake(static_cast<size_t>(AState.range(0)));
  for (auto _ : AState) {
    String text = AEncoding->GetString(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(bytes.size()));
  AState.SetComplexityN(static_cast<int64_t>(bytes.size()));
}

void Encode(benchmark::State& AState, const IIdTextEncodingPtr& AEncoding, TIdBytes (*AMake)(size_t)) {
  const String text = AEncoding->GetString(AMake(static_cast<size_t>(AState.range(0))));
  for (auto _ : AState) {
    TIdBytes bytes = AEncoding->GetBytes(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size() * sizeof(Char)));
  AState.SetComplexityN(static_cast<int64_t>(text.size()));
}

// The floor for decoding a single-byte text: a new text, each byte widened.
void BM_WidenBaseline(benchmark::State& AState) {
  const TIdBytes bytes = AllBytes(static_cast<size_t>(AState.range(0)));
  for (auto _ : AState) {
    String text(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) text[i] = bytes[i];
    benchmark::DoNotOptimize(text.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(bytes.size()));
  AState.SetComplexityN(static_cast<int64_t>(bytes.size()));
}

// The floor for encoding: a new byte array, each code unit narrowed.
void BM_NarrowBaseline(benchmark::State& AState) {
  const String text = Shared8BitEncoding()->GetString(AllBytes(static_cast<size_t>(AState.range(0))));
  for (auto _ : AState) {
    TIdBytes bytes(text.size());
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<uint8_t>(text[i]);
    benchmark::DoNotOptimize(bytes.data());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(text.size() * sizeof(Char)));
  AState.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_DecodeASCII(benchmark::State& AState) { Decode(AState, SharedASCIIEncoding(), AsciiBytes); }
void BM_Decode8Bit(benchmark::State& AState) { Decode(AState, Shared8BitEncoding(), AllBytes); }
void BM_DecodeUTF8(benchmark::State& AState) { Decode(AState, SharedUTF8Encoding(), MixedUtf8); }
void BM_Decode1252(benchmark::State& AState) { Decode(AState, EncodingOfCodePage(1252), AsciiBytes); }
void BM_EncodeASCII(benchmark::State& AState) { Encode(AState, SharedASCIIEncoding(), AsciiBytes); }
void BM_Encode8Bit(benchmark::State& AState) { Encode(AState, Shared8BitEncoding(), AllBytes); }
void BM_EncodeUTF8(benchmark::State& AState) { Encode(AState, SharedUTF8Encoding(), MixedUtf8); }
void BM_Encode1252(benchmark::State& AState) { Encode(AState, EncodingOfCodePage(1252), AsciiBytes); }

#define BW_SIZES(Name) BENCHMARK(Name)->RangeMultiplier(4)->Range(kMin, kMax)->Complexity(benchmark::oN)

BW_SIZES(BM_WidenBaseline);
BW_SIZES(BM_DecodeASCII);
BW_SIZES(BM_Decode8Bit);
BW_SIZES(BM_DecodeUTF8);
BW_SIZES(BM_Decode1252);
BW_SIZES(BM_NarrowBaseline);
BW_SIZES(BM_EncodeASCII);
BW_SIZES(BM_Encode8Bit);
BW_SIZES(BM_EncodeUTF8);
BW_SIZES(BM_Encode1252);

// A header-sized text: what one call costs beyond its characters.
void BM_ShortText(benchmark::State& AState, IIdTextEncodingPtr (*AGet)()) {
  const IIdTextEncodingPtr encoding = AGet();
  const String text = u"Content-Type: text/html; charset=windows-1252";
  for (auto _ : AState) {
    TIdBytes bytes = encoding->GetBytes(text);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK_CAPTURE(BM_ShortText, ASCII, SharedASCIIEncoding);
BENCHMARK_CAPTURE(BM_ShortText, UTF8, SharedUTF8Encoding);
BENCHMARK_CAPTURE(
    BM_ShortText, CP1252, +[] { return EncodingOfCodePage(1252); });

} // namespace
