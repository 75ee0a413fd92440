#include "http/IdHTTP.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "auth/IdAuthChallenge.h"
#include "auth/IdAuthenticationDigest.h"
#include "auth/IdAuthenticationManager.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdTextRoutines.h"
#include "io/IdBuffer.h"
#include "mime/IdMultipartFormData.h"
#include "mime/IdZLibCompressorBase.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"
#include "protocol/IdGlobalProtocols.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStackLinux.h"
#include "tls/IdSSL.h"

namespace bw {

namespace {

bool IsHTMLType(const String& AType) {
  return MatchesAnyMediaType(AType, {u"text/html", u"text/html-sandboxed", u"application/xhtml+xml"});
}

bool IsXMLType(const String& AType) {
  if (MatchesAnyMediaType(
          AType, {u"application/xml", u"application/xml-external-parsed-entity", u"application/xml-dtd"})) {
    return true;
  }
  return !MatchesMediaType(AType, u"text") && TextFinishesWith(MediaSubtypeOf(AType), u"+xml");
}

// JSON has no charset parameter of its own: its text is UTF-8.
bool IsJSONType(const String& AType) {
  return MatchesMediaType(AType, u"application/json") || TextFinishesWith(MediaSubtypeOf(AType), u"+json");
}

// The charset a body is decoded with.
String BodyCharset(TIdHTTPResponse* AResponse) {
  if (AResponse->CharSet().empty() && IsJSONType(AResponse->ContentType())) return u"UTF-8";
  return AResponse->CharSet();
}

String DefaultPortOf(const String& AProtocol) {
  if (SameText(AProtocol, u"http")) return u"80";
  if (SameText(AProtocol, u"https")) return u"443";
  return String();
}

// The origin a URL, possibly relative or without a scheme, names when it is
// reached from ACurrent.
String OriginOfLocation(const TIdURI& ATarget, const TIdURI& ACurrent) {
  if (ATarget.Host().empty()) return AuthOriginOf(ACurrent);
  TIdURI origin;
  origin.SetProtocol(ATarget.Protocol().empty() ? ACurrent.Protocol() : ATarget.Protocol());
  origin.SetHost(ATarget.Host());
  origin.SetPort(ATarget.Port().empty() ? DefaultPortOf(origin.Protocol()) : ATarget.Port());
  return AuthOriginOf(origin);
}

// The scheme that answers a list of challenges: the first one the registry
// knows, in the server's order, except that Basic, which sends the password
// itself, is taken only when nothing else offered is known. So a server that
// offers Digest (or NTLM) next to Basic is answered with Digest, and when that
// answer fails there is no second try with Basic.
TIdAuthenticationClass ChooseAuthScheme(TIdHeaderList* AChallenges) {
  TIdAuthenticationClass basic = nullptr;
  // One line may hold several challenges ("Basic realm="a", Digest ...").
  for (const TIdAuthChallenge& challenge : ParseAuthChallenges(*AChallenges)) {
    const String& name = challenge.Scheme;
    const TIdAuthenticationClass found = FindAuthScheme(name);
    if (!found) continue;
    if (!SameText(name, u"Basic")) return found;
    if (!basic) basic = found;
  }
  return basic;
}

// Tells a scheme object what the request about to be sent is: its method and
// request target as written on the request line, and for Digest the body
// (for qop "auth-int"), which it reads from the start and puts back there.
void PrepareScheme(TIdAuthentication* AAuth, TIdHTTPRequest* ARequest) {
  AAuth->SetRequest(ARequest->Method(), ARequest->URL());
  if (auto* digest = dynamic_cast<TIdDigestAuthentication*>(AAuth)) {
    if (TStream* source = ARequest->Source()) source->SetPosition(0);
    digest->SetEntityBodyStream(ARequest->Source());
  }
}

// The proxy server setting as a host: an IPv6 address may come in brackets.
String ProxyHost(const String& AServer) {
  if (AServer.size() > 2 && AServer.front() == u'[' && AServer.back() == u']')
    return AServer.substr(1, AServer.size() - 2);
  return AServer;
}

// The methods whose request may be sent twice with the effect of once.
bool IsIdempotent(const String& AMethod) {
  for (const Char* method : {u"GET", u"HEAD", u"PUT", u"DELETE", u"OPTIONS", u"TRACE"}) {
    if (SameText(AMethod, method)) return true;
  }
  return false;
}

// The path and query as they go on the request line: blanks, control
// characters, DEL and everything beyond ASCII percent-encoded (non-ASCII as
// its UTF-8 bytes, as browsers send it); everything else, '%' included, as
// the caller or the server wrote it.
String EncodeRequestTarget(const String& ATarget) {
  static const char hex[] = "0123456789ABCDEF";
  bool plain = true;
  for (Char c : ATarget) plain = plain && c > 0x20 && c < 0x7F;
  if (plain) return ATarget;
  String result;
  for (unsigned char b : Utf8(ATarget)) {
    if (b > 0x20 && b < 0x7F) {
      result += Char(b);
    } else {
      result += u'%';
      result += Char(hex[b >> 4]);
      result += Char(hex[b & 15]);
    }
  }
  return result;
}

// A coding list ("gzip, chunked") as lower-case names, "identity" left out.
std::vector<String> SplitCodings(const String& AList) {
  std::vector<String> result;
  String rest = AList;
  while (!rest.empty()) {
    String coding = LowerCase(Trim(CutToken(rest, u",")));
    coding = Trim(CutToken(coding, u";"));
    if (!coding.empty() && coding != u"identity") result.push_back(coding);
  }
  return result;
}

// The codings applied to the body, in the order they were applied.
std::vector<String> BodyCodings(TIdHTTPResponse* AResponse) {
  std::vector<String> codings = SplitCodings(AResponse->ContentEncoding());
  std::vector<String> transfer = SplitCodings(AResponse->TransferEncoding());
  if (!transfer.empty() && SameText(transfer.back(), u"chunked")) transfer.pop_back();
  codings.insert(codings.end(), transfer.begin(), transfer.end());
  return codings;
}

// A request carries one Cookie line: the caller's own cookies and the
// store's go together, in that order.
void JoinCookieLines(TIdHeaderList* AHeaders) {
  int32_t first = -1;
  String joined;
  for (int32_t i = 0; i < AHeaders->Count();) {
    if (!SameText(Trim(AHeaders->Names(i)), u"Cookie")) {
      ++i;
      continue;
    }
    const String line = AHeaders->Strings(i);
    const size_t colon = line.find(u':');
    const String value = Trim(colon == String::npos ? String() : line.substr(colon + 1));
    if (!value.empty()) joined = joined.empty() ? value : joined + u"; " + value;
    if (first < 0) {
      first = i++;
    } else {
      AHeaders->Delete(i);
    }
  }
  if (first >= 0 && joined.empty()) AHeaders->Delete(first);
  if (first >= 0 && !joined.empty()) AHeaders->SetStrings(first, u"Cookie: " + joined);
}

bool HasLineBreakOrNul(const String& AText) {
  return AText.find_first_of(String(u"\r\n\0", 3)) != String::npos;
}

// A host name or address as a URL may carry it: no blanks, controls or
// delimiters that would change what the Host line or the request line says.
bool IsPlausibleHost(const String& AHost) {
  for (Char c : AHost) {
    if (c <= 0x20 || c == 0x7F || c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u'\\')
      return false;
  }
  return true;
}

// The charset that an XML body's byte-order mark or declaration names;
// "UTF-8" when neither says. The stream's position is kept (moved past a
// mark).
String SniffXmlCharset(TStream* AStream) {
  String result = u"UTF-8";
  const int64_t start = AStream->Position();
  AStream->SetPosition(0);
  uint8_t head[4] = {0, 0, 0, 0};
  const int64_t got = AStream->Read(head, 4);
  int64_t resume = start;
  struct TMark {
    uint8_t Bytes[4];
    int Length;
    const Char* Charset;
  };
  static const TMark marks[] = {
      {{0x00, 0x00, 0xFE, 0xFF}, 4, u"UCS-4BE"}, {{0x00, 0x00, 0xFF, 0xFE}, 4, u""},
      {{0xFF, 0xFE, 0x00, 0x00}, 4, u"UCS-4LE"}, {{0xFE, 0xFF, 0x00, 0x00}, 4, u""},
      {{0xFE, 0xFF, 0, 0}, 2, u"UTF-16BE"},      {{0xFF, 0xFE, 0, 0}, 2, u"UTF-16LE"},
      {{0xEF, 0xBB, 0xBF, 0}, 3, u"UTF-8"}};
  if (got >= 3) {
    for (const TMark& mark : marks) {
      if (std::equal(mark.Bytes, mark.Bytes + mark.Length, head)) {
        AStream->SetPosition(start + mark.Length);
        return mark.Charset;
      }
    }
  }
  if (got == 4) {
    // Declarations in 8-bit or UTF-16 text; the declaration is short, so a
    // bounded read is enough.
    int width = 0;
    bool bigEndian = false;
    if (head[0] == 0x3C && head[1] == 0x3F && head[2] == 0x78 && head[3] == 0x6D) {
      width = 1;
    } else if (head[0] == 0x00 && head[1] == 0x3C && head[2] == 0x00 && head[3] == 0x3F) {
      width = 2;
      bigEndian = true;
    } else if (head[0] == 0x3C && head[1] == 0x00 && head[2] == 0x3F && head[3] == 0x00) {
      width = 2;
    }
    if (width > 0) {
      AStream->SetPosition(0);
      String decl;
      uint8_t unit[2];
      for (int i = 0; i < 512 && AStream->Read(unit, width) == width; ++i) {
        const Char c = width == 1 ? Char(unit[0])
                                  : Char(bigEndian ? (unit[0] << 8) | unit[1] : (unit[1] << 8) | unit[0]);
        if (c == u'>') break;
        decl += c;
      }
      const int32_t at = Pos(u"encoding", decl);
      if (at > 0) {
        String rest = TrimLeft(decl.substr(static_cast<size_t>(at - 1 + 8)));
        if (!rest.empty() && rest[0] == u'=') {
          rest = TrimLeft(rest.substr(1));
          if (!rest.empty() && (rest[0] == u'"' || rest[0] == u'\'')) {
            const size_t end = rest.find(rest[0], 1);
            const String value = Trim(rest.substr(1, end == String::npos ? String::npos : end - 1));
            if (!value.empty()) result = value;
          }
        }
      }
    }
  }
  AStream->SetPosition(resume);
  return result;
}

// How much of an HTML or XML body going to a stream other than memory is
// kept for the charset scan: declarations belong at the start of a document.
constexpr int64_t kCharsetScanPrefix = 64 * 1024;

// Passes a body on to the caller's stream as it arrives and keeps its first
// bytes for the charset scan.
class TScanPrefixStream : public TStream {
public:
  explicit TScanPrefixStream(TStream* ADest) : FDest(ADest) {}

  using TStream::Read;
  using TStream::Write;
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    FDest->WriteBuffer(ABuffer, ACount);
    const int64_t keep = std::min(ACount, kCharsetScanPrefix - FPrefix.Size());
    if (keep > 0) FPrefix.WriteBuffer(ABuffer, keep);
    FCount += ACount;
    return ACount;
  }
  // The position is the count of bytes passed on; nothing else moves.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOffset == 0 && AOrigin != soBeginning) return FCount;
    if (AOrigin == soBeginning && AOffset == FCount) return FCount;
    throw EStreamError(u"The body stream cannot seek.");
  }
  int64_t Size() override { return FCount; }

  TMemoryStream* Prefix() { return &FPrefix; }

private:
  TStream* FDest;
  TMemoryStream FPrefix;
  int64_t FCount = 0;
};

} // namespace

// --- Request and response records ------------------------------------------------------------------

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : TIdRequestHeaderInfo(AHTTP), FHTTP(AHTTP) {}

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : TIdResponseHeaderInfo(AHTTP), FHTTP(AHTTP) {}

void TIdHTTPResponse::Clear() {
  TIdResponseHeaderInfo::Clear();
  FMetaHTTPEquiv.Clear();
  FHeadersDeclined = false;
  FBodyWithheld = false;
  FCloseDelimited = false;
}

void TIdHTTPResponse::SetResponseText(const String& AValue) {
  FResponseText = AValue;
  FResponseCode = -1;
  FResponseVersion = AValue.size() >= 8 && AValue.substr(5, 3) == u"1.1" ? pv1_1 : pv1_0;
}

int32_t TIdHTTPResponse::ResponseCode() {
  if (FResponseCode == -1) FResponseCode = HTTPStatusCode(FResponseText);
  return FResponseCode;
}

bool TIdHTTPResponse::KeepAlive() {
  if (!KeepAliveByHeaders()) return FKeepAlive = false;
  // One look at the socket: it notices a close that has arrived.
  return FKeepAlive = FHTTP->Connected();
}

bool TIdHTTPResponse::KeepAliveByHeaders() const {
  if (FHeadersDeclined || FBodyWithheld || FCloseDelimited) return false;
  // A switch of protocols nobody asked for leaves a connection that no
  // longer speaks HTTP.
  if (HTTPStatusCode(FResponseText) == 101) return false;
  const String connection = Trim(Connection());
  const String proxyConnection = Trim(ProxyConnection());
  // An HTTP/1.0 answer keeps the connection only when it says so, whatever
  // version the request went out with.
  if (FHTTP->ProtocolVersion() == pv1_0 || FResponseVersion == pv1_0) {
    return SameText(connection, u"keep-alive") || SameText(proxyConnection, u"keep-alive");
  }
  return !(SameText(connection, u"close") || SameText(proxyConnection, u"close"));
}

void TIdHTTPResponse::ProcessMetaHTTPEquiv() {
  TStream* stream = FContentStream;
  if (!stream) return;
  const int64_t position = stream->Position();
  FMetaHTTPEquiv.ProcessMetaHTTPEquiv(stream);
  stream->SetPosition(position);
  TIdHeaderList* declared = FMetaHTTPEquiv.RawHeaders();
  if (declared->Count() > 0) {
    for (int32_t i = 0; i < declared->Count(); ++i) {
      const String name = declared->Names(i);
      if (!name.empty()) FRawHeaders.SetValues(name, declared->Values(name));
    }
    FillFromHeaders();
  }
  if (!FMetaHTTPEquiv.CharSet().empty()) SetCharSet(FMetaHTTPEquiv.CharSet());
}

// --- Exchange ------------------------------------------------------------------------------------

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AConnection)
    : FHTTP(AConnection), FRequest(AConnection), FResponse(AConnection) {}

bool TIdHTTPProtocol::IsHead() const {
  return SameText(FRequest.Method(), u"HEAD") || SameText(FRequest.MethodOverride(), u"HEAD");
}

void TIdHTTPProtocol::BuildAndSendRequest(TIdURI* AURI) {
  if (TIdAuthentication* auth = FRequest.Authentication()) PrepareScheme(auth, &FRequest);
  {
    // The caller's own credential lines go only to the origin the caller
    // named: a redirect elsewhere goes without them.
    TIdHeaderList* custom = FRequest.CustomHeaders();
    const bool elsewhere =
        AURI && !FHTTP->FRequestOrigin.empty() && AuthOriginOf(*AURI) != FHTTP->FRequestOrigin;
    std::vector<String> kept;
    if (elsewhere) {
      for (int32_t i = 0; i < custom->Count(); ++i) kept.push_back(custom->Strings(i));
      for (const Char* name : {u"Authorization", u"Proxy-Authorization", u"Cookie"}) {
        for (int32_t i = custom->IndexOfName(name); i >= 0; i = custom->IndexOfName(name)) custom->Delete(i);
      }
    }
    struct TRestore {
      TIdHeaderList* List;
      const std::vector<String>& Saved;
      bool Active;
      ~TRestore() {
        if (!Active) return;
        List->Clear();
        for (const String& line : Saved) List->Add(line);
      }
    } restore{custom, kept, elsewhere};
    FRequest.ComposeHeaders();
  }
  // Proxy credentials go only to the proxy: on a request it reads (a clear
  // request through it, or the CONNECT request), never inside a tunnel.
  if (FRequest.UseProxy() == ctProxy || SameText(FRequest.Method(), u"CONNECT")) {
    if (TIdAuthentication* auth = FHTTP->ProxyParams()->Authentication()) PrepareScheme(auth, &FRequest);
    FHTTP->ProxyParams()->SetHeaders(FRequest.RawHeaders());
  }
  if (AURI && FHTTP->FCookieManager && FHTTP->FAllowCookies) {
    FHTTP->FCookieManager->GenerateClientCookies(AURI, SameText(AURI->Protocol(), u"https"),
                                                 FRequest.RawHeaders());
  }
  JoinCookieLines(FRequest.RawHeaders());
  if (FHTTP->ExpectsContinue(&FRequest)) FRequest.RawHeaders()->SetValues(u"Expect", u"100-continue");
  // The head is put together as text and leaves in one write, encoded once:
  // header values beyond ASCII go out as their UTF-8 bytes.
  const TIdHeaderList* headers = FRequest.RawHeaders();
  const int32_t count = headers->Count();
  size_t size = FRequest.Method().size() + FRequest.URL().size() + 16;
  for (int32_t i = 0; i < count; ++i) size += headers->StringRef(i).size() + 2;
  String head;
  head.reserve(size);
  head.append(FRequest.Method()).append(u" ").append(FRequest.URL());
  head.append(FHTTP->ProtocolVersion() == pv1_0 ? u" HTTP/1.0\r\n" : u" HTTP/1.1\r\n");
  for (int32_t i = 0; i < count; ++i) {
    const String& line = headers->StringRef(i);
    if (!line.empty()) head.append(line).append(u"\r\n");
  }
  head.append(u"\r\n");
  FHTTP->IOHandler()->Write(SharedUTF8Encoding()->GetBytes(head));
}

void TIdHTTPProtocol::StartResponse() {
  TIdHTTPResponseLimits& limits = FParser.Limits();
  limits.MaxHeaderSize = FHTTP->FMaxHeaderSize;
  limits.MaxHeaderLines = FHTTP->FMaxHeaderLines;
  // A chunk size line has the handler's line bound, as every line read from
  // it; a handler that splits long lines instead sets no bound here.
  TIdIOHandler* io = FHTTP->IOHandler();
  limits.MaxLineLength = io && io->MaxLineAction() == maException ? io->MaxLineLength() : 0;
  limits.MaxInterim = IdHTTPMaxInterimResponses;
  FParser.Reset(IsHead(), SameText(FRequest.Method(), u"CONNECT"));
  FUsed = 0;
  FPendingClose = nullptr;
}

void TIdHTTPProtocol::Consume() {
  if (FUsed == 0) return;
  if (TIdIOHandler* io = FHTTP->IOHandler()) io->InputBuffer()->Remove(static_cast<int32_t>(FUsed));
  FUsed = 0;
}

bool TIdHTTPProtocol::FinishAtClose() {
  try {
    return FParser.Finish();
  } catch (const EIdHTTPBadResponse&) {
    FHTTP->Disconnect(false);
    throw;
  }
}

TIdHTTPResponseEvent TIdHTTPProtocol::NextEvent(bool ALarge) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) EIdNotConnected::Toss(RSNotConnected);
  TIdBuffer* input = io->InputBuffer();
  for (;;) {
    Consume();
    size_t used = 0;
    TIdHTTPResponseEvent event;
    try {
      event = FParser.Parse(input->Data(), static_cast<size_t>(input->Size()), used);
    } catch (const EIdHTTPBadResponse&) {
      FHTTP->Disconnect(false);
      throw;
    }
    FUsed = used;
    if (event != reNeedMore) return event;
    Consume();
    ReadMoreOrClose(ALarge);
  }
}

bool TIdHTTPProtocol::ReadAhead() {
  try {
    FHTTP->IOHandler()->ReadMore(true);
    return true;
  } catch (const EIdConnClosedGracefully&) {
    FPendingClose = std::current_exception();
  } catch (const EIdSocketError&) {
    FPendingClose = std::current_exception();
  }
  return false;
}

bool TIdHTTPProtocol::ReadMoreOrClose(bool ALarge) {
  try {
    if (FPendingClose) std::rethrow_exception(std::exchange(FPendingClose, nullptr));
    FHTTP->IOHandler()->ReadMore(ALarge);
    return true;
  } catch (const EIdConnClosedGracefully&) {
    if (!FinishAtClose()) throw;
  } catch (const EIdSocketError& e) {
    // A body that ends at the close may end with a reset or an abort too.
    const int32_t error = e.LastError();
    if (!FParser.ReadingToClose() ||
        (error != Id_WSAECONNABORTED && error != Id_WSAECONNRESET && error != Id_WSAESHUTDOWN)) {
      throw;
    }
    FinishAtClose();
  }
  return false;
}

void TIdHTTPProtocol::ReadResponseHead(bool AFinal) { ReadHeads(AFinal, &FHTTP->FURI); }

void TIdHTTPProtocol::SendRequestHead(TIdURI* AURI) {
  StartResponse();
  BuildAndSendRequest(AURI);
}

void TIdHTTPProtocol::SendRequestBody(TStream* ASource) {
  ASource->SetPosition(0);
  FHTTP->IOHandler()->Write(ASource, 0, false);
}

bool TIdHTTPProtocol::HasResponseBody() {
  const bool read = ShouldReadBody();
  FParser.ReadBody(read);
  return read;
}

bool TIdHTTPProtocol::ReadHeads(bool AFinal, TIdURI* ACookieURL) {
  if (AFinal) FParser.ResetInterimCount();
  for (;;) {
    switch (NextEvent()) {
    case reStatusLine:
      FResponse.SetResponseText(FParser.LineText());
      FResponse.Clear();
      if (FParser.Done()) {
        Consume();
        return false;
      }
      break;
    case reField:
      FResponse.RawHeaders()->Add(FParser.LineText());
      break;
    case reHeadEnd: {
      Consume();
      FResponse.FillFromHeaders();
      if (FParser.ContentLength() >= 0) FResponse.SetContentLength(FParser.ContentLength());
      FResponse.SetCloseDelimited(!FParser.NoBody() && FParser.Framing() == bfClose);
      FHTTP->StoreResponseCookies(&FResponse, ACookieURL);
      // Interim answers (100 Continue, 102 Processing, 103 Early Hints)
      // are skipped; the parser goes on to the next status line.
      if (!AFinal || !FParser.IsInterim()) return true;
      break;
    }
    default:
      // A head always ends with its empty line or a failure.
      return true;
    }
  }
}

bool TIdHTTPProtocol::ShouldReadBody() {
  bool read;
  const TIdHTTPBodyFraming framing = FParser.Framing();
  if (framing == bfChunked) {
    read = !FHTTP->FOptions.Contains(hoNoReadChunked);
  } else if (framing == bfLength) {
    read = FParser.ContentLength() > 0;
  } else {
    read = !(MatchesMediaType(FResponse.ContentType(), u"multipart") &&
             FHTTP->FOptions.Contains(hoNoReadMultipartMIME));
  }
  if (!read) return false;
  const int32_t code = FResponse.ResponseCode();
  if (FParser.NoBody()) return FHTTP->FOptions.Contains(hoWaitForUnexpectedData) && FHTTP->DataWaiting(100);
  // A redirect whose body is framed is read whatever its speed: skipping it
  // would leave it for the next request to take as its answer.
  if (code / 100 == 3 && framing == bfClose) return FHTTP->DataWaiting(5000);
  return true;
}

bool TIdCustomHTTP::DataWaiting(int32_t ATimeout) {
  TIdIOHandler* io = IOHandler();
  if (!io) return false;
  if (!io->InputBufferIsEmpty()) return true;
  try {
    io->CheckForDataOnSource(ATimeout);
  } catch (const EIdConnClosedGracefully&) {
  }
  return !io->InputBufferIsEmpty();
}

void TIdHTTPProtocol::ReadResponseBody(TStream* ATarget) {
  TIdIOHandler* io = FHTTP->IOHandler();
  if (!io) EIdNotConnected::Toss(RSNotConnected);
  const bool chunked = FParser.Framing() == bfChunked;
  const bool byLength = FParser.Framing() == bfLength;
  if (chunked) FHTTP->ReportStatus(hsStatusText, {String(RSHTTPChunkStarted)});
  // Progress counts the body against its length where it has one.
  io->BeginWork(wmRead, byLength ? FParser.ContentLength() : 0);
  // A chunk goes to OnChunkReceived whole, as one array.
  const bool whole = chunked && ATarget && FHTTP->FOnChunkReceived;
  TIdBytes chunk;
  // The stream ends where the bytes read end, also after a failure.
  auto finish = [&] {
    if (ATarget && !whole && ATarget->Size() > ATarget->Position()) ATarget->SetSize(ATarget->Position());
    io->EndWork(wmRead);
  };
  try {
    TIdBuffer* input = io->InputBuffer();
    for (;;) {
      // Body data goes to the target in large pieces, as a large read has
      // always taken it: a TLS record at a time would cost a write (and, in
      // a buffering stream, a copy) per record.
      Consume();
      const int64_t want = std::min<int64_t>(FParser.DataLeft(), IdBulkRecvSize);
      while (!FPendingClose && input->Size() < want && ReadAhead()) {
      }
      const TIdHTTPResponseEvent event = NextEvent(true);
      if (event == reEnd) break;
      if (event == reTrailer) {
        // The trailer lines join the header lines, as they always have.
        FResponse.RawHeaders()->Add(FParser.LineText());
        continue;
      }
      if (!ATarget) continue;
      if (!whole) {
        ATarget->WriteBuffer(FParser.Data(), static_cast<int64_t>(FParser.Size()));
        continue;
      }
      const int64_t size = static_cast<int64_t>(chunk.size() + FParser.Size()) + FParser.ChunkLeft();
      if (size > std::numeric_limits<int32_t>::max()) {
        FHTTP->Disconnect(false);
        EIdHTTPBadResponse::Toss(Format(RSHTTPBadChunkSize, {IntToStr(size)}));
      }
      chunk.insert(chunk.end(), FParser.Data(), FParser.Data() + FParser.Size());
      if (FParser.ChunkLeft() > 0) continue;
      FHTTP->FOnChunkReceived(FHTTP, chunk);
      if (!chunk.empty()) ATarget->WriteBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
      chunk.clear();
    }
    Consume();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// --- Client --------------------------------------------------------------------------------------

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner) : TIdTCPClientCustom(AOwner) {
  FHTTPProto = std::make_unique<TIdHTTPProtocol>(this);
}

TIdCustomHTTP::~TIdCustomHTTP() {
  if (IOHandler() && IOHandler()->Opened()) {
    try {
      Disconnect(false);
    } catch (...) {
    }
  }
  if (FAuthenticationManager && !FCredentialOrigin.empty() && Request()->Authentication())
    FAuthenticationManager->KeepAuthentication(FCredentialOrigin, Request()->TakeAuthentication());
  SetCookieManager(nullptr);
  SetCompressor(nullptr);
  SetAuthenticationManager(nullptr);
}

// A TLS handler of the registered kind, owned by the client: deleted with it,
// or when another handler replaces it.
TIdIOHandler* TIdCustomHTTP::MakeTLSHandler() {
  TIdIOHandler* made = TIdIOHandler::TryMakeIOHandler(TIdSSLIOHandlerSocketBase::ClassInfo(), this);
  if (!made) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
  SetIOHandler(made);
  made->SetOnStatus(OnStatus());
  SetManagedIOHandler(true);
  return made;
}

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  if (AValue == FCookieManager) return;
  if (FCookieManager) {
    if (FImplicitCookieManager) {
      TIdCookieManager* old = FCookieManager;
      FCookieManager = nullptr;
      FImplicitCookieManager = false;
      delete old;
    } else {
      FCookieManager->RemoveFreeNotification(this);
    }
  }
  FCookieManager = AValue;
  if (FCookieManager) FCookieManager->FreeNotification(this);
}

void TIdCustomHTTP::SetCompressor(TIdZLibCompressorBase* AValue) {
  if (AValue == FCompressor) return;
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FCompressor = AValue;
  if (FCompressor) FCompressor->FreeNotification(this);
}

void TIdCustomHTTP::SetAuthenticationManager(TIdAuthenticationManager* AValue) {
  if (AValue == FAuthenticationManager) return;
  if (FAuthenticationManager) FAuthenticationManager->RemoveFreeNotification(this);
  FAuthenticationManager = AValue;
  if (FAuthenticationManager) FAuthenticationManager->FreeNotification(this);
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdTCPClientCustom::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FCookieManager) {
    FCookieManager = nullptr;
    FImplicitCookieManager = false;
  }
  if (AComponent == FCompressor) FCompressor = nullptr;
  if (AComponent == FAuthenticationManager) FAuthenticationManager = nullptr;
}

// Only a connection-based scheme (NTLM) ends with its connection. A Digest
// object stands at its last step between reading a challenge and sending the
// answer, which is exactly when a server that closes after its 401 makes the
// client reconnect: dropping it there would send the request again without
// the answer.
void TIdCustomHTTP::FireDisconnected() {
  TIdTCPClientCustom::FireDisconnected();
  TIdHTTPRequest* request = Request();
  if (TIdAuthentication* auth = request->Authentication();
      auth && auth->KeepAlive() && auth->CurrentStep() == auth->Steps()) {
    if (FAuthenticationManager) FAuthenticationManager->AddAuthentication(auth, FURI);
    request->SetAuthentication(nullptr);
    FCredentialOrigin.clear();
  }
  if (TIdAuthentication* auth = FProxyParameters.Authentication();
      auth && auth->KeepAlive() && auth->CurrentStep() == auth->Steps()) {
    auth->Reset();
  }
}

// The handler raises for a reset that came while nothing was being read (a
// kept-alive connection the server dropped while it lay idle): for the
// client that connection is gone, and the next request opens another.
bool TIdCustomHTTP::Connected() {
  try {
    return TIdTCPClientCustom::Connected();
  } catch (const EIdSocketError&) {
    Disconnect(false);
    return false;
  }
}

// --- The decision on a response, and its content ---

TIdHTTPWhatsNext TIdCustomHTTP::ProcessResponse(TIdHTTPExchange* AExchange,
                                                const std::vector<int16_t>& AIgnoreReplies) {
  TIdHTTPRequest* request = AExchange->Request();
  TIdHTTPResponse* response = AExchange->Response();
  if (FOnHeadersAvailable) {
    bool goOn = true;
    FOnHeadersAvailable(this, response->RawHeaders(), goOn);
    if (!goOn) {
      response->SetHeadersDeclined(true);
      return wnJustExit;
    }
  }
  const int32_t code = response->ResponseCode();
  // A connection-based scheme (NTLM) is done once the server answers with
  // anything but a challenge: the connection is authenticated, a later
  // request on it sends no header, and a new connection starts over.
  if (TIdAuthentication* auth = request->Authentication(); auth && auth->KeepAlive() && code != 401)
    auth->Reset();
  if (TIdAuthentication* auth = ProxyParams()->Authentication(); auth && auth->KeepAlive() && code != 407)
    auth->Reset();
  if (code / 100 == 3 && code != 304) {
    String location = response->Location();
    if (location.empty()) return ProtocolError(AExchange, AIgnoreReplies);
    ++FRedirectCount;
    String method = request->Method();
    if (!ConsultRedirect(location, method, FRedirectCount)) return ProtocolError(AExchange, AIgnoreReplies);
    TIdHTTPWhatsNext result;
    if (FHandleRedirects && FRedirectCount < FRedirectMax) {
      FollowRedirect(AExchange, code, location, method);
      result = wnGoToURL;
    } else {
      response->SetLocation(location);
      result = wnJustExit;
    }
    if (Connected()) ReadAndDiscardBody(AExchange);
    // The body was discarded: nothing of it goes to the caller's stream.
    return result;
  }
  if (code / 100 == 2) {
    if (SameText(request->Method(), u"HEAD") || SameText(request->MethodOverride(), u"HEAD") || code == 204) {
      ReadAndDiscardBody(AExchange);
    } else {
      ReadBody(AExchange);
    }
    return wnJustExit;
  }
  if (code == 401 || code == 407) {
    const bool proxy = code == 407;
    int32_t& retries = proxy ? FAuthProxyRetries : FAuthRetries;
    const bool answered = retries < FMaxAuthRetries && (proxy ? AnswerProxyAuthChallenge(request, response)
                                                              : AnswerAuthChallenge(request, response));
    if (!answered) {
      TIdAuthentication* auth = proxy ? ProxyParams()->Authentication() : request->Authentication();
      if (auth) auth->Reset();
      return ProtocolError(AExchange, AIgnoreReplies);
    }
    if (FOptions.Contains(hoInProcessAuth) || SameText(request->Method(), u"CONNECT")) {
      ReadAndDiscardBody(AExchange);
      return wnAuthRequest;
    }
    ReadBody(AExchange);
    return wnJustExit;
  }
  return ProtocolError(AExchange, AIgnoreReplies);
}

// The request becomes the one the redirect asks for. Only http and https
// are followed; a body goes to another origin only by a 307 or 308 the caller
// allowed, and a 301 or 302 that would take it there becomes a GET, as it
// does in browsers.
void TIdCustomHTTP::FollowRedirect(TIdHTTPExchange* AExchange, int32_t ACode, const String& ALocation,
                                   const String& AMethod) {
  TIdHTTPRequest* request = AExchange->Request();
  const TIdURI target(ALocation);
  if (!target.Protocol().empty() && !SameText(target.Protocol(), u"http") &&
      !SameText(target.Protocol(), u"https")) {
    if (Connected()) ReadAndDiscardBody(AExchange);
    EIdHTTPRedirectRefused::Toss(Format(RSHTTPRedirectProtocol, {HTTPExcerpt(ALocation)}));
  }
  String method = AMethod;
  bool dropBody = ACode == 303 || (ACode == 302 && FOptions.Contains(hoTreat302Like303));
  if (dropBody) method = u"GET";
  // An event that turned the request into a GET or HEAD leaves its body.
  if (SameText(method, u"GET") || SameText(method, u"HEAD")) dropBody = true;
  if (!dropBody && request->Source() && OriginOfLocation(target, FURI) != AuthOriginOf(FURI)) {
    if (ACode == 307 || ACode == 308) {
      if (!FOptions.Contains(hoRedirectBodyToOtherOrigin)) {
        if (Connected()) ReadAndDiscardBody(AExchange);
        EIdHTTPRedirectRefused::Toss(Format(RSHTTPRedirectBody, {ACode, HTTPExcerpt(ALocation)}));
      }
    } else {
      method = u"GET";
      dropBody = true;
    }
  }
  request->SetURL(ALocation);
  request->SetMethod(method);
  if (dropBody && request->Source()) {
    request->SetSource(nullptr);
    request->SetContentType(String());
  }
  request->SetMethodOverride(String());
}

TIdHTTPWhatsNext TIdCustomHTTP::ProtocolError(TIdHTTPExchange* AExchange,
                                              const std::vector<int16_t>& AIgnoreReplies) {
  TIdHTTPResponse* response = AExchange->Response();
  const int32_t code = response->ResponseCode();
  bool ignored = FOptions.Contains(hoNoProtocolErrorException);
  for (int16_t reply : AIgnoreReplies) ignored = ignored || reply == code;
  if (ignored) {
    ReadBodyInto(AExchange,
                 FOptions.Contains(hoWantProtocolErrorContent) ? response->ContentStream() : nullptr);
    return wnJustExit;
  }
  TMemoryStream errorBody;
  ReadBodyInto(AExchange, &errorBody);
  errorBody.SetPosition(0);
  const String text = StreamTextInCharset(&errorBody, BodyCharset(response));
  throw EIdHTTPProtocolException::CreateError(code, response->ResponseText(), text);
}

void TIdCustomHTTP::ReadAndDiscardBody(TIdHTTPExchange* AExchange) { ReadBodyInto(AExchange, nullptr); }

// Reads the body into ATarget (none: the bytes are dropped) instead of the
// response's own content stream, which is put back afterwards. A peer that
// closes where a body framed by the close ends is no failure here.
void TIdCustomHTTP::ReadBodyInto(TIdHTTPExchange* AExchange, TStream* ATarget) {
  TIdHTTPResponse* response = AExchange->Response();
  TStream* saved = response->ContentStream();
  response->SetContentStream(ATarget);
  try {
    ReadBody(AExchange);
  } catch (const EIdConnClosedGracefully&) {
    Disconnect();
  } catch (...) {
    response->SetContentStream(saved);
    throw;
  }
  response->SetContentStream(saved);
}

void TIdCustomHTTP::ReadBody(TIdHTTPExchange* AExchange) {
  if (!AExchange->HasResponseBody()) return;
  TIdHTTPResponse* response = AExchange->Response();
  TStream* content = response->ContentStream();
  const String type = response->ContentType();
  const bool html = content && IsHTMLType(type) && !FOptions.Contains(hoNoParseMetaHTTPEquiv);
  const bool xml = content && !html && IsXMLType(type) && !FOptions.Contains(hoNoParseXmlCharset);

  // HTML and XML bodies are scanned after reading. A memory stream is
  // scanned where it is; any other stream gets the body as it arrives, and
  // only its first bytes are kept for the scan.
  std::unique_ptr<TScanPrefixStream> prefix;
  TStream* target = content;
  if ((html || xml) && !dynamic_cast<TCustomMemoryStream*>(content)) {
    prefix = std::make_unique<TScanPrefixStream>(content);
    target = prefix.get();
  }
  const int64_t bodyStart = target && !prefix ? target->Position() : 0;

  // A compressed body is inflated while it is read, each coding in turn
  // from the last one applied, when the compressor can stream; a body with
  // one coding is otherwise collected and inflated at the end. Codings are
  // decoded only with a compressor that is ready: without one the caller
  // gets the body as it came.
  std::vector<std::unique_ptr<TIdDecompressingStream>> inflating;
  std::unique_ptr<TMemoryStream> compressed;
  bool gzip = false;
  TIdZLibCompressorBase* compressor = FCompressor;
  TStream* framingTarget = target;
  const std::vector<String> codings = BodyCodings(response);
  if (target && compressor && compressor->IsReady() && !codings.empty()) {
    for (const String& coding : codings) {
      if (coding != u"gzip" && coding != u"x-gzip" && coding != u"deflate") {
        Disconnect(false);
        EIdHTTPBadResponse::Toss(Format(RSHTTPUnknownEncoding, {HTTPExcerpt(response->ContentEncoding())}));
      }
    }
    for (const String& coding : codings) {
      std::unique_ptr<TIdDecompressingStream> stage =
          compressor->MakeDecompressingStream(framingTarget, coding != u"deflate");
      if (!stage) break;
      framingTarget = stage.get();
      inflating.push_back(std::move(stage));
    }
    if (inflating.empty() && codings.size() == 1) {
      gzip = codings[0] != u"deflate";
      compressed = std::make_unique<TMemoryStream>();
      framingTarget = compressed.get();
    } else if (inflating.size() != codings.size()) {
      Disconnect(false);
      EIdHTTPBadResponse::Toss(Format(RSHTTPUnknownEncoding, {HTTPExcerpt(response->ContentEncoding())}));
    }
  }

  // No length, no final chunked coding (multipart bodies included: a
  // boundary inside the body must not end it early): the close ends it.
  AExchange->ReadResponseBody(framingTarget);

  // The outermost stage (the last coding applied) finishes first and passes
  // its rest on to the next.
  for (auto stage = inflating.rbegin(); stage != inflating.rend(); ++stage) (*stage)->Finish();
  if (compressed) {
    compressed->SetPosition(0);
    if (gzip) {
      compressor->DecompressGZipStream(compressed.get(), target);
    } else {
      compressor->DecompressHTTPDeflate(compressed.get(), target);
    }
  }
  if (prefix) {
    prefix->Prefix()->SetPosition(prefix->Prefix()->Size());
    response->SetContentStream(prefix->Prefix());
  }
  if (html) {
    TStream* stream = response->ContentStream();
    const int64_t end = stream->Position();
    stream->SetPosition(bodyStart);
    response->ProcessMetaHTTPEquiv();
    stream->SetPosition(end);
  } else if (xml) {
    TStream* stream = response->ContentStream();
    const int64_t end = stream->Position();
    response->SetCharSet(SniffXmlCharset(stream));
    stream->SetPosition(end);
  }
  if (prefix) response->SetContentStream(content);
}

bool TIdCustomHTTP::HandshakeHoldsConnection(TIdHTTPResponse* AResponse) {
  const int32_t code = AResponse->ResponseCode();
  TIdAuthentication* auth = code == 401   ? Request()->Authentication()
                            : code == 407 ? FProxyParameters.Authentication()
                                          : nullptr;
  if (!auth || !auth->KeepAlive() || auth->CurrentStep() <= 0 || auth->CurrentStep() >= auth->Steps())
    return false;
  if (SameText(Trim(AResponse->Connection()), u"close") ||
      SameText(Trim(AResponse->ProxyConnection()), u"close"))
    return false;
  return Connected();
}

String TIdCustomHTTP::ReadHeaderLine(int32_t AMaxLength) {
  TIdIOHandler* io = IOHandler();
  if (!io) EIdNotConnected::Toss(RSNotConnected);
  String line;
  if (AMaxLength > 0) {
    // The bound is this head's, whatever the handler does with long lines
    // elsewhere.
    const TIdMaxLineAction action = io->MaxLineAction();
    io->SetMaxLineAction(maException);
    try {
      line = io->ReadLn(u"\n", IdTimeoutDefault, AMaxLength, Shared8BitEncoding());
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      io->SetMaxLineAction(action);
      Disconnect(false);
      EIdHTTPBadResponse::Toss(Format(RSHTTPHeaderTooLarge, {FMaxHeaderSize}));
    } catch (...) {
      io->SetMaxLineAction(action);
      throw;
    }
    io->SetMaxLineAction(action);
  } else {
    line = io->ReadLn(u"\n", IdTimeoutDefault, -1, Shared8BitEncoding());
  }
  if (io->ReadLnTimedout()) EIdReadTimeout::Toss(RSReadTimeout);
  // Read byte for character: the line's bytes again, for the parser's rule.
  std::string bytes(line.size(), '\0');
  for (size_t i = 0; i < line.size(); ++i) bytes[i] = static_cast<char>(line[i]);
  return HTTPHeaderLineText(bytes);
}

String TIdCustomHTTP::ResolvePath(const String& ABase, const String& APath) {
  if (!APath.empty() && APath[0] == u'/') return APath;
  const bool keepSlash = APath.empty() || APath.back() == u'/';
  String work = ABase;
  if (!work.empty() && work.back() != u'/') work += u'/';
  work += APath;
  String result;
  for (size_t i = 0; i < work.size(); ++i) {
    const Char c = work[i];
    if (c == u'/') {
      if (i == 0) {
        result = u"/";
      } else if (result.empty() || result.back() != u'/') {
        result += u'/';
      }
    } else if (c == u'.' && !result.empty() && result.back() == u'/' && work.compare(i, 2, u"..") == 0) {
      result.pop_back();
      const size_t slash = result.rfind(u'/');
      result.erase(slash == String::npos ? 0 : slash);
      ++i;
    } else {
      result += c;
    }
  }
  if (result != u"/" && !result.empty() && result.back() == u'/' && !keepSlash) result.pop_back();
  return result;
}

void TIdCustomHTTP::PrepareRequest(TIdHTTPRequest* ARequest) {
  // A line break in the URL would end the request line early and let the
  // rest of it, a caller's or a server's, write header lines.
  if (HasLineBreakOrNul(ARequest->URL())) EIdURIException::Toss(RSHTTPURLLineBreak);
  TIdURI uri(ARequest->URL());
  const String previousOrigin = AuthOriginOf(FURI);

  const String protocol = !uri.Protocol().empty()               ? uri.Protocol()
                          : SameText(FURI.Protocol(), u"https") ? String(u"https")
                                                                : String(u"http");
  if (!SameText(protocol, u"http") && !SameText(protocol, u"https"))
    EIdUnknownProtocol::Toss(RSHTTPUnknownProtocol);
  if (!uri.Host().empty() && !IsPlausibleHost(uri.Host()))
    EIdURIException::Toss(Format(RSHTTPURLBadHost, {HTTPExcerpt(uri.Host())}));
  // The host as it goes on the wire (Host line, server name, origins,
  // cookies): an international name in its ASCII form.
  if (!uri.Host().empty()) uri.SetHost(HostNameToAscii(uri.Host()));
  // A URL with a host and without a port takes its scheme's; a relative one
  // keeps the port.
  String port = uri.Port();
  if (port.empty() && !uri.Host().empty()) port = DefaultPortOf(protocol);
  if (port.empty()) port = DefaultPortOf(uri.Protocol());
  if (port.empty()) port = FURI.Port();
  if (port.empty()) port = DefaultPortOf(protocol);
  // Never wrapped into another port: 65616 is not 80.
  const bool digits =
      !port.empty() && port.size() <= 5 && port.find_first_not_of(u"0123456789") == String::npos;
  if (!digits || StrToIntDef(port, 0) < 1 || StrToIntDef(port, 0) > 65535)
    EIdURIException::Toss(Format(RSHTTPURLBadPort, {HTTPExcerpt(port)}));

  // Credentials belong to the origin they were given for: a redirect to
  // another scheme, host or port leaves them behind.
  TIdURI next;
  next.SetProtocol(protocol);
  next.SetHost(uri.Host().empty() ? FURI.Host() : uri.Host());
  next.SetPort(port);
  const String nextOrigin = AuthOriginOf(next);
  // A scheme object made for one origin's challenge (with its realm, nonce
  // and handshake state) answers no other: for another origin it goes to the
  // authentication manager, kept for its own origin, or away.
  if (ARequest->Authentication() && !FCredentialOrigin.empty() && FCredentialOrigin != nextOrigin) {
    std::unique_ptr<TIdAuthentication> left = ARequest->TakeAuthentication();
    if (FAuthenticationManager)
      FAuthenticationManager->KeepAuthentication(FCredentialOrigin, std::move(left));
    FCredentialOrigin.clear();
  }
  // The user name and password of a URL belong to that URL's origin, also
  // when the next request of the same client goes elsewhere.
  const bool leavesURLCredentials = !FURLCredentialOrigin.empty() && FURLCredentialOrigin != nextOrigin;
  if ((FRedirectCount > 0 && !previousOrigin.empty() && nextOrigin != previousOrigin) ||
      leavesURLCredentials) {
    ARequest->SetUsername(String());
    ARequest->SetPassword(String());
    ARequest->SetBasicAuthentication(false);
    ARequest->SetAuthentication(nullptr);
    FCredentialOrigin.clear();
    FURLCredentialOrigin.clear();
  }
  if (!ARequest->Authentication() && FAuthenticationManager) {
    if (std::unique_ptr<TIdAuthentication> kept = FAuthenticationManager->TakeAuthentication(nextOrigin)) {
      ARequest->SetAuthentication(std::move(kept));
      FCredentialOrigin = nextOrigin;
    }
  }

  if (!uri.Username().empty()) {
    ARequest->SetUsername(uri.Username());
    ARequest->SetPassword(uri.Password());
    FURLCredentialOrigin = nextOrigin;
  }
  FURI.SetUsername(ARequest->Username());
  FURI.SetPassword(ARequest->Password());
  FURI.SetPath(EncodeRequestTarget(ResolvePath(FURI.Path(), uri.Path())));
  FURI.SetDocument(EncodeRequestTarget(uri.Document()));
  FURI.SetParams(EncodeRequestTarget(uri.Params()));
  if (!uri.Host().empty()) FURI.SetHost(uri.Host());
  FURI.SetProtocol(protocol);
  FURI.SetPort(port);
  if (FRedirectCount == 0) FRequestOrigin = nextOrigin;
  const bool options =
      SameText(ARequest->Method(), u"OPTIONS") || SameText(ARequest->MethodOverride(), u"OPTIONS");
  ARequest->SetURL(options && uri.Document() == u"*" ? String(u"*") : FURI.GetPathAndParams());
  // A relative URL stays on the host, and on its address family.
  if (!uri.Host().empty()) FURI.SetIPVersion(uri.IPVersion());
  ARequest->SetIPVersion(FURI.IPVersion());

  for (const Char* method : {u"TRACE", u"PUT", u"OPTIONS", u"DELETE", u"PATCH"}) {
    if ((SameText(ARequest->Method(), method) || SameText(ARequest->MethodOverride(), method)) &&
        FProtocolVersion != pv1_1) {
      EIdException::Toss(RSHTTPMethodRequiresVersion);
    }
  }
  ARequest->SetContentLength(ARequest->Source() ? ARequest->Source()->Size() : -1);

  String host = FURI.Host();
  if (host.find(u':') != String::npos && host.front() != u'[') host = u"[" + host + u"]";
  const bool defaultPort =
      (SameText(protocol, u"http") && port == u"80") || (SameText(protocol, u"https") && port == u"443");
  ARequest->SetHost(defaultPort ? host : host + u":" + port);
}

TIdHTTPConnectionType TIdCustomHTTP::ChooseConnectionTarget() {
  String host;
  TIdPort port;
  TIdHTTPConnectionType type;
  if (FProxyParameters.ProxyServer().empty()) {
    if (Socket() && Socket()->Binding() && Socket()->Binding()->IPVersion() != FURI.IPVersion() &&
        Connected()) {
      Disconnect();
    }
    host = FURI.Host();
    if (host.size() > 2 && host.front() == u'[' && host.back() == u']')
      host = host.substr(1, host.size() - 2);
    port = static_cast<TIdPort>(StrToIntDef(FURI.Port(), 80));
    type = SameText(FURI.Protocol(), u"https") ? ctSSL : ctNormal;
  } else {
    host = ProxyHost(FProxyParameters.ProxyServer());
    port = static_cast<TIdPort>(FProxyParameters.ProxyPort());
    type = SameText(FURI.Protocol(), u"https") ? ctSSLProxy : ctProxy;
  }
  if ((!SameText(Host(), host) || Port() != port) && Connected()) Disconnect();
  SetHost(host);
  SetPort(port);
  return type;
}

bool TIdCustomHTTP::EnsureConnected(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  // KeepAlive looks at the connection itself: no second look first. When it
  // found the connection open just now, with nothing unread left there, the
  // connection is ready as it is.
  const bool keepAlive = AResponse->KeepAlive();
  if (keepAlive && IOHandler() && IOHandler()->InputBufferIsEmpty()) return true;
  if (!keepAlive && !HandshakeHoldsConnection(AResponse) && Connected()) Disconnect();
  if (IOHandler()) IOHandler()->InputBuffer()->Clear();
  CheckForGracefulDisconnect(false);
  if (Connected()) return true;
  try {
    // Through a proxy the connection goes to the proxy, whose address says
    // the family; a proxy given by name keeps the URL's.
    const String proxy = ProxyHost(FProxyParameters.ProxyServer());
    if (!proxy.empty() && !CanonicalIPv6Text(proxy).empty()) {
      SetIPVersion(Id_IPv6);
    } else if (!proxy.empty() && proxy.find_first_not_of(u"0123456789.") == String::npos) {
      SetIPVersion(Id_IPv4);
    } else {
      SetIPVersion(FURI.IPVersion());
    }
    const TIdHTTPConnectionType type = ARequest->UseProxy();
    if (type == ctSSL || type == ctSSLProxy) {
      if (!IOHandler()) MakeTLSHandler();
      auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
      if (!tls) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
      tls->SetURIToCheck(FURI.URI());
      tls->SetPassThrough(type == ctSSLProxy);
    } else if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) {
      tls->SetPassThrough(true);
      tls->SetURIToCheck(FURI.URI());
    }
    Connect();
  } catch (const EIdSSLProtocolReplyError&) {
    Disconnect();
    throw;
  }
  return false;
}

void TIdCustomHTTP::OpenTunnel(TIdHTTPExchange* AExchange, TIdHTTPConnectionType AType) {
  TIdHTTPRequest* request = AExchange->Request();
  // A CONNECT is an HTTP/1 request whatever the exchanges through the tunnel.
  auto tunnel = std::make_unique<TIdHTTPProtocol>(this);
  TIdHTTPRequest* connect = tunnel->Request();
  connect->SetUserAgent(request->UserAgent());
  connect->SetHost(request->Host());
  connect->SetPragma(u"no-cache");
  connect->SetURL(request->Destination());
  connect->SetMethod(u"CONNECT");
  connect->SetProxyConnection(u"keep-alive");
  connect->SetUseProxy(AType);
  // Bounded: a proxy that keeps answering without opening the tunnel (a
  // redirect it will not follow, a challenge after every answer) ends here.
  const int32_t maxRounds = 2 * (FMaxAuthRetries + 1);
  for (int32_t round = 0;; ++round) {
    if (round >= maxRounds) {
      Disconnect();
      EIdHTTPBadResponse::Toss(Format(RSHTTPTunnelLoop, {maxRounds}));
    }
    EnsureConnected(connect, tunnel->Response());
    tunnel->StartResponse();
    tunnel->BuildAndSendRequest(nullptr);
    TIdHTTPResponse* answer = tunnel->Response();
    if (!tunnel->ReadHeads(false, nullptr)) {
      answer->Clear();
      answer->SetResponseText(u"HTTP/1.0 200 OK");
      answer->SetConnection(u"close");
    }
    if (answer->ResponseCode() / 100 == 2) break;
    try {
      // Only an answered challenge asks again; a refusal (403, a redirect,
      // a challenge without credentials) ends here, even where error
      // statuses raise nothing otherwise.
      if (ProcessResponse(tunnel.get(), {}) != wnAuthRequest) {
        throw EIdHTTPProtocolException::CreateError(answer->ResponseCode(), answer->ResponseText(),
                                                    Format(RSHTTPTunnelRefused, {answer->ResponseText()}));
      }
    } catch (...) {
      // No tunnel: a connection left open to the proxy would be taken for
      // one by the next request, which would then go to the proxy itself.
      Disconnect();
      throw;
    }
  }
  if (AType == ctSSLProxy) {
    if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetPassThrough(false);
  }
}

void TIdCustomHTTP::ConnectAndSend(TIdHTTPExchange* AExchange) {
  TIdHTTPRequest* request = AExchange->Request();
  TIdHTTPResponse* response = AExchange->Response();
  FConnectionReused = false;
  const String destination = FURI.Host() + u":" + FURI.Port();
  const TIdHTTPConnectionType previous = request->UseProxy();
  const TIdHTTPConnectionType type = ChooseConnectionTarget();
  request->SetUseProxy(type);
  if (type != previous && Connected()) Disconnect();
  if (type == ctSSLProxy && previous == ctSSLProxy && !SameText(destination, request->Destination()) &&
      Connected()) {
    Disconnect();
  }
  request->SetDestination(destination);

  switch (type) {
  case ctNormal:
    if (FProtocolVersion == pv1_0 && request->Connection().empty()) request->SetConnection(u"keep-alive");
    break;
  case ctSSL:
  case ctSSLProxy:
    request->SetConnection(String());
    break;
  case ctProxy:
    request->SetURL(FURI.URI());
    if (FProtocolVersion == pv1_0 && request->Connection().empty())
      request->SetProxyConnection(u"keep-alive");
    break;
  }
  // A connection-based scheme's steps must share one connection, which an
  // HTTP/1.0 request (a POST) asks for; a TLS route sends no Connection
  // header otherwise.
  if (TIdAuthentication* auth = request->Authentication(); auth && auth->KeepAlive() &&
                                                           FProtocolVersion == pv1_0 && type != ctProxy &&
                                                           request->Connection().empty()) {
    request->SetConnection(u"keep-alive");
  }
  const bool tunnel =
      (type == ctSSLProxy || (type == ctProxy && FOptions.Contains(hoNonSSLProxyUseConnectVerb))) &&
      !Connected();
  if (FCompressor && FCompressor->IsReady()) {
    String accept = request->AcceptEncoding();
    for (const Char* coding : {u"deflate", u"gzip"}) {
      if (accept.find(coding) == String::npos)
        accept = accept.empty() ? String(coding) : accept + u", " + coding;
    }
    request->SetAcceptEncoding(accept);
  }
  if (!request->AcceptEncoding().empty() && request->AcceptEncoding().find(u"identity") == String::npos) {
    request->SetAcceptEncoding(request->AcceptEncoding() + u", identity");
  }
  if (tunnel) {
    OpenTunnel(AExchange, type);
  } else {
    FConnectionReused = EnsureConnected(request, response);
  }
  response->SetBodyWithheld(false);
  // No status line yet: a failure from here on can tell whether any answer
  // had begun.
  response->SetResponseText(String());
  AExchange->SendRequestHead(&FURI);
  if (TStream* source = request->Source()) {
    if (ExpectsContinue(request) && !AwaitContinue(AExchange)) return;
    AExchange->SendRequestBody(source);
  }
}

// Only a request that has a body to hold back, on the version that knows the
// expectation, sends it.
bool TIdCustomHTTP::ExpectsContinue(TIdHTTPRequest* ARequest) {
  return SameText(Trim(ARequest->Expect()), u"100-continue") && FProtocolVersion == pv1_1 &&
         ARequest->Source() && ARequest->Source()->Size() > 0 && !SameText(ARequest->Method(), u"CONNECT");
}

// After the headers of a request that expects 100 Continue: true when the
// body is to follow (100 came, or nothing came in time); false when a final
// response came first, which is then read into the response record and
// answered without the body.
bool TIdCustomHTTP::AwaitContinue(TIdHTTPExchange* AExchange) {
  TIdHTTPResponse* response = AExchange->Response();
  // Other interim answers (102, 103) may come before; each is bounded by
  // the same wait, and their number like the interim answers of any request.
  for (int32_t interim = 0; interim < IdHTTPMaxInterimResponses; ++interim) {
    if (!DataWaiting(FContinueTimeout)) return true;
    AExchange->ReadResponseHead(false);
    const int32_t code = response->ResponseCode();
    if (code == 100) return true;
    if (code / 100 != 1 || code == 101) {
      response->SetBodyWithheld(true);
      return false;
    }
  }
  Disconnect(false);
  EIdHTTPBadResponse::Toss(Format(RSHTTPTooManyInterim, {IdHTTPMaxInterimResponses}));
}

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPResponse* AResponse, TIdURI* AURL) {
  if (!FCookieManager && FAllowCookies) {
    FCookieManager = new TIdCookieManager(this);
    FImplicitCookieManager = true;
  }
  if (!FCookieManager || !FAllowCookies || !AURL) return;
  TStringList cookies;
  AResponse->RawHeaders()->Extract(u"Set-Cookie", &cookies);
  AResponse->MetaHTTPEquiv()->RawHeaders()->Extract(u"Set-Cookie", &cookies);
  if (cookies.Count() > 0) FCookieManager->AddServerCookies(cookies, AURL);
}

std::unique_ptr<TIdHTTPExchange> TIdCustomHTTP::NewExchange() {
  return std::make_unique<TIdHTTPProtocol>(this);
}

bool TIdCustomHTTP::ConsultRedirect(String& ALocation, String& AMethod, int32_t ARedirectCount) {
  bool handled = FHandleRedirects;
  if (FOnRedirect) {
    int32_t count = ARedirectCount;
    FOnRedirect(this, ALocation, count, handled, AMethod);
  }
  return handled;
}

bool TIdCustomHTTP::AnswerAuthChallenge(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  ++FAuthRetries;
  bool made = false;
  TIdHeaderList* challenges = AResponse->WWWAuthenticate();
  if (!ARequest->Authentication()) {
    TIdAuthenticationClass found = ChooseAuthScheme(challenges);
    if (FOnSelectAuthorization) FOnSelectAuthorization(this, found, challenges);
    if (!found) return false;
    ARequest->SetAuthentication(found());
    made = true;
  }
  if (!FOnAuthorization && Trim(ARequest->Password()).empty() &&
      !ARequest->Authentication()->CanUseLoggedOnUser()) {
    // Nothing to answer with: an object made for this challenge would send
    // an empty Authorization header with every later request.
    if (made) {
      ARequest->SetAuthentication(nullptr);
      FCredentialOrigin.clear();
    }
    return false;
  }
  TIdAuthentication* auth = ARequest->Authentication();
  // From here on the object carries this origin's challenge.
  FCredentialOrigin = AuthOriginOf(FURI);
  auth->SetUsername(ARequest->Username());
  auth->SetPassword(ARequest->Password());
  auth->Params()->SetValues(u"Authorization", auth->Authentication());
  auth->SetTargetHost(FURI.Host());
  auth->SetAuthParams(*challenges);
  // Bounded like the retries: a scheme that keeps asking ends as failed.
  for (int32_t step = 0; step < 16; ++step) {
    switch (auth->Next()) {
    case wnDoRequest:
      return true;
    case wnFail:
      return false;
    case wnAskTheProgram: {
      if (!FOnAuthorization) return false;
      auth->SetUsername(ARequest->Username());
      auth->SetPassword(ARequest->Password());
      bool handled = false;
      FOnAuthorization(this, auth, handled);
      if (!handled) return false;
      ARequest->SetBasicAuthentication(true);
      ARequest->SetUsername(auth->Username());
      ARequest->SetPassword(auth->Password());
      break;
    }
    }
  }
  return false;
}

bool TIdCustomHTTP::AnswerProxyAuthChallenge(TIdHTTPRequest*, TIdHTTPResponse* AResponse) {
  ++FAuthProxyRetries;
  bool made = false;
  TIdHeaderList* challenges = AResponse->ProxyAuthenticate();
  if (!FProxyParameters.Authentication()) {
    TIdAuthenticationClass found = ChooseAuthScheme(challenges);
    if (FOnSelectProxyAuthorization) FOnSelectProxyAuthorization(this, found, challenges);
    if (!found) return false;
    FProxyParameters.SetAuthentication(found());
    made = true;
  }
  if (!FOnProxyAuthorization && Trim(FProxyParameters.ProxyPassword()).empty() &&
      !FProxyParameters.Authentication()->CanUseLoggedOnUser()) {
    if (made) FProxyParameters.SetAuthentication(nullptr);
    return false;
  }
  TIdAuthentication* auth = FProxyParameters.Authentication();
  auth->SetUsername(FProxyParameters.ProxyUsername());
  auth->SetPassword(FProxyParameters.ProxyPassword());
  auth->SetTargetHost(FProxyParameters.ProxyServer());
  auth->SetAuthParams(*challenges);
  for (int32_t step = 0; step < 16; ++step) {
    switch (auth->Next()) {
    case wnDoRequest:
      return true;
    case wnFail:
      return false;
    case wnAskTheProgram: {
      if (!FOnProxyAuthorization) return false;
      auth->SetUsername(FProxyParameters.ProxyUsername());
      auth->SetPassword(FProxyParameters.ProxyPassword());
      bool handled = false;
      FOnProxyAuthorization(this, auth, handled);
      if (!handled) return false;
      FProxyParameters.SetProxyUsername(auth->Username());
      FProxyParameters.SetProxyPassword(auth->Password());
      break;
    }
    }
  }
  return false;
}

// The request went out on a connection that had served an earlier one, and
// that connection closed or was reset before a single byte of this answer:
// the server had most likely dropped it as idle just as the request went out.
bool TIdCustomHTTP::ClosedBeforeAnswer(const EIdException& AError) {
  const bool closed =
      dynamic_cast<const EIdConnClosedGracefully*>(&AError) || dynamic_cast<const EIdSocketError*>(&AError);
  return closed && FConnectionReused && Response()->ResponseText().empty() &&
         (!IOHandler() || IOHandler()->InputBufferIsEmpty());
}

void TIdCustomHTTP::RunRequest(const String& AMethod, const String& AURL, TStream* ASource,
                               TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies) {
  FRedirectCount = 0;
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  FRequestOrigin.clear();
  const int64_t contentStart = AResponseContent ? AResponseContent->Position() : 0;
  TIdHTTPRequest* request = Request();
  TIdHTTPResponse* response = Response();
  request->SetURL(AURL);
  request->SetMethod(AMethod);
  request->SetSource(ASource);
  response->SetContentStream(AResponseContent);
  bool resent = false;
  try {
    for (;;) {
      PrepareRequest(request);
      if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetURIToCheck(FURI.URI());
      try {
        ConnectAndSend(FHTTPProto.get());
        // A final response that came before the body has been read already.
        if (!response->BodyWithheld()) FHTTPProto->ReadResponseHead(true);
      } catch (const EIdException& e) {
        if (resent || !ClosedBeforeAnswer(e)) throw;
        if (!IsIdempotent(request->Method()))
          EIdHTTPNoAnswer::Toss(Format(RSHTTPNoAnswer, {request->Method()}));
        // Once more, on a new connection; a body goes out from its start.
        resent = true;
        Disconnect(false);
        ReportStatus(hsStatusText, {String(RSHTTPSendingAgain)});
        request->SetURL(FRedirectCount > 0 ? FURI.URI() : AURL);
        continue;
      }
      const TIdHTTPWhatsNext next = ProcessResponse(FHTTPProto.get(), AIgnoreReplies);
      if (next == wnAuthRequest) {
        // The credentials answer the resource that asked for them, which
        // after a redirect is not the one first asked for.
        request->SetURL(FRedirectCount > 0 ? FURI.URI() : AURL);
      } else if (next == wnGoToURL) {
        if (AResponseContent) {
          AResponseContent->SetPosition(contentStart);
          AResponseContent->SetSize(contentStart);
        }
        FAuthRetries = 0;
        FAuthProxyRetries = 0;
      } else {
        break;
      }
    }
  } catch (const EIdHTTPProtocolException&) {
    // The error body was read whole: the connection is where it should be.
    try {
      if (!response->KeepAlive() && Connected()) Disconnect();
    } catch (...) {
    }
    throw;
  } catch (...) {
    // Anything else may have left part of a response unread (a time-out in
    // the middle of a body, say), which the next request would take for its
    // own answer: the connection goes.
    try {
      Disconnect(false);
    } catch (...) {
    }
    throw;
  }
  // The headers decide here; the next request looks at the socket itself
  // before it uses the connection again.
  if (!FHTTPProto->KeepsConnection() && !HandshakeHoldsConnection(response) && Connected()) Disconnect();
}

String TIdCustomHTTP::DoRequestString(const String& AMethod, const String& AURL, TStream* ASource,
                                      const std::vector<int16_t>& AIgnoreReplies) {
  TMemoryStream content;
  RunRequest(AMethod, AURL, ASource, &content, AIgnoreReplies);
  content.SetPosition(0);
  return StreamTextInCharset(&content, BodyCharset(Response()));
}

void TIdCustomHTTP::Get(const String& AURL, TStream* AResponseContent) { Get(AURL, AResponseContent, {}); }
void TIdCustomHTTP::Get(const String& AURL, TStream* AResponseContent,
                        const std::vector<int16_t>& AIgnoreReplies) {
  RunRequest(u"GET", AURL, nullptr, AResponseContent, AIgnoreReplies);
}
String TIdCustomHTTP::Get(const String& AURL) { return Get(AURL, std::vector<int16_t>{}); }
String TIdCustomHTTP::Get(const String& AURL, const std::vector<int16_t>& AIgnoreReplies) {
  return DoRequestString(u"GET", AURL, nullptr, AIgnoreReplies);
}
void TIdCustomHTTP::Head(const String& AURL) { RunRequest(u"HEAD", AURL, nullptr, nullptr, {}); }

void TIdCustomHTTP::DoPost(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  const TIdHTTPProtocolVersion version = FProtocolVersion;
  struct TBack {
    TIdCustomHTTP* H;
    TIdHTTPProtocolVersion V;
    ~TBack() { H->FProtocolVersion = V; }
  } back{this, version};
  if (!FOptions.Contains(hoKeepOrigProtocol)) {
    if (Connected()) Disconnect();
    FProtocolVersion = pv1_0;
  }
  RunRequest(u"POST", AURL, ASource, AResponseContent, {});
}

void TIdCustomHTTP::Post(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  DoPost(AURL, ASource, AResponseContent);
}
String TIdCustomHTTP::Post(const String& AURL, TStream* ASource) {
  TMemoryStream content;
  DoPost(AURL, ASource, &content);
  content.SetPosition(0);
  return StreamTextInCharset(&content, BodyCharset(Response()));
}
void TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile, TStream* AResponseContent) {
  TFileStream source(ASourceFile, fmOpenRead | fmShareDenyWrite);
  DoPost(AURL, &source, AResponseContent);
}
String TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile) {
  TFileStream source(ASourceFile, fmOpenRead | fmShareDenyWrite);
  return Post(AURL, static_cast<TStream*>(&source));
}

void TIdCustomHTTP::Post(const String& AURL, TStrings* ASource, TStream* AResponseContent,
                         IIdTextEncodingPtr AByteEncoding) {
  SetFormContentType();
  if (!ASource) {
    DoPost(AURL, nullptr, AResponseContent);
    return;
  }
  TMemoryStream body;
  const std::string text = Utf8(EncodeFormParams(ASource, AByteEncoding));
  body.Write(text.data(), static_cast<int64_t>(text.size()));
  body.SetPosition(0);
  DoPost(AURL, &body, AResponseContent);
}
void TIdCustomHTTP::SetFormContentType() {
  TIdHTTPRequest* request = Request();
  if (request->ContentType().empty() || IsHTMLType(request->ContentType()))
    request->SetContentType(u"application/x-www-form-urlencoded");
}

String TIdCustomHTTP::Post(const String& AURL, TStrings* ASource, IIdTextEncodingPtr AByteEncoding) {
  TMemoryStream content;
  Post(AURL, ASource, &content, std::move(AByteEncoding));
  content.SetPosition(0);
  return StreamTextInCharset(&content, BodyCharset(Response()));
}

void TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream* ASource, TStream* AResponseContent) {
  if (ASource) Request()->SetContentType(ASource->RequestContentType());
  DoPost(AURL, ASource, AResponseContent);
}
String TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream* ASource) {
  TMemoryStream content;
  Post(AURL, ASource, &content);
  content.SetPosition(0);
  return StreamTextInCharset(&content, BodyCharset(Response()));
}

void TIdCustomHTTP::Put(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  RunRequest(u"PUT", AURL, ASource, AResponseContent, {});
}
String TIdCustomHTTP::Put(const String& AURL, TStream* ASource) {
  return DoRequestString(u"PUT", AURL, ASource);
}
void TIdCustomHTTP::Patch(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  RunRequest(u"PATCH", AURL, ASource, AResponseContent, {});
}
String TIdCustomHTTP::Patch(const String& AURL, TStream* ASource) {
  return DoRequestString(u"PATCH", AURL, ASource);
}
void TIdCustomHTTP::Delete(const String& AURL, TStream* AResponseContent) {
  RunRequest(u"DELETE", AURL, nullptr, AResponseContent, {});
}
String TIdCustomHTTP::Delete(const String& AURL) { return DoRequestString(u"DELETE", AURL, nullptr); }
void TIdCustomHTTP::Options(const String& AURL, TStream* AResponseContent) {
  RunRequest(u"OPTIONS", AURL, nullptr, AResponseContent, {});
}
String TIdCustomHTTP::Options(const String& AURL) { return DoRequestString(u"OPTIONS", AURL, nullptr); }
void TIdCustomHTTP::Trace(const String& AURL, TStream* AResponseContent) {
  RunRequest(u"TRACE", AURL, nullptr, AResponseContent, {});
}
String TIdCustomHTTP::Trace(const String& AURL) { return DoRequestString(u"TRACE", AURL, nullptr); }

// --- Form posting --------------------------------------------------------------------------------

String TIdCustomHTTP::FormEncodeField(const String& AText, IIdTextEncodingPtr AByteEncoding) {
  IIdTextEncodingPtr encoding = AByteEncoding ? AByteEncoding : SharedUTF8Encoding();
  static const Char hex[] = u"0123456789ABCDEF";
  String result;
  for (size_t i = 0; i < AText.size(); ++i) {
    const Char c = AText[i];
    if (c == u' ') {
      result += u'+';
    } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'*' || c == u'-' || c == u'.' || c == u'_') {
      result += c;
    } else {
      const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
                        AText[i + 1] <= 0xDFFF;
      const int32_t count = pair ? 2 : 1;
      const TIdBytes bytes = encoding->GetBytes(AText.data() + i, count);
      if (bytes.size() == 1 && bytes[0] == '?' && c != u'?') {
        const uint32_t code =
            pair ? 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(AText[i + 1]) - 0xDC00) : uint32_t(c);
        result += u"&#" + IntToStr(static_cast<int64_t>(code)) + u";";
      } else {
        for (uint8_t b : bytes) {
          result += u'%';
          result += hex[b >> 4];
          result += hex[b & 15];
        }
      }
      if (pair) ++i;
    }
  }
  return result;
}

String TIdCustomHTTP::EncodeFormParams(TStrings* AStrings, IIdTextEncodingPtr AByteEncoding) {
  std::vector<String> lines;
  for (int32_t i = 0; i < AStrings->Count(); ++i) {
    String line = AStrings->Strings(i);
    if (FOptions.Contains(hoForceEncodeParams)) {
      const size_t eq = line.find(u'=');
      line = eq == String::npos ? FormEncodeField(line, AByteEncoding)
                                : FormEncodeField(line.substr(0, eq), AByteEncoding) + u"=" +
                                      FormEncodeField(line.substr(eq + 1), AByteEncoding);
    }
    lines.push_back(line);
  }
  String text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (lines.size() < 2 ? u"\r\n" : u"&");
  if (!text.empty()) text.pop_back();
  if (lines.size() < 2 && !text.empty() && text.back() == u'\r') text.pop_back();
  return Trim(text);
}

} // namespace bw
