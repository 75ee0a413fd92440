// Building a client TLS context the way every new connection does, with the
// system's root bundle as the trusted roots: the roots are loaded once per
// process and shared, so a context after the first costs what OpenSSL's own
// set-up costs, not a parse of every certificate in the bundle.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "platform/SysUtils.h"
#include "tls/IdSSLOpenSSLContext.h"

using namespace bw;

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void BM_TlsClientContextWithSystemRoots(benchmark::State& AState) {
  if (::access(kSystemBundle, R_OK) != 0) {
    AState.SkipWithError("no system root bundle");
    return;
  }
  for (auto _ : AState) {
    TIdSSLContext context;
    context.SetMethod(sslvSSLv23);
    context.SetMode(sslmClient);
    context.SetVerifyMode({sslvrfPeer});
    context.SetRootCertFile(UTF8Decode(kSystemBundle));
    context.BuildContext(sslCtxClient);
    benchmark::DoNotOptimize(context.Context());
  }
}
BENCHMARK(BM_TlsClientContextWithSystemRoots)->Unit(benchmark::kMicrosecond);

} // namespace
