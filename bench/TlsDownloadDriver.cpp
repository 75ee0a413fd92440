// Reading a large file over TLS 1.3 from nginx on loopback through the TLS
// I/O handler, beside curl fetching the same file from the same server in the
// same run, and beside the one-core AES-256-GCM figure of openssl speed at
// 16 KiB blocks (the cipher TLS 1.3 negotiates here, and its record size).
//
// Usage: bw_bench_TlsDownloadDriver [MiB=256] [runs=3]
// Prints one line per figure (best of the runs, MB/s with 1 MB = 10^6 bytes)
// and the ratios the goals are stated in. Beside the wall-clock figures it
// gives each client's own CPU time per download as a rate (bytes per CPU
// second, user and system), which stays meaningful on a machine busy with
// other work, where the wall clock mostly measures the wait for a core.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration ADuration) { return std::chrono::duration<double>(ADuration).count(); }

// CPU seconds (user and system) of this process or of its waited-for children.
double CpuSeconds(int AWho, bool ASystemOnly = false) {
  rusage usage{};
  ::getrusage(AWho, &usage);
  auto seconds = [](const timeval& AValue) { return AValue.tv_sec + AValue.tv_usec / 1e6; };
  return ASystemOnly ? seconds(usage.ru_stime) : seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TFigure {
  double WallMBps = 0;
  double CpuMBps = 0;
  // The part of the CPU time spent in the kernel.
  double SystemShare = 0;
};

std::string Run(const std::string& ACommand) {
  std::string output;
  if (FILE* pipe = ::popen(ACommand.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// One download through the handler; zeros when the byte count is wrong.
TFigure OurDownload(uint16_t APort, int64_t ABytes) {
  const Clock::time_point start = Clock::now();
  const double cpuStart = CpuSeconds(RUSAGE_SELF);
  const double sysStart = CpuSeconds(RUSAGE_SELF, true);
  TIdSSLIOHandlerSocketOpenSSL handler;
  handler.SetHost(u"127.0.0.1");
  handler.SetPort(APort);
  handler.SetURIToCheck(u"https://localhost:" + IntToStr(APort) + u"/big.bin");
  handler.SSLOptions()->SetMethod(sslvSSLv23);
  handler.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
  handler.SSLOptions()->SetVerifyMode({sslvrfPeer});
  handler.SSLOptions()->SetVerifyDepth(5);
  handler.Open();
  handler.Write(u"GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  int64_t length = -1;
  for (String line = handler.ReadLn(); !line.empty(); line = handler.ReadLn()) {
    if (line.rfind(u"Content-Length: ", 0) == 0) length = StrToInt64(line.substr(16));
  }
  if (length != ABytes) return {};
  handler.ReadStream(nullptr, length);
  handler.Close();
  const double bytes = static_cast<double>(ABytes);
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpuStart;
  return {bytes / Seconds(Clock::now() - start) / 1e6, bytes / cpu / 1e6,
          (CpuSeconds(RUSAGE_SELF, true) - sysStart) / cpu};
}

TFigure CurlDownload(uint16_t APort, int64_t ABytes) {
  const double cpuStart = CpuSeconds(RUSAGE_CHILDREN);
  const double sysStart = CpuSeconds(RUSAGE_CHILDREN, true);
  const std::string out = Run("curl -q -s --http1.1 --noproxy '*' --cacert '" + TTestPki::Get().Root() +
                              "' -o /dev/null -w '%{speed_download} %{size_download}' https://localhost:" +
                              std::to_string(APort) + "/big.bin");
  double speed = 0;
  long long size = 0;
  if (std::sscanf(out.c_str(), "%lf %lld", &speed, &size) != 2 || size != ABytes) return {};
  const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  return {speed / 1e6, static_cast<double>(ABytes) / cpu / 1e6,
          (CpuSeconds(RUSAGE_CHILDREN, true) - sysStart) / cpu};
}

// openssl speed's kB/s (1000 bytes) of AES-256-GCM at 16 KiB blocks, in MB/s.
double AesGcmCeiling() {
  const std::string out = Run("openssl speed -evp aes-256-gcm -bytes 16384 -seconds 2 2>/dev/null");
  const size_t at = out.rfind("AES-256-GCM");
  const size_t alt = out.rfind("aes-256-gcm");
  const size_t line = at != std::string::npos ? at : alt;
  if (line == std::string::npos) return 0;
  const std::string rest = out.substr(line);
  const size_t k = rest.find('k');
  const size_t begin = rest.find_last_of(' ', k);
  return k == std::string::npos ? 0 : std::atof(rest.substr(begin + 1, k - begin - 1).c_str()) / 1000;
}

} // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int64_t bytes = mib << 20;

  TTestPki& pki = TTestPki::Get();
  TNginxConfig config;
  config.TlsListeners.push_back({"tls13", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.3", ""});
  TNginxServer nginx(config);
  {
    std::ofstream big(nginx.Docroot() + "/big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int64_t i = 0; i < mib; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const uint16_t port = nginx.TlsPort("tls13");

  TFigure ours;
  TFigure curl;
  for (int i = 0; i < runs; ++i) {
    const TFigure o = OurDownload(port, bytes);
    const TFigure c = CurlDownload(port, bytes);
    std::printf("# run %d: handler %.1f MB/s (%.1f per CPU second, %.0f%% of it in the kernel), "
                "curl %.1f MB/s (%.1f per CPU second, %.0f%% in the kernel)\n",
                i + 1, o.WallMBps, o.CpuMBps, o.SystemShare * 100, c.WallMBps, c.CpuMBps,
                c.SystemShare * 100);
    ours = {std::max(ours.WallMBps, o.WallMBps), std::max(ours.CpuMBps, o.CpuMBps)};
    curl = {std::max(curl.WallMBps, c.WallMBps), std::max(curl.CpuMBps, c.CpuMBps)};
  }
  const double aes = AesGcmCeiling();
  std::printf("tls13_download.handler: %.1f MB/s\n", ours.WallMBps);
  std::printf("tls13_download.curl: %.1f MB/s\n", curl.WallMBps);
  std::printf("tls13_download_per_cpu_second.handler: %.1f MB/s\n", ours.CpuMBps);
  std::printf("tls13_download_per_cpu_second.curl: %.1f MB/s\n", curl.CpuMBps);
  std::printf("aes_256_gcm_16k.openssl_speed: %.1f MB/s\n", aes);
  if (curl.WallMBps > 0) std::printf("ratio.handler_to_curl: %.2f\n", ours.WallMBps / curl.WallMBps);
  if (aes > 0) std::printf("ratio.handler_to_aes_gcm: %.2f\n", ours.WallMBps / aes);
  if (aes > 0) std::printf("ratio.handler_per_cpu_second_to_aes_gcm: %.2f\n", ours.CpuMBps / aes);
  return ours.WallMBps > 0 ? 0 : 1;
}
