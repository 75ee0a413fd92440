// The UTF-8 forms of the client's operations (declared in http/IdHTTP.h).
// Each converts at the boundary and runs the String form, so a request made
// either way is the same request: the URL goes through the same checks and
// percent-encoding, a text body through the same charset decoding.
#include <array>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "mime/IdMultipartFormData.h"
#include "platform/Classes.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "protocol/IdGlobalProtocols.h"
#include "tls/IdSSLOpenSSL.h"

namespace bw {

namespace {

// The request's body as a stream over a copy of the text's bytes.
TBytesStream BodyStream(std::string_view ABody) { return TBytesStream(TBytes(ABody.begin(), ABody.end())); }

// A form post's body. The fields are encoded one by one rather than through
// the TStrings form, which splits "name=value" lines at their first '=' and
// would move an '=' of a name into the value.
TBytesStream FormBody(const TIdHTTPOptions& AOptions, const TIdFormFields& AFields) {
  const bool encode = AOptions.Contains(hoForceEncodeParams);
  String text;
  for (const auto& [name, value] : AFields) {
    if (!text.empty()) text += u'&';
    text += encode ? TIdCustomHTTP::FormEncodeField(UTF8Decode(name), nullptr) : UTF8Decode(name);
    text += u'=';
    text += encode ? TIdCustomHTTP::FormEncodeField(UTF8Decode(value), nullptr) : UTF8Decode(value);
  }
  return BodyStream(Utf8(text));
}

// Header names the request record writes from fields of its own: set there,
// they replace the record's line instead of adding a second one.
using THeaderSetter = void (TIdRequestHeaderInfo::*)(const String&);
struct TRecordHeader {
  const Char* Name;
  THeaderSetter Set;
};
const std::array<TRecordHeader, 15> RecordHeaders{{
    {u"Accept", &TIdRequestHeaderInfo::SetAccept},
    {u"Accept-Charset", &TIdRequestHeaderInfo::SetAcceptCharSet},
    {u"Accept-Encoding", &TIdRequestHeaderInfo::SetAcceptEncoding},
    {u"Accept-Language", &TIdRequestHeaderInfo::SetAcceptLanguage},
    {u"Cache-Control", &TIdRequestHeaderInfo::SetCacheControl},
    {u"Connection", &TIdRequestHeaderInfo::SetConnection},
    {u"Content-Encoding", &TIdRequestHeaderInfo::SetContentEncoding},
    {u"Content-Language", &TIdRequestHeaderInfo::SetContentLanguage},
    {u"Content-Type", &TIdRequestHeaderInfo::SetContentType},
    {u"Expect", &TIdRequestHeaderInfo::SetExpect},
    {u"From", &TIdRequestHeaderInfo::SetFrom},
    {u"Pragma", &TIdRequestHeaderInfo::SetPragma},
    {u"Range", &TIdRequestHeaderInfo::SetRange},
    {u"Referer", &TIdRequestHeaderInfo::SetReferer},
    {u"User-Agent", &TIdRequestHeaderInfo::SetUserAgent},
}};

// Headers that say where the request goes and where its body ends: the
// client writes them from the URL and the body, and a second line of any of
// them would let the server read another request than the one sent.
const std::array<const Char*, 3> FramingHeaders{u"Host", u"Content-Length", u"Transfer-Encoding"};
constexpr Char RSHTTPFramingHeader[] = u"The client writes the %s header itself.";

} // namespace

std::string TIdCustomHTTP::Get(std::string_view AURL) { return Utf8(Get(UTF8Decode(AURL))); }

void TIdCustomHTTP::Get(std::string_view AURL, TStream* AResponseContent) {
  Get(UTF8Decode(AURL), AResponseContent);
}

TIdBytes TIdCustomHTTP::GetBytes(std::string_view AURL) {
  TBytesStream content;
  Get(UTF8Decode(AURL), &content);
  return content.Bytes();
}

void TIdCustomHTTP::Head(std::string_view AURL) { Head(UTF8Decode(AURL)); }

std::string TIdCustomHTTP::Post(std::string_view AURL, std::string_view ABody) {
  TBytesStream body = BodyStream(ABody);
  return Utf8(Post(UTF8Decode(AURL), static_cast<TStream*>(&body)));
}

std::string TIdCustomHTTP::Post(std::string_view AURL, TStream* ASource) {
  return Utf8(Post(UTF8Decode(AURL), ASource));
}

void TIdCustomHTTP::Post(std::string_view AURL, TStream* ASource, TStream* AResponseContent) {
  Post(UTF8Decode(AURL), ASource, AResponseContent);
}

std::string TIdCustomHTTP::Post(std::string_view AURL, const TIdFormFields& AFields) {
  SetFormContentType();
  TBytesStream body = FormBody(HTTPOptions(), AFields);
  return Utf8(Post(UTF8Decode(AURL), static_cast<TStream*>(&body)));
}

void TIdCustomHTTP::Post(std::string_view AURL, const TIdFormFields& AFields, TStream* AResponseContent) {
  SetFormContentType();
  TBytesStream body = FormBody(HTTPOptions(), AFields);
  Post(UTF8Decode(AURL), &body, AResponseContent);
}

std::string TIdCustomHTTP::Post(std::string_view AURL, TIdMultiPartFormDataStream* ASource) {
  return Utf8(Post(UTF8Decode(AURL), ASource));
}

void TIdCustomHTTP::Post(std::string_view AURL, TIdMultiPartFormDataStream* ASource,
                         TStream* AResponseContent) {
  Post(UTF8Decode(AURL), ASource, AResponseContent);
}

std::string TIdCustomHTTP::PostFile(std::string_view AURL, std::string_view AFileName) {
  return Utf8(Post(UTF8Decode(AURL), UTF8Decode(AFileName)));
}

std::string TIdCustomHTTP::Put(std::string_view AURL, std::string_view ABody) {
  TBytesStream body = BodyStream(ABody);
  return Utf8(Put(UTF8Decode(AURL), &body));
}

void TIdCustomHTTP::Put(std::string_view AURL, TStream* ASource, TStream* AResponseContent) {
  Put(UTF8Decode(AURL), ASource, AResponseContent);
}

std::string TIdCustomHTTP::Patch(std::string_view AURL, std::string_view ABody) {
  TBytesStream body = BodyStream(ABody);
  return Utf8(Patch(UTF8Decode(AURL), &body));
}

std::string TIdCustomHTTP::Delete(std::string_view AURL) { return Utf8(Delete(UTF8Decode(AURL))); }

void TIdCustomHTTP::Delete(std::string_view AURL, TStream* AResponseContent) {
  Delete(UTF8Decode(AURL), AResponseContent);
}

std::string TIdCustomHTTP::Options(std::string_view AURL) { return Utf8(Options(UTF8Decode(AURL))); }

void TIdCustomHTTP::SetRequestHeader(std::string_view AName, std::string_view AValue) {
  const String name = UTF8Decode(AName);
  const String value = UTF8Decode(AValue);
  for (const Char* framing : FramingHeaders) {
    if (SameText(name, framing)) EIdException::Toss(Format(RSHTTPFramingHeader, {String(framing)}));
  }
  for (const TRecordHeader& header : RecordHeaders) {
    if (SameText(name, header.Name)) {
      (Request()->*header.Set)(value);
      // The record's setter gives a text type without a charset one of
      // its own, and keeps an earlier charset for any other type: the line
      // goes out as given instead.
      if (header.Set == &TIdRequestHeaderInfo::SetContentType) {
        String charset;
        RemoveHeaderSubItem(value, u"charset", charset, QuoteHTTP);
        Request()->SetCharSet(charset);
      }
      return;
    }
  }
  Request()->CustomHeaders()->SetValues(name, value);
}

std::string TIdCustomHTTP::LastURL() { return Utf8(URL()->URI()); }

TIdSSLIOHandlerSocketOpenSSL* TIdCustomHTTP::TLSHandler() {
  if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(IOHandler())) return tls;
  if (IOHandler() && IOHandler()->Opened()) EIdException::Toss(RSTCPIOHandlerCannotChange);
  // Made and owned as the client makes its own for an https URL.
  auto* tls = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(MakeTLSHandler());
  if (!tls) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
  return tls;
}

void TIdCustomHTTP::SetCAFile(std::string_view ACAFile) {
  TLSHandler()->SSLOptions()->SetRootCertFile(UTF8Decode(ACAFile));
}

} // namespace bw
