// brackwater-fetch: fetches URLs with the stack's HTTP client and writes the
// bodies out. One client, one TLS handler and one cookie store serve every URL
// of a call, so consecutive URLs on the same scheme, host and port travel over
// the connection the previous one kept alive.
//
// Bodies go from the client's input buffer through a large output buffer to
// the output file: never a copy of a whole body in memory.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "auth/IdAuthentication.h"
#include "core/IdException.h"
#include "core/IdTime.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "io/IdSocks.h"
#include "mime/IdCompressorZLib.h"
#include "mime/IdMultipartFormData.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "tls/IdSSLOpenSSL.h"
#include "tools/fetch/FetchCookieFile.h"
#include "tools/fetch/FetchExitCodes.h"
#include "tools/fetch/FetchOptions.h"
#include "tools/fetch/FetchOutput.h"
#include "tools/fetch/FetchProgress.h"
#include "tools/fetch/FetchWriteOut.h"

using namespace bw;
using namespace bw::fetch;

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char kProgram[] = "brackwater-fetch";

// A failure the program found itself, with its exit code.
class EFetchFailure : public std::runtime_error {
public:
  EFetchFailure(int ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
  int Code() const { return FCode; }

private:
  int FCode;
};

// The client with its request loop open for any method.
class TFetchHTTP : public TIdHTTP {
public:
  using TIdHTTP::TIdHTTP;
  void Run(const String& AMethod, const String& AURL, TStream* ASource, TStream* AContent) {
    RunRequest(AMethod, AURL, ASource, AContent, {});
  }
};

// SOCKS 5 with the target's name resolved here (socks5://); the proxy gets an
// address. SOCKS 4 resolves here by itself; 4A and socks5h:// send the name.
class TLocalResolveSocks : public TIdSocksInfo {
public:
  using TIdSocksInfo::TIdSocksInfo;
  // The handler keeps a copy of a proxy it is given: a copy of this class.
  TIdCustomTransparentProxy* NewOfSameClass(TComponent* AOwner) const override {
    return new TLocalResolveSocks(AOwner);
  }

protected:
  void NegotiateConnect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                        TIdIPVersion AIPVersion) override {
    TIdStackUser user;
    TIdSocksInfo::NegotiateConnect(AIOHandler, user.Stack().ResolveHost(AHost, AIPVersion), APort,
                                   AIPVersion);
  }
};

std::string OneLine(std::string AText) {
  for (size_t at = AText.find("\r\n"); at != std::string::npos; at = AText.find("\r\n", at)) {
    AText.replace(at, 2, ": ");
  }
  for (char& c : AText) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == ':')) AText.pop_back();
  return AText;
}

bool FileReadable(const std::string& AName) { return ::access(AName.c_str(), R_OK) == 0; }

void RequireInputFile(const std::string& AOption, const std::string& AName) {
  struct stat info {};
  if (::stat(AName.c_str(), &info) != 0 || !FileReadable(AName)) {
    throw EFetchUsage(AOption + ": cannot read file '" + AName + "'");
  }
}

std::string ReadWholeFile(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  if (!in) throw EFetchUsage("cannot read file '" + AName + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

class TFetchRun {
public:
  explicit TFetchRun(const TFetchOptions& AOptions)
      : FOptions(AOptions), FStdout(STDOUT_FILENO, "standard output") {}
  ~TFetchRun() {
    FHTTP.SetIOHandler(nullptr);
    FHTTP.SetCookieManager(nullptr);
  }

  int Execute();

private:
  void Configure();
  void ConfigureTls();
  void ConfigureAuth();
  void ApplyCredentials();
  void ConfigureProxy();
  void ConfigureHeaders();
  void LoadCookies();
  void SaveCookies();
  void PrepareBody();
  void Transfer(size_t AIndex);
  void ApplyDeadline();
  void CheckDeadline();

  void OnStatus(TIdStatus AStatus, const String& AText);
  void OnHeaders(TIdHeaderList* AHeaders, bool& VContinue);
  void OnWorkBegin(TWorkMode AMode, int64_t AMax);
  void OnWork(TWorkMode AMode, int64_t ACount);
  void OnWorkEnd(TWorkMode AMode);
  void DrawProgress(bool AFinal);
  void SelectAuth(TIdAuthenticationClass& VClass, TIdHeaderList* AChallenges);

  void Info(const std::string& ALine) {
    if (FOptions.Verbose) std::fprintf(stderr, "%s\n", ALine.c_str());
  }
  void Report(const std::string& AMessage) {
    if (!FOptions.Silent || FOptions.ShowError) std::fprintf(stderr, "%s: %s\n", kProgram, AMessage.c_str());
  }

  const TFetchOptions& FOptions;
  TIdSSLIOHandlerSocketOpenSSL FTls;
  TIdCompressorZLib FCompressor;
  TFetchHTTP FHTTP;
  TIdCookieManager FCookies;
  std::unique_ptr<TIdSocksInfo> FSocks;
  TFetchOutput FStdout;
  std::unique_ptr<TFetchOutput> FFile;
  TFetchBodyStream FBody{&FStdout};
  std::unique_ptr<TStream> FSource;
  String FContentType;
  String FMethod;

  bool FMeter = false;
  bool FTlsPending = false;
  bool FHasDeadline = false;
  TClock::time_point FDeadline;
  // The progress meter of the body being read.
  TClock::time_point FWorkStart;
  TClock::time_point FLastDraw;
  int64_t FWorkMax = 0;
  int64_t FWorkCount = 0;
  bool FWorking = false;
};

// --- Set-up ----------------------------------------------------------------------------------

void TFetchRun::Configure() {
  FHTTP.SetIOHandler(&FTls);
  FTls.SetMaxLineAction(maException);
  ConfigureTls();
  TIdHTTPOptions options{hoInProcessAuth, hoKeepOrigProtocol, hoNoParseMetaHTTPEquiv, hoNoParseXmlCharset,
                         hoNoProtocolErrorException};
  // Without --fail an error page is a body like any other.
  if (!FOptions.Fail) options.Include(hoWantProtocolErrorContent);
  FHTTP.SetHTTPOptions(options);
  FHTTP.SetHandleRedirects(FOptions.FollowRedirects);
  // The client counts the redirect it is about to follow against its maximum.
  FHTTP.SetRedirectMaximum(FOptions.MaxRedirects + 1);
  if (FOptions.ConnectTimeoutMs > 0) FHTTP.SetConnectTimeout(static_cast<int32_t>(FOptions.ConnectTimeoutMs));
  // The client asks for gzip and deflate and inflates a body piece by piece
  // as it reads it. The output is a file or a pipe the user chose, not
  // memory, so the decoded size has no bound here.
  if (FOptions.Compressed) {
    FCompressor.SetMaxDecompressedSize(-1);
    FHTTP.SetCompressor(&FCompressor);
  }
  FHTTP.SetAllowCookies(!FOptions.CookiesIn.empty() || !FOptions.CookieJar.empty());
  if (FHTTP.AllowCookies()) FHTTP.SetCookieManager(&FCookies);

  FHTTP.SetOnStatus([this](TObject*, TIdStatus AStatus, const String& AText) { OnStatus(AStatus, AText); });
  FHTTP.SetOnHeadersAvailable(
      [this](TObject*, TIdHeaderList* AHeaders, bool& VContinue) { OnHeaders(AHeaders, VContinue); });
  FHTTP.SetOnWorkBegin([this](TObject*, TWorkMode AMode, int64_t AMax) { OnWorkBegin(AMode, AMax); });
  FHTTP.SetOnWork([this](TObject*, TWorkMode AMode, int64_t ACount) { OnWork(AMode, ACount); });
  FHTTP.SetOnWorkEnd([this](TObject*, TWorkMode AMode) { OnWorkEnd(AMode); });
  // As command-line users expect: a POST answered with 301 or 302 goes on as
  // a GET without its body (303 does so in the client already).
  FHTTP.SetOnRedirect([this](TObject*, String&, int32_t&, bool&, String& VMethod) {
    const int32_t code = FHTTP.Response()->ResponseCode();
    if ((code == 301 || code == 302) && SameText(VMethod, u"POST")) VMethod = u"GET";
  });
  FTls.SetOnStatus(FHTTP.OnStatus());

  ConfigureAuth();
  ConfigureProxy();
  ConfigureHeaders();
  LoadCookies();
  PrepareBody();
  FMeter = !FOptions.Silent && !FOptions.Verbose && ::isatty(STDERR_FILENO) == 1;
  if (FOptions.MaxTimeMs > 0) {
    FHasDeadline = true;
    FDeadline = TClock::now() + std::chrono::milliseconds(FOptions.MaxTimeMs);
  }
}

void TFetchRun::ConfigureTls() {
  TIdSSLOptions* ssl = FTls.SSLOptions();
  ssl->SetMethod(sslvSSLv23);
  ssl->SetMode(sslmClient);
  switch (FOptions.TlsMin) {
  case ftTls12:
    // TLS 1.2 and everything newer.
    ssl->SetSSLVersions({sslvTLSv1_2, sslvSSLv23});
    break;
  case ftTls13:
    // The version set has no member for 1.3: naming only versions that are
    // never used leaves TLS 1.0 to 1.2 switched off and 1.3 on.
    ssl->SetSSLVersions({sslvSSLv2, sslvSSLv3});
    break;
  case ftAny:
    break;
  }
  if (FOptions.Insecure) {
    Report("warning: -k/--insecure: the server's certificate is not verified");
    ssl->SetVerifyMode({});
  } else {
    ssl->SetVerifyMode({sslvrfPeer});
    ssl->SetVerifyDepth(9);
  }
  std::string caFile = FOptions.CaCert;
  if (caFile.empty()) {
    const char* env = std::getenv("SSL_CERT_FILE");
    if (env && *env) caFile = env;
  } else {
    RequireInputFile("--cacert", caFile);
  }
  if (!caFile.empty()) ssl->SetRootCertFile(UTF8Decode(caFile));
  if (!FOptions.CaPath.empty()) ssl->SetVerifyDirs(UTF8Decode(FOptions.CaPath));
  if (!FOptions.Cert.empty()) {
    RequireInputFile("--cert", FOptions.Cert);
    ssl->SetCertFile(UTF8Decode(FOptions.Cert));
    const std::string key = FOptions.Key.empty() ? FOptions.Cert : FOptions.Key;
    RequireInputFile("--key", key);
    ssl->SetKeyFile(UTF8Decode(key));
    if (FOptions.HasKeyPassword) {
      const String phrase = UTF8Decode(FOptions.KeyPassword);
      FTls.SetOnGetPassword([phrase](String& VPassword) { VPassword = phrase; });
    }
  }
}

void TFetchRun::ConfigureAuth() {
  if (!FOptions.HasUser) return;
  ApplyCredentials();
  if (FOptions.Auth == faBasic) return;
  const char* wanted = FOptions.Auth == faDigest      ? "Digest"
                       : FOptions.Auth == faNtlm      ? "NTLM"
                       : FOptions.Auth == faNegotiate ? "Negotiate"
                                                      : nullptr;
  if (wanted && !FindAuthScheme(UTF8Decode(wanted))) {
    throw EFetchFailure(feFailure, std::string("the ") + wanted +
                                       " authentication scheme is not available in this build");
  }
  FHTTP.SetOnSelectAuthorization([this](TObject*, TIdAuthenticationClass& VClass,
                                        TIdHeaderList* AChallenges) { SelectAuth(VClass, AChallenges); });
}

// -u's user name and password, for each URL of the call: the client leaves
// them behind when a redirect goes to another origin.
void TFetchRun::ApplyCredentials() {
  if (!FOptions.HasUser) return;
  TIdHTTPRequest* request = FHTTP.Request();
  if (request->Username() == UTF8Decode(FOptions.User) &&
      request->Password() == UTF8Decode(FOptions.Password))
    return;
  request->SetUsername(UTF8Decode(FOptions.User));
  request->SetPassword(UTF8Decode(FOptions.Password));
  // As the common clients do: Basic goes with the first request.
  if (FOptions.Auth == faBasic) request->SetBasicAuthentication(true);
}

// The scheme to answer a challenge with: the one asked for when the server
// offers it, or with --anyauth the strongest offered one this build knows.
void TFetchRun::SelectAuth(TIdAuthenticationClass& VClass, TIdHeaderList* AChallenges) {
  std::vector<std::string> offered;
  for (int32_t i = 0; i < AChallenges->Count(); ++i) {
    String line = AChallenges->Strings(i);
    offered.push_back(Lower(Utf8(Trim(CutToken(line, u" ")))));
  }
  auto offers = [&](const std::string& AName) {
    return std::find(offered.begin(), offered.end(), Lower(AName)) != offered.end();
  };
  VClass = nullptr;
  std::vector<std::string> order;
  switch (FOptions.Auth) {
  case faDigest:
    order = {"Digest"};
    break;
  case faNtlm:
    order = {"NTLM"};
    break;
  case faNegotiate:
    order = {"Negotiate"};
    break;
  case faAny:
    order = {"Negotiate", "NTLM", "Digest", "Basic"};
    break;
  case faBasic:
    order = {"Basic"};
    break;
  }
  for (const std::string& name : order) {
    if (!offers(name)) continue;
    if (TIdAuthenticationClass found = FindAuthScheme(UTF8Decode(name))) {
      VClass = found;
      Info("* Answering the challenge with " + name);
      return;
    }
  }
}

void TFetchRun::ConfigureProxy() {
  const TFetchProxy& proxy = FOptions.Proxy;
  if (proxy.Kind == fpNone) return;
  const bool hasUser = FOptions.HasProxyUser || proxy.HasUser;
  const std::string user = FOptions.HasProxyUser ? FOptions.ProxyUser : proxy.User;
  const std::string password = FOptions.HasProxyUser ? FOptions.ProxyPassword : proxy.Password;
  if (proxy.Kind == fpHttp) {
    TIdProxyConnectionInfo* params = FHTTP.ProxyParams();
    params->SetProxyServer(UTF8Decode(proxy.Host));
    params->SetProxyPort(proxy.Port);
    if (hasUser) {
      params->SetProxyUsername(UTF8Decode(user));
      params->SetProxyPassword(UTF8Decode(password));
      params->SetBasicAuthentication(true);
    }
    return;
  }
  // SOCKS sits below the TLS handler: the tunnel comes first, TLS runs inside.
  FSocks = proxy.Kind == fpSocks5 ? std::make_unique<TLocalResolveSocks>() : std::make_unique<TIdSocksInfo>();
  FSocks->SetHost(UTF8Decode(proxy.Host));
  FSocks->SetPort(proxy.Port);
  FSocks->SetVersion(proxy.Kind == fpSocks4 ? svSocks4 : proxy.Kind == fpSocks4a ? svSocks4A : svSocks5);
  if (hasUser) {
    FSocks->SetUsername(UTF8Decode(user));
    FSocks->SetPassword(UTF8Decode(password));
    FSocks->SetAuthentication(saUsernamePassword);
  }
  FTls.SetTransparentProxy(FSocks.get());
}

void TFetchRun::ConfigureHeaders() {
  TIdHTTPRequest* request = FHTTP.Request();
  request->SetAccept(u"*/*");
  request->SetUserAgent(FOptions.HasUserAgent ? UTF8Decode(FOptions.UserAgent)
                                              : UTF8Decode(std::string(kProgram) + "/" + BW_FETCH_VERSION));
  if (!FOptions.Referer.empty()) request->SetReferer(UTF8Decode(FOptions.Referer));
  for (const std::string& line : FOptions.Headers) {
    std::string name, value;
    SplitFetchHeader(line, name, value);
    const std::string key = Lower(name);
    const String v = UTF8Decode(value);
    // The headers the request record writes itself are set there, so that
    // a given one replaces (or with an empty value removes) the default.
    if (key == "accept") {
      request->SetAccept(v);
    } else if (key == "user-agent") {
      request->SetUserAgent(v);
    } else if (key == "referer") {
      request->SetReferer(v);
    } else if (key == "content-type") {
      FContentType = v;
    } else if (key == "accept-encoding") {
      request->SetAcceptEncoding(v);
    } else if (key == "accept-language") {
      request->SetAcceptLanguage(v);
    } else if (key == "accept-charset") {
      request->SetAcceptCharSet(v);
    } else if (key == "connection") {
      request->SetConnection(v);
    } else if (key == "host" || key == "content-length" || key == "transfer-encoding") {
      throw EFetchUsage("-H: the " + name + " header is set by the program and cannot be given");
    } else if (!value.empty()) {
      request->CustomHeaders()->Add(UTF8Decode(name + ": " + value));
    }
  }
  for (const std::string& cookie : FOptions.CookiesIn) {
    if (cookie.find('=') != std::string::npos) request->CustomHeaders()->Add(UTF8Decode("Cookie: " + cookie));
  }
}

void TFetchRun::LoadCookies() {
  for (const std::string& cookie : FOptions.CookiesIn) {
    if (cookie.find('=') != std::string::npos) continue;
    // A file that is not there yet is fine: -b and -c often name the same one.
    if (!FileReadable(cookie)) continue;
    StoreCookies(ParseCookieFile(ReadWholeFile(cookie)), FCookies.CookieCollection());
  }
}

void TFetchRun::SaveCookies() {
  if (FOptions.CookieJar.empty()) return;
  if (FOptions.CookieJar == "-") {
    FStdout.Write(FormatCookieFile(CollectCookies(FCookies.CookieCollection())));
    return;
  }
  SaveCookieFile(FOptions.CookieJar, FCookies.CookieCollection());
}

void TFetchRun::PrepareBody() {
  if (!FOptions.Form.empty()) {
    auto form = std::make_unique<TIdMultiPartFormDataStream>();
    for (const TFetchFormField& field : FOptions.Form) {
      if (field.IsFile) {
        RequireInputFile("-F", field.Value);
        TIdFormDataField* added =
            form->AddFile(UTF8Decode(field.Name), UTF8Decode(field.Value), UTF8Decode(field.ContentType));
        if (!field.FileName.empty()) added->SetFileName(UTF8Decode(field.FileName));
      } else {
        // As browsers send a text field: its UTF-8 bytes as they are.
        TIdFormDataField* added =
            form->AddFormField(UTF8Decode(field.Name), UTF8Decode(field.Value), u"UTF-8");
        added->SetContentTransfer(String());
      }
    }
    FContentType = FContentType.empty() ? form->RequestContentType() : FContentType;
    FSource = std::move(form);
    return;
  }
  if (FOptions.Data.empty()) return;
  if (FOptions.Data.size() == 1 && FOptions.Data[0].Binary && FOptions.Data[0].FromFile) {
    // Streamed from the file as the request goes out.
    RequireInputFile("--data-binary", FOptions.Data[0].Text);
    FSource = std::make_unique<TFileStream>(UTF8Decode(FOptions.Data[0].Text), fmOpenRead | fmShareDenyWrite);
  } else {
    std::string body;
    for (const TFetchData& piece : FOptions.Data) {
      std::string text = piece.Text;
      if (piece.FromFile) {
        RequireInputFile(piece.Binary ? "--data-binary" : "-d", piece.Text);
        text = ReadWholeFile(piece.Text);
        if (!piece.Binary) std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
      }
      if (!body.empty()) body += '&';
      body += text;
    }
    auto memory = std::make_unique<TMemoryStream>();
    memory->Write(body.data(), static_cast<int64_t>(body.size()));
    FSource = std::move(memory);
  }
  if (FContentType.empty()) FContentType = u"application/x-www-form-urlencoded";
}

// --- Events ----------------------------------------------------------------------------------

void TFetchRun::OnStatus(TIdStatus AStatus, const String& AText) {
  if (AStatus == hsConnected) FTlsPending = true;
  Info("* " + Utf8(AText));
}

std::string MaskCredentials(const std::string& ALine) {
  const size_t colon = ALine.find(':');
  if (colon == std::string::npos) return ALine;
  const std::string name = Lower(ALine.substr(0, colon));
  if (name != "authorization" && name != "proxy-authorization") return ALine;
  std::string value = ALine.substr(colon + 1);
  const size_t start = value.find_first_not_of(' ');
  value = start == std::string::npos ? std::string() : value.substr(start);
  const std::string scheme = value.substr(0, value.find(' '));
  return ALine.substr(0, colon) + ": " + scheme + " *****";
}

void TFetchRun::OnHeaders(TIdHeaderList* AHeaders, bool& VContinue) {
  VContinue = true;
  TIdHTTPResponse* response = FHTTP.Response();
  if (FOptions.Verbose) {
    if (FTlsPending) {
      FTlsPending = false;
      if (TIdSSLSocket* session = FTls.SSLSocket(); session && !FTls.PassThrough()) {
        std::string peer;
        if (TIdX509* cert = session->PeerCert()) peer = Utf8(cert->Subject()->OneLine());
        Info("* TLS " + Utf8(session->ProtocolVersion()) + ", cipher " + Utf8(session->Cipher()->Name()));
        Info("* Server certificate: " + (peer.empty() ? std::string("(none)") : peer));
      }
    }
    TIdHTTPRequest* request = FHTTP.Request();
    Info("> " + Utf8(request->Method()) + " " + Utf8(request->URL()) +
         (FHTTP.ProtocolVersion() == pv1_0 ? " HTTP/1.0" : " HTTP/1.1"));
    TIdHeaderList* sent = request->RawHeaders();
    for (int32_t i = 0; i < sent->Count(); ++i) Info("> " + MaskCredentials(Utf8(sent->Strings(i))));
    Info(">");
    Info("< " + Utf8(response->ResponseText()));
    for (int32_t i = 0; i < AHeaders->Count(); ++i) Info("< " + Utf8(AHeaders->Strings(i)));
    Info("<");
  }
  if (FOptions.IncludeHeaders || FOptions.Head) {
    if (FOptions.Fail && response->ResponseCode() >= 400) return;
    TFetchOutput* out = FBody.Output();
    out->Write(Utf8(response->ResponseText()) + "\r\n");
    for (int32_t i = 0; i < AHeaders->Count(); ++i) out->Write(Utf8(AHeaders->Strings(i)) + "\r\n");
    out->Write("\r\n", 2);
  }
}

void TFetchRun::OnWorkBegin(TWorkMode AMode, int64_t AMax) {
  CheckDeadline();
  if (AMode != wmRead) return;
  FWorking = true;
  FWorkStart = FLastDraw = TClock::now();
  FWorkMax = AMax > 0 ? AMax : 0;
  FWorkCount = 0;
}

void TFetchRun::OnWork(TWorkMode AMode, int64_t ACount) {
  CheckDeadline();
  ApplyDeadline();
  if (AMode != wmRead) return;
  FWorkCount = ACount;
  if (FMeter && TClock::now() - FLastDraw >= std::chrono::milliseconds(250)) DrawProgress(false);
}

void TFetchRun::OnWorkEnd(TWorkMode AMode) {
  if (AMode != wmRead || !FWorking) return;
  FWorking = false;
  if (FMeter && FWorkCount > 0) DrawProgress(true);
}

void TFetchRun::DrawProgress(bool AFinal) {
  FLastDraw = TClock::now();
  const double elapsed = std::chrono::duration<double>(FLastDraw - FWorkStart).count();
  const std::string line = FormatProgressLine(FWorkCount, FWorkMax, elapsed);
  std::fprintf(stderr, "\r%-72s%s", line.c_str(), AFinal ? "\n" : "");
  std::fflush(stderr);
}

// --- Time limit --------------------------------------------------------------------------------

void TFetchRun::CheckDeadline() {
  if (FHasDeadline && TClock::now() >= FDeadline) {
    throw EIdReadTimeout(UTF8Decode("operation timed out after " + std::to_string(FOptions.MaxTimeMs) +
                                    " milliseconds (--max-time)"));
  }
}

// Every wait on the connection ends by the deadline at the latest: the
// handler's deadline bounds each read however the data trickles in, and the
// connect (with its TLS handshake) gets no more than what is left.
void TFetchRun::ApplyDeadline() {
  if (!FHasDeadline) return;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
  const int32_t ms = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(left, INT32_MAX)));
  FTls.SetDeadline(MonotonicTicks() + static_cast<uint64_t>(ms));
  FHTTP.SetReadTimeout(ms);
  if (FOptions.ConnectTimeoutMs <= 0 || ms < FOptions.ConnectTimeoutMs) FHTTP.SetConnectTimeout(ms);
}

// --- Transfers -----------------------------------------------------------------------------------

void TFetchRun::Transfer(size_t AIndex) {
  const TFetchUrl& url = FOptions.Urls[AIndex];
  FFile.reset();
  FBody.SetOutput(&FStdout);
  if (AIndex < FOptions.Outputs.size() && FOptions.Outputs[AIndex].File != "-") {
    FFile = TFetchOutput::CreateFile(FOptions.Outputs[AIndex].File);
    FBody.SetOutput(FFile.get());
  }
  const int64_t before = FBody.Count();
  const TClock::time_point start = TClock::now();
  TFetchTransferInfo info;
  info.UrlEffective = url.Text;
  auto finish = [&] {
    info.SizeDownload = FBody.Count() - before;
    info.TimeTotal = std::chrono::duration<double>(TClock::now() - start).count();
    if (FOptions.HasWriteOut) FStdout.Write(FormatWriteOut(FOptions.WriteOut, info));
  };
  try {
    CheckDeadline();
    ApplyDeadline();
    TIdHTTPRequest* request = FHTTP.Request();
    request->SetContentType(FContentType);
    ApplyCredentials();
    // A request on a kept-alive connection the server dropped as idle goes
    // again by itself, where it may: the client reports that as a status.
    FHTTP.Run(FMethod, UTF8Decode(url.Text), FSource.get(), FOptions.Head ? nullptr : &FBody);
    TIdHTTPResponse* response = FHTTP.Response();
    info.HttpCode = response->ResponseCode();
    info.UrlEffective = Utf8(FHTTP.URL()->URI());
    info.ContentType = Utf8(response->ContentType());
    info.NumRedirects = FHTTP.RedirectCount();
    const int32_t code = info.HttpCode;
    if (FOptions.FollowRedirects && code / 100 == 3 && code != 304 && !response->Location().empty()) {
      throw EFetchFailure(feTooManyRedirects,
                          "maximum (" + std::to_string(FOptions.MaxRedirects) + ") redirects followed");
    }
    if (FOptions.Fail && code >= 400) {
      throw EFetchFailure(feHttpError, "the requested URL returned error: " + Utf8(response->ResponseText()));
    }
    if (FFile) FFile->Close();
  } catch (...) {
    if (info.HttpCode == 0) {
      const int32_t code = FHTTP.Response()->ResponseCode();
      if (code > 0) info.HttpCode = code;
    }
    finish();
    throw;
  }
  finish();
}

int TFetchRun::Execute() {
  int result = feOk;
  try {
    Configure();
    FMethod = UTF8Decode(!FOptions.Method.empty() ? FOptions.Method
                         : FOptions.Head          ? std::string("HEAD")
                         : FSource                ? std::string("POST")
                                                  : std::string("GET"));
    for (size_t i = 0; i < FOptions.Urls.size(); ++i) Transfer(i);
  } catch (const EFetchFailure& e) {
    Report(e.what());
    result = e.Code();
  } catch (const EFetchUsage& e) {
    Report(e.what());
    if (!FOptions.Silent || FOptions.ShowError) std::fprintf(stderr, "%s\n", FetchUsageHint().c_str());
    result = feUsage;
  } catch (const std::exception& e) {
    Report(OneLine(e.what()));
    result = FetchExitCodeFor(e);
  }
  try {
    SaveCookies();
  } catch (const std::exception& e) {
    Report(OneLine(e.what()));
    if (result == feOk) result = FetchExitCodeFor(e);
  }
  try {
    FFile.reset();
    FStdout.Flush();
  } catch (const std::exception& e) {
    Report(OneLine(e.what()));
    if (result == feOk) result = feWriteError;
  }
  return result;
}

} // namespace

int main(int argc, char** argv) {
  // A closed pipe on the output is a write error (23), not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  TFetchOptions options;
  try {
    options = ParseFetchOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n%s\n", kProgram, e.what(), FetchUsageHint().c_str());
    return FetchExitCodeFor(e);
  }
  if (options.Help) {
    std::fputs(FetchHelpText().c_str(), stdout);
    return feOk;
  }
  if (options.Version) {
    std::printf("%s %s (Brackwater HTTP client stack)\n", kProgram, BW_FETCH_VERSION);
    return feOk;
  }
  TFetchRun run(options);
  return run.Execute();
}
