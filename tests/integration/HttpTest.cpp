// The HTTP client against nginx on loopback: the login service over HTTPS as
// the window uses it (JSON decoded, cookie sent back, one kept-alive
// connection), certificate failures, and over clear HTTP error pages,
// redirects, HEAD, gzip bodies through the compressor, chunked bodies and a
// large download streamed to a file with memory staying flat.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/IdHTTP.h"
#include "mime/IdCompressorZLib.h"
#include "platform/SysUtils.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/TestPki.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature. GCC defines __SANITIZE_ADDRESS__ instead,
// and the memory checks below test both.
#define BW_HAS_ASAN 1
#endif
#endif
#ifndef BW_HAS_ASAN
#define BW_HAS_ASAN 0
#endif

namespace {

// The path is relative to BW_PEERS_DIR, a macro supplied by the build.
std::string LoginServiceFile(const std::string& AName) {
  return std::string(BW_PEERS_DIR) + "/../../scripts/login-service/" + AName;
}

// The user file of the Basic-protected location: user "tester", password
// "s3cret", hashed by the openssl command.
std::string server_users() {
  // Built once. openssl passwd -apr1 gives a hash in a format that nginx's auth_basic_user_file
  // reads. The line is written without a trailing newline.
  static const std::string file = [] {
    TTestPki& pki = TTestPki::Get();
    const std::string hash = pki.OpenSsl("passwd -apr1 s3cret");
    const std::string path = pki.Dir() + "/users";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "tester:%s", hash.c_str());
    std::fclose(f);
    return path;
  }();
  return file;
}

// The selfsigned listener's certificate does not chain to the test root. keepalive_requests 3 caps
// the requests per connection, which the keep-alive test relies on. gzip applies to text/plain
// bodies of at least 10 bytes, so big.txt arrives compressed.
TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back({"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3",
                                   "include " + LoginServiceFile("server.conf") + ";"});
    config.TlsListeners.push_back(
        {"selfsigned", pki.Cert("selfsigned"), pki.Key("selfsigned"), "TLSv1.2 TLSv1.3", ""});
    config.HttpExtra = "include " + LoginServiceFile("http.conf") +
                       ";\n  types { text/plain txt; text/html html; }\n  gzip on;\n  gzip_types "
                       "text/plain;\n  gzip_min_length 10;\n"
                       "  keepalive_requests 3;";
    config.ServerExtra = "location = /connection { default_type text/plain; return 200 \"$connection\"; }\n"
                         "    location = /moved { return 302 /hello.txt; }\n"
                         "    location = /see-other { return 303 /hello.txt; }\n"
                         "    location = /private.txt { auth_basic \"Brackwater\"; auth_basic_user_file " +
                         server_users() + "; }";
    return config;
  }());
  static const bool documents = [] {
    server.WriteDocument("hello.txt", "Hello over HTTP\n");
    server.WriteDocument("private.txt", "for testers only\n");
    std::string big;
    // 20000 short, repetitive lines make a large body that compresses well and is streamed
    // compressed.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a compressible text\n";
    server.WriteDocument("big.txt", big);
    return true;
  }();
  (void)documents;
  return server;
}

String HttpUrl(const std::string& APath) {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + APath);
}

// The window's two components, pointed at the test PKI.
struct TWindowClient {
  TIdSSLIOHandlerSocketOpenSSL TLS;
  TIdHTTP HTTP;
  // The Accept and User-Agent headers are the ones the window sends, so the login service sees the
  // same request.
  TWindowClient() {
    TLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
    TLS.SSLOptions()->SetVerifyDepth(9);
    TLS.SSLOptions()->SetRootCertFile(UTF8Decode(TTestPki::Get().Root()));
    TLS.SSLOptions()->SetMethod(sslvSSLv23);
    HTTP.SetIOHandler(&TLS);
    HTTP.SetReadTimeout(10000);
    HTTP.Request()->SetAccept(u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    HTTP.Request()->SetUserAgent(u"Mozilla/3.0 (compatible; Brackwater Library)");
  }
  // http is destroyed before TLS, and its handler pointer is cleared first.
  ~TWindowClient() { HTTP.SetIOHandler(nullptr); }
};

// "main" chains to the test root. Tests pass "selfsigned" to get a certificate that fails
// verification.
String LoginUrl(const std::string& AListener = "main") {
  return UTF8Decode("https://localhost:" + std::to_string(Nginx().TlsPort(AListener)) + "/v1/user/login");
}

// The first response sets a cookie and reports none received. The second request sends that cookie
// back, and the service reports true.
TEST(Http, LoginServiceOverTlsDecodesJsonAndGetsTheCookieBack) {
  TWindowClient client;
  const String first = client.HTTP.Get(LoginUrl());
  EXPECT_EQ(first, u"{\"user\":\"tester\",\"message\":\"\u767B\u5F55\u6210\u529F \u2014 Gr\u00FC\u00DFe aus "
                   u"Brackwater\",\"session_cookie_received\":false}");
  // PassThrough false means the handler is doing TLS, not passing raw bytes through.
  EXPECT_TRUE(client.TLS.PassThrough() == false);
  const String second = client.HTTP.Get(LoginUrl());
  EXPECT_NE(second.find(u"\"session_cookie_received\":true"), String::npos) << Utf8(second);
  EXPECT_TRUE(client.HTTP.Connected()); // kept alive over TLS
}

TEST(Http, UnverifiedCertificateFailsTheRequest) {
  TWindowClient client;
  try {
    client.HTTP.Get(LoginUrl("selfsigned"));
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message().substr(0, 26), u"Error connecting with SSL.");
    EXPECT_NE(e.Message().find(u"certificate verify failed"), String::npos) << Utf8(e.Message());
  }
}

// /connection returns nginx's serial number for the connection, so equal answers mean the same
// connection. After the third request nginx closes, and the fourth must get a new serial number.
TEST(Http, KeepAliveReusesTheConnectionUntilTheServerLimit) {
  TIdHTTP http;
  http.SetReadTimeout(10000);
  const String a = http.Get(HttpUrl("/connection"));
  const String b = http.Get(HttpUrl("/connection"));
  const String c = http.Get(HttpUrl("/connection")); // the third request: nginx closes after it
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_FALSE(http.Connected());
  EXPECT_NE(http.Get(HttpUrl("/connection")), a);
}

// Without HandleRedirects a 302 raises. With it the redirect is followed once. The Content-Length
// of 16 is the 15 characters of the text plus its newline. A GET after the HEAD must still read
// the full body.
TEST(Http, ErrorPagesRedirectsAndHead) {
  TIdHTTP http;
  http.SetReadTimeout(10000);
  try {
    http.Get(HttpUrl("/missing"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    // Message holds only the status line, and ErrorMessage holds the error page's body.
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Found");
    EXPECT_NE(e.ErrorMessage().find(u"404 Not Found"), String::npos);
  }
  EXPECT_THROW(http.Get(HttpUrl("/moved")), EIdHTTPProtocolException);
  http.SetHandleRedirects(true);
  EXPECT_EQ(http.Get(HttpUrl("/moved")), u"Hello over HTTP\n");
  EXPECT_EQ(http.RedirectCount(), 1);
  http.Head(HttpUrl("/hello.txt"));
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Response()->ContentLength(), 16);
  EXPECT_EQ(http.Get(HttpUrl("/hello.txt")), u"Hello over HTTP\n");
}

// With the wrong password the client answers the challenge until it gives up, which takes three
// attempts. The authentication object is cleared before the new password is set, and the right one
// succeeds on the first answer.
TEST(Http, BasicChallengeIsAnsweredOnlyWithCredentials) {
  TIdHTTP http;
  http.SetReadTimeout(10000);
  try {
    http.Get(HttpUrl("/private.txt"));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.Message(), u"HTTP/1.1 401 Unauthorized");
  }
  http.SetHTTPOptions({hoInProcessAuth});
  http.Request()->SetUsername(u"tester");
  http.Request()->SetPassword(u"wrong");
  EXPECT_THROW(http.Get(HttpUrl("/private.txt")), EIdHTTPProtocolException);
  EXPECT_EQ(http.AuthRetries(), 3);
  http.Request()->SetAuthentication(nullptr);
  http.Request()->SetPassword(u"s3cret");
  EXPECT_EQ(http.Get(HttpUrl("/private.txt")), u"for testers only\n");
  EXPECT_EQ(http.AuthRetries(), 1);
}

TEST(Http, GzipChunkedBodyIsDecodedThroughTheCompressor) {
  TIdHTTP http;
  TIdCompressorZLib zlib;
  http.SetCompressor(&zlib);
  http.SetReadTimeout(10000);
  const String text = http.Get(HttpUrl("/big.txt"));
  EXPECT_EQ(http.Response()->ContentEncoding(), u"gzip");
  // Pos is one-based and returns 0 when the text is absent. nginx compresses on the fly, so the
  // length is unknown and the body is chunked.
  EXPECT_NE(Pos(u"chunked", http.Response()->TransferEncoding()), 0);
  // The document is ASCII, so its characters match its bytes. Equal sizes show that the inflated
  // text is complete.
  EXPECT_EQ(text.size(), std::filesystem::file_size(Nginx().Docroot() + "/big.txt"));
  EXPECT_EQ(text.substr(0, 31), u"line 0 of a compressible text\nl");
  // zlib is declared after http and is destroyed first, so it is detached here.
  http.SetCompressor(nullptr);
}

// ru_maxrss is the peak resident size, in KiB on Linux. Because it is a peak, a difference
// measures only growth beyond the highest point reached so far.
long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Compares the files in 1 MiB blocks. The result is true only when every block matches and both
// files reach their end together, which also covers two empty files.
bool SameFiles(const std::string& AOne, const std::string& ATwo) {
  std::ifstream one(AOne, std::ios::binary), two(ATwo, std::ios::binary);
  std::vector<char> a(1 << 20), b(1 << 20);
  while (one && two) {
    one.read(a.data(), static_cast<std::streamsize>(a.size()));
    two.read(b.data(), static_cast<std::streamsize>(b.size()));
    if (one.gcount() != two.gcount() || !std::equal(a.begin(), a.begin() + one.gcount(), b.begin()))
      return false;
  }
  return one.eof() && two.eof();
}

// 64 MiB of HTML that compresses only to about three quarters of its size, so
// holding either the compressed or the plain body would show; the charset is
// declared in its head.
TEST(Http, LargeGzipHtmlInflatesToAFileWithFlatMemory) {
  std::string body = "<html><head><meta http-equiv=\"Content-Type\" "
                     "content=\"text/html; charset=windows-1251\"></head><body>\n";
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t x = 99;
  // Each line has 76 characters from a 64-symbol alphabet, picked by bits 16 to 21 of the
  // generator. Each character carries about 6 bits of 8, so gzip saves only about a quarter.
  while (body.size() < (size_t{64} << 20)) {
    for (int i = 0; i < 76; ++i) {
      x = x * 1103515245u + 12345u;
      body += letters[(x >> 16) & 63];
    }
    body += "<br>\n";
  }
  body += "</body></html>\n";
  const std::string source = Nginx().WriteDocument("large.html", body);
  // Frees the generated copy before the download.
  body = std::string();
  TScratchDir dir("bw-http-gzip");
  TIdHTTP http;
  TIdCompressorZLib zlib;
  http.SetCompressor(&zlib);
  http.SetReadTimeout(30000);
  // The peak before the download is the baseline. The check below lets the peak grow by at most 16
  // MiB.
  const long before = MaxRssKiB();
  {
    // The stream is closed at the end of the block, before SameFiles reads the file.
    TFileStream file(UTF8Decode(dir.File("large.html")), fmCreate);
    http.Get(HttpUrl("/large.html"), &file);
  }
  EXPECT_EQ(http.Response()->ContentEncoding(), u"gzip");
  EXPECT_EQ(http.Response()->CharSet(), u"windows-1251");
  EXPECT_TRUE(SameFiles(source, dir.File("large.html")));
#if !defined(__SANITIZE_ADDRESS__) && !BW_HAS_ASAN
  EXPECT_LT(MaxRssKiB() - before, 16 * 1024) << "memory grew with the body";
#else
  (void)before;
#endif
  // The bound on what one body may inflate to still holds.
  zlib.SetMaxDecompressedSize(1 << 20);
  TMemoryStream small;
  EXPECT_THROW(http.Get(HttpUrl("/large.html"), &small), EIdDecompressedSizeExceeded);
  EXPECT_LE(small.Size(), 1 << 20);
  http.SetCompressor(nullptr);
}

TEST(Http, LargeDownloadStreamsToAFileWithFlatMemory) {
  const int64_t size = int64_t{256} << 20;
  // WriteDocument returns the path of an empty file, and resize_file extends it with zeros to 256
  // MiB. No compressor is set, so the body comes as it is.
  std::filesystem::resize_file(Nginx().WriteDocument("large.bin", ""), static_cast<uintmax_t>(size));
  TScratchDir dir("bw-http-download");
  TIdHTTP http;
  http.SetReadTimeout(30000);
  const long before = MaxRssKiB();
  {
    TFileStream file(UTF8Decode(dir.File("large.bin")), fmCreate);
    http.Get(HttpUrl("/large.bin"), &file);
    // The size is checked while the stream is still open. After the block closes it, the peak may
    // have grown by at most 64 MiB.
    EXPECT_EQ(file.Size(), size);
  }
  // The sanitizer keeps freed blocks in quarantine, so its peak says nothing
  // about what the download holds.
#if !defined(__SANITIZE_ADDRESS__) && !BW_HAS_ASAN
  EXPECT_LT(MaxRssKiB() - before, 64 * 1024) << "memory grew with the body";
#else
  (void)before;
#endif
}

} // namespace
