// The HTTP client through a proxy that breaks the network on purpose
// (tests/peers/FaultProxy.h), in front of nginx and, for CONNECT tunnels, of
// squid: answers cut or reset at each place where a reader could go wrong,
// stalls, drips and delays, kept-alive connections that die between two
// requests, and uploads cut on their way. Every transfer either ends with
// the very bytes the server sent or fails with an exception of the stack's
// own tree, with a prefix of the body in the caller's stream; a request goes
// out again only when it may (an idempotent one that went out on a reused
// connection and got no byte back), and then once. The offsets come from a
// clean run through the same proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/IdHTTP.h"
#include "mime/IdCompressorZLib.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/peers/FaultProxy.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/SquidProxy.h"
#include "tests/peers/TestPki.h"
#include "tests/platform/ProcessResources.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

std::string Binary(size_t ASize, uint32_t ASeed) {
  std::string out(ASize, '\0');
  uint32_t x = ASeed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Text that compresses to about a third: gzip gives a chunked answer of
// many chunks.
std::string Words(size_t ASize) {
  static const char* const words[] = {"network", "answer", "chunk", "record", "proxy", "stall",
                                      "reset",   "client", "body",  "header", "drip",  "offset"};
  std::string out;
  uint32_t x = 7;
  while (out.size() < ASize) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % 12];
    out += (x >> 8) % 9 == 0 ? "\n" : " ";
    out += std::to_string((x >> 20) % 1000);
  }
  out.resize(ASize);
  return out;
}

struct TDocuments {
  std::string Blob = Binary(300 * 1024, 1);
  std::string Text = Words(300 * 1024);
  std::string SmallBlob = Binary(8 * 1024, 2);
  std::string SmallText = Words(6 * 1024);
  std::string MediumBlob = Binary(32 * 1024, 3);
};

const TDocuments& Documents() {
  static const TDocuments documents;
  return documents;
}

// The TLS listener closes after each answer, with a close_notify after the
// body. An upload is answered by a second location once nginx has the
// whole body, which a location of its own would answer before.
TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", "keepalive_requests 1;"});
    config.HttpExtra = "types { text/plain txt; }\n  gzip on;\n  gzip_types text/plain;\n"
                       "  gzip_min_length 10;\n  client_max_body_size 8m;";
    config.ServerExtra = "location /dav/ { dav_methods PUT DELETE; create_full_put_path on; }\n"
                         "    location = /upload { proxy_pass http://127.0.0.1:$server_port/uploaded; }\n"
                         "    location = /uploaded { return 200 \"received $content_length\\n\"; }";
    return config;
  }());
  static const bool written = [] {
    const TDocuments& d = Documents();
    std::filesystem::create_directories(server.Docroot() + "/dav");
    server.WriteDocument("blob.bin", d.Blob);
    server.WriteDocument("text.txt", d.Text);
    server.WriteDocument("small.bin", d.SmallBlob);
    server.WriteDocument("small.txt", d.SmallText);
    server.WriteDocument("medium.bin", d.MediumBlob);
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
      server.WriteDocument(name, std::string("the answer of ") + name + "\n");
    return true;
  }();
  (void)written;
  return server;
}

// One client for a whole group of cases: TLS handler (clear for http URLs),
// the compressor, and a read time-out that only a stall reaches.
struct TClient {
  TIdSSLIOHandlerSocketOpenSSL TLS;
  TIdCompressorZLib Zlib;
  TIdHTTP HTTP;
  explicit TClient(int32_t AReadTimeout = 5000) {
    TLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
    TLS.SSLOptions()->SetVerifyDepth(9);
    TLS.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
    TLS.SSLOptions()->SetMethod(sslvSSLv23);
    HTTP.SetIOHandler(&TLS);
    HTTP.SetCompressor(&Zlib);
    HTTP.SetReadTimeout(AReadTimeout);
  }
  ~TClient() {
    HTTP.SetCompressor(nullptr);
    HTTP.SetIOHandler(nullptr);
  }
};

String Url(const TFaultProxy& AProxy, const std::string& APath, bool ATls = false) {
  return UTF8Decode((ATls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(AProxy.Port()) +
                    APath);
}

std::string Content(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

struct TOutcome {
  bool Ok = false;
  std::string Body;
  std::string Error;
};

// Anything but the stack's own exceptions escapes and fails the test.
TOutcome Fetch(TIdHTTP& AHttp, const String& AUrl) {
  TMemoryStream stream;
  TOutcome outcome;
  try {
    AHttp.Get(AUrl, &stream);
    outcome.Ok = true;
  } catch (const EIdException& e) {
    outcome.Error = Utf8(e.Message());
  }
  outcome.Body = Content(stream);
  return outcome;
}

// Per kind of fault, for the record at the end: downloads, whole bodies and
// clean failures (anything else fails its test).
struct TTally {
  int Runs = 0;
  int Whole = 0;
  int Failed = 0;
};

std::map<std::string, TTally>& Tallies() {
  static std::map<std::string, TTally> tallies;
  return tallies;
}

void Count(const std::string& AKind, bool AWhole) {
  TTally& tally = Tallies()[AKind];
  ++tally.Runs;
  ++(AWhole ? tally.Whole : tally.Failed);
}

const char* KindName(TFaultKind AKind) {
  switch (AKind) {
  case fkCut:
    return "cut (FIN)";
  case fkReset:
    return "reset (RST)";
  case fkStall:
    return "stall";
  case fkDrip:
    return "drip";
  case fkDelay:
    return "delay";
  default:
    return "none";
  }
}

class TTallyPrinter : public ::testing::Environment {
public:
  void TearDown() override {
    for (const auto& [kind, tally] : Tallies()) {
      std::printf("fault %-20s downloads %3d whole %3d failed cleanly %3d\n", kind.c_str(), tally.Runs,
                  tally.Whole, tally.Failed);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kTallyPrinter =
    ::testing::AddGlobalTestEnvironment(new TTallyPrinter);

// The whole body, or an error with a prefix of it.
void ExpectWholeOrPrefix(const TOutcome& AOutcome, const std::string& ABody) {
  if (AOutcome.Ok) {
    EXPECT_TRUE(AOutcome.Body == ABody)
        << "a body of " << AOutcome.Body.size() << " bytes, not " << ABody.size() << ", reported as whole";
  } else {
    EXPECT_LE(AOutcome.Body.size(), ABody.size());
    EXPECT_TRUE(ABody.compare(0, AOutcome.Body.size(), AOutcome.Body) == 0)
        << "the stream holds bytes that are not the body's";
  }
}

// The connections accepted since the last plan, once the proxy has closed
// all of them (a connection's last bytes, a close_notify, are in the
// record then).
std::vector<TForwarded> Settled(const TFaultProxy& AProxy) {
  EXPECT_TRUE(AProxy.WaitUntilIdle(std::chrono::seconds(5)));
  return AProxy.Forwarded();
}

// What a clean run sent to the client on its one connection.
std::string CleanAnswer(TFaultProxy& AProxy, TClient& AClient, const String& AUrl, const std::string& ABody) {
  AClient.HTTP.Disconnect();
  AProxy.Plan({});
  const TOutcome clean = Fetch(AClient.HTTP, AUrl);
  EXPECT_TRUE(clean.Ok) << clean.Error;
  EXPECT_TRUE(clean.Body == ABody);
  AClient.HTTP.Disconnect();
  const std::vector<TForwarded> record = Settled(AProxy);
  return record.size() == 1 ? record[0].ToClient : std::string();
}

size_t HeadEnd(const std::string& AAnswer) {
  const size_t at = AAnswer.find("\r\n\r\n");
  return at == std::string::npos ? AAnswer.size() : at + 4;
}

// How many times a request line reached the server, over all connections.
int Arrivals(const TFaultProxy& AProxy, const std::string& ARequestLine) {
  int count = 0;
  for (const TForwarded& connection : AProxy.Forwarded()) {
    for (size_t at = connection.ToServer.find(ARequestLine); at != std::string::npos;
         at = connection.ToServer.find(ARequestLine, at + 1)) {
      ++count;
    }
  }
  return count;
}

// The sockets and threads of the process before a group: after it, with its
// client and proxy gone, none of its own are left.
struct TBaseline {
  std::set<std::string> Sockets = OpenSockets();
  size_t Threads = LiveThreads();

  void ExpectNothingLeft() const {
    EXPECT_EQ(SocketsOpenedSince(Sockets), std::vector<std::string>{});
    EXPECT_LE(LiveThreadsSettled(Threads), Threads);
  }
};

// A place to cut an answer at; Whole when it comes after all of the body.
struct TCut {
  std::string Where;
  size_t At;
  bool Whole = false;
  // A place in a TLS stream (see TFault).
  size_t Record = 0;
  size_t RecordsFrom = 0;
};

// Places in a clean answer over clear HTTP worth cutting at: in the head,
// and for a chunked body at its framing.
std::vector<TCut> HttpCuts(const std::string& AAnswer, bool AChunked) {
  const size_t head = HeadEnd(AAnswer);
  std::vector<TCut> cuts = {{"inside the status line", 5},
                            {"inside the header block", head / 2},
                            {"right after the header block", head}};
  if (AChunked) {
    const size_t sizeEnd = AAnswer.find("\r\n", head) + 2;
    const size_t firstSize = std::stoul(AAnswer.substr(head, sizeEnd - head), nullptr, 16);
    const size_t last = AAnswer.size() - 5; // "0\r\n\r\n"
    cuts.push_back({"inside a chunk-size line", head + 1});
    cuts.push_back({"inside a chunk's data", sizeEnd + firstSize / 2});
    cuts.push_back({"inside the middle of the body", (head + last) / 2});
    cuts.push_back({"before the last chunk", last});
    // The last chunk is in: the empty trailer adds nothing.
    cuts.push_back({"before the end of the trailer", AAnswer.size() - 2, true});
  } else {
    cuts.push_back({"inside the body", (head + AAnswer.size()) / 2});
    cuts.push_back({"one byte before the end", AAnswer.size() - 1});
  }
  cuts.push_back({"after the whole answer", AAnswer.size(), true});
  return cuts;
}

size_t RecordLength(const std::string& AStream, size_t AStart) {
  return 5 + (static_cast<uint8_t>(AStream[AStart + 3]) << 8 | static_cast<uint8_t>(AStream[AStart + 4]));
}

// Places in a clean TLS stream whose records start at AFrom (the server's
// part of the handshake, the answer's records, the close_notify last), by
// record: the handshake is not the same length in every run.
std::vector<TCut> TlsCuts(const std::string& AStream, size_t AFrom) {
  std::vector<size_t> starts;
  for (size_t at = AFrom; at + 5 <= AStream.size(); at += RecordLength(AStream, at)) starts.push_back(at);
  const size_t count = starts.size();
  // The last record is the close_notify alert, a short one.
  if (count < 4 || RecordLength(AStream, starts.back()) > 64) return {};
  const size_t middle = count / 2 + 1;
  const size_t middleLength = RecordLength(AStream, starts[middle - 1]);
  const size_t lastData = RecordLength(AStream, starts[count - 2]);
  const size_t closeNotify = RecordLength(AStream, starts[count - 1]);
  std::vector<TCut> cuts = {{"inside the handshake", 20, false, 1},
                            {"inside a record header", 2, false, middle},
                            {"inside a record body", middleLength / 2, false, middle},
                            {"one byte before the close_notify", lastData - 1, false, count - 1},
                            {"before the close_notify", 0, true, count},
                            {"after the whole stream", closeNotify, true, count}};
  for (TCut& cut : cuts) cut.RecordsFrom = AFrom;
  return cuts;
}

// Each cut, by FIN and by reset, gives the whole body only when it comes
// after all of it, and otherwise an error with a prefix of the body in the
// stream.
void RunCuts(TFaultProxy& AProxy, TClient& AClient, const String& AUrl, const std::string& ABody,
             const std::vector<TCut>& ACuts) {
  for (const TCut& cut : ACuts) {
    for (TFaultKind kind : {fkCut, fkReset}) {
      SCOPED_TRACE(cut.Where + (kind == fkCut ? ", FIN" : ", reset"));
      AClient.HTTP.Disconnect();
      TFault fault{kind, cut.At};
      fault.Record = cut.Record;
      fault.RecordsFrom = cut.RecordsFrom;
      AProxy.Plan({{fault, {}}});
      const TOutcome outcome = Fetch(AClient.HTTP, AUrl);
      ExpectWholeOrPrefix(outcome, ABody);
      Count(KindName(kind), outcome.Ok);
      // A reset after the whole body may still be reported.
      if (!cut.Whole || kind == fkCut) {
        EXPECT_EQ(outcome.Ok, cut.Whole) << outcome.Error;
      }
    }
  }
  AClient.HTTP.Disconnect();
  AProxy.Plan({});
  const TOutcome after = Fetch(AClient.HTTP, AUrl);
  EXPECT_TRUE(after.Ok && after.Body == ABody) << after.Error;
}

TEST(FaultProxy, AnswersCutAnywhereFailOrComeWhole) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy proxy(Nginx().HttpPort());
    TClient client;
    {
      SCOPED_TRACE("by length");
      const String url = Url(proxy, "/blob.bin");
      const std::string answer = CleanAnswer(proxy, client, url, Documents().Blob);
      ASSERT_FALSE(answer.empty());
      RunCuts(proxy, client, url, Documents().Blob, HttpCuts(answer, false));
    }
    {
      SCOPED_TRACE("chunked gzip");
      const String url = Url(proxy, "/text.txt");
      const std::string answer = CleanAnswer(proxy, client, url, Documents().Text);
      ASSERT_NE(answer.find("Transfer-Encoding: chunked"), std::string::npos);
      ASSERT_NE(answer.find("Content-Encoding: gzip"), std::string::npos);
      RunCuts(proxy, client, url, Documents().Text, HttpCuts(answer, true));
    }
  }
  baseline.ExpectNothingLeft();
}

TEST(FaultProxy, TlsStreamsCutAnywhereFailOrComeWhole) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy proxy(Nginx().TlsPort("main"));
    TClient client;
    for (const auto& [path, body] : {std::pair<std::string, std::string>{"/blob.bin", Documents().Blob},
                                     {"/text.txt", Documents().Text}}) {
      SCOPED_TRACE(path);
      const String url = Url(proxy, path, true);
      const std::string stream = CleanAnswer(proxy, client, url, body);
      const std::vector<TCut> cuts = TlsCuts(stream, 0);
      ASSERT_FALSE(cuts.empty());
      RunCuts(proxy, client, url, body, cuts);
    }
  }
  baseline.ExpectNothingLeft();
}

// client -> fault proxy -> squid -> nginx over TLS: the CONNECT answer, the
// handshake and the records inside the tunnel.
TEST(FaultProxy, TunnelsCutAnywhereFailOrComeWhole) {
  Nginx();
  SquidProxy();
  const TBaseline baseline;
  {
    TFaultProxy proxy(SquidProxy().Port());
    TClient client;
    client.HTTP.ProxyParams()->SetProxyServer(u"127.0.0.1");
    client.HTTP.ProxyParams()->SetProxyPort(proxy.Port());
    const String url =
        UTF8Decode("https://localhost:" + std::to_string(Nginx().TlsPort("main")) + "/blob.bin");
    const std::string stream = CleanAnswer(proxy, client, url, Documents().Blob);
    ASSERT_EQ(stream.compare(0, 12, "HTTP/1.1 200"), 0) << stream.substr(0, 80);
    const size_t tunnel = HeadEnd(stream);
    std::vector<TCut> cuts = TlsCuts(stream, tunnel);
    ASSERT_FALSE(cuts.empty());
    cuts.insert(cuts.begin(),
                {{"inside the CONNECT answer", 10}, {"right after the CONNECT answer", tunnel}});
    RunCuts(proxy, client, url, Documents().Blob, cuts);
  }
  baseline.ExpectNothingLeft();
}

// A stall past the read time-out ends in a read time-out, in about that time.
TEST(FaultProxy, StallsEndInAReadTimeout) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy plain(Nginx().HttpPort());
    TFaultProxy tls(Nginx().TlsPort("main"));
    TClient client(1000);
    struct TCase {
      const char* Name;
      TFaultProxy& Proxy;
      bool Tls;
      size_t At;
    } cases[] = {{"before the status line", plain, false, 0},
                 {"inside the header block", plain, false, 40},
                 {"inside the body", plain, false, 100000},
                 {"inside the handshake", tls, true, 30},
                 {"inside a record", tls, true, 100000}};
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      client.HTTP.Disconnect();
      c.Proxy.Plan({{{fkStall, c.At}, {}}});
      TMemoryStream stream;
      const auto start = std::chrono::steady_clock::now();
      try {
        client.HTTP.Get(Url(c.Proxy, "/blob.bin", c.Tls), &stream);
        ADD_FAILURE() << "no time-out";
      } catch (const EIdReadTimeout&) {
      } catch (const EIdSocketError& e) {
        // The handshake reports its time-out as the socket error it is.
        EXPECT_EQ(e.LastError(), Id_WSAETIMEDOUT) << Utf8(e.Message());
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
      Count(KindName(fkStall), false);
      const std::string body = Content(stream);
      EXPECT_TRUE(Documents().Blob.compare(0, body.size(), body) == 0);
    }
    plain.Plan({});
    EXPECT_TRUE(Fetch(client.HTTP, Url(plain, "/blob.bin")).Body == Documents().Blob);
  }
  baseline.ExpectNothingLeft();
}

TEST(FaultProxy, DripsAndDelaysComeWhole) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy plain(Nginx().HttpPort());
    TFaultProxy tls(Nginx().TlsPort("main"));
    TClient client;
    struct TCase {
      const char* Name;
      TFaultProxy& Proxy;
      bool Tls;
      const char* Path;
      const std::string& Body;
      TFault Fault;
    } cases[] = {
        {"drip, by length", plain, false, "/small.bin", Documents().SmallBlob, {fkDrip}},
        {"drip, chunked", plain, false, "/small.txt", Documents().SmallText, {fkDrip}},
        {"drip, TLS", tls, true, "/small.bin", Documents().SmallBlob, {fkDrip}},
        {"delay, by length", plain, false, "/blob.bin", Documents().Blob, {fkDelay, 0, false, 3}},
        {"delay, chunked", plain, false, "/text.txt", Documents().Text, {fkDelay, 0, false, 3}},
        {"delay, TLS", tls, true, "/text.txt", Documents().Text, {fkDelay, 0, false, 3}},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      client.HTTP.Disconnect();
      // The request drips or waits as well.
      c.Proxy.Plan({{c.Fault, c.Fault}});
      const TOutcome outcome = Fetch(client.HTTP, Url(c.Proxy, c.Path, c.Tls));
      EXPECT_TRUE(outcome.Ok) << outcome.Error;
      EXPECT_TRUE(outcome.Body == c.Body);
      Count(KindName(c.Fault.Kind), outcome.Ok && outcome.Body == c.Body);
    }
  }
  baseline.ExpectNothingLeft();
}

// Faults of every kind at offsets from a seed: each download is whole or a
// clean failure, and a cut or reset before the end is a failure. A failing
// seed repeats the same run.
TEST(FaultProxy, SeededFaultsOnManyDownloads) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy proxy(Nginx().HttpPort());
    TClient client;
    const String url = Url(proxy, "/medium.bin");
    const size_t size = CleanAnswer(proxy, client, url, Documents().MediumBlob).size();
    ASSERT_GT(size, 0u);
    for (uint32_t seed : {11u, 12u}) {
      const std::vector<TConnectionFaults> schedule = TFaultProxy::Seeded(seed, 12, size + 1);
      for (size_t i = 0; i < schedule.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", download " + std::to_string(i));
        client.HTTP.Disconnect();
        proxy.Plan({schedule[i]});
        const TOutcome outcome = Fetch(client.HTTP, url);
        ExpectWholeOrPrefix(outcome, Documents().MediumBlob);
        const TFault& fault = schedule[i].ToClient;
        Count(std::string("seeded ") + KindName(fault.Kind), outcome.Ok);
        if ((fault.Kind == fkCut || fault.Kind == fkReset) && fault.At < size) {
          EXPECT_FALSE(outcome.Ok);
        }
      }
    }
    client.HTTP.Disconnect();
    proxy.Plan({});
    EXPECT_TRUE(Fetch(client.HTTP, url).Ok);
  }
  baseline.ExpectNothingLeft();
}

// Three GETs on one client while the first connection dies between the
// first two answers: before the second request arrives (the client notices,
// or finds out when it reads), or after it arrived and before any byte of
// its answer (sent again, once, on a new connection), or inside the second
// status line (part of an answer: never sent again).
TEST(FaultProxy, KeptAliveConnectionsDyingBetweenAnswers) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy proxy(Nginx().HttpPort());
    TClient client;
    const std::string first = CleanAnswer(proxy, client, Url(proxy, "/one.txt"), "the answer of one.txt\n");
    ASSERT_FALSE(first.empty());
    const size_t end = first.size();
    struct TCase {
      const char* Name;
      std::vector<TConnectionFaults> Schedule;
      bool SecondOk;
      int SecondArrivals;
    } cases[] = {
        {"FIN after the first answer", {{{fkCut, end}, {}}}, true, 1},
        {"reset after the first answer", {{{fkReset, end}, {}}}, true, 1},
        {"FIN once the second request arrived", {{{fkCut, end, true}, {}}}, true, 2},
        {"reset once the second request arrived", {{{fkReset, end, true}, {}}}, true, 2},
        {"FIN inside the second status line", {{{fkCut, end + 5, true}, {}}}, false, 1},
        {"reset inside the second status line", {{{fkReset, end + 5, true}, {}}}, false, 1},
        // The new connection of the second try is fresh: no third.
        {"FIN again on the new connection", {{{fkCut, end, true}, {}}, {{fkCut, 0, true}, {}}}, false, 2},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      client.HTTP.Disconnect();
      proxy.Plan(c.Schedule);
      const TOutcome one = Fetch(client.HTTP, Url(proxy, "/one.txt"));
      EXPECT_TRUE(one.Ok) << one.Error;
      const TOutcome two = Fetch(client.HTTP, Url(proxy, "/two.txt"));
      EXPECT_EQ(two.Ok, c.SecondOk) << two.Error;
      if (two.Ok) {
        EXPECT_EQ(two.Body, "the answer of two.txt\n");
      }
      EXPECT_EQ(Arrivals(proxy, "GET /two.txt HTTP/1.1\r\n"), c.SecondArrivals);
      const TOutcome three = Fetch(client.HTTP, Url(proxy, "/three.txt"));
      EXPECT_TRUE(three.Ok && three.Body == "the answer of three.txt\n") << three.Error;
      EXPECT_EQ(Arrivals(proxy, "GET /three.txt HTTP/1.1\r\n"), 1);
    }
    // A request on a fresh connection is never sent again.
    client.HTTP.Disconnect();
    proxy.Plan({{{fkCut, 0, true}, {}}});
    EXPECT_FALSE(Fetch(client.HTTP, Url(proxy, "/one.txt")).Ok);
    EXPECT_EQ(Arrivals(proxy, "GET /one.txt HTTP/1.1\r\n"), 1);
  }
  baseline.ExpectNothingLeft();
}

// Each method on a reused connection that closes once the request arrived:
// the idempotent ones go out once more and get their answer; the others fail
// and have reached the server once.
TEST(FaultProxy, OnlyIdempotentRequestsAreSentAgain) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy proxy(Nginx().HttpPort());
    TClient client;
    client.HTTP.SetHTTPOptions({hoKeepOrigProtocol, hoNoProtocolErrorException});
    const std::string first = CleanAnswer(proxy, client, Url(proxy, "/one.txt"), "the answer of one.txt\n");
    ASSERT_FALSE(first.empty());
    const std::string upload = Binary(200 * 1024, 4);
    struct TCase {
      const char* Method;
      const char* Path;
      bool Idempotent;
    } cases[] = {{"GET", "/two.txt", true},     {"HEAD", "/two.txt", true},
                 {"PUT", "/dav/put.bin", true}, {"DELETE", "/dav/gone.txt", true},
                 {"OPTIONS", "/two.txt", true}, {"TRACE", "/two.txt", true},
                 {"POST", "/upload", false},    {"PATCH", "/two.txt", false}};
    for (TFaultKind kind : {fkCut, fkReset}) {
      for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Method) + (kind == fkCut ? ", FIN" : ", reset"));
        Nginx().WriteDocument("dav/gone.txt", "to be deleted\n");
        client.HTTP.Disconnect();
        proxy.Plan({{{kind, first.size(), true}, {}}});
        ASSERT_TRUE(Fetch(client.HTTP, Url(proxy, "/one.txt")).Ok);
        const String url = Url(proxy, c.Path);
        const std::string method = c.Method;
        TMemoryStream source;
        source.Write(upload.data(), static_cast<int64_t>(upload.size()));
        std::string error;
        bool noAnswer = false;
        try {
          if (method == "GET") client.HTTP.Get(url);
          if (method == "HEAD") client.HTTP.Head(url);
          if (method == "PUT") client.HTTP.Put(url, &source);
          if (method == "DELETE") client.HTTP.Delete(url);
          if (method == "OPTIONS") client.HTTP.Options(url);
          if (method == "TRACE") client.HTTP.Trace(url);
          if (method == "POST") client.HTTP.Post(url, &source);
          if (method == "PATCH") client.HTTP.Patch(url, &source);
        } catch (const EIdHTTPNoAnswer& e) {
          noAnswer = true;
          error = Utf8(e.Message());
        } catch (const EIdException& e) {
          error = Utf8(e.Message());
        }
        EXPECT_EQ(error.empty(), c.Idempotent) << error;
        EXPECT_EQ(noAnswer, !c.Idempotent) << error;
        EXPECT_EQ(Arrivals(proxy, method + " " + c.Path + " HTTP/1.1\r\n"), c.Idempotent ? 2 : 1);
        if (method == "PUT") {
          // The body went out whole both times, from its start.
          int whole = 0;
          for (const TForwarded& connection : proxy.Forwarded())
            whole += connection.ToServer.find(upload) != std::string::npos;
          EXPECT_EQ(whole, 2);
          EXPECT_TRUE(ReadWholeFile(Nginx().Docroot() + "/dav/put.bin") == upload);
        }
      }
    }
    client.HTTP.Disconnect();
    proxy.Plan({});
    EXPECT_TRUE(Fetch(client.HTTP, Url(proxy, "/two.txt")).Ok);
  }
  baseline.ExpectNothingLeft();
}

// A POST body of a few hundred KB cut on its way to the server or in the
// answer: a clear failure, and the POST reached the server once.
TEST(FaultProxy, UploadsCutOnTheirWayFailAndAreNotSentAgain) {
  Nginx();
  const TBaseline baseline;
  {
    TFaultProxy proxy(Nginx().HttpPort());
    TClient client(2000);
    const std::string upload = Binary(400 * 1024, 5);
    auto post = [&](TOutcome& AOutcome) {
      TMemoryStream source;
      source.Write(upload.data(), static_cast<int64_t>(upload.size()));
      TMemoryStream answer;
      try {
        client.HTTP.Post(Url(proxy, "/upload"), &source, &answer);
        AOutcome.Ok = true;
      } catch (const EIdException& e) {
        AOutcome.Error = Utf8(e.Message());
      }
      AOutcome.Body = Content(answer);
    };
    proxy.Plan({});
    TOutcome clean;
    post(clean);
    ASSERT_TRUE(clean.Ok) << clean.Error;
    EXPECT_EQ(clean.Body, "received " + std::to_string(upload.size()) + "\n");
    client.HTTP.Disconnect();
    const std::vector<TForwarded> record = Settled(proxy);
    ASSERT_EQ(record.size(), 1u);
    const size_t head = HeadEnd(record[0].ToServer);
    struct TCase {
      const char* Name;
      TConnectionFaults Faults;
    } cases[] = {
        {"FIN inside the body", {{}, {fkCut, head + upload.size() / 2}}},
        {"reset inside the body", {{}, {fkReset, head + upload.size() / 2}}},
        {"stall inside the body", {{}, {fkStall, head + upload.size() / 2}}},
        {"FIN before the answer", {{fkCut, 0, true}, {}}},
        {"reset before the answer", {{fkReset, 0, true}, {}}},
        {"FIN inside the status line", {{fkCut, 5}, {}}},
        {"reset inside the answer", {{fkReset, record[0].ToClient.size() - 2}, {}}},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      client.HTTP.Disconnect();
      proxy.Plan({c.Faults});
      TOutcome outcome;
      const auto start = std::chrono::steady_clock::now();
      post(outcome);
      EXPECT_FALSE(outcome.Ok);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(Arrivals(proxy, "POST /upload HTTP/1.0\r\n"), 1);
    }
    {
      // A server that stops taking a body larger than the sockets hold ends
      // the send as a read would end: after the read time-out.
      SCOPED_TRACE("stall of a large body");
      client.HTTP.Disconnect();
      proxy.Plan({{{}, {fkStall, 100000}}});
      const std::string large = Binary(8 * 1024 * 1024, 6);
      TMemoryStream source;
      source.Write(large.data(), static_cast<int64_t>(large.size()));
      const auto start = std::chrono::steady_clock::now();
      try {
        client.HTTP.Post(Url(proxy, "/upload"), &source);
        ADD_FAILURE() << "no time-out";
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), Id_WSAETIMEDOUT) << Utf8(e.Message());
      }
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    client.HTTP.Disconnect();
    proxy.Plan({});
    TOutcome after;
    post(after);
    EXPECT_TRUE(after.Ok) << after.Error;
  }
  baseline.ExpectNothingLeft();
}

} // namespace
