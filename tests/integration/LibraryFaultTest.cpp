// The stack itself (not the tool) against nginx while chosen system calls
// fail at random, each run one operation in LibraryFaultDriver under libfiu's
// POSIX preload library with a fixed seed: a download to a file stream, a
// POST of a few hundred KB from a file stream (to form_server.py behind
// nginx, which answers with the length and SHA-256 of what it got), and the
// cookie store saved to a cookie file. Every run either completes
// byte-identical or fails with an exception of the stack's tree (a file
// stream's or the cookie file's own where a file call failed), leaving at
// most a prefix of the body in the target stream and never a broken cookie
// file; never a crash, a leak (under the sanitizers) or a wait without
// bound. An interrupted call (EINTR) is retried and never seen. Over TLS the
// socket is read and written with read() and write(), so recv and send
// failures leave HTTPS whole: the table shows which faults bite where.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/peers/ChildProcess.h"
#include "tests/peers/FormServer.h"
#include "tests/peers/InjectedFaults.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/PeerProcess.h"
#include "tests/peers/TestPki.h"
#include "tools/fetch/FetchCookieFile.h"

using namespace bwtest;

namespace {

const std::vector<bw::fetch::TNetscapeCookie> kCookies = {
    {"127.0.0.1", false, "/", false, false, 0, "session", "s-4711"},
    {"127.0.0.1", false, "/", false, false, 0, "theme", "dark"},
    {"127.0.0.1", false, "/", false, false, 0, "lang", "de"},
};

std::string SetCookieHeaders() {
  std::string text;
  for (const auto& c : kCookies) text += "add_header Set-Cookie \"" + c.Name + "=" + c.Value + "; Path=/\"; ";
  return text;
}

struct TPeers {
  TScratchDir Dir{"bw-library-faults"};
  TFormServer Form{Dir.File("form.log")};
  std::unique_ptr<TNginxServer> Nginx;
  std::string Body;
  std::string PostSource;
  std::string PostAnswer;

  TPeers() {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", ""});
    config.ServerExtra = "location = /upload { client_max_body_size 10m; proxy_pass http://127.0.0.1:" +
                         std::to_string(Form.Port()) + "; }\n    location = /cookies { " +
                         SetCookieHeaders() + "return 200 \"ok\\n\"; }";
    Nginx = std::make_unique<TNginxServer>(config);
    Body = Pseudorandom(1024 * 1024 + 7, 4242);
    Nginx->WriteDocument("body.bin", Body);
    const std::string upload = Pseudorandom(300 * 1024 + 3, 77);
    PostSource = Dir.Write("upload.bin", upload);
    PostAnswer = "body " + std::to_string(upload.size()) + " " + Sha256(PostSource) + "\n";
  }

  static std::string Pseudorandom(size_t ASize, uint32_t ASeed) {
    std::string out(ASize, '\0');
    for (char& c : out) {
      ASeed = ASeed * 1103515245u + 12345u;
      c = static_cast<char>(ASeed >> 24);
    }
    return out;
  }

  // By the openssl command, so the answer is checked by other code than the
  // server's.
  static std::string Sha256(const std::string& AFile) {
    FILE* pipe = ::popen((FindProgram("openssl") + " dgst -sha256 -r " + AFile).c_str(), "r");
    char line[200] = {};
    const bool ok = pipe && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe) ::pclose(pipe);
    if (!ok) throw std::runtime_error("openssl dgst failed");
    return std::string(line).substr(0, 64);
  }
};

TPeers& Peers() {
  static TPeers peers;
  return peers;
}

struct TFault {
  const char* Point;
  double Rate;
  int Errno; // 0: the point's own choice of errno
};

enum class TOp { Get, Post, Cookies };

struct TOperation {
  const char* Name;
  TOp Op;
  bool Tls;
};

const TOperation kOperations[] = {
    {"get http", TOp::Get, false},   {"get https", TOp::Get, true},         {"post http", TOp::Post, false},
    {"post https", TOp::Post, true}, {"cookies http", TOp::Cookies, false},
};

// The driver's exit codes.
enum { kWhole = 0, kStackError = 1, kStreamError = 2, kCookieFileError = 3 };

struct TRun {
  int Code = -1;
  std::string Line;   // the driver's report
  std::string Err;    // its standard error: the sanitizers' reports
  std::string File;   // the target stream's or cookie file's content afterwards
  std::string Debris; // files other than the cookie file left in its folder
};

const std::string kOldJar =
    bw::fetch::FormatCookieFile({{"127.0.0.1", false, "/", false, false, 0, "old", "1"}});

TRun RunDriver(const TOperation& AOperation, const TFault& AFault, unsigned ASeed) {
  static int counter = 0;
  TPeers& peers = Peers();
  const std::string dir = peers.Dir.File("run" + std::to_string(++counter));
  std::filesystem::create_directory(dir);
  const std::string base = AOperation.Tls
                               ? "https://localhost:" + std::to_string(peers.Nginx->TlsPort("main"))
                               : "http://127.0.0.1:" + std::to_string(peers.Nginx->HttpPort());
  const char* path = AOperation.Op == TOp::Get    ? "/body.bin"
                     : AOperation.Op == TOp::Post ? "/upload"
                                                  : "/cookies";
  const std::string file = dir + (AOperation.Op == TOp::Cookies ? "/cookies.txt" : "/target");
  if (AOperation.Op == TOp::Cookies) std::ofstream(file, std::ios::binary) << kOldJar;
  const char* op = AOperation.Op == TOp::Get ? "get" : AOperation.Op == TOp::Post ? "post" : "cookies";
  std::vector<std::string> args{BW_FAULT_DRIVER,
                                op,
                                base + path,
                                file,
                                AOperation.Op == TOp::Post ? peers.PostSource : "-",
                                AOperation.Tls ? TTestPki::Get().Root() : "-",
                                AFault.Point,
                                std::to_string(AFault.Rate),
                                std::to_string(AFault.Errno)};
  std::vector<std::string> env = EnvironmentWithout({"LD_PRELOAD=", "FIU_", "SSL_CERT_FILE="});
  env.push_back(std::string("LD_PRELOAD=") + kFiuPosixPreload);
  env.push_back("FIU_PRNG_SEED=" + std::to_string(ASeed));
  const TChildResult child = RunChild(args, env, dir + "/report", dir + "/err", std::chrono::seconds(30));
  if (child.Killed) ADD_FAILURE() << "no end within 30 s";
  TRun run;
  run.Code = child.Code;
  run.Line = ReadWholeFile(dir + "/report");
  run.Err = ReadWholeFile(dir + "/err");
  run.File = ReadWholeFile(file);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "cookies.txt" && name != "target" && name != "report" && name != "err")
      run.Debris += name + " ";
  }
  return run;
}

// Checks one run against the promise; true when it ended whole.
bool CheckRun(const TOperation& AOperation, const TFault& AFault, const TRun& ARun) {
  TPeers& peers = Peers();
  const std::string expected = AOperation.Op == TOp::Get    ? peers.Body
                               : AOperation.Op == TOp::Post ? peers.PostAnswer
                                                            : bw::fetch::FormatCookieFile(kCookies);
  EXPECT_TRUE(ARun.Debris.empty()) << "left behind: " << ARun.Debris;
  if (ARun.Code != kWhole && ARun.Code != kStackError && ARun.Code != kStreamError &&
      ARun.Code != kCookieFileError) {
    // A crash, a sanitizer's finding, or an exception from outside the trees.
    ADD_FAILURE() << "exit " << ARun.Code << ": " << ARun.Line << ARun.Err;
    return false;
  }
  if (ARun.Code == kWhole) {
    EXPECT_TRUE(ARun.File == expected) << "whole with " << ARun.File.size() << " of " << expected.size()
                                       << " bytes: " << ARun.File.substr(0, 200);
    return true;
  }
  // The report: kind, class, and a message that says more than a number.
  const size_t colon = ARun.Line.find(": ");
  EXPECT_TRUE(colon != std::string::npos && colon > ARun.Line.find(' ')) << ARun.Line;
  const std::string message = colon == std::string::npos ? std::string() : ARun.Line.substr(colon + 2);
  EXPECT_FALSE(std::regex_match(message, std::regex(" *(Socket Error # [0-9]+)? *\n?"))) << ARun.Line;
  if (AOperation.Op == TOp::Cookies) {
    EXPECT_EQ(ARun.Code, kCookieFileError) << ARun.Line;
    EXPECT_TRUE(ARun.File == kOldJar) << "the old cookie file was not kept: " << ARun.File;
  } else {
    // A file stream's own exception only where a file call failed.
    const bool fileCall = std::string(AFault.Point).find("posix/io/net/") != 0;
    EXPECT_TRUE(ARun.Code == kStackError || (fileCall && ARun.Code == kStreamError)) << ARun.Line;
    EXPECT_TRUE(ARun.File.size() <= expected.size() && expected.compare(0, ARun.File.size(), ARun.File) == 0)
        << "not a prefix: " << ARun.File.size() << " bytes of " << expected.size();
  }
  return false;
}

std::string Trace(const TOperation& AOperation, const TFault& AFault, unsigned ASeed) {
  return std::string(AOperation.Name) + " | " + AFault.Point + " rate " + std::to_string(AFault.Rate) +
         " errno " + std::to_string(AFault.Errno) + " | seed " + std::to_string(ASeed);
}

bool Skip() { return ::access(kFiuPosixPreload, R_OK) != 0; }

TEST(LibraryFaults, EveryOperationIsWholeOrFailsCleanly) {
  if (Skip()) GTEST_SKIP() << "libfiu's preload library is not installed";
  const std::vector<TFault> network = {
      {"posix/io/net/recv", 0.3, 0},        {"posix/io/net/recv", 0.2, ECONNRESET},
      {"posix/io/net/recv", 0.2, EAGAIN},   {"posix/io/net/send", 0.2, 0},
      {"posix/io/rw/read", 0.2, 0},         {"posix/io/rw/write", 0.3, ENOSPC},
      {"posix/io/rw/write", 0.3, EIO},      {"posix/io/net/connect", 0.5, 0},
      {"posix/io/net/poll", 0.05, ENOBUFS}, {"posix/io/oc/open", 0.3, 0},
  };
  const std::vector<TFault> files = {
      {"posix/io/rw/write", 0.5, ENOSPC}, {"posix/io/rw/write", 0.5, EIO},   {"posix/io/oc/open", 0.5, 0},
      {"posix/io/oc/close", 0.5, EIO},    {"posix/io/sync/fsync", 0.5, EIO}, {"posix/io/dir/rename", 0.5, 0},
  };
  for (const TOperation& operation : kOperations) {
    for (const TFault& fault : operation.Op == TOp::Cookies ? files : network) {
      int whole = 0;
      int failed = 0;
      for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(Trace(operation, fault, seed));
        (CheckRun(operation, fault, RunDriver(operation, fault, seed)) ? whole : failed)++;
      }
      std::printf("%-12s fault %-20s errno %-3d rate %.2f runs %d whole %d failed cleanly %d\n",
                  operation.Name, fault.Point, fault.Errno, fault.Rate, whole + failed, whole, failed);
    }
  }
}

// An interrupted call is repeated where it was: never a failure.
TEST(LibraryFaults, InterruptedCallsAreRetried) {
  if (Skip()) GTEST_SKIP() << "libfiu's preload library is not installed";
  const std::vector<const char*> network = {"posix/io/net/recv", "posix/io/net/send", "posix/io/net/poll",
                                            "posix/io/rw/read",  "posix/io/rw/write", "posix/io/net/connect",
                                            "posix/io/oc/open"};
  const std::vector<const char*> files = {"posix/io/rw/write", "posix/io/oc/open", "posix/io/sync/fsync"};
  for (const TOperation& operation : kOperations) {
    for (const char* point : operation.Op == TOp::Cookies ? files : network) {
      const TFault fault{point, 0.1, EINTR};
      SCOPED_TRACE(Trace(operation, fault, 7));
      const TRun run = RunDriver(operation, fault, 7);
      EXPECT_EQ(run.Code, kWhole) << run.Line;
      CheckRun(operation, fault, run);
    }
  }
}

} // namespace
