// The HTTP/1.0 and HTTP/1.1 client. TIdCustomHTTP runs one request loop per
// public operation: it resolves the URL against the previous one, picks the
// route (direct or through a proxy, clear or TLS), reuses or opens the
// connection, writes the request and its body, reads the status line and the
// header block, and lets the response decision say what comes next: read the
// body and finish, follow a redirect, or send again with credentials.
//
// The client owns its exchange (request and response records), its URL, its
// proxy settings and a cookie store it made itself; it points at (and is told
// of the destruction of) an outside cookie store, authentication manager and
// compressor.
//
// Response framing is strict where a lax reading would let the next response
// start in the middle of this one: a status line that does not start with
// "HTTP/", a header block cut by the close or larger than MaxHeaderSize bytes
// (or longer than MaxHeaderLines lines, when that is set), a field name with
// white space before its colon, more than IdHTTPMaxInterimResponses interim
// (1xx) answers, a chunk size that is not a hexadecimal number or does not fit,
// chunk data not followed by its line break, a Content-Length that is not a
// number or is given twice with different values, and a body that ends before
// its stated length or its last chunk all fail the request with
// EIdHTTPBadResponse, and the connection is closed. A body framed by nothing
// else (no length, no final "chunked" coding, and any multipart type) is read
// until the connection closes, and that connection is never used again.
//
// What goes on the wire is checked too: a URL holding a CR, LF or NUL is
// refused; blanks, other control characters and characters beyond ASCII in
// the path and query are percent-encoded (non-ASCII as UTF-8); header lines
// go out as UTF-8 and are read as UTF-8 when they are valid UTF-8 (as
// ISO-8859-1 otherwise). Only http and https URLs are followed.
//
// A kept-alive connection may be closed by the server just as the next
// request goes out on it. When it closes or is reset before a single byte of
// the answer came, a request of an idempotent method (GET, HEAD, PUT, DELETE,
// OPTIONS, TRACE) goes out once more on a new connection (RFC 9112, section
// 9.3.1); any other method fails with EIdHTTPNoAnswer instead, as the server
// may have carried it out. Nothing is sent again once part of an answer
// came, or when the connection was new. A connection reset while it lay
// idle is just closed: Connected() says false, where the I/O handler raises.
//
// Credentials stay with their origin (scheme, host, port): the user name and
// password of a URL, and a caller's own Authorization, Cookie and
// Proxy-Authorization header lines, are not sent to another origin, neither
// after a redirect nor on the next request. A redirect never sends the
// request body to another origin, unless it is a 307 or 308 and the caller
// set hoRedirectBodyToOtherOrigin; a 301 or 302 that would do so becomes a
// GET without body.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/IdAuthentication.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPResponseParser.h"
#include "io/IdReplyRFC.h"
#include "io/IdTCPClient.h"
#include "platform/EnumSet.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "protocol/IdURI.h"

namespace bw {

class TIdAuthenticationManager;
class TIdZLibCompressorBase;
class TIdMultiPartFormDataStream;
class TIdSSLIOHandlerSocketOpenSSL;
class TIdCustomHTTP;

// Form fields for a form post, each name and value as UTF-8, in order.
using TIdFormFields = std::vector<std::pair<std::string, std::string>>;

enum TIdHTTPProtocolVersion : uint8_t { pv1_0, pv1_1 };
enum TIdHTTPConnectionType : uint8_t { ctNormal, ctSSL, ctProxy, ctSSLProxy };
enum TIdHTTPWhatsNext : uint8_t { wnGoToURL, wnJustExit, wnDontKnow, wnReadAndGo, wnAuthRequest };
enum TIdHTTPOption : uint8_t {
  hoInProcessAuth,
  hoKeepOrigProtocol,
  hoForceEncodeParams,
  hoNonSSLProxyUseConnectVerb,
  hoNoParseMetaHTTPEquiv,
  hoWaitForUnexpectedData,
  hoTreat302Like303,
  hoNoProtocolErrorException,
  hoNoReadMultipartMIME,
  hoNoParseXmlCharset,
  hoWantProtocolErrorContent,
  hoNoReadChunked,
  // A followed 307 or 308 redirect to another origin sends the request body
  // there again; without it such a redirect raises EIdHTTPRedirectRefused.
  hoRedirectBodyToOtherOrigin
};
using TIdHTTPOptions = EnumSet<TIdHTTPOption>;

inline constexpr Char RSHTTPUnknownProtocol[] = u"Unknown Protocol";
inline constexpr Char RSHTTPMethodRequiresVersion[] = u"Request method requires HTTP version 1.1";
inline constexpr Char RSHTTPChunkStarted[] = u"Chunk Started";
inline constexpr Char RSIOHandlerPropInvalid[] = u"IOHandler value is not valid";
inline constexpr Char RSHTTPTooManyHeaderLines[] = u"The response has more than %d header lines.";
inline constexpr Char RSHTTPBadContentLength[] = u"The response has an invalid Content-Length: %s";
inline constexpr Char RSHTTPBadChunkSize[] = u"The response has an invalid chunk size: %s";
inline constexpr Char RSHTTPBodyCutShort[] =
    u"The connection closed before the whole response body arrived (%d of %d bytes).";
inline constexpr Char RSHTTPChunkCutShort[] =
    u"The connection closed in the middle of a chunked response body.";
inline constexpr Char RSHTTPTunnelLoop[] = u"The proxy did not open the tunnel after %d answers.";
inline constexpr Char RSHTTPHeaderTooLarge[] = u"The response's header block is larger than %d bytes.";
inline constexpr Char RSHTTPHeaderCutShort[] =
    u"The connection closed in the middle of the response's header block.";
inline constexpr Char RSHTTPNoStatusLine[] = u"The response does not start with an HTTP status line: %s";
inline constexpr Char RSHTTPBadFieldName[] = u"The response has white space before the colon of a header: %s";
inline constexpr Char RSHTTPTooManyInterim[] = u"The response sent more than %d interim (1xx) answers.";
inline constexpr Char RSHTTPChunkNoLineBreak[] =
    u"The response's chunk data is not followed by a line break.";
inline constexpr Char RSHTTPUnknownEncoding[] = u"The response's content encoding cannot be decoded: %s";
inline constexpr Char RSHTTPURLLineBreak[] = u"The URL holds a line break or a NUL character.";
inline constexpr Char RSHTTPURLBadHost[] = u"The URL's host name is not valid: %s";
inline constexpr Char RSHTTPURLBadPort[] = u"The URL's port is not a number from 1 to 65535: %s";
inline constexpr Char RSHTTPRedirectProtocol[] =
    u"Not following a redirect to a URL that is not http or https: %s";
inline constexpr Char RSHTTPRedirectBody[] =
    u"Not following a %d redirect that would send the request body to another origin: %s";
inline constexpr Char RSHTTPTunnelRefused[] = u"The proxy refused to open a tunnel: %s";
inline constexpr Char RSHTTPSendingAgain[] =
    u"The kept-alive connection closed before any answer; sending again on a new one";
inline constexpr Char RSHTTPNoAnswer[] =
    u"The connection closed before any answer to the %s request; it was not sent again, as the server may "
    u"have carried it out.";

// How many interim (1xx) answers one request reads before its final one.
inline constexpr int32_t IdHTTPMaxInterimResponses = 32;
// The default bound on one response's header block (status line, header
// lines, and again for the trailer lines of a chunked body), in bytes.
inline constexpr int32_t IdHTTPDefaultMaxHeaderSize = 256 * 1024;

// An error status: the message is the status line, ErrorCode the code and
// ErrorMessage the decoded body of the error response.
class EIdHTTPProtocolException : public EIdReplyRFCError {
public:
  using EIdReplyRFCError::EIdReplyRFCError;
  EIdHTTPProtocolException(int32_t AErrCode, const String& AReplyMessage, const String& AErrorMessage)
      : EIdReplyRFCError(AErrCode, AReplyMessage), FErrorMessage(AErrorMessage) {}
  static EIdHTTPProtocolException CreateError(int32_t AErrCode, const String& AReplyMessage,
                                              const String& AErrorMessage) {
    return EIdHTTPProtocolException(AErrCode, AReplyMessage, AErrorMessage);
  }
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdHTTPProtocolException(AMsg); }
  const String& ErrorMessage() const { return FErrorMessage; }

private:
  String FErrorMessage;
};

BW_DECLARE_ID_EXCEPTION(EIdUnknownProtocol, EIdException)
// A response whose framing cannot be trusted (see the unit comment).
BW_DECLARE_ID_EXCEPTION(EIdHTTPBadResponse, EIdException)
// A redirect the client will not follow: to a scheme other than http and
// https, or one that would send the request body to another origin.
BW_DECLARE_ID_EXCEPTION(EIdHTTPRedirectRefused, EIdException)
// A request that may not be repeated (a POST) went out on a kept-alive
// connection that closed before any answer came.
BW_DECLARE_ID_EXCEPTION(EIdHTTPNoAnswer, EIdException)

class TIdHTTPRequest : public TIdRequestHeaderInfo {
public:
  explicit TIdHTTPRequest(TIdCustomHTTP* AHTTP);

  const String& URL() const { return FURL; }
  void SetURL(const String& AValue) { FURL = AValue; }
  const String& Method() const { return FMethod; }
  void SetMethod(const String& AValue) { FMethod = AValue; }
  TStream* Source() const { return FSourceStream; }
  void SetSource(TStream* AValue) { FSourceStream = AValue; }
  TIdHTTPConnectionType UseProxy() const { return FUseProxy; }
  void SetUseProxy(TIdHTTPConnectionType AValue) { FUseProxy = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  const String& Destination() const { return FDestination; }
  void SetDestination(const String& AValue) { FDestination = AValue; }

private:
  TIdCustomHTTP* FHTTP;
  String FURL;
  String FMethod;
  TStream* FSourceStream = nullptr;
  TIdHTTPConnectionType FUseProxy = ctNormal;
  TIdIPVersion FIPVersion = Id_IPv4;
  String FDestination;
};

class TIdHTTPResponse : public TIdResponseHeaderInfo {
public:
  explicit TIdHTTPResponse(TIdCustomHTTP* AHTTP);

  void Clear() override;

  int32_t ResponseCode();
  void SetResponseCode(int32_t AValue) { FResponseCode = AValue; }
  const String& ResponseText() const { return FResponseText; }
  void SetResponseText(const String& AValue);
  // The keep-alive rule, computed on every read.
  bool KeepAlive();
  // The same rule from the headers alone, without looking at the socket.
  bool KeepAliveByHeaders() const;
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }
  TStream* ContentStream() const { return FContentStream; }
  void SetContentStream(TStream* AValue) { FContentStream = AValue; }
  TIdHTTPProtocolVersion ResponseVersion() const { return FResponseVersion; }
  TIdMetaHTTPEquiv* MetaHTTPEquiv() { return &FMetaHTTPEquiv; }
  void ProcessMetaHTTPEquiv();
  // Cleared before each header block; set when OnHeadersAvailable declined.
  bool HeadersDeclined() const { return FHeadersDeclined; }
  void SetHeadersDeclined(bool AValue) { FHeadersDeclined = AValue; }
  // Set when this final response came while the request waited to send its
  // body (Expect: 100-continue) and the body was never sent: the server is
  // left not knowing where the request ends, so the connection is not kept.
  bool BodyWithheld() const { return FBodyWithheld; }
  void SetBodyWithheld(bool AValue) { FBodyWithheld = AValue; }
  // Set when the body (read or not) ends only where the connection closes:
  // such a connection is never used again.
  bool CloseDelimited() const { return FCloseDelimited; }
  void SetCloseDelimited(bool AValue) { FCloseDelimited = AValue; }

private:
  TIdCustomHTTP* FHTTP;
  int32_t FResponseCode = -1;
  String FResponseText;
  bool FKeepAlive = false;
  TStream* FContentStream = nullptr;
  TIdHTTPProtocolVersion FResponseVersion = pv1_1;
  TIdMetaHTTPEquiv FMetaHTTPEquiv{this};
  bool FHeadersDeclined = false;
  bool FBodyWithheld = false;
  bool FCloseDelimited = false;
};

// What the request cycle (route, redirects, challenges, cookies, decoding the
// content) asks of one exchange of a request and its answer, whatever the
// protocol version: TIdHTTPProtocol is the HTTP/1 one, and an HTTP/2 stream
// can be another beside it.
class TIdHTTPExchange {
public:
  virtual ~TIdHTTPExchange() = default;

  virtual TIdHTTPRequest* Request() = 0;
  virtual TIdHTTPResponse* Response() = 0;
  // Sends the request head for AURI (null: the request's own URL, as for a
  // tunnel); the answer to it is read from here on.
  virtual void SendRequestHead(TIdURI* AURI) = 0;
  // Sends the request body, ASource from its start.
  virtual void SendRequestBody(TStream* ASource) = 0;
  // Reads the status line and the header lines of the next answer into the
  // response record; with AFinal, interim (1xx) answers before the final
  // one are read and skipped.
  virtual void ReadResponseHead(bool AFinal) = 0;
  // Whether the answer just read has a body to read: decided once, by the
  // request, the status, the framing and the client's options. Without
  // one, ReadResponseBody reads nothing.
  virtual bool HasResponseBody() = 0;
  // The body as it came with its transfer framing taken off (content
  // codings still on) into ATarget; null: read and dropped.
  virtual void ReadResponseBody(TStream* ATarget) = 0;
  // Whether the connection can carry the next request after this answer, by
  // what the answer said (the socket is not looked at).
  virtual bool KeepsConnection() = 0;
};

// The HTTP/1 exchange: the request and the response records. The response
// is read by the parser without I/O from what the connection's input buffer
// holds, more being read only when the parser needs it.
class TIdHTTPProtocol : public TIdHTTPExchange {
public:
  explicit TIdHTTPProtocol(TIdCustomHTTP* AConnection);

  void BuildAndSendRequest(TIdURI* AURI);
  // A response to the request just sent begins: the parser starts over.
  void StartResponse();

  TIdHTTPRequest* Request() override { return &FRequest; }
  TIdHTTPResponse* Response() override { return &FResponse; }
  void SendRequestHead(TIdURI* AURI) override;
  void SendRequestBody(TStream* ASource) override;
  void ReadResponseHead(bool AFinal) override;
  bool HasResponseBody() override;
  void ReadResponseBody(TStream* ATarget) override;
  bool KeepsConnection() override { return FResponse.KeepAliveByHeaders(); }

private:
  friend class TIdCustomHTTP;

  // The heads of ReadResponseHead; cookies are stored for ACookieURL (none:
  // not stored). False when a proxy opened a tunnel with an empty line.
  bool ReadHeads(bool AFinal, TIdURI* ACookieURL);
  bool ShouldReadBody();
  // The next event of the response, from what the input buffer holds,
  // reading more only when the parser needs it; the event's bytes stay in
  // the buffer until the next call (or Consume).
  TIdHTTPResponseEvent NextEvent(bool ALarge = false);
  // Reads more into the input buffer; at the close, tells the parser (which
  // raises for a cut message). False when the connection has closed.
  bool ReadMoreOrClose(bool ALarge);
  // Reads more ahead of the parser; a close or a socket failure is kept for
  // ReadMoreOrClose, once the parser has taken what came before it.
  bool ReadAhead();
  // Takes the bytes of the last event out of the input buffer.
  void Consume();
  // The peer closed: whether the message ended there (see the parser).
  bool FinishAtClose();
  bool IsHead() const;

  TIdCustomHTTP* FHTTP;
  TIdHTTPRequest FRequest;
  TIdHTTPResponse FResponse;
  TIdHTTPResponseParser FParser;
  // Bytes of the input buffer the last event used, not yet taken out.
  size_t FUsed = 0;
  // The end of the connection that ReadAhead met.
  std::exception_ptr FPendingClose;
};

using TIdHTTPOnRedirectEvent =
    std::function<void(TObject* Sender, String& dest, int32_t& NumRedirect, bool& Handled, String& VMethod)>;
using TIdHTTPOnHeadersAvailableEvent =
    std::function<void(TObject* Sender, TIdHeaderList* AHeaders, bool& VContinue)>;
using TIdOnSelectAuthorization = std::function<void(
    TObject* Sender, TIdAuthenticationClass& AuthenticationClass, TIdHeaderList* AuthInfo)>;
using TIdOnAuthorization =
    std::function<void(TObject* Sender, TIdAuthentication* Authentication, bool& Handled)>;
using TIdHTTPChunkReceivedEvent = std::function<void(TObject* Sender, TIdBytes& Chunk)>;

class TIdCustomHTTP : public TIdTCPClientCustom {
public:
  explicit TIdCustomHTTP(TComponent* AOwner = nullptr);
  ~TIdCustomHTTP() override;

  // --- Operations ------------------------------------------------------------------
  void Get(const String& AURL, TStream* AResponseContent);
  void Get(const String& AURL, TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies);
  String Get(const String& AURL);
  String Get(const String& AURL, const std::vector<int16_t>& AIgnoreReplies);
  void Head(const String& AURL);
  void Post(const String& AURL, TStream* ASource, TStream* AResponseContent);
  String Post(const String& AURL, TStream* ASource);
  void Post(const String& AURL, const String& ASourceFile, TStream* AResponseContent);
  String Post(const String& AURL, const String& ASourceFile);
  void Post(const String& AURL, TStrings* ASource, TStream* AResponseContent,
            IIdTextEncodingPtr AByteEncoding = {});
  String Post(const String& AURL, TStrings* ASource, IIdTextEncodingPtr AByteEncoding = {});
  // A form-data body: the request's ContentType becomes the stream's
  // RequestContentType (with its boundary); the stream is rewound for every
  // send (redirects, challenges).
  void Post(const String& AURL, TIdMultiPartFormDataStream* ASource, TStream* AResponseContent);
  String Post(const String& AURL, TIdMultiPartFormDataStream* ASource);
  void Put(const String& AURL, TStream* ASource, TStream* AResponseContent);
  String Put(const String& AURL, TStream* ASource);
  void Patch(const String& AURL, TStream* ASource, TStream* AResponseContent);
  String Patch(const String& AURL, TStream* ASource);
  void Delete(const String& AURL, TStream* AResponseContent);
  String Delete(const String& AURL);
  void Options(const String& AURL, TStream* AResponseContent);
  String Options(const String& AURL);
  void Trace(const String& AURL, TStream* AResponseContent);
  String Trace(const String& AURL);

  // --- UTF-8 forms -----------------------------------------------------------------
  // The operations with URLs, header names and values and text bodies as UTF-8:
  // a "..." literal or a std::string picks these, a u"..." literal the String
  // forms above. Each runs the same request as its String form. A body given
  // as text goes out as its bytes, unchanged (not a file name, unlike the
  // String form of Post). A text returned is the body decoded by the
  // response's charset exactly as the String forms decode it, then encoded as
  // UTF-8; GetBytes returns the body's bytes as they came (decompressed when a
  // compressor is set).
  std::string Get(std::string_view AURL);
  void Get(std::string_view AURL, TStream* AResponseContent);
  TIdBytes GetBytes(std::string_view AURL);
  void Head(std::string_view AURL);
  std::string Post(std::string_view AURL, std::string_view ABody);
  std::string Post(std::string_view AURL, TStream* ASource);
  void Post(std::string_view AURL, TStream* ASource, TStream* AResponseContent);
  // An application/x-www-form-urlencoded body: name=value pairs joined by
  // '&', each name and value encoded by FormEncodeField (as UTF-8) unless
  // hoForceEncodeParams is off; the ContentType as for a TStrings form.
  std::string Post(std::string_view AURL, const TIdFormFields& AFields);
  void Post(std::string_view AURL, const TIdFormFields& AFields, TStream* AResponseContent);
  std::string Post(std::string_view AURL, TIdMultiPartFormDataStream* ASource);
  void Post(std::string_view AURL, TIdMultiPartFormDataStream* ASource, TStream* AResponseContent);
  // The content of the file AFileName (a UTF-8 name) as the body.
  std::string PostFile(std::string_view AURL, std::string_view AFileName);
  std::string Put(std::string_view AURL, std::string_view ABody);
  void Put(std::string_view AURL, TStream* ASource, TStream* AResponseContent);
  std::string Patch(std::string_view AURL, std::string_view ABody);
  std::string Delete(std::string_view AURL);
  void Delete(std::string_view AURL, TStream* AResponseContent);
  std::string Options(std::string_view AURL);
  // Sets one request header for the requests that follow; an empty value
  // removes it. A header the request record composes itself (Accept,
  // Content-Type, User-Agent ...) goes to the record's field, any other to
  // the custom headers, replacing one of the same name; the value goes out
  // as given (a text Content-Type gets no charset added). Host,
  // Content-Length and Transfer-Encoding are the client's and raise.
  void SetRequestHeader(std::string_view AName, std::string_view AValue);
  // The URL of the last request, after redirects, as UTF-8.
  std::string LastURL();
  // The client's TLS handler: the I/O handler when it is one already, else a
  // new one the client owns (a handler the caller set stays the caller's).
  // Its defaults verify the server's certificate chain and host name against
  // the system's trusted roots.
  TIdSSLIOHandlerSocketOpenSSL* TLSHandler();
  // Verified TLS that also trusts the root certificates of ACAFile (PEM).
  void SetCAFile(std::string_view ACAFile);

  // --- Settings --------------------------------------------------------------------
  int32_t AuthRetries() const { return FAuthRetries; }
  int32_t AuthProxyRetries() const { return FAuthProxyRetries; }
  TIdCookieManager* CookieManager() const { return FCookieManager; }
  void SetCookieManager(TIdCookieManager* AValue);
  TIdZLibCompressorBase* Compressor() const { return FCompressor; }
  void SetCompressor(TIdZLibCompressorBase* AValue);
  int32_t MaxAuthRetries() const { return FMaxAuthRetries; }
  void SetMaxAuthRetries(int32_t AValue) { FMaxAuthRetries = AValue; }
  // Header lines read per response; 0 (the default) sets no count, as the
  // header block is bounded by MaxHeaderSize.
  int32_t MaxHeaderLines() const { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int32_t AValue) { FMaxHeaderLines = AValue; }
  // Bytes of one response's header block (status line and header lines; the
  // trailer lines of a chunked body have a bound of their own of the same
  // size); 0 or less sets no bound. One line may take all of it.
  int32_t MaxHeaderSize() const { return FMaxHeaderSize; }
  void SetMaxHeaderSize(int32_t AValue) { FMaxHeaderSize = AValue; }
  bool AllowCookies() const { return FAllowCookies; }
  void SetAllowCookies(bool AValue) { FAllowCookies = AValue; }
  TIdAuthenticationManager* AuthenticationManager() const { return FAuthenticationManager; }
  void SetAuthenticationManager(TIdAuthenticationManager* AValue);
  TIdHTTPProtocolVersion ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(TIdHTTPProtocolVersion AValue) { FProtocolVersion = AValue; }
  int32_t RedirectCount() const { return FRedirectCount; }
  int32_t RedirectMaximum() const { return FRedirectMax; }
  void SetRedirectMaximum(int32_t AValue) { FRedirectMax = AValue; }
  bool HandleRedirects() const { return FHandleRedirects; }
  void SetHandleRedirects(bool AValue) { FHandleRedirects = AValue; }
  TIdHTTPOptions HTTPOptions() const { return FOptions; }
  void SetHTTPOptions(TIdHTTPOptions AValue) { FOptions = AValue; }
  // With Request()->Expect() "100-continue", an HTTP/1.1 request with a body
  // sends "Expect: 100-continue" and its headers first, then waits this long
  // (milliseconds; WaitForever allowed) for the server's answer: on 100
  // Continue, or when the time passes, the body follows; a final answer
  // before it means the body is not sent at all and the connection closes
  // after that answer.
  int32_t ContinueTimeout() const { return FContinueTimeout; }
  void SetContinueTimeout(int32_t AValue) { FContinueTimeout = AValue; }
  TIdURI* URL() { return &FURI; }
  TIdProxyConnectionInfo* ProxyParams() { return &FProxyParameters; }
  TIdHTTPRequest* Request() { return FHTTPProto->Request(); }
  void SetRequest(TIdHTTPRequest* AValue) { Request()->Assign(AValue); }
  TIdHTTPResponse* Response() { return FHTTPProto->Response(); }
  int32_t ResponseCode() { return Response()->ResponseCode(); }
  String ResponseText() { return Response()->ResponseText(); }
  TIdMetaHTTPEquiv* MetaHTTPEquiv() { return Response()->MetaHTTPEquiv(); }

  // Looks at the socket; a connection the peer reset counts as closed (and
  // is closed here) where the I/O handler raises.
  bool Connected() override;

  // --- Events ----------------------------------------------------------------------
  void SetOnHeadersAvailable(TIdHTTPOnHeadersAvailableEvent AValue) {
    FOnHeadersAvailable = std::move(AValue);
  }
  void SetOnRedirect(TIdHTTPOnRedirectEvent AValue) { FOnRedirect = std::move(AValue); }
  void SetOnSelectAuthorization(TIdOnSelectAuthorization AValue) {
    FOnSelectAuthorization = std::move(AValue);
  }
  void SetOnSelectProxyAuthorization(TIdOnSelectAuthorization AValue) {
    FOnSelectProxyAuthorization = std::move(AValue);
  }
  void SetOnAuthorization(TIdOnAuthorization AValue) { FOnAuthorization = std::move(AValue); }
  void SetOnProxyAuthorization(TIdOnAuthorization AValue) { FOnProxyAuthorization = std::move(AValue); }
  void SetOnChunkReceived(TIdHTTPChunkReceivedEvent AValue) { FOnChunkReceived = std::move(AValue); }

  // The form encoding of a posted list, and of one field.
  String EncodeFormParams(TStrings* AStrings, IIdTextEncodingPtr AByteEncoding);
  static String FormEncodeField(const String& AText, IIdTextEncodingPtr AByteEncoding);
  // Resolves a relative path against a base path.
  static String ResolvePath(const String& ABase, const String& APath);

protected:
  friend class TIdHTTPProtocol;
  friend class TIdHTTPResponse;

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void FireDisconnected() override;
  // Whether the connection stays open for the next step of a connection-based
  // scheme (NTLM) that this challenge response is part of, although the
  // response alone would not keep it: the server did not say it closes.
  bool HandshakeHoldsConnection(TIdHTTPResponse* AResponse);

  virtual void RunRequest(const String& AMethod, const String& AURL, TStream* ASource,
                          TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies);
  virtual std::unique_ptr<TIdHTTPExchange> NewExchange();
  virtual bool AnswerAuthChallenge(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  virtual bool AnswerProxyAuthChallenge(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  virtual bool ConsultRedirect(String& ALocation, String& AMethod, int32_t ARedirectCount);

  // One line of a response head, at most AMaxLength bytes (0 or less: the
  // I/O handler's MaxLineLength); a longer one raises EIdHTTPBadResponse.
  String ReadHeaderLine(int32_t AMaxLength = 0);
  void PrepareRequest(TIdHTTPRequest* ARequest);
  TIdHTTPConnectionType ChooseConnectionTarget();
  void ConnectAndSend(TIdHTTPExchange* AExchange);
  // True when the connection was open already: an earlier answer came on it.
  bool EnsureConnected(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  bool ClosedBeforeAnswer(const EIdException& AError);
  void OpenTunnel(TIdHTTPExchange* AExchange, TIdHTTPConnectionType AType);
  void StoreResponseCookies(TIdHTTPResponse* AResponse, TIdURI* AURL);
  String DoRequestString(const String& AMethod, const String& AURL, TStream* ASource,
                         const std::vector<int16_t>& AIgnoreReplies = {});
  void DoPost(const String& AURL, TStream* ASource, TStream* AResponseContent);
  // A form post's content type: the form type unless the caller set one
  // other than HTML.
  void SetFormContentType();
  // Makes the client's own TLS handler (for an https URL without one).
  TIdIOHandler* MakeTLSHandler();
  bool DataWaiting(int32_t ATimeout);
  bool ExpectsContinue(TIdHTTPRequest* ARequest);
  bool AwaitContinue(TIdHTTPExchange* AExchange);
  // The decision on an answer: read its body and finish, follow a redirect,
  // or send again with credentials.
  TIdHTTPWhatsNext ProcessResponse(TIdHTTPExchange* AExchange, const std::vector<int16_t>& AIgnoreReplies);
  void FollowRedirect(TIdHTTPExchange* AExchange, int32_t ACode, const String& ALocation,
                      const String& AMethod);
  TIdHTTPWhatsNext ProtocolError(TIdHTTPExchange* AExchange, const std::vector<int16_t>& AIgnoreReplies);
  void ReadAndDiscardBody(TIdHTTPExchange* AExchange);
  // Reads the body into ATarget (none: the bytes are dropped) instead of
  // the response's own content stream, which is put back afterwards.
  void ReadBodyInto(TIdHTTPExchange* AExchange, TStream* ATarget);
  // The body into the response's content stream, its content codings
  // decoded, and the charset of an HTML or XML body looked for.
  void ReadBody(TIdHTTPExchange* AExchange);

private:
  int32_t FAuthRetries = 0;
  int32_t FAuthProxyRetries = 0;
  TIdCookieManager* FCookieManager = nullptr;
  TIdZLibCompressorBase* FCompressor = nullptr;
  bool FImplicitCookieManager = false;
  int32_t FMaxAuthRetries = 3;
  int32_t FMaxHeaderLines = 0;
  int32_t FMaxHeaderSize = IdHTTPDefaultMaxHeaderSize;
  bool FAllowCookies = true;
  TIdAuthenticationManager* FAuthenticationManager = nullptr;
  TIdHTTPProtocolVersion FProtocolVersion = pv1_1;
  int32_t FRedirectCount = 0;
  int32_t FRedirectMax = 15;
  bool FHandleRedirects = false;
  TIdHTTPOptions FOptions{hoForceEncodeParams};
  TIdURI FURI;
  std::unique_ptr<TIdHTTPExchange> FHTTPProto;
  TIdProxyConnectionInfo FProxyParameters;
  TIdHTTPOnHeadersAvailableEvent FOnHeadersAvailable;
  TIdHTTPOnRedirectEvent FOnRedirect;
  TIdOnSelectAuthorization FOnSelectAuthorization;
  TIdOnSelectAuthorization FOnSelectProxyAuthorization;
  TIdOnAuthorization FOnAuthorization;
  TIdOnAuthorization FOnProxyAuthorization;
  TIdHTTPChunkReceivedEvent FOnChunkReceived;
  // The origin (protocol, host, port) whose challenge the request's scheme
  // object answers; empty for an object the caller set or Basic made from
  // BasicAuthentication.
  String FCredentialOrigin;
  // The origin of the URL whose user name and password the request carries;
  // empty when they did not come from a URL.
  String FURLCredentialOrigin;
  // The origin the caller's URL named for this request: the caller's own
  // credential headers go there only.
  String FRequestOrigin;
  int32_t FContinueTimeout = 1000;
  // This request went out on a connection that had served an earlier one.
  bool FConnectionReused = false;
};

class TIdHTTP : public TIdCustomHTTP {
public:
  using TIdCustomHTTP::TIdCustomHTTP;
};

} // namespace bw
