// The command-line fetch path, reduced to what a download measures: one HTTP
// client with one TLS I/O handler (peer verification on, as the test window
// sets it up) reused for every URL, so that several URLs in one call share the
// kept-alive connection; every body goes to standard output through a large
// buffer. It makes the same client calls as the fetch tool, so that a gain
// measured here is a gain there.
//
// Usage: bw_bench_FetchDriver URL [URL ...]
// The bodies, concatenated, go to standard output; the exit status is 0 when
// every request succeeded. The trusted roots come from ANCHORS_CA_FILE, else
// SSL_CERT_FILE (else the system's default paths).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;

namespace {

// Standard output through one large buffer: small writes gather in it, and a
// large one (DirectSize or more) goes to the descriptor directly after what
// was gathered, so a body read in large pieces is written with no copy
// between.
class TStdoutStream : public TStream {
public:
  static constexpr size_t BufferSize = size_t(1) << 20;
  static constexpr size_t DirectSize = size_t(64) << 10;

  TStdoutStream() : FBuffer(std::make_unique_for_overwrite<uint8_t[]>(BufferSize)) {}
  ~TStdoutStream() override {
    try {
      Flush();
    } catch (...) {
    }
  }

  using TStream::Read;
  using TStream::Write;
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    const size_t count = static_cast<size_t>(ACount);
    if (count >= DirectSize) {
      Flush();
      WriteAll(static_cast<const uint8_t*>(ABuffer), count);
    } else {
      if (FUsed + count > BufferSize) Flush();
      std::memcpy(FBuffer.get() + FUsed, ABuffer, count);
      FUsed += count;
    }
    FPosition += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    // Only the position can be asked for: standard output may be a pipe.
    if (AOffset == 0 && AOrigin != soBeginning) return FPosition;
    throw EStreamError(u"Standard output cannot seek");
  }
  int64_t Size() override { return FPosition; }

  void Flush() {
    if (FUsed == 0) return;
    const size_t used = FUsed;
    FUsed = 0;
    WriteAll(FBuffer.get(), used);
  }

private:
  static void WriteAll(const uint8_t* AData, size_t ACount) {
    while (ACount > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, AData, ACount);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EWriteError(u"Stream write error");
      AData += n;
      ACount -= static_cast<size_t>(n);
    }
  }

  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FUsed = 0;
  int64_t FPosition = 0;
};

String CAFile() {
  for (const char* name : {"ANCHORS_CA_FILE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return UTF8Decode(value);
  }
  return String();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [URL ...]\n", argv[0]);
    return 2;
  }
  try {
    TIdSSLIOHandlerSocketOpenSSL handler;
    TIdSSLOptions* ssl = handler.SSLOptions();
    ssl->SetMethod(sslvSSLv23);
    ssl->SetMode(sslmUnassigned);
    ssl->SetVerifyMode({sslvrfPeer});
    ssl->SetVerifyDepth(9);
    ssl->SetRootCertFile(CAFile());

    TIdHTTP http;
    http.SetIOHandler(&handler);
    http.SetHandleRedirects(true);

    TStdoutStream out;
    for (int i = 1; i < argc; ++i) {
      http.Get(UTF8Decode(argv[i]), &out);
    }
    out.Flush();
    http.SetIOHandler(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
