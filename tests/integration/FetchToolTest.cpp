// brackwater-fetch run as a process against real peers: nginx for HTTP and
// HTTPS (a trusted and a self-signed listener), squid as an HTTP proxy and
// microsocks as a SOCKS 5 server. Each case checks what the program writes
// to its output and standard error, and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/peers/ApacheServer.h"
#include "tests/peers/ChildProcess.h"
#include "tests/peers/KerberosRealm.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/ScriptedHttpPeer.h"
#include "tests/peers/SocksServers.h"
#include "tests/peers/SquidProxy.h"
#include "tests/peers/TestPki.h"
#include "tls/IdHashMessageDigest.h"

using namespace bwtest;

namespace {

TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    config.TlsListeners.push_back(
        {"main", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2 TLSv1.3", ""});
    config.TlsListeners.push_back({"tls12", pki.Chain("localhost"), pki.Key("localhost"), "TLSv1.2", ""});
    config.TlsListeners.push_back({"clientcert", pki.Chain("localhost"), pki.Key("localhost"),
                                   "TLSv1.2 TLSv1.3",
                                   "ssl_verify_client on;\n    ssl_client_certificate " + pki.CaFile() +
                                       ";\n    location = /who { default_type text/plain; "
                                       "return 200 \"$ssl_client_s_dn\\n\"; }"});
    config.TlsListeners.push_back(
        {"selfsigned", pki.Cert("selfsigned"), pki.Key("selfsigned"), "TLSv1.2 TLSv1.3", ""});
    static TScratchDir users("bw-fetch-users");
    config.HttpExtra = "types { text/plain txt; }\n  keepalive_requests 100;\n"
                       "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 10;";
    config.ServerExtra =
        "location = /connection { default_type text/plain; return 200 \"$connection\\n\"; }\n"
        "    location = /moved { return 302 /hello.txt; }\n"
        "    location = /loop { return 302 /loop; }\n"
        "    location = /setcookie { add_header Set-Cookie \"sid=abc123; Path=/; HttpOnly\"; "
        "default_type text/plain; return 200 \"set\\n\"; }\n"
        "    location = /echo { default_type text/plain; "
        "return 200 \"cookie=$http_cookie|auth=$http_authorization|agent=$http_user_agent|x=$http_x_test|"
        "method=$request_method\\n\"; }\n"
        "    location = /method { default_type text/plain; return 200 \"$request_method "
        "$content_length\\n\"; }\n"
        "    location = /post301 { return 301 /method; }\n"
        "    location = /post302 { return 302 /method; }\n"
        "    location = /post307 { return 307 /method; }\n"
        "    location = /elsewhere { return 302 http://localhost:$server_port/echo; }\n"
        "    location = /slow.bin { limit_rate 20k; }\n"
        "    location = /private.txt { auth_basic \"Brackwater\"; auth_basic_user_file " +
        users.Write("users", "tester:{PLAIN}Secret-Pw1\n") +
        "; }\n"
        // The body of a POST kept in a file whose name comes back, with the
        // content type the request had.
        "    location = /upload { client_max_body_size 0; client_body_in_file_only on; "
        "proxy_set_header X-Body-File $request_body_file; proxy_set_header X-Type $content_type; "
        "proxy_pass http://127.0.0.1:$server_port/uploaded; }\n"
        "    location = /uploaded { default_type text/plain; return 200 "
        "\"$http_x_body_file\\n$http_x_type\"; }";
    return config;
  }());
  static const bool documents = [] {
    server.WriteDocument("hello.txt", "Hello from nginx\n");
    std::string big(3 * 1024 * 1024 + 17, '\0');
    uint32_t x = 12345;
    for (char& c : big) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    server.WriteDocument("big.bin", big);
    server.WriteDocument("slow.bin", std::string(1024 * 1024, 's'));
    server.WriteDocument("private.txt", "for testers only\n");
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    server.WriteDocument("text.txt", text);
    return true;
  }();
  (void)documents;
  return server;
}

std::string HttpUrl(const std::string& APath) {
  return "http://127.0.0.1:" + std::to_string(Nginx().HttpPort()) + APath;
}
std::string HttpsUrl(const std::string& APath, const std::string& AListener = "main") {
  return "https://localhost:" + std::to_string(Nginx().TlsPort(AListener)) + APath;
}

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Runs the tool with AArgs (and AEnv added to the environment), waiting at
// most 60 seconds.
TRun Fetch(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv = {}) {
  static TScratchDir dir("bw-fetch-run");
  static int counter = 0;
  const std::string outFile = dir.File("out" + std::to_string(++counter));
  const std::string errFile = dir.File("err" + std::to_string(counter));
  std::vector<std::string> args{BW_FETCH_TOOL};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  std::vector<std::string> env = EnvironmentWithout({"SSL_CERT_FILE="});
  env.insert(env.end(), AEnv.begin(), AEnv.end());
  const TChildResult child = RunChild(args, env, outFile, errFile);
  if (child.Killed) ADD_FAILURE() << "the tool did not end within 60 s";
  TRun run;
  run.Code = child.Code;
  run.Out = ReadWholeFile(outFile);
  run.Err = ReadWholeFile(errFile);
  return run;
}

std::string Root() { return TTestPki::Get().Root(); }

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FetchTool, DownloadsToAFileByteForByte) {
  TScratchDir dir("bw-fetch-dl");
  const std::string expected = ReadWholeFile(Nginx().Docroot() + "/big.bin");
  const TRun plain = Fetch({"-s", "-o", dir.File("plain.bin"), HttpUrl("/big.bin")});
  EXPECT_EQ(plain.Code, 0) << plain.Err;
  EXPECT_TRUE(ReadWholeFile(dir.File("plain.bin")) == expected);
  const TRun tls = Fetch({"-s", "--cacert", Root(), "-o", dir.File("tls.bin"), "-w",
                          "%{http_code} %{size_download}", HttpsUrl("/big.bin")});
  EXPECT_EQ(tls.Code, 0) << tls.Err;
  EXPECT_TRUE(ReadWholeFile(dir.File("tls.bin")) == expected);
  EXPECT_EQ(tls.Out, "200 " + std::to_string(expected.size()));
  EXPECT_EQ(tls.Err, "");
}

// Several URLs in one call: the bodies one after the other on standard
// output, over one connection while scheme, host and port stay the same.
TEST(FetchTool, SeveralUrlsReuseTheConnection) {
  const TRun run = Fetch({HttpUrl("/connection"), HttpUrl("/connection"), HttpUrl("/hello.txt"),
                          HttpUrl("/connection"), HttpsUrl("/connection"), HttpsUrl("/connection")},
                         {"SSL_CERT_FILE=" + Root()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 6u) << run.Out;
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[2], "Hello from nginx");
  EXPECT_EQ(lines[3], lines[0]);
  // Another port and scheme: a new connection, kept for the next one.
  EXPECT_NE(lines[4], lines[0]);
  EXPECT_EQ(lines[5], lines[4]);
}

TEST(FetchTool, RedirectsAreFollowedWithLocationOnly) {
  const TRun followed = Fetch({"-L", "-w", "\\n%{http_code} %{url_effective}", HttpUrl("/moved")});
  EXPECT_EQ(followed.Code, 0) << followed.Err;
  EXPECT_EQ(followed.Out, "Hello from nginx\n\n200 " + HttpUrl("/hello.txt"));

  const TRun notFollowed = Fetch({"-s", "-w", "%{http_code}", HttpUrl("/moved")});
  EXPECT_EQ(notFollowed.Code, 0) << notFollowed.Err;
  EXPECT_NE(notFollowed.Out.find("302"), std::string::npos) << notFollowed.Out;

  const TRun loop = Fetch({"-L", "--max-redirs", "3", "-w", "%{num_redirects}", HttpUrl("/loop")});
  EXPECT_EQ(loop.Code, 47) << loop.Err;
  EXPECT_NE(loop.Err.find("maximum (3) redirects followed"), std::string::npos) << loop.Err;
}

TEST(FetchTool, FailGivesExitCode22AndNoBody) {
  const TRun failed = Fetch({"--fail", HttpUrl("/missing")});
  EXPECT_EQ(failed.Code, 22);
  EXPECT_EQ(failed.Out, "");
  EXPECT_NE(failed.Err.find("404"), std::string::npos) << failed.Err;
  const TRun silent = Fetch({"-sf", HttpUrl("/missing")});
  EXPECT_EQ(silent.Code, 22);
  EXPECT_EQ(silent.Err, "");
  // Without --fail the error page is the body, and the call succeeds.
  const TRun page = Fetch({"-w", "%{http_code}", HttpUrl("/missing")});
  EXPECT_EQ(page.Code, 0);
  EXPECT_NE(page.Out.find("404 Not Found"), std::string::npos) << page.Out;
}

TEST(FetchTool, SelfSignedServerNeedsInsecure) {
  const TRun refused = Fetch({"-s", "-S", "--cacert", Root(), HttpsUrl("/hello.txt", "selfsigned")});
  EXPECT_EQ(refused.Code, 60) << refused.Err;
  EXPECT_NE(refused.Err.find("certificate verify failed"), std::string::npos) << refused.Err;
  EXPECT_EQ(Lines(refused.Err).size(), 1u) << refused.Err;
  EXPECT_EQ(refused.Out, "");

  const TRun insecure = Fetch({"-k", HttpsUrl("/hello.txt", "selfsigned")});
  EXPECT_EQ(insecure.Code, 0) << insecure.Err;
  EXPECT_EQ(insecure.Out, "Hello from nginx\n");
  EXPECT_NE(insecure.Err.find("warning"), std::string::npos) << insecure.Err;
}

// --capath: a folder of trusted certificates under their hash names. The
// folder without the hash links trusts nothing.
TEST(FetchTool, CaPathFolder) {
  TScratchDir dir("bw-fetch-capath");
  dir.Write("root.pem", ReadWholeFile(Root()));
  const TRun unhashed = Fetch({"-sS", "--capath", dir.Path().string(), HttpsUrl("/hello.txt")});
  EXPECT_EQ(unhashed.Code, 60) << unhashed.Err;
  ASSERT_EQ(RunToEnd({FindProgram("openssl"), "rehash", dir.Path().string()}, "", dir.File("rehash.log")), 0)
      << ReadWholeFile(dir.File("rehash.log"));
  const TRun run = Fetch({"-sS", "--capath", dir.Path().string(), HttpsUrl("/hello.txt")});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "Hello from nginx\n");
  // The folder does not make a self-signed server trusted.
  const TRun other = Fetch({"-sS", "--capath", dir.Path().string(), HttpsUrl("/hello.txt", "selfsigned")});
  EXPECT_EQ(other.Code, 60) << other.Err;
}

TEST(FetchTool, TlsVersionOptions) {
  const TRun v13 = Fetch({"-v", "--tlsv1.3", "--cacert", Root(), HttpsUrl("/hello.txt")});
  EXPECT_EQ(v13.Code, 0) << v13.Err;
  EXPECT_NE(v13.Err.find("TLSv1.3"), std::string::npos) << v13.Err;
  // A server that stops at TLS 1.2 cannot meet --tlsv1.3.
  const TRun refused = Fetch({"-s", "-S", "--tlsv1.3", "--cacert", Root(), HttpsUrl("/hello.txt", "tls12")});
  EXPECT_EQ(refused.Code, 35) << refused.Err;
  const TRun v12 = Fetch({"-v", "--tlsv1.2", "--cacert", Root(), HttpsUrl("/hello.txt", "tls12")});
  EXPECT_EQ(v12.Code, 0) << v12.Err;
  EXPECT_NE(v12.Err.find("TLSv1.2"), std::string::npos) << v12.Err;
}

TEST(FetchTool, ClientCertificateWithAnEncryptedKey) {
  TTestPki& pki = TTestPki::Get();
  const TRun run = Fetch({"-sS", "--cacert", Root(), "--cert", pki.Cert("client"), "--key", pki.Key("client"),
                          "--pass", TTestPki::ClientKeyPassword(), HttpsUrl("/who", "clientcert")});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Out.find("Brackwater Test Client"), std::string::npos) << run.Out;
  // Without a certificate the server refuses the request.
  const TRun none = Fetch({"-sf", "--cacert", Root(), HttpsUrl("/who", "clientcert")});
  EXPECT_EQ(none.Code, 22) << none.Err;
  const TRun missing = Fetch({"--cert", "/nonexistent/client.pem", HttpsUrl("/who", "clientcert")});
  EXPECT_EQ(missing.Code, 2) << missing.Err;
}

TEST(FetchTool, VerboseShowsTlsAndHeadersButNoCredentials) {
  const TRun run = Fetch({"-v", "--cacert", Root(), "-u", "tester:Secret-Pw1", "-H", "X-Test: given", "-A",
                          "probe/2", HttpsUrl("/echo")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // The server saw the credentials...
  EXPECT_NE(run.Out.find("auth=Basic dGVzdGVyOlNlY3JldC1QdzE="), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("agent=probe/2|x=given|method=GET"), std::string::npos) << run.Out;
  // ... standard error never shows them.
  EXPECT_EQ(run.Err.find("dGVzdGVyOlNlY3JldC1QdzE="), std::string::npos) << run.Err;
  EXPECT_EQ(run.Err.find("Secret-Pw1"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("> Authorization: Basic *****"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("* TLS TLSv1."), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("cipher "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("CN"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("> GET /echo HTTP/1.1"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("> X-Test: given"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("< HTTP/1.1 200 OK"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("* Connected."), std::string::npos) << run.Err;
}

TEST(FetchTool, HeadersIncludedAndRemoved) {
  const TRun head = Fetch({"-I", HttpUrl("/hello.txt")});
  EXPECT_EQ(head.Code, 0) << head.Err;
  EXPECT_EQ(head.Out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.Out;
  EXPECT_NE(head.Out.find("Content-Length: 17\r\n"), std::string::npos) << head.Out;
  EXPECT_EQ(head.Out.find("Hello"), std::string::npos);
  const TRun included = Fetch({"-i", "-H", "User-Agent:", HttpUrl("/echo")});
  EXPECT_EQ(included.Code, 0) << included.Err;
  EXPECT_EQ(included.Out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << included.Out;
  EXPECT_NE(included.Out.find("\r\n\r\ncookie=|auth=|agent=|x=|method=GET\n"), std::string::npos)
      << included.Out;
}

TEST(FetchTool, CompressedBodiesAreDecoded) {
  TScratchDir dir("bw-fetch-gzip");
  const TRun run = Fetch(
      {"-v", "--compressed", "-o", dir.File("text.txt"), "-w", "%{size_download}", HttpUrl("/text.txt")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::string expected = ReadWholeFile(Nginx().Docroot() + "/text.txt");
  EXPECT_TRUE(ReadWholeFile(dir.File("text.txt")) == expected);
  EXPECT_EQ(run.Out, std::to_string(expected.size()));
  EXPECT_NE(run.Err.find("> Accept-Encoding: deflate, gzip"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("< Content-Encoding: gzip"), std::string::npos) << run.Err;

  // A body that is not what its coding says, or stops before its end: the
  // documented exit code for it, and a message.
  const std::string notGzip = "plainly not gzip";
  const std::string cut("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48", 12);
  for (const std::string& body : {notGzip, cut}) {
    TScriptedHttpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body}});
    const TRun bad = Fetch({"-sS", "--compressed", "http://127.0.0.1:" + std::to_string(peer.Port()) + "/"});
    EXPECT_EQ(bad.Code, 61) << bad.Err;
    EXPECT_EQ(bad.Err.rfind("brackwater-fetch: ", 0), 0u) << bad.Err;
  }
}

// With -u and no scheme option Basic goes with the first request; a scheme
// option answers only a challenge for that scheme.
TEST(FetchTool, AuthenticationSchemeOptions) {
  const TRun basic = Fetch({"-u", "tester:Secret-Pw1", HttpUrl("/private.txt")});
  EXPECT_EQ(basic.Code, 0) << basic.Err;
  EXPECT_EQ(basic.Out, "for testers only\n");
  const TRun any = Fetch({"-v", "--anyauth", "-u", "tester:Secret-Pw1", HttpUrl("/private.txt")});
  EXPECT_EQ(any.Code, 0) << any.Err;
  EXPECT_EQ(any.Out, "for testers only\n");
  EXPECT_NE(any.Err.find("< HTTP/1.1 401"), std::string::npos) << any.Err; // nothing sent up front
  EXPECT_NE(any.Err.find("Answering the challenge with Basic"), std::string::npos) << any.Err;
  const TRun wrong = Fetch({"-sf", "--anyauth", "-u", "tester:wrong", HttpUrl("/private.txt")});
  EXPECT_EQ(wrong.Code, 22) << wrong.Err;
  // The server offers Basic only: --digest does not fall back to it.
  const TRun digest = Fetch({"-sf", "--digest", "-u", "tester:Secret-Pw1", HttpUrl("/private.txt")});
  EXPECT_EQ(digest.Code, 22) << digest.Err;
}

// --- The authentication schemes end to end ---------------------------------------------------

std::string Md5Hex(const std::string& AText) {
  bw::TIdHashMessageDigest5 md5;
  return bw::Utf8(bw::LowerCase(md5.HashBytesAsHex(bw::TIdBytes(AText.begin(), AText.end()))));
}

// apache2 with Digest (MD5, qop auth) on /digest/: user "tester",
// password "s3cret".
TApacheServer& DigestApache() {
  static TApacheServer server([] {
    const std::string realm = "Brackwater digest";
    TApacheConfig config;
    config.Modules = {"auth_digest"};
    config.Extra = "<Location /digest/>\n  AuthType Digest\n  AuthName \"" + realm +
                   "\"\n  AuthDigestProvider file\n  AuthUserFile @DIR@/digest-users\n"
                   "  Require valid-user\n</Location>\n";
    config.Files = {{"digest-users", "tester:" + realm + ":" + Md5Hex("tester:" + realm + ":s3cret") + "\n"},
                    {"docroot/digest/secret.txt", "digest secret\n"}};
    return config;
  }());
  return server;
}

TEST(FetchTool, DigestAgainstApache) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(DigestApache().HttpPort()) + "/digest/secret.txt";
  for (const char* option : {"--digest", "--anyauth"}) {
    SCOPED_TRACE(option);
    const TRun ok = Fetch({"-v", option, "-u", "tester:s3cret", url});
    EXPECT_EQ(ok.Code, 0) << ok.Err << DigestApache().ErrorLog();
    EXPECT_EQ(ok.Out, "digest secret\n");
    EXPECT_NE(ok.Err.find("> Authorization: Digest *****"), std::string::npos) << ok.Err;
    EXPECT_EQ(ok.Err.find("s3cret"), std::string::npos) << ok.Err;
    const TRun wrong = Fetch({"-sf", option, "-u", "tester:wrong", url});
    EXPECT_EQ(wrong.Code, 22) << wrong.Err;
    EXPECT_EQ(wrong.Out, "");
  }
}

// A throw-away Kerberos realm and apache2 with its GSSAPI module: /negotiate/
// takes a Kerberos login through SPNEGO, /ntlm/ an NTLM one through the
// provider's NTLM mechanism, whose account list is the NTLM user file. The
// realm sets KRB5_CONFIG and KRB5CCNAME in this process, so the tool run as a
// child finds the realm and the ticket cache through its environment.
struct TGssPeers {
  TGssPeers() : Dir("bw-fetch-gss") {
    ::chmod(Dir.Path().c_str(), 0755);
    TApacheConfig config;
    config.Modules = {"auth_gssapi"};
    config.Environment = {"KRB5_CONFIG=" + Shared("krb5.conf", ReadWholeFile(Realm.ConfigFile())),
                          "NTLM_USER_FILE=" + Shared("ntlm-users", "BW:carol:carol-Pass-1\n")};
    config.Extra = "<Location /negotiate/>\n  AuthType GSSAPI\n  AuthName \"bw\"\n"
                   "  GssapiCredStore keytab:" +
                   Shared("http.keytab", ReadWholeFile(Realm.KeytabFile())) +
                   "\n  GssapiAllowedMech krb5\n  Require valid-user\n</Location>\n"
                   "<Location /ntlm/>\n  AuthType GSSAPI\n  AuthName \"bw\"\n"
                   "  GssapiAllowedMech ntlmssp\n  GssapiConnectionBound On\n"
                   "  Require valid-user\n</Location>";
    config.Files = {{"docroot/negotiate/index.html", "negotiated\n"}, {"docroot/ntlm/index.html", "ntlm\n"}};
    Apache = std::make_unique<TApacheServer>(config);
  }
  // A file in a folder the web server's user can read.
  std::string Shared(const std::string& AName, const std::string& AContent) {
    const std::string name = Dir.Write(AName, AContent);
    ::chmod(name.c_str(), 0644);
    return name;
  }
  std::string Url(const std::string& APath) const {
    return "http://localhost:" + std::to_string(Apache->HttpPort()) + APath;
  }

  TScratchDir Dir;
  TKerberosRealm Realm;
  std::unique_ptr<TApacheServer> Apache;
};

TGssPeers& GssPeers() {
  static TGssPeers peers;
  return peers;
}

// The provider's mechanisms load the crypto library's legacy module (NTLM
// for its MD4, Kerberos for the older encryption types it tries after a
// refused password) and keep it, and what it made, until the process ends:
// the leak checker of a sanitizing build is told so for these runs of the
// tool, and only for them.
class TProviderLeaksAllowed {
public:
  explicit TProviderLeaksAllowed(TScratchDir& ADir) {
    const char* before = std::getenv("LSAN_OPTIONS");
    FHad = before != nullptr;
    FSaved = before ? before : "";
    const std::string suppressions = ADir.Write("lsan.supp", "leak:libcrypto.so\nleak:gssntlmssp.so\n");
    ::setenv("LSAN_OPTIONS", ((FHad ? FSaved + ":" : "") + "suppressions=" + suppressions).c_str(), 1);
  }
  ~TProviderLeaksAllowed() {
    if (FHad) {
      ::setenv("LSAN_OPTIONS", FSaved.c_str(), 1);
    } else {
      ::unsetenv("LSAN_OPTIONS");
    }
  }

private:
  bool FHad = false;
  std::string FSaved;
};

TEST(FetchTool, NegotiateWithAKerberosTicket) {
  TGssPeers& peers = GssPeers();
  const TProviderLeaksAllowed allowed(peers.Dir);
  ASSERT_TRUE(peers.Realm.Kinit()) << peers.Realm.Log();
  const TRun ok = Fetch({"-v", "--negotiate", "-u", ":", peers.Url("/negotiate/")});
  EXPECT_EQ(ok.Code, 0) << ok.Err << peers.Apache->ErrorLog();
  EXPECT_EQ(ok.Out, "negotiated\n");
  EXPECT_NE(ok.Err.find("> Authorization: Negotiate *****"), std::string::npos) << ok.Err;
  // No ticket: the challenge stands.
  peers.Realm.Kdestroy();
  const TRun none = Fetch({"-sf", "--negotiate", "-u", ":", peers.Url("/negotiate/")});
  EXPECT_EQ(none.Code, 22) << none.Err;
  // A wrong password: the KDC refuses the first ticket, and the provider's
  // error ends the run as a failure of its own (not an HTTP status).
  const TRun wrong = Fetch({"-sS", "--negotiate", "-u", "alice:not-the-password", peers.Url("/negotiate/")});
  EXPECT_EQ(wrong.Code, 1) << wrong.Err;
  EXPECT_NE(wrong.Err.find("gss_init_sec_context"), std::string::npos) << wrong.Err;
  EXPECT_EQ(wrong.Out, "");
}

TEST(FetchTool, NtlmAgainstTheProvidersAcceptor) {
  TGssPeers& peers = GssPeers();
  const TProviderLeaksAllowed allowed(peers.Dir);
  const TRun ok = Fetch({"-v", "--ntlm", "-u", "BW\\carol:carol-Pass-1", peers.Url("/ntlm/")});
  EXPECT_EQ(ok.Code, 0) << ok.Err << peers.Apache->ErrorLog();
  EXPECT_EQ(ok.Out, "ntlm\n");
  EXPECT_NE(ok.Err.find("> Authorization: NTLM *****"), std::string::npos) << ok.Err;
  const TRun wrong = Fetch({"-sf", "--ntlm", "-u", "BW\\carol:carol-Pass-2", peers.Url("/ntlm/")});
  EXPECT_EQ(wrong.Code, 22) << wrong.Err;
}

TEST(FetchTool, CookieFileWrittenAndReadBack) {
  TScratchDir dir("bw-fetch-cookies");
  const std::string jar = dir.File("jar.txt");
  const TRun set = Fetch({"-c", jar, HttpUrl("/setcookie")});
  EXPECT_EQ(set.Code, 0) << set.Err;
  const std::string text = ReadWholeFile(jar);
  EXPECT_EQ(text.rfind("# Netscape HTTP Cookie File", 0), 0u) << text;
  EXPECT_NE(text.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc123\n"), std::string::npos) << text;
  const TRun sent = Fetch({"-b", jar, HttpUrl("/echo")});
  EXPECT_EQ(sent.Code, 0) << sent.Err;
  EXPECT_EQ(sent.Out.rfind("cookie=sid=abc123|", 0), 0u) << sent.Out;
  // Within one call, a cookie set by the first URL goes with the second.
  const TRun both = Fetch({"-b", dir.File("none.txt"), HttpUrl("/setcookie"), HttpUrl("/echo")});
  EXPECT_NE(both.Out.find("cookie=sid=abc123|"), std::string::npos) << both.Out;
}

// The proxy's log line for each connect: "connected to <target>:<port>".
bool SocksLogHas(const std::string& ANeedle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ReadWholeFile(MicrosocksServer().LogFile()).find(ANeedle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(FetchTool, ThroughSocks5WithTheProxyResolving) {
  const std::string proxy = "127.0.0.1:" + std::to_string(MicrosocksServer().Port());
  const std::string port = std::to_string(Nginx().TlsPort("main"));
  const TRun run =
      Fetch({"-s", "-S", "--cacert", Root(), "-x", "socks5h://" + proxy, HttpsUrl("/hello.txt")});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "Hello from nginx\n");
  EXPECT_TRUE(SocksLogHas("connected to localhost:" + port)) << ReadWholeFile(MicrosocksServer().LogFile());
  // Resolved here: the proxy gets an address, the certificate check still
  // the name.
  const std::string plainPort = std::to_string(Nginx().HttpPort());
  const TRun local = Fetch({"-s", "-S", "--cacert", Root(), "-x", "socks5://" + proxy, HttpsUrl("/hello.txt"),
                            "http://localhost:" + plainPort + "/hello.txt"});
  EXPECT_EQ(local.Code, 0) << local.Err;
  EXPECT_EQ(local.Out, "Hello from nginx\nHello from nginx\n");
  EXPECT_TRUE(SocksLogHas("connected to 127.0.0.1:" + plainPort))
      << ReadWholeFile(MicrosocksServer().LogFile());
  EXPECT_EQ(ReadWholeFile(MicrosocksServer().LogFile()).find("localhost:" + plainPort), std::string::npos);
}

TEST(FetchTool, ThroughAnHttpProxy) {
  const TRun run = Fetch({"-s", "-S", "-x", "http://127.0.0.1:" + std::to_string(SquidProxy().Port()),
                          HttpUrl("/hello.txt"), HttpUrl("/hello.txt")});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "Hello from nginx\nHello from nginx\n");
  EXPECT_NE(SquidProxy().AccessLog().find("GET " + HttpUrl("/hello.txt")), std::string::npos)
      << SquidProxy().AccessLog();
  const TRun tls = Fetch({"-s", "-S", "--cacert", Root(), "-x",
                          "127.0.0.1:" + std::to_string(SquidProxy().Port()), HttpsUrl("/hello.txt")});
  EXPECT_EQ(tls.Code, 0) << tls.Err;
  EXPECT_EQ(tls.Out, "Hello from nginx\n");
}

TEST(FetchTool, ProxyCredentialsAreSentButNotShown) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(SquidAuthProxy().Port());
  const TRun run =
      Fetch({"-v", "-x", proxy, "-U", std::string(SquidUser) + ":" + SquidPassword, HttpUrl("/hello.txt")});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "Hello from nginx\n");
  EXPECT_NE(run.Err.find("> Proxy-Authorization: Basic *****"), std::string::npos) << run.Err;
  EXPECT_EQ(run.Err.find(SquidPassword), std::string::npos) << run.Err;
  const TRun refused = Fetch({"-sf", "-x", proxy, HttpUrl("/hello.txt")});
  EXPECT_EQ(refused.Code, 22) << refused.Err;
}

// The posted body, as nginx kept it, and the content type it came with.
struct TUpload {
  std::string Body;
  std::string ContentType;
};
TUpload Uploaded(const TRun& ARun) {
  const std::vector<std::string> lines = Lines(ARun.Out);
  if (lines.size() != 2) return {};
  return {ReadWholeFile(lines[0]), lines[1]};
}

TEST(FetchTool, MultipartFormIsPostedAndParsed) {
  TScratchDir dir("bw-fetch-form");
  std::string binary = "--\r\nline\r\n--boundary?\0\xff";
  binary.append(70000, 'z');
  const std::string file = dir.Write("data.bin", binary);
  const TRun run =
      Fetch({"-s", "-S", "-F", "greeting=hello world", "-F",
             "upload=@" + file + ";type=application/x-test;filename=renamed.bin", HttpUrl("/upload")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const TUpload upload = Uploaded(run);
  ASSERT_EQ(upload.ContentType.rfind("multipart/form-data; boundary=", 0), 0u) << run.Out;
  const std::string body = dir.Write("body.bin", upload.Body);
  const std::string report = dir.File("report.txt");
  const std::string command = FindProgram("python3") + " " + BW_PEERS_DIR + "/multipart_parse.py '" +
                              upload.ContentType + "' < '" + body + "' > '" + report + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::string> parts = Lines(ReadWholeFile(report));
  ASSERT_EQ(parts.size(), 3u) << ReadWholeFile(report);
  // name and file name in hex: "greeting", no file name, the text itself.
  EXPECT_EQ(parts[0].rfind("part 6772656574696e67 - text/plain ", 0), 0u) << parts[0];
  EXPECT_NE(parts[0].find(" 11 "), std::string::npos) << parts[0];
  // "upload", "renamed.bin", the type given, every byte of the file.
  EXPECT_EQ(parts[1].rfind("part 75706c6f6164 72656e616d65642e62696e application/x-test ", 0), 0u)
      << parts[1];
  EXPECT_NE(parts[1].find(" " + std::to_string(binary.size()) + " "), std::string::npos) << parts[1];
  EXPECT_EQ(parts[2], "defects 0");
}

TEST(FetchTool, DataBinaryIsSentAsItIs) {
  TScratchDir dir("bw-fetch-data");
  std::string binary(200000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + 3);
  const std::string file = dir.Write("body.bin", binary);
  const TRun run = Fetch(
      {"-s", "-S", "--data-binary", "@" + file, "-H", "Content-Type: application/x-raw", HttpUrl("/upload")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const TUpload upload = Uploaded(run);
  EXPECT_EQ(upload.ContentType, "application/x-raw");
  EXPECT_TRUE(upload.Body == binary) << upload.Body.size();
  const TRun form = Fetch({"-s", "-S", "-d", "a=1", "-d", "b=two words", HttpUrl("/upload")});
  ASSERT_EQ(form.Code, 0) << form.Err;
  EXPECT_EQ(Uploaded(form).ContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(Uploaded(form).Body, "a=1&b=two words");
}

// The progress meter appears only when standard error is a terminal: here a
// pseudo-terminal whose other side the test reads.
TEST(FetchTool, ProgressMeterOnATerminalOnly) {
  TScratchDir dir("bw-fetch-meter");
  std::string tool = BW_FETCH_TOOL;
  std::string out = "-o";
  std::string file = dir.File("big.bin");
  std::string url = HttpUrl("/big.bin"); // the server runs before the terminal exists
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Only the tool gets the terminal: no other child may keep it open.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  char* argv[] = {tool.data(), out.data(), file.data(), url.data(), nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(slave, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(slave);
  std::string meter;
  char buffer[4096];
  // Until the tool's end closes the terminal (EIO on the master), waiting at
  // most 30 s in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    meter.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << meter;
  EXPECT_NE(meter.find("100.0%"), std::string::npos) << meter;
  EXPECT_NE(meter.find("3.0 MiB of 3.0 MiB"), std::string::npos) << meter;
  // Silent: nothing on the terminal.
  const TRun silent = Fetch({"-s", "-o", dir.File("again.bin"), HttpUrl("/big.bin")});
  EXPECT_EQ(silent.Err, "");
}

TEST(FetchTool, TimeLimitsAndRefusedConnections) {
  const auto start = std::chrono::steady_clock::now();
  const TRun slow = Fetch({"-s", "-S", "-m", "0.5", "-o", "/dev/null", HttpUrl("/slow.bin")});
  EXPECT_EQ(slow.Code, 28) << slow.Err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(slow.Err.find("timed out"), std::string::npos) << slow.Err;

  const TRun refused = Fetch({"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/"});
  EXPECT_EQ(refused.Code, 7) << refused.Err;
  EXPECT_NE(refused.Err.find("refused"), std::string::npos) << refused.Err;
}

// A POST answered with 301 or 302 goes on as a GET without its body (307
// keeps both); the caller's credentials and cookies do not follow a redirect
// to another host.
TEST(FetchTool, RedirectsKeepBodiesAndCredentialsWhereTheyBelong) {
  for (const std::string path : {"/post301", "/post302", "/post307"}) {
    const TRun run = Fetch({"-s", "-S", "-L", "-d", "a=1", HttpUrl(path)});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, path == "/post307" ? "POST 3\n" : "GET \n") << path;
  }
  const TRun away = Fetch({"-s", "-S", "-L", "-H", "Authorization: Bearer t0ken", "-H", "Cookie: c=1", "-b",
                           "d=2", HttpUrl("/elsewhere")});
  EXPECT_EQ(away.Code, 0) << away.Err;
  EXPECT_EQ(away.Out.substr(0, 14), "cookie=|auth=|") << away.Out;
  const TRun here = Fetch({"-s", "-S", "-H", "Authorization: Bearer t0ken", "-b", "d=2", HttpUrl("/echo")});
  EXPECT_EQ(here.Out.substr(0, 29), "cookie=d=2|auth=Bearer t0ken|") << here.Out;
}

// -H 'Cookie: ...' and -b go on one Cookie line.
TEST(FetchTool, OneCookieLine) {
  TScriptedHttpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  const TRun run = Fetch({"-s", "-S", "-H", "Cookie: a=1", "-b", "b=2",
                          "http://127.0.0.1:" + std::to_string(peer.Port()) + "/"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string request = peer.Requests()[0];
  EXPECT_NE(request.find("\r\nCookie: a=1; b=2\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Cookie:"), request.rfind("Cookie:")) << request;
}

// -m bounds the whole transfer, also a server that keeps sending in time;
// --connect-timeout bounds the TLS handshake as well.
TEST(FetchTool, TimeLimitsBoundTheWholeTransfer) {
  std::string drip;
  for (int i = 0; i < 200; ++i) drip += "HTTP/1.1 100 Continue\r\n\r\n";
  std::string headers = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 200; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
  const std::string parts = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n";
  for (const std::string& reply : {drip, headers, parts}) {
    TScriptedHttpPeer peer({{reply, false, reply == parts, reply == parts ? 0 : 500}});
    const auto start = std::chrono::steady_clock::now();
    const TRun run = Fetch(
        {"-s", "-S", "-m", "1", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(peer.Port()) + "/"});
    EXPECT_EQ(run.Code, 28) << run.Err;
    // Far below what the drip would take; room for a slow start of the tool
    // on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
  TScriptedHttpPeer silent({{"", false, true}});
  const auto start = std::chrono::steady_clock::now();
  const TRun run = Fetch(
      {"-s", "-S", "--connect-timeout", "1", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/"});
  EXPECT_EQ(run.Code, 28) << run.Err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A kept-alive connection the server drops without answering the next
// request (its idle time-out crossing that request): the request goes once
// more, on a new connection. A new connection that fails so is not retried.
TEST(FetchTool, ARequestOnADroppedKeptAliveConnectionIsSentAgain) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  TScriptedHttpPeer peer({{ok + "one"}, {"", true}, {ok + "two"}});
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  const TRun run = Fetch({"-v", url, url});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "onetwo");
  EXPECT_NE(run.Err.find("sending again on a new one"), std::string::npos) << run.Err;
  EXPECT_EQ(peer.Connections(), 2);

  TScriptedHttpPeer silent({{"", true}, {ok + "one"}});
  const TRun fresh = Fetch({"-s", "-S", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/"});
  EXPECT_EQ(fresh.Code, 56) << fresh.Err;
  EXPECT_EQ(silent.Connections(), 1);
}

TEST(FetchTool, UsageErrorsSayWhatIsWrong) {
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Needle;
  };
  const std::vector<TCase> cases = {
      {{"--bogus", HttpUrl("/")}, 2, "unknown option '--bogus'"},
      {{}, 2, "no URL given"},
      {{"-H", "broken", HttpUrl("/")}, 2, "malformed header 'broken'"},
      {{"--data-binary", "@/nonexistent/file", HttpUrl("/")}, 2, "cannot read file '/nonexistent/file'"},
      {{"ftp://127.0.0.1/"}, 3, "unsupported protocol"},
  };
  for (const TCase& c : cases) {
    const TRun run = Fetch(c.Args);
    EXPECT_EQ(run.Code, c.Code) << run.Err;
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    EXPECT_NE(lines[0].find(c.Needle), std::string::npos) << run.Err;
    EXPECT_EQ(lines[1], "Try 'brackwater-fetch --help' for more information.");
  }
  const TRun help = Fetch({"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_NE(help.Out.find("Exit codes"), std::string::npos);
}

} // namespace
