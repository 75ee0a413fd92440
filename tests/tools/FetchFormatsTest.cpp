// The texts brackwater-fetch writes: the write-out format, the Netscape
// cookie file (both ways and through a cookie store), the progress line, and
// the buffered output with its write errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/IdCookie.h"
#include "http/IdCookieManager.h"
#include "protocol/IdURI.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "tools/fetch/FetchCookieFile.h"
#include "tools/fetch/FetchExitCodes.h"
#include "tools/fetch/FetchOutput.h"
#include "tools/fetch/FetchProgress.h"
#include "tools/fetch/FetchWriteOut.h"

using namespace bw;
using namespace bw::fetch;

namespace {

TEST(FetchWriteOut, VariablesAndEscapes) {
  TFetchTransferInfo info;
  info.HttpCode = 404;
  info.SizeDownload = 1234567;
  info.TimeTotal = 0.25;
  info.UrlEffective = "http://h/x";
  info.ContentType = "text/plain";
  info.NumRedirects = 2;
  EXPECT_EQ(FormatWriteOut("%{http_code} %{size_download} %{time_total} %{url_effective}\\n", info),
            "404 1234567 0.250000 http://h/x\n");
  EXPECT_EQ(FormatWriteOut("%{response_code}|%{content_type}|%{num_redirects}|100%%|\\t|\\\\|\\r", info),
            "404|text/plain|2|100%|\t|\\|\r");
  // Unknown variables, an unclosed brace and a lone backslash stay as written.
  EXPECT_EQ(FormatWriteOut("%{nope} %{http_code %\\q\\", info), "%{nope} %{http_code %\\q\\");
  EXPECT_EQ(FormatWriteOut("%{http_code}", TFetchTransferInfo{}), "000");
}

TEST(FetchCookieFile, ParsesTheFormatWithItsVariants) {
  const std::string text = "# Netscape HTTP Cookie File\n"
                           "\n"
                           ".example.com\tTRUE\t/\tFALSE\t0\tsid\tabc\n"
                           "#HttpOnly_host.test\tFALSE\t/app\tTRUE\t4102444800\ttoken\tx=y\r\n"
                           "# a comment\tTRUE\t/\tFALSE\t0\tno\tno\n"
                           "bad line without tabs\n"
                           "empty.test\tFALSE\t/\tFALSE\t0\tblank\t\n"
                           "short.test\tFALSE\t/\tFALSE\t0\tnovalue\n"
                           "bad.test\tFALSE\t/\tFALSE\tsoon\tn\tv\n"
                           // Not host names: they would not read back the same.
                           ".#hash.test\tFALSE\t/\tFALSE\t0\tn\tv\n"
                           "..dots.test\tFALSE\t/\tFALSE\t0\tn\tv\n"
                           "cr.test\tFALSE\t/\tFALSE\t0\tcr\tv\r\r\n";
  const std::vector<TNetscapeCookie> cookies = ParseCookieFile(text);
  ASSERT_EQ(cookies.size(), 5u);
  EXPECT_EQ(cookies[0].Domain, "example.com");
  EXPECT_TRUE(cookies[0].IncludeSubdomains);
  EXPECT_FALSE(cookies[0].HttpOnly);
  EXPECT_EQ(cookies[0].Expires, 0);
  EXPECT_EQ(cookies[0].Name, "sid");
  EXPECT_EQ(cookies[0].Value, "abc");
  EXPECT_EQ(cookies[1].Domain, "host.test");
  EXPECT_TRUE(cookies[1].HttpOnly);
  EXPECT_FALSE(cookies[1].IncludeSubdomains);
  EXPECT_TRUE(cookies[1].Secure);
  EXPECT_EQ(cookies[1].Path, "/app");
  EXPECT_EQ(cookies[1].Expires, 4102444800);
  EXPECT_EQ(cookies[1].Value, "x=y");
  EXPECT_EQ(cookies[2].Name, "blank");
  EXPECT_EQ(cookies[2].Value, "");
  EXPECT_EQ(cookies[3].Name, "novalue");
  EXPECT_EQ(cookies[4].Value, "v");

  // Written and read again: the same cookies.
  const std::string written = FormatCookieFile(cookies);
  EXPECT_EQ(written.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
  EXPECT_NE(written.find(".example.com\tTRUE\t/\tFALSE\t0\tsid\tabc\n"), std::string::npos) << written;
  EXPECT_NE(written.find("#HttpOnly_host.test\tFALSE\t/app\tTRUE\t4102444800\ttoken\tx=y\n"),
            std::string::npos)
      << written;
  const std::vector<TNetscapeCookie> again = ParseCookieFile(written);
  ASSERT_EQ(again.size(), cookies.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].Domain, cookies[i].Domain);
    EXPECT_EQ(again[i].IncludeSubdomains, cookies[i].IncludeSubdomains);
    EXPECT_EQ(again[i].HttpOnly, cookies[i].HttpOnly);
    EXPECT_EQ(again[i].Expires, cookies[i].Expires);
    EXPECT_EQ(again[i].Value, cookies[i].Value);
  }
}

// Through the store: what a file loads is what the client sends, and what
// the store holds (set by a server) is what the file gets.
TEST(FetchCookieFile, ThroughTheCookieStore) {
  TIdCookieManager manager;
  const int64_t later = DateTimeToUnix(NowUTC(), true) + 3600;
  StoreCookies(ParseCookieFile("#HttpOnly_.example.com\tTRUE\t/\tFALSE\t" + std::to_string(later) +
                               "\tsid\tabc\nexample.com\tFALSE\t/only\tTRUE\t0\tsec\t1\n"
                               "old.test\tFALSE\t/\tFALSE\t1000\texpired\tx\n"),
               manager.CookieCollection());
  TIdURI sub(u"http://www.example.com/");
  TIdHeaderList headers(QuoteHTTP);
  manager.GenerateClientCookies(&sub, false, &headers);
  EXPECT_EQ(headers.Values(u"Cookie"), u"sid=abc"); // a subdomain; the secure one stays home

  TIdURI server(u"https://example.com/only/page");
  manager.AddServerCookie(u"fresh=new; Path=/; Max-Age=600; HttpOnly", &server);
  const std::vector<TNetscapeCookie> out = CollectCookies(manager.CookieCollection());
  ASSERT_EQ(out.size(), 3u); // the expired one was never stored
  EXPECT_EQ(out[0].Name, "sid");
  EXPECT_TRUE(out[0].HttpOnly);
  EXPECT_TRUE(out[0].IncludeSubdomains);
  EXPECT_NEAR(static_cast<double>(out[0].Expires), static_cast<double>(later), 1.0);
  EXPECT_EQ(out[1].Name, "sec");
  EXPECT_TRUE(out[1].Secure);
  EXPECT_FALSE(out[1].IncludeSubdomains);
  EXPECT_EQ(out[1].Expires, 0);
  EXPECT_EQ(out[2].Name, "fresh");
  EXPECT_EQ(out[2].Domain, "example.com");
  EXPECT_FALSE(out[2].IncludeSubdomains);
  EXPECT_TRUE(out[2].HttpOnly);
  EXPECT_GT(out[2].Expires, later - 3600);
}

// Every kind of cookie the store takes from a server comes back whole after
// a trip through the file: each field, and the header a request gets. Lines
// with a tab or another control character in a value or a path never reach
// the store, so they cannot break a line of the file.
TEST(FetchCookieFile, EveryStoredCookieSurvivesTheFile) {
  const struct {
    const char16_t* URL;
    const char16_t* SetCookie;
  } lines[] = {
      {u"http://h.test/dir/page", u"plain=1"},
      {u"https://h.test/", u"__Host-sid=abc; Secure; Path=/; HttpOnly; Max-Age=3600"},
      {u"https://www.h.test/", u"__Secure-d=1; Secure; Domain=h.test; Path=/a b"},
      {u"http://h.test/", u"quoted=\"a b\"; Path=/"},
      {u"http://h.test/", u"list=a,b=c==; Path=/"},
      {u"http://h.test/", u"#hash=#HttpOnly_x; Path=/"},
      {u"http://h.test/", u"empty=; Path=/"},
      {u"http://h.test/", u"utf8=Z\u00fcrich \u65e5\U0001F600; Path=/"},
      {u"http://1.2.3.4/", u"ip=1"},
      {u"http://h.test/", u"tab=a\tb; Path=/"},
      {u"http://h.test/", u"tabpath=1; Path=/a\tb"},
      {u"http://h.test/", u"vt=a\x0b"
                          u"b; Path=/"},
  };
  TIdCookieManager first;
  for (const auto& line : lines) {
    TIdURI uri(line.URL);
    first.AddServerCookie(line.SetCookie, &uri);
  }
  const std::vector<TNetscapeCookie> saved = CollectCookies(first.CookieCollection());
  ASSERT_EQ(saved.size(), 9u);
  const std::string file = FormatCookieFile(saved);

  TIdCookieManager second;
  StoreCookies(ParseCookieFile(file), second.CookieCollection());
  const std::vector<TNetscapeCookie> reloaded = CollectCookies(second.CookieCollection());
  ASSERT_EQ(reloaded.size(), saved.size()) << file;
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(reloaded[i].Domain, saved[i].Domain) << i;
    EXPECT_EQ(reloaded[i].IncludeSubdomains, saved[i].IncludeSubdomains) << i;
    EXPECT_EQ(reloaded[i].Path, saved[i].Path) << i;
    EXPECT_EQ(reloaded[i].Secure, saved[i].Secure) << i;
    EXPECT_EQ(reloaded[i].HttpOnly, saved[i].HttpOnly) << i;
    EXPECT_NEAR(static_cast<double>(reloaded[i].Expires), static_cast<double>(saved[i].Expires), 1.0) << i;
    EXPECT_EQ(reloaded[i].Name, saved[i].Name) << i;
    EXPECT_EQ(reloaded[i].Value, saved[i].Value) << i;
  }
  for (const char16_t* url : {u"https://www.h.test/a b/", u"https://h.test/dir/x", u"http://1.2.3.4/"}) {
    TIdURI uri(url);
    TIdHeaderList before(QuoteHTTP);
    TIdHeaderList after(QuoteHTTP);
    first.GenerateClientCookies(&uri, true, &before);
    second.GenerateClientCookies(&uri, true, &after);
    EXPECT_FALSE(before.Values(u"Cookie").empty()) << Utf8(url);
    EXPECT_EQ(after.Values(u"Cookie"), before.Values(u"Cookie")) << Utf8(url);
  }
}

TEST(FetchProgress, Lines) {
  EXPECT_EQ(FormatByteCount(512), "512 B");
  EXPECT_EQ(FormatByteCount(1536), "1.5 KiB");
  EXPECT_EQ(FormatByteCount(256LL << 20), "256.0 MiB");
  EXPECT_EQ(FormatDuration(3725), "1:02:05");
  EXPECT_EQ(FormatDuration(-1), "--:--:--");
  EXPECT_EQ(FormatProgressLine(50 << 20, 100 << 20, 10),
            " 50.0%  50.0 MiB of 100.0 MiB  5.0 MiB/s  0:00:10 left");
  EXPECT_EQ(FormatProgressLine(3 << 20, 0, 2), "3.0 MiB  1.5 MiB/s  0:00:02");
  EXPECT_EQ(FormatProgressLine(0, 1000, 0), "  0.0%  0 B of 1000 B  0 B/s  --:--:-- left");
}

std::string ReadFd(int AFd) {
  std::string text;
  char buffer[4096];
  ::lseek(AFd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(AFd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(FetchOutput, SmallPiecesAreBufferedAndLargeOnesPassStraight) {
  char name[] = "/tmp/bw-fetch-outXXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string expected;
  {
    TFetchOutput out(fd, "test file", 16);
    TFetchBodyStream body(&out);
    body.Write("abc", 3);
    EXPECT_EQ(ReadFd(fd), ""); // still in the buffer
    const std::string large(40, 'x');
    body.Write(large.data(), 40);
    body.Write("tail", 4);
    expected = "abc" + large + "tail";
    EXPECT_EQ(body.Count(), 47);
    EXPECT_EQ(body.Position(), 47);
    body.SetPosition(0); // cannot go back: the count stays
    EXPECT_EQ(body.Position(), 47);
    out.Flush();
    EXPECT_EQ(ReadFd(fd), expected);
  }
  ::close(fd);
}

TEST(FetchOutput, AFullDeviceIsAWriteError) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  TFetchOutput out(fd, "standard output", 8);
  out.Write("1234", 4);
  try {
    out.Write("123456789", 9);
    out.Flush();
    FAIL() << "no error";
  } catch (const EFetchWriteError& e) {
    EXPECT_EQ(FetchExitCodeFor(e), feWriteError);
    EXPECT_NE(std::string(e.what()).find("standard output"), std::string::npos) << e.what();
  }
  ::close(fd);
  EXPECT_THROW(TFetchOutput::CreateFile("/nonexistent-dir/x"), EFetchWriteError);
}

// The name shows the old file or the whole new one, with the old one's mode;
// a failed replacement leaves nothing of its own behind.
TEST(FetchOutput, ReplaceFileIsWholeOrNothing) {
  char dirName[] = "/tmp/bw-replace-XXXXXX";
  ASSERT_NE(::mkdtemp(dirName), nullptr);
  const std::filesystem::path dir = dirName;
  const std::string jar = (dir / "jar").string();
  { std::ofstream(jar) << "old"; }
  ::chmod(jar.c_str(), 0600);
  ReplaceFile(jar, "new content");
  std::ifstream in(jar);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new content");
  struct stat info {};
  ASSERT_EQ(::stat(jar.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The rename fails: the name is a folder with something in it.
  std::filesystem::create_directories(dir / "busy" / "inside");
  EXPECT_THROW(ReplaceFile((dir / "busy").string(), "x"), EFetchWriteError);
  EXPECT_THROW(ReplaceFile((dir / "missing" / "jar").string(), "x"), EFetchWriteError);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "jar"}));
  std::filesystem::remove_all(dir);
}

} // namespace
