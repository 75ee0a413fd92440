// The client examples in examples/ run as a user would run them, against real
// peers: nginx over HTTPS (a document, a cookie-setting page, a large file,
// and the form reader behind /upload), apache with Digest authentication and
// its body reflector, squid as an HTTP proxy and microsocks as a SOCKS 5
// server. Each case checks the example's exit status and what it wrote, so an
// example that stops building or working fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/peers/ApacheServer.h"
#include "tests/peers/ChildProcess.h"
#include "tests/peers/FormServer.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/SocksServers.h"
#include "tests/peers/SquidProxy.h"
#include "tests/peers/TestPki.h"
#include "tls/IdHashMessageDigest.h"

using namespace bwtest;

namespace {

constexpr const char* Realm = "Brackwater examples";
// Bytes of the downloaded file: large enough to come in many reads.
constexpr size_t BigSize = 300000;

std::string Hex(const std::string& AText) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : AText) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string Md5Hex(const std::string& AText) {
  bw::TIdHashMessageDigest5 md5;
  return bw::Utf8(bw::LowerCase(md5.HashBytesAsHex(bw::TIdBytes(AText.begin(), AText.end()))));
}

// Every peer, started once for this program. The TLS listener's certificate
// names 127.0.0.1, which every route (squid, microsocks) reaches as it is.
struct TPeers {
  TScratchDir Dir{"bw-examples"};
  TFormServer Form{Dir.File("form.log")};
  std::unique_ptr<TNginxServer> Nginx;
  std::unique_ptr<TApacheServer> Apache;

  TPeers() {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig nginx;
    nginx.TlsListeners.push_back({"main", pki.Chain("ip"), pki.Key("ip"), "TLSv1.2 TLSv1.3", ""});
    nginx.HttpExtra = "types { text/plain txt; }\n  charset utf-8;";
    nginx.ServerExtra = "location = /session { add_header Set-Cookie \"session=s3cret; Path=/\"; "
                        "default_type text/plain; return 200 \"cookie [$http_cookie]\\n\"; }\n"
                        "    location = /upload { proxy_pass http://127.0.0.1:" +
                        std::to_string(Form.Port()) + "; }";
    Nginx = std::make_unique<TNginxServer>(nginx);
    Nginx->WriteDocument("hello.txt", "Hello, world \xe2\x9c\x93\n");
    std::string big(BigSize, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    Nginx->WriteDocument("big.bin", big);

    TApacheConfig apache;
    apache.Modules = {"auth_digest"};
    apache.TlsCertChainFile = pki.Chain("localhost");
    apache.TlsKeyFile = pki.Key("localhost");
    apache.Extra = std::string("<Location /private/>\n  AuthType Digest\n  AuthName \"") + Realm +
                   "\"\n  AuthDigestProvider file\n  AuthUserFile @DIR@/digest-users\n"
                   "  Require valid-user\n</Location>\n";
    apache.Files = {{"digest-users", std::string("tester:") + Realm + ":" +
                                         Md5Hex(std::string("tester:") + Realm + ":s3cret") + "\n"},
                    {"docroot/private/page.txt", "behind digest\n"}};
    Apache = std::make_unique<TApacheServer>(apache);
  }

  std::string NginxUrl(const std::string& APath) const {
    return "https://127.0.0.1:" + std::to_string(Nginx->TlsPort("main")) + APath;
  }
  std::string NginxPlainUrl(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(Nginx->HttpPort()) + APath;
  }
  std::string ApacheUrl(const std::string& APath) const {
    return "https://localhost:" + std::to_string(Apache->TlsPort()) + APath;
  }
};

TPeers& Peers() {
  static TPeers peers;
  return peers;
}

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Runs the example program AName with AArgs; the environment's own TLS trust
// settings are left out, so only the CA file given counts.
TRun RunExample(const std::string& AName, std::vector<std::string> AArgs) {
  const std::string out = Peers().Dir.File(AName + ".out");
  const std::string err = Peers().Dir.File(AName + ".err");
  AArgs.insert(AArgs.begin(), std::string(BW_EXAMPLES_DIR) + "/" + AName);
  const TChildResult child =
      RunChild(AArgs, EnvironmentWithout({"SSL_CERT_FILE=", "SSL_CERT_DIR="}), out, err);
  EXPECT_FALSE(child.Killed) << AName << " did not end";
  return {child.Code, ReadWholeFile(out), ReadWholeFile(err)};
}

std::string Ca() { return TTestPki::Get().Root(); }

// --- Requests ----------------------------------------------------------------------------------

TEST(Examples, VerifiedGetTrustsTheGivenRootOnly) {
  const TRun trusted = RunExample("bw_https_get", {Peers().NginxUrl("/hello.txt"), Ca()});
  EXPECT_EQ(trusted.Code, 0) << trusted.Err;
  EXPECT_EQ(trusted.Out, "Hello, world \xe2\x9c\x93\n");

  // Without the test root the server's chain leads nowhere the system trusts.
  const TRun untrusted = RunExample("bw_https_get", {Peers().NginxUrl("/hello.txt")});
  EXPECT_EQ(untrusted.Code, 1);
  EXPECT_EQ(untrusted.Out, "");
  EXPECT_NE(untrusted.Err.find("certificate"), std::string::npos) << untrusted.Err;

  const TRun missing = RunExample("bw_https_get", {Peers().NginxUrl("/missing.txt"), Ca()});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_NE(missing.Err.find("404"), std::string::npos) << missing.Err;
}

TEST(Examples, FormPostSendsTheFieldsUrlEncoded) {
  // apache's reflector answers with the body it received.
  const TRun run = RunExample("bw_form_post", {Peers().ApacheUrl("/echo"), Ca()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "user=alice&comment=caf%C3%A9+au+lait+%26+more");
}

TEST(Examples, MultipartUploadSendsTheFieldAndTheFile) {
  const std::string payload = "upload payload \xc3\xa9\n";
  const std::string file = Peers().Dir.Write("payload.txt", payload);
  const TRun run = RunExample("bw_multipart_upload", {Peers().NginxUrl("/upload"), file, Ca()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  // The form reader's report: one line per part, then its defect count.
  const std::string note = "sent by the upload example \xe2\x9c\x93";
  EXPECT_NE(run.Out.find("part " + Hex("note") + " - text/plain"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(Hex(note)), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("part " + Hex("upload") + " " + Hex("payload.txt") + " application/octet-stream"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find(Hex(payload)), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("defects 0\n"), std::string::npos) << run.Out;
}

TEST(Examples, CookiesSetByTheFirstAnswerGoBackWithTheSecond) {
  const TRun run = RunExample("bw_keep_cookies", {Peers().NginxUrl("/session"), Ca()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "first: cookie []\nsecond: cookie [session=s3cret]\nkept: session=s3cret\n");
}

TEST(Examples, ThroughAnHttpProxyAndSocks5) {
  const std::string squid = "http://127.0.0.1:" + std::to_string(SquidProxy().Port());
  const std::string socks = "socks5://127.0.0.1:" + std::to_string(MicrosocksServer().Port());
  struct TCase {
    const char* Name;
    std::string Url;
    std::string Proxy;
  };
  const TCase cases[] = {
      {"plain through squid", Peers().NginxPlainUrl("/hello.txt"), squid},
      {"TLS through a squid tunnel", Peers().NginxUrl("/hello.txt"), squid},
      {"plain through microsocks", Peers().NginxPlainUrl("/hello.txt"), socks},
      {"TLS through microsocks", Peers().NginxUrl("/hello.txt"), socks},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunExample("bw_through_proxy", {c.Url, c.Proxy, Ca()});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Hello, world \xe2\x9c\x93\n");
  }
  const std::string log = SquidProxy().AccessLog();
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(Peers().Nginx->TlsPort("main"))),
            std::string::npos)
      << log;
}

TEST(Examples, DigestAuthenticationAnswersTheChallenge) {
  const std::string url = Peers().ApacheUrl("/private/page.txt");
  const TRun run = RunExample("bw_digest_auth", {url, "tester", "s3cret", Ca()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "behind digest\n");

  const TRun wrong = RunExample("bw_digest_auth", {url, "tester", "wrong", Ca()});
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_NE(wrong.Err.find("401"), std::string::npos) << wrong.Err;
  EXPECT_NE(Peers().Apache->AccessLog().find("\"GET /private/page.txt HTTP/1.1\" 200"), std::string::npos)
      << Peers().Apache->AccessLog();
}

TEST(Examples, DownloadWritesTheFileAndReportsProgress) {
  const std::string target = Peers().Dir.File("downloaded.bin");
  const TRun run = RunExample("bw_download_file", {Peers().NginxUrl("/big.bin"), target, Ca()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "saved " + std::to_string(BigSize) + " bytes to " + target + "\n");
  EXPECT_EQ(ReadWholeFile(target), ReadWholeFile(Peers().Nginx->Docroot() + "/big.bin"));
  EXPECT_NE(run.Err.find("progress 100% (" + std::to_string(BigSize) + " of " + std::to_string(BigSize)),
            std::string::npos)
      << run.Err;
  // One line for each tenth reached, at least the last one.
  size_t lines = 0;
  for (size_t at = run.Err.find("progress "); at != std::string::npos; at = run.Err.find("progress ", at + 1))
    ++lines;
  EXPECT_GE(lines, 2u) << run.Err;
  EXPECT_LE(lines, 11u) << run.Err;

  // A failed download leaves no partial file behind.
  const TRun failed = RunExample("bw_download_file", {Peers().NginxUrl("/missing.bin"), target, Ca()});
  EXPECT_EQ(failed.Code, 1);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Examples, UsageIsExplainedWithoutArguments) {
  for (const char* name : {"bw_https_get", "bw_form_post", "bw_multipart_upload", "bw_keep_cookies",
                           "bw_through_proxy", "bw_digest_auth", "bw_download_file"}) {
    SCOPED_TRACE(name);
    const TRun run = RunExample(name, {});
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Err.rfind("usage: ", 0), 0u) << run.Err;
  }
}

} // namespace
