// The command-line tool downloading from nginx while chosen system calls
// fail at random (libfiu's fiu-run, with a fixed seed per run so a failure
// can be repeated): every transfer either completes byte-identical or fails
// with a clear error (an exit code of the tool's table and one message line);
// never a short or altered body reported as success, never a crash, never a
// wait without bound. An interrupted call (EINTR) is always retried and never
// visible.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/peers/ChildProcess.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/PeerProcess.h"
#include "tests/peers/SocksServers.h"
#include "tests/peers/SquidProxy.h"
#include "tests/peers/TestPki.h"

using namespace bwtest;

namespace {

constexpr const char kFiuRun[] = "/usr/bin/fiu-run";

TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", ""});
    // A text body goes out gzip-compressed and chunked (no length).
    config.HttpExtra = "types { text/plain txt; application/octet-stream bin; }\n"
                       "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 10;";
    return config;
  }());
  static const bool documents = [] {
    std::string binary(1024 * 1024 + 7, '\0');
    uint32_t x = 4242;
    for (char& c : binary) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    server.WriteDocument("body.bin", binary);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    server.WriteDocument("text.txt", text);
    return true;
  }();
  (void)documents;
  return server;
}

struct TRun {
  int Code = -1;
  std::string Err;
  std::string Body;
};

// The tool under fiu-run with AControl (its -c command) and FIU_PRNG_SEED,
// its body to a file; at most 60 seconds.
TRun RunWithFaults(const std::string& AControl, unsigned ASeed, const std::vector<std::string>& AArgs) {
  static TScratchDir dir("bw-faults");
  static int counter = 0;
  const std::string body = dir.File("body" + std::to_string(++counter));
  const std::string err = dir.File("err" + std::to_string(counter));
  std::vector<std::string> args{kFiuRun, "-x", "-c", AControl, BW_FETCH_TOOL, "-s", "-S", "-o", body};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  // The leak checker reports through write(): with every write failing it
  // never finishes. Under write faults the sanitizer build checks the rest.
  const bool writeFaults = AControl.find("posix/io/rw/write") != std::string::npos;
  std::vector<std::string> env = EnvironmentWithout({"SSL_CERT_FILE=", "FIU_"});
  bool asanOptions = false;
  for (std::string& entry : env) {
    if (writeFaults && entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":detect_leaks=0";
      asanOptions = true;
    }
  }
  if (writeFaults && !asanOptions) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  env.push_back("FIU_PRNG_SEED=" + std::to_string(ASeed));
  const TChildResult child = RunChild(args, env, "/dev/null", err);
  if (child.Killed) ADD_FAILURE() << "no end within 60 s: " << AControl << " seed " << ASeed;
  TRun run;
  run.Code = child.Code;
  run.Err = ReadWholeFile(err);
  run.Body = ReadWholeFile(body);
  return run;
}

struct TTransfer {
  const char* Name;
  std::vector<std::string> Args;
  std::string Expected;
};

std::vector<TTransfer> Transfers() {
  const std::string http = "http://127.0.0.1:" + std::to_string(Nginx().HttpPort());
  const std::string https = "https://localhost:" + std::to_string(Nginx().TlsPort("main"));
  const std::string binary = ReadWholeFile(Nginx().Docroot() + "/body.bin");
  const std::string text = ReadWholeFile(Nginx().Docroot() + "/text.txt");
  const std::string ca = TTestPki::Get().Root();
  const std::string squid = "http://127.0.0.1:" + std::to_string(SquidProxy().Port());
  const std::string socks = "socks5h://127.0.0.1:" + std::to_string(MicrosocksServer().Port());
  return {
      {"http by length", {http + "/body.bin"}, binary},
      {"http chunked", {"--compressed", http + "/text.txt"}, text},
      {"https by length", {"--cacert", ca, https + "/body.bin"}, binary},
      {"https chunked", {"--cacert", ca, "--compressed", https + "/text.txt"}, text},
      {"http through squid", {"-x", squid, http + "/body.bin"}, binary},
      {"https through a squid tunnel", {"-x", squid, "--cacert", ca, https + "/body.bin"}, binary},
      {"https through socks 5", {"-x", socks, "--cacert", ca, https + "/body.bin"}, binary},
  };
}

// The exit codes of the tool's table that a failing system call may bring.
const std::set<int> kCleanFailures = {1, 2, 6, 7, 23, 26, 28, 35, 55, 56, 60, 61};

struct TFault {
  const char* Point;
  const char* Rate;
  int Errno; // 0: the point's own choice of errno
};

TEST(FaultInjection, EveryTransferIsWholeOrFailsCleanly) {
  if (::access(kFiuRun, X_OK) != 0) GTEST_SKIP() << "fiu-run is not installed";
  const std::vector<TFault> faults = {
      {"posix/io/net/recv", "0.3", 0},      {"posix/io/net/recv", "0.2", ECONNRESET},
      {"posix/io/net/recv", "0.2", EAGAIN}, {"posix/io/net/send", "0.2", EAGAIN},
      {"posix/io/net/send", "0.2", 0},      {"posix/io/rw/read", "0.2", 0},
      {"posix/io/rw/write", "0.3", ENOSPC}, {"posix/io/rw/write", "0.3", EIO},
      {"posix/io/net/connect", "0.5", 0},   {"posix/io/net/poll", "0.05", ENOBUFS},
      {"posix/io/oc/open", "0.3", 0},
  };
  // Per fault: runs that ended whole, and that failed cleanly.
  std::vector<std::pair<int, int>> tally(faults.size());
  for (const TTransfer& transfer : Transfers()) {
    for (size_t f = 0; f < faults.size(); ++f) {
      const TFault& fault = faults[f];
      for (unsigned seed = 1; seed <= 3; ++seed) {
        std::string control = std::string("enable_random name=") + fault.Point + ",probability=" + fault.Rate;
        if (fault.Errno) control += ",failinfo=" + std::to_string(fault.Errno);
        SCOPED_TRACE(std::string(transfer.Name) + " | " + control + " | seed " + std::to_string(seed));
        const TRun run = RunWithFaults(control, seed, transfer.Args);
        if (run.Code == 0) {
          ++tally[f].first;
          EXPECT_TRUE(run.Body == transfer.Expected)
              << "success with " << run.Body.size() << " of " << transfer.Expected.size() << " bytes";
        } else {
          ++tally[f].second;
          EXPECT_TRUE(kCleanFailures.count(run.Code)) << "exit " << run.Code << ": " << run.Err;
          EXPECT_FALSE(run.Err.empty()) << "exit " << run.Code << " without a message";
        }
      }
    }
  }
  // The table for the record: fault, rate, runs, whole, failed cleanly.
  for (size_t f = 0; f < faults.size(); ++f) {
    std::printf("fault %-22s errno %-3d rate %-5s runs %3d whole %3d failed cleanly %3d\n", faults[f].Point,
                faults[f].Errno, faults[f].Rate, tally[f].first + tally[f].second, tally[f].first,
                tally[f].second);
  }
}

// An interrupted call is repeated where it was: never a failure.
TEST(FaultInjection, InterruptedCallsAreRetried) {
  if (::access(kFiuRun, X_OK) != 0) GTEST_SKIP() << "fiu-run is not installed";
  for (const TTransfer& transfer : Transfers()) {
    // Calls made once per transfer (connect, bind) fail more often, so that
    // every transfer meets some.
    for (const auto& [point, rate] :
         std::vector<std::pair<const char*, const char*>>{{"posix/io/net/recv", "0.1"},
                                                          {"posix/io/net/send", "0.1"},
                                                          {"posix/io/net/poll", "0.1"},
                                                          {"posix/io/rw/read", "0.1"},
                                                          {"posix/io/rw/write", "0.1"},
                                                          {"posix/io/net/connect", "0.5"},
                                                          {"posix/io/net/bind", "0.5"}}) {
      const std::string control = std::string("enable_random name=") + point + ",probability=" + rate +
                                  ",failinfo=" + std::to_string(EINTR);
      SCOPED_TRACE(std::string(transfer.Name) + " | " + control);
      const TRun run = RunWithFaults(control, 7, transfer.Args);
      EXPECT_EQ(run.Code, 0) << run.Err;
      EXPECT_TRUE(run.Body == transfer.Expected) << run.Body.size() << " of " << transfer.Expected.size();
    }
  }
}

// The exit code names the class of a failure that always happens.
TEST(FaultInjection, ExitCodesNameTheFailure) {
  if (::access(kFiuRun, X_OK) != 0) GTEST_SKIP() << "fiu-run is not installed";
  struct TCase {
    std::string Control;
    int Code;
    bool Tls = false;
  };
  const std::vector<TCase> cases = {
      {"enable name=posix/io/net/recv,failinfo=" + std::to_string(ECONNRESET), 56},
      {"enable name=posix/io/net/send,failinfo=" + std::to_string(EPIPE), 55},
      {"enable name=posix/io/rw/write,failinfo=" + std::to_string(ENOSPC), 23},
      {"enable name=posix/io/net/connect,failinfo=" + std::to_string(ECONNREFUSED), 7},
      // The TLS library reads and writes the socket with read() and write():
      // a connection that breaks in the handshake is a TLS failure.
      {"enable name=posix/io/rw/read,failinfo=" + std::to_string(ECONNRESET), 35, true},
  };
  const std::vector<TTransfer> transfers = Transfers();
  for (const TCase& c : cases) {
    const TRun run = RunWithFaults(c.Control, 1, transfers[c.Tls ? 2 : 0].Args);
    EXPECT_EQ(run.Code, c.Code) << c.Control << ": " << run.Err;
  }
}

} // namespace
