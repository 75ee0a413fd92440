// Reading from a loopback socket through the default I/O handler, beside the
// ceiling: a plain recv loop into one fixed 64 KiB buffer, in the same run
// and against the same sender. Bulk data is 256 MiB per iteration, read with
// ReadBytes in 64 KiB pieces and with ReadStream into no stream (discarded in
// the buffer) and into a stream that drops what it is given; lines are a
// million short ones read with ReadLn. Each iteration is one connection to a
// sender thread that writes everything and closes.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "io/IdIOHandlerStack.h"
#include "platform/Streams.h"
#include "tests/io/LoopbackPeer.h"

using namespace bw;
using namespace bwtest;

namespace {

constexpr int64_t kPiece = 64 << 10;
constexpr int64_t kBulk = int64_t(256) << 20;
constexpr int kLines = 1000000;

// Sends kBulk bytes from one 64 KiB block.
void SendBulk(int AFd) {
  const std::string block(kPiece, 'x');
  for (int64_t sent = 0; sent < kBulk; sent += kPiece) {
    if (!SendAll(AFd, block)) return;
  }
}

// A million short lines, written in 64 KiB blocks.
const std::string& LineData() {
  static const std::string data = [] {
    std::string all;
    all.reserve(static_cast<size_t>(kLines) * 16);
    for (int i = 0; i < kLines; ++i) all += "line " + std::to_string(i) + "\r\n";
    return all;
  }();
  return data;
}

void SendLines(int AFd) {
  const std::string& data = LineData();
  for (size_t at = 0; at < data.size(); at += kPiece) {
    if (!SendAll(AFd, data.data() + at, std::min<size_t>(kPiece, data.size() - at))) return;
  }
}

// A stream that takes every byte and keeps none.
class TDiscardStream : public TStream {
public:
  using TStream::Read;
  using TStream::Write;
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FPosition += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == soBeginning)
      FPosition = AOffset;
    else if (AOrigin == soCurrent)
      FPosition += AOffset;
    return FPosition;
  }

private:
  int64_t FPosition = 0;
};

std::unique_ptr<TIdIOHandlerStack> Connected(const TLoopbackPeer& APeer) {
  auto handler = std::make_unique<TIdIOHandlerStack>();
  handler->SetHost(APeer.Host());
  handler->SetPort(APeer.Port());
  handler->Open();
  return handler;
}

// The ceiling: recv into one fixed buffer until everything has come.
void BM_LoopbackPlainRecv(benchmark::State& AState) {
  TLoopbackPeer peer(SendBulk, AF_INET, std::chrono::minutes(30));
  std::string buffer(kPiece, '\0');
  for (auto _ : AState) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(peer.Port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      AState.SkipWithError("connect failed");
      break;
    }
    int64_t total = 0;
    while (total < kBulk) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      total += got;
    }
    ::close(fd);
    if (total != kBulk) AState.SkipWithError("short read");
  }
  AState.SetBytesProcessed(AState.iterations() * kBulk);
}
BENCHMARK(BM_LoopbackPlainRecv)->Unit(benchmark::kMillisecond)->UseRealTime();

// Range 0: the handler's RecvBufferSize (32 KiB is its default; 64 KiB reads
// the socket in the plain loop's steps).
void BM_LoopbackReadBytes(benchmark::State& AState) {
  TLoopbackPeer peer(SendBulk, AF_INET, std::chrono::minutes(30));
  TIdBytes piece;
  for (auto _ : AState) {
    auto handler = Connected(peer);
    handler->SetRecvBufferSize(static_cast<int32_t>(AState.range(0)));
    for (int64_t total = 0; total < kBulk; total += kPiece) handler->ReadBytes(piece, kPiece, false);
    benchmark::DoNotOptimize(piece.data());
  }
  AState.SetBytesProcessed(AState.iterations() * kBulk);
}
BENCHMARK(BM_LoopbackReadBytes)->Arg(32 << 10)->Arg(kPiece)->Unit(benchmark::kMillisecond)->UseRealTime();

// Range 0: no stream (the buffer drops the bytes); 1: a stream that drops them.
void BM_LoopbackReadStream(benchmark::State& AState) {
  TLoopbackPeer peer(SendBulk, AF_INET, std::chrono::minutes(30));
  TDiscardStream discard;
  TStream* target = AState.range(0) ? &discard : nullptr;
  for (auto _ : AState) {
    auto handler = Connected(peer);
    discard.SetPosition(0);
    handler->ReadStream(target, kBulk);
  }
  AState.SetBytesProcessed(AState.iterations() * kBulk);
}
BENCHMARK(BM_LoopbackReadStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopbackReadLn(benchmark::State& AState) {
  LineData();
  TLoopbackPeer peer(SendLines, AF_INET, std::chrono::minutes(30));
  String line;
  for (auto _ : AState) {
    auto handler = Connected(peer);
    for (int i = 0; i < kLines; ++i) line = handler->ReadLn();
    benchmark::DoNotOptimize(line.data());
  }
  AState.SetItemsProcessed(AState.iterations() * kLines);
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(LineData().size()));
}
BENCHMARK(BM_LoopbackReadLn)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
