// The HTTP client sending bodies through nginx to a form-reading application
// (tests/peers/form_server.py, which reports what it received: the parts of a
// form as Python's email parser reads them, or the length and digest of any
// other body): a form posted through a 307 or 308 redirect and a Basic
// challenge, so that the form stream goes out three times, each time whole;
// Expect: 100-continue answered by 100 Continue, and a 413 before the body,
// which then is never sent; and work progress counted against the body size
// in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/IdHTTP.h"
#include "mime/IdMultipartFormData.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/peers/FormServer.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/PeerProcess.h"

using namespace bw;
using namespace bwtest;

namespace {

// The user file of the protected form, in ADir: user "tester", password
// "s3cret", hashed by the openssl command.
std::string UsersFile(const TScratchDir& ADir) {
  const std::string openssl = FindProgram("openssl");
  if (openssl.empty()) throw std::runtime_error("the openssl command is not installed");
  FILE* pipe = ::popen((openssl + " passwd -apr1 s3cret").c_str(), "r");
  char hash[200] = {};
  const bool ok = pipe && std::fgets(hash, sizeof hash, pipe) != nullptr;
  if (pipe) ::pclose(pipe);
  if (!ok) throw std::runtime_error("openssl passwd failed");
  return ADir.Write("users", std::string("tester:") + hash);
}

struct TPeers {
  TScratchDir Dir{"bw-http-post"};
  TFormServer Form{Dir.File("form.log")};
  std::unique_ptr<TNginxServer> Nginx;

  TPeers() {
    const std::string upstream = "proxy_pass http://127.0.0.1:" + std::to_string(Form.Port()) + ";";
    TNginxConfig config;
    config.HttpExtra = "log_format posts '$request_method $uri $status $http_expect';";
    config.ServerExtra = "access_log " + Dir.File("posts.log") + " posts;\n" +
                         "    location = /form-moved { return 307 /form; }\n"
                         "    location = /form-moved-for-good { return 308 /form; }\n"
                         "    location = /form { auth_basic \"Brackwater\"; auth_basic_user_file " +
                         UsersFile(Dir) + "; " + upstream +
                         " }\n"
                         "    location = /upload { client_body_timeout 10s; " +
                         upstream +
                         " }\n"
                         "    location = /small { client_max_body_size 1k; " +
                         upstream + " }";
    Nginx = std::make_unique<TNginxServer>(config);
    Nginx->WriteDocument("work.txt", std::string(100000, 'w'));
  }

  String Url(const std::string& APath) const {
    return UTF8Decode("http://127.0.0.1:" + std::to_string(Nginx->HttpPort()) + APath);
  }
  // The lines nginx logged so far: method, path, status, Expect header.
  std::vector<std::string> Posts() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadWholeFile(Dir.File("posts.log")));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // nginx logs a request when it has finished with it, which may be after
  // the client has its answer: waits (up to five seconds) for more than
  // ACount lines and returns the lines after the first ACount.
  std::vector<std::string> PostsAfter(size_t ACount, size_t AWanted) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> lines = Posts();
    while (lines.size() < ACount + AWanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = Posts();
    }
    return std::vector<std::string>(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(ACount, lines.size())), lines.end());
  }
};

TPeers& Peers() {
  static TPeers peers;
  return peers;
}

std::string BinaryContent(size_t ASize, uint32_t ASeed) {
  std::string out;
  uint32_t x = ASeed;
  while (out.size() < ASize) {
    x = x * 1103515245u + 12345u;
    out += (x >> 24) % 16 == 0 ? std::string("\r\n--") : std::string(1, static_cast<char>(x >> 16));
  }
  out.resize(ASize);
  return out;
}

std::string Sha256(const std::string& AData, const TScratchDir& ADir) {
  const std::string file = ADir.Write("digest.bin", AData);
  FILE* pipe = ::popen(("sha256sum '" + file + "'").c_str(), "r");
  char line[200] = {};
  const bool ok = pipe && std::fgets(line, sizeof line, pipe) != nullptr;
  if (pipe) ::pclose(pipe);
  return ok ? std::string(line).substr(0, 64) : std::string();
}

std::string Hex(const std::string& AText) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : AText) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A body that counts the bytes read from it.
class TCountedBody : public TBytesStream {
public:
  using TBytesStream::Read;
  using TBytesStream::TBytesStream;
  using TBytesStream::Write;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t got = TBytesStream::Read(ABuffer, ACount);
    BytesRead += got > 0 ? got : 0;
    return got;
  }
  int64_t BytesRead = 0;
};

// A form that records how many bytes each pass over it gave: a pass starts
// when the stream is rewound.
class TCountedForm : public TIdMultiPartFormDataStream {
public:
  using TIdMultiPartFormDataStream::Read;
  using TIdMultiPartFormDataStream::Write;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t got = TIdMultiPartFormDataStream::Read(ABuffer, ACount);
    if (got > 0 && !Passes.empty()) Passes.back() += got;
    return got;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOffset == 0 && AOrigin == soBeginning && (Passes.empty() || Passes.back() != 0)) Passes.push_back(0);
    return TIdMultiPartFormDataStream::Seek(AOffset, AOrigin);
  }
  // The passes that sent anything.
  std::vector<int64_t> Sent() const {
    std::vector<int64_t> sent;
    for (int64_t pass : Passes) {
      if (pass != 0) sent.push_back(pass);
    }
    return sent;
  }
  std::vector<int64_t> Passes;
};

TIdBytes Bytes(const std::string& AText) { return TIdBytes(AText.begin(), AText.end()); }

TEST(HttpPost, FormGoesWholeThroughARedirectAndABasicChallenge) {
  TPeers& peers = Peers();
  const std::string file = BinaryContent(300 * 1024, 5);
  const std::string fileName = peers.Dir.Write("upload.bin", file);
  struct Case {
    const char* Path;
    const char* Status;
    bool KeepProtocol; // HTTP/1.1 with Expect: 100-continue, else HTTP/1.0
  };
  for (const Case& c : {Case{"/form-moved", "307", false}, Case{"/form-moved-for-good", "308", true}}) {
    SCOPED_TRACE(c.Path);
    TCountedForm form;
    form.AddFormField(u"greeting", u"gr\u00fc\u00dfe", u"utf-8");
    form.AddFile(u"upload", Str(fileName));
    const int64_t size = form.Size();

    TIdHTTP http;
    http.SetReadTimeout(10000);
    http.SetHandleRedirects(true);
    http.SetHTTPOptions(c.KeepProtocol ? TIdHTTPOptions{hoInProcessAuth, hoKeepOrigProtocol}
                                       : TIdHTTPOptions{hoInProcessAuth});
    if (c.KeepProtocol) http.Request()->SetExpect(u"100-continue");
    http.Request()->SetUsername(u"tester");
    http.Request()->SetPassword(u"s3cret");
    const size_t logged = peers.Posts().size();
    const String report = http.Post(peers.Url(c.Path), &form);

    EXPECT_EQ(http.Request()->ContentType(), form.RequestContentType());
    EXPECT_EQ(http.RedirectCount(), 1);
    // Every send was the whole form; with the expectation nginx may answer
    // the redirect and the challenge before asking for the body.
    const std::vector<int64_t> sent = form.Sent();
    EXPECT_EQ(sent, std::vector<int64_t>(c.KeepProtocol ? sent.size() : 3, size));
    EXPECT_GE(sent.size(), 1u);
    std::istringstream lines(Utf8(report));
    std::vector<std::vector<std::string>> parts;
    std::string defects;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> fields;
      for (std::string word; words >> word;) fields.push_back(word);
      if (!fields.empty() && fields[0] == "part") parts.push_back(fields);
      if (!fields.empty() && fields[0] == "defects") defects = fields.at(1);
    }
    EXPECT_EQ(defects, "0") << Utf8(report);
    ASSERT_EQ(parts.size(), 2u) << Utf8(report);
    EXPECT_EQ(parts[0][1], Hex("greeting"));
    EXPECT_EQ(parts[0][7], Hex("gr\xC3\xBC\xC3\x9F"
                               "e"));
    EXPECT_EQ(parts[1][1], Hex("upload"));
    EXPECT_EQ(parts[1][2], Hex("upload.bin"));
    EXPECT_EQ(parts[1][5], std::to_string(file.size()));
    EXPECT_EQ(parts[1][6], Sha256(file, peers.Dir));

    // The redirect, the challenge and the answer, as nginx saw them.
    std::string seen;
    for (const std::string& line : peers.PostsAfter(logged, 3)) seen += line + "\n";
    const std::string expect = c.KeepProtocol ? " 100-continue\n" : " -\n";
    const std::string expected = std::string("POST ") + c.Path + " " + c.Status + expect + "POST /form 401" +
                                 expect + "POST /form 200" + expect;
    EXPECT_EQ(seen, expected);
  }
}

TEST(HttpPost, ExpectContinueSendsTheBodyAfterTheServerAsksForIt) {
  TPeers& peers = Peers();
  const std::string data = BinaryContent(200 * 1024, 9);
  TCountedBody body(Bytes(data));
  TIdHTTP http;
  http.SetReadTimeout(20000);
  http.SetHTTPOptions({hoKeepOrigProtocol});
  http.Request()->SetExpect(u"100-continue");
  // Unbounded on our side: only the server's 100 Continue lets the body go
  // (nginx gives up on a missing body after 10 s with an error).
  http.SetContinueTimeout(TIdIOHandler::WaitForever);
  http.Request()->SetContentType(u"application/octet-stream");
  const size_t logged = peers.Posts().size();
  const String report = http.Post(peers.Url("/upload"), &body);
  EXPECT_EQ(peers.PostsAfter(logged, 1), std::vector<std::string>{"POST /upload 200 100-continue"});
  EXPECT_EQ(Utf8(report), "body " + std::to_string(data.size()) + " " + Sha256(data, peers.Dir) + "\n");
  EXPECT_EQ(body.BytesRead, static_cast<int64_t>(data.size()));
  EXPECT_TRUE(http.Connected());
}

TEST(HttpPost, AFinalAnswerBeforeTheBodyMeansTheBodyIsNotSent) {
  TPeers& peers = Peers();
  TCountedBody body(Bytes(BinaryContent(100 * 1024, 13)));
  const size_t logged = peers.Posts().size();
  TIdHTTP http;
  http.SetReadTimeout(10000);
  http.SetHTTPOptions({hoKeepOrigProtocol});
  http.Request()->SetExpect(u"100-continue");
  http.SetContinueTimeout(10000);
  http.Request()->SetContentType(u"application/octet-stream");
  try {
    http.Post(peers.Url("/small"), &body);
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 413);
  }
  EXPECT_EQ(peers.PostsAfter(logged, 1), std::vector<std::string>{"POST /small 413 100-continue"});
  EXPECT_EQ(body.BytesRead, 0);
  // The server does not know where this request ends: the connection goes.
  EXPECT_FALSE(http.Connected());

  // The next request on a new connection is answered as usual.
  TCountedBody next(Bytes("short"));
  EXPECT_EQ(Utf8(http.Post(peers.Url("/upload"), &next)).substr(0, 7), "body 5 ");
  EXPECT_EQ(next.BytesRead, 5);
}

TEST(HttpPost, WorkProgressCountsAgainstTheBodySize) {
  TPeers& peers = Peers();
  TIdHTTP http;
  http.SetReadTimeout(10000);
  std::map<TWorkMode, std::vector<int64_t>> begins, counts;
  std::map<TWorkMode, int> ends;
  http.SetOnWorkBegin([&](TObject*, TWorkMode AMode, int64_t AMax) { begins[AMode].push_back(AMax); });
  http.SetOnWork([&](TObject*, TWorkMode AMode, int64_t ACount) { counts[AMode].push_back(ACount); });
  http.SetOnWorkEnd([&](TObject*, TWorkMode AMode) { ++ends[AMode]; });

  TMemoryStream content;
  http.Get(peers.Url("/work.txt"), &content);
  ASSERT_EQ(content.Size(), 100000);
  ASSERT_EQ(begins[wmRead].size(), 1u);
  EXPECT_EQ(begins[wmRead][0], 100000);
  ASSERT_FALSE(counts[wmRead].empty());
  EXPECT_EQ(counts[wmRead].back(), 100000);
  EXPECT_EQ(ends[wmRead], 1);
  EXPECT_TRUE(begins[wmWrite].empty()); // a request without a body

  begins.clear();
  counts.clear();
  const std::string data = BinaryContent(150 * 1024, 17);
  TBytesStream body(Bytes(data));
  http.Request()->SetContentType(u"application/octet-stream");
  http.Post(peers.Url("/upload"), &body);
  ASSERT_EQ(begins[wmWrite].size(), 1u);
  EXPECT_EQ(begins[wmWrite][0], static_cast<int64_t>(data.size()));
  ASSERT_FALSE(counts[wmWrite].empty());
  EXPECT_EQ(counts[wmWrite].back(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(ends[wmWrite], 1);
  ASSERT_EQ(begins[wmRead].size(), 1u);
  EXPECT_EQ(begins[wmRead][0], http.Response()->ContentLength());
}

} // namespace
