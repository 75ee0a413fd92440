// The command line of brackwater-fetch: what each option sets, and the
// one-line errors for what cannot be acted on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/fetch/FetchExitCodes.h"
#include "tools/fetch/FetchOptions.h"

using namespace bw::fetch;

namespace {

TFetchOptions Parse(std::vector<std::string> AArgs) { return ParseFetchOptions(AArgs); }

TEST(FetchOptions, ReadsEveryOption) {
  const TFetchOptions o = Parse({"-sSL",
                                 "--max-redirs",
                                 "3",
                                 "-o",
                                 "out.bin",
                                 "-X",
                                 "PUT",
                                 "-H",
                                 "X-A: 1",
                                 "--header",
                                 "Accept:",
                                 "-d",
                                 "a=1",
                                 "--data-binary",
                                 "@body.bin",
                                 "-i",
                                 "--compressed",
                                 "-A",
                                 "agent/1",
                                 "-e",
                                 "http://ref/",
                                 "-u",
                                 "user:pa:ss",
                                 "--digest",
                                 "-x",
                                 "socks5h://pu:pp@127.0.0.1:1081",
                                 "-U",
                                 "px:py",
                                 "--cacert",
                                 "ca.pem",
                                 "--capath",
                                 "/certs",
                                 "-k",
                                 "--tlsv1.3",
                                 "--cert",
                                 "c.pem",
                                 "--key",
                                 "k.pem",
                                 "-b",
                                 "in.txt",
                                 "-c",
                                 "jar.txt",
                                 "--connect-timeout",
                                 "2.5",
                                 "-m",
                                 "10",
                                 "--fail",
                                 "-w",
                                 "%{http_code}",
                                 "-v",
                                 "https://example.test:8443/a/b?q=1",
                                 "example.test/x"});
  EXPECT_TRUE(o.Silent && o.ShowError && o.FollowRedirects && o.IncludeHeaders && o.Compressed &&
              o.Insecure && o.Fail && o.Verbose);
  EXPECT_EQ(o.MaxRedirects, 3);
  ASSERT_EQ(o.Outputs.size(), 1u);
  EXPECT_EQ(o.Outputs[0].File, "out.bin");
  EXPECT_EQ(o.Method, "PUT");
  EXPECT_EQ(o.Headers, (std::vector<std::string>{"X-A: 1", "Accept:"}));
  ASSERT_EQ(o.Data.size(), 2u);
  EXPECT_EQ(o.Data[0].Text, "a=1");
  EXPECT_FALSE(o.Data[0].FromFile);
  EXPECT_EQ(o.Data[1].Text, "body.bin");
  EXPECT_TRUE(o.Data[1].FromFile && o.Data[1].Binary);
  EXPECT_EQ(o.UserAgent, "agent/1");
  EXPECT_EQ(o.Referer, "http://ref/");
  EXPECT_EQ(o.User, "user");
  EXPECT_EQ(o.Password, "pa:ss"); // the first colon splits
  EXPECT_EQ(o.Auth, faDigest);
  EXPECT_EQ(o.Proxy.Kind, fpSocks5h);
  EXPECT_EQ(o.Proxy.Host, "127.0.0.1");
  EXPECT_EQ(o.Proxy.Port, 1081);
  EXPECT_EQ(o.Proxy.User, "pu");
  EXPECT_EQ(o.Proxy.Password, "pp");
  EXPECT_EQ(o.ProxyUser, "px");
  EXPECT_EQ(o.ProxyPassword, "py");
  EXPECT_EQ(o.CaCert, "ca.pem");
  EXPECT_EQ(o.CaPath, "/certs");
  EXPECT_EQ(o.TlsMin, ftTls13);
  EXPECT_EQ(o.Cert, "c.pem");
  EXPECT_EQ(o.Key, "k.pem");
  EXPECT_EQ(o.CookiesIn, std::vector<std::string>{"in.txt"});
  EXPECT_EQ(o.CookieJar, "jar.txt");
  EXPECT_EQ(o.ConnectTimeoutMs, 2500);
  EXPECT_EQ(o.MaxTimeMs, 10000);
  EXPECT_EQ(o.WriteOut, "%{http_code}");
  ASSERT_EQ(o.Urls.size(), 2u);
  EXPECT_EQ(o.Urls[0].Scheme, "https");
  EXPECT_EQ(o.Urls[0].Host, "example.test");
  EXPECT_EQ(o.Urls[0].Port, 8443);
  EXPECT_EQ(o.Urls[0].Path, "/a/b?q=1");
  EXPECT_EQ(o.Urls[1].Text, "http://example.test/x"); // http:// assumed
  EXPECT_EQ(o.Urls[1].Port, 80);
}

TEST(FetchOptions, ShortOptionsTakeTheirValueAttachedOrNext) {
  const TFetchOptions o = Parse({"-ofile", "-O", "-HX-B: 2", "http://h/one", "http://h/dir/two.txt?x=1"});
  ASSERT_EQ(o.Outputs.size(), 2u);
  EXPECT_EQ(o.Outputs[0].File, "file");
  EXPECT_TRUE(o.Outputs[1].RemoteName);
  EXPECT_EQ(o.Outputs[1].File, "two.txt");
  EXPECT_EQ(o.Headers, std::vector<std::string>{"X-B: 2"});
}

TEST(FetchOptions, FormFieldsWithTypeAndFileName) {
  const TFetchOptions o =
      Parse({"-F", "name=value", "-F", "doc=@/tmp/a.bin;type=image/png;filename=\"b.png\"", "http://h/"});
  ASSERT_EQ(o.Form.size(), 2u);
  EXPECT_EQ(o.Form[0].Name, "name");
  EXPECT_EQ(o.Form[0].Value, "value");
  EXPECT_FALSE(o.Form[0].IsFile);
  EXPECT_TRUE(o.Form[1].IsFile);
  EXPECT_EQ(o.Form[1].Value, "/tmp/a.bin");
  EXPECT_EQ(o.Form[1].ContentType, "image/png");
  EXPECT_EQ(o.Form[1].FileName, "b.png");
}

TEST(FetchOptions, ProxySchemesAndDefaults) {
  struct TCase {
    const char* Text;
    TFetchProxyKind Kind;
    const char* Host;
    uint16_t Port;
  };
  const TCase cases[] = {
      {"127.0.0.1:3128", fpHttp, "127.0.0.1", 3128},
      {"http://proxy", fpHttp, "proxy", 1080},
      {"socks4://h:1", fpSocks4, "h", 1},
      {"SOCKS4A://h", fpSocks4a, "h", 1080},
      {"socks5://[::1]:9050", fpSocks5, "::1", 9050},
      {"socks5h://h:2/", fpSocks5h, "h", 2},
  };
  for (const TCase& c : cases) {
    const TFetchProxy p = ParseFetchProxy(c.Text);
    EXPECT_EQ(p.Kind, c.Kind) << c.Text;
    EXPECT_EQ(p.Host, c.Host) << c.Text;
    EXPECT_EQ(p.Port, c.Port) << c.Text;
  }
}

// The user info of a proxy URL is percent-encoded. It is split at ':' and
// '@' before it is decoded, so escaped ones belong to the name or password.
TEST(FetchOptions, ProxyCredentialsArePercentDecoded) {
  struct TCase {
    const char* Text;
    const char* User;
    const char* Password;
  };
  const TCase cases[] = {
      {"socks5://jos%C3%A9:p%C3%A4ss@127.0.0.1:1080", "jos\xc3\xa9", "p\xc3\xa4ss"},
      {"http://a%3Ab:c%40d%25%3a@proxy:3128", "a:b", "c@d%:"},
      {"socks4a://us%65r@h", "user", ""},
      {"plain:p+w@h", "plain", "p+w"},
  };
  for (const TCase& c : cases) {
    const TFetchProxy p = ParseFetchProxy(c.Text);
    EXPECT_TRUE(p.HasUser) << c.Text;
    EXPECT_EQ(p.User, c.User) << c.Text;
    EXPECT_EQ(p.Password, c.Password) << c.Text;
  }
  EXPECT_EQ(Parse({"-x", "socks5h://u%C3%A9:%E2%82%AC@h", "http://h/"}).Proxy.Password, "\xe2\x82\xac");

  // A bad escape is refused without showing the password in the message.
  for (const char* bad : {"socks5://u:secret%zz@h", "socks5://u:secret%4@h", "socks5://u:secret%@h",
                          "socks5://u:secret%0D%0A@h", "socks5://u%00:secret@h"}) {
    try {
      ParseFetchProxy(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EFetchBadUrl& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("user name or password"), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
  // Nor does any other complaint about the URL, or about a header's value.
  for (const char* bad :
       {"socks5://u:secret@", "socks5://u:secret@h:99999", "ftp://u:secret@h", "u:secret@h:x"}) {
    try {
      ParseFetchProxy(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EFetchBadUrl& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
  try {
    Parse({"-H", "Authorization: Bearer secret\x01", "http://h/"});
    ADD_FAILURE() << "no error";
  } catch (const EFetchUsage& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

// Every bad command line: the exit code it gives and a word of its message.
TEST(FetchOptions, BadInputNamesTheProblem) {
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    const char* Needle;
  };
  const std::vector<TCase> cases = {
      {{}, feUsage, "no URL"},
      {{"--bogus", "http://h/"}, feUsage, "unknown option '--bogus'"},
      {{"-Z", "http://h/"}, feUsage, "unknown option '-Z'"},
      {{"http://h/", "-o"}, feUsage, "-o needs a value"},
      {{"-H", "NoColon", "http://h/"}, feUsage, "malformed header"},
      {{"-H", "Bad Name: x", "http://h/"}, feUsage, "bad name"},
      {{"-H", std::string("X: a\rb"), "http://h/"}, feUsage, "control character"},
      {{"--max-redirs", "many", "http://h/"}, feUsage, "--max-redirs"},
      {{"-m", "-1", "http://h/"}, feUsage, "--max-time"},
      {{"--connect-timeout", "1s", "http://h/"}, feUsage, "--connect-timeout"},
      {{"-o", "a", "-o", "b", "http://h/"}, feUsage, "more -o/-O"},
      {{"-O", "http://h/"}, feUsage, "no file name"},
      {{"-F", "novalue", "http://h/"}, feUsage, "-F"},
      {{"-F", "f=@", "http://h/"}, feUsage, "no file name"},
      {{"-F", "f=@x;size=1", "http://h/"}, feUsage, "unknown field parameter"},
      {{"-F", "a=b", "-d", "c", "http://h/"}, feUsage, "-F cannot"},
      {{"-I", "-d", "c", "http://h/"}, feUsage, "-I"},
      {{"-X", "GE T", "http://h/"}, feUsage, "bad method"},
      {{"--key", "k.pem", "http://h/"}, feUsage, "--key needs --cert"},
      {{"ftp://h/"}, feBadUrl, "unsupported protocol 'ftp'"},
      {{"http://"}, feBadUrl, "missing host"},
      {{"http://h:99999/"}, feBadUrl, "port"},
      {{"http://h:x/"}, feBadUrl, "bad port"},
      {{"http://[::1/"}, feBadUrl, "unclosed"},
      {{"http://h/a b"}, feBadUrl, "space"},
      {{"-x", "gopher://p", "http://h/"}, feBadUrl, "unsupported proxy scheme"},
  };
  for (const TCase& c : cases) {
    std::string joined;
    for (const std::string& a : c.Args) joined += a + " ";
    try {
      Parse(c.Args);
      ADD_FAILURE() << "no error for: " << joined;
    } catch (const std::exception& e) {
      EXPECT_EQ(FetchExitCodeFor(e), c.Exit) << joined << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Needle), std::string::npos) << joined << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line: " << e.what();
    }
  }
}

TEST(FetchOptions, HelpNeedsNoUrlAndListsEveryExitCode) {
  EXPECT_TRUE(Parse({"-h"}).Help);
  EXPECT_TRUE(Parse({"--version"}).Version);
  const std::string help = FetchHelpText();
  for (const TFetchExitRow& row : FetchExitTable()) {
    EXPECT_NE(help.find(" " + std::to_string(row.Code) + "  " + row.Meaning), std::string::npos) << row.Code;
  }
  for (const char* option : {"--data-binary", "socks5h://", "--anyauth", "--negotiate", "--ntlm", "--tlsv1.3",
                             "--write-out", "--cookie-jar", "SSL_CERT_FILE"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(FetchOptions, HeaderSplitting) {
  std::string name, value;
  SplitFetchHeader("X-Trace:   abc  ", name, value);
  EXPECT_EQ(name, "X-Trace");
  EXPECT_EQ(value, "abc");
  SplitFetchHeader("User-Agent:", name, value);
  EXPECT_EQ(name, "User-Agent");
  EXPECT_EQ(value, "");
}

} // namespace
