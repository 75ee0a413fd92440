// The HTTP header records: typed properties of a message's headers and the
// raw header list they are read from (FillFromHeaders) and written to
// (ComposeHeaders, in a fixed order). The entity record holds what describes
// a body and is shared by requests and responses; the request and response
// records add their own headers; the meta record holds what an HTML document
// declares in its meta elements. Also here: the byte ranges of a request and
// the proxy settings of the client.
//
// Composing refuses any value that holds a line break, and any custom line
// that is not one plain "Name: value" line, with EIdHeaderValueError: such a
// value would end the header on the wire and start another one.
#pragma once

#include <cstdint>
#include <memory>

#include "auth/IdAuthentication.h"
#include "protocol/IdHeaderList.h"
#include "platform/Classes.h"
#include "platform/Collections.h"
#include "platform/Streams.h"
#include "platform/System.h"

namespace bw {

inline constexpr Char RSHeaderCustomLineInvalid[] =
    u"Custom header line %d is not a single \"Name: value\" line";

// The User-Agent of every new request record; "Mozilla/3.0 (compatible;
// Brackwater Library)" until a program sets another. Guarded by a lock.
String DefaultUserAgent();
void SetDefaultUserAgent(const String& AValue);

// --- Byte ranges -----------------------------------------------------------------------

class TIdEntityRange : public TCollectionItem {
public:
  explicit TIdEntityRange(TCollection* ACollection) : TCollectionItem(ACollection) {}

  int64_t StartPos() const { return FStartPos; }
  void SetStartPos(int64_t AValue) { FStartPos = AValue; }
  int64_t EndPos() const { return FEndPos; }
  void SetEndPos(int64_t AValue) { FEndPos = AValue; }
  int64_t SuffixLength() const { return FSuffixLength; }
  void SetSuffixLength(int64_t AValue) { FSuffixLength = AValue; }

  // "0-499", "500-", "-500", or empty when nothing is set.
  String Text() const;
  void SetText(const String& AValue);

  void Assign(TPersistent* ASource) override;

private:
  int64_t FStartPos = -1;
  int64_t FEndPos = -1;
  int64_t FSuffixLength = -1;
};

class TIdEntityRanges : public TCollectionOf<TIdEntityRange, TOwnedCollection> {
public:
  explicit TIdEntityRanges(TPersistent* AOwner) : TCollectionOf(AOwner) {}

  TIdEntityRange* Ranges(int32_t AIndex) const { return Items(AIndex); }
  const String& Units() const { return FUnits; }
  // An empty or blank unit stores "bytes".
  void SetUnits(const String& AValue);
  // "bytes=0-499,1000-", or empty when no range has a text.
  String Text() const;
  // Replaces the ranges with those of the text: the unit before "=" and the
  // non-empty pieces between commas.
  void SetText(const String& AValue);

  void Assign(TPersistent* ASource) override;

private:
  String FUnits = u"bytes";
};

// --- Records ---------------------------------------------------------------------------

class TIdEntityHeaderInfo : public TPersistent {
public:
  explicit TIdEntityHeaderInfo(TPersistent* AOwner = nullptr);
  ~TIdEntityHeaderInfo() override = default;
  TIdEntityHeaderInfo(const TIdEntityHeaderInfo&) = delete;
  TIdEntityHeaderInfo& operator=(const TIdEntityHeaderInfo&) = delete;

  // Reads RawHeaders into the properties.
  virtual void FillFromHeaders();
  // Empties RawHeaders and writes it from the properties, custom lines last.
  virtual void ComposeHeaders();
  virtual void Clear();

  TPersistent* Owner() const { return FOwner; }
  // The first component up the chain of owners; nullptr when there is none.
  TComponent* OwnerComponent() const;

  TIdHeaderList* RawHeaders() { return &FRawHeaders; }
  TIdHeaderList* CustomHeaders() { return &FCustomHeaders; }
  void SetCustomHeaders(const TStrings& AValue);

  const String& CacheControl() const { return FCacheControl; }
  void SetCacheControl(const String& AValue) { FCacheControl = AValue; }
  const String& CharSet() const { return FCharSet; }
  void SetCharSet(const String& AValue) { FCharSet = AValue; }
  const String& Connection() const { return FConnection; }
  void SetConnection(const String& AValue) { FConnection = AValue; }
  const String& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(const String& AValue) { FContentDisposition = AValue; }
  const String& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(const String& AValue) { FContentEncoding = AValue; }
  const String& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(const String& AValue) { FContentLanguage = AValue; }
  int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(int64_t AValue);
  bool HasContentLength() const { return FHasContentLength; }
  int64_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(int64_t AValue) { FContentRangeEnd = AValue; }
  int64_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(int64_t AValue) { FContentRangeStart = AValue; }
  int64_t ContentRangeInstanceLength() const { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(int64_t AValue) { FContentRangeInstanceLength = AValue; }
  const String& ContentRangeUnits() const { return FContentRangeUnits; }
  void SetContentRangeUnits(const String& AValue) { FContentRangeUnits = AValue; }
  bool HasContentRange() const { return FContentRangeEnd >= 0; }
  bool HasContentRangeInstance() const { return FContentRangeInstanceLength >= 0; }
  const String& ContentType() const { return FContentType; }
  // Stores the media type without its charset parameter; the charset goes to
  // CharSet. A text type without one gets its default (us-ascii for the XML
  // types, ISO-8859-1 for the others) unless the owner is being loaded.
  void SetContentType(const String& AValue);
  const String& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(const String& AValue) { FContentVersion = AValue; }
  // Local date-time values; 0 means unset.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  TDateTime LastModified() const { return FLastModified; }
  void SetLastModified(TDateTime AValue) { FLastModified = AValue; }
  const String& ETag() const { return FETag; }
  void SetETag(const String& AValue) { FETag = AValue; }
  const String& Pragma() const { return FPragma; }
  void SetPragma(const String& AValue) { FPragma = AValue; }
  const String& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const String& AValue) { FTransferEncoding = AValue; }

protected:
  // Copies the header lists and the entity fields into a record.
  void AssignTo(TPersistent* ADest) override;
  // Sets a header of RawHeaders when AValue is not empty; a line break in the
  // value raises EIdHeaderValueError.
  void PutHeader(const String& AName, const String& AValue);
  // Appends the custom lines after checking each of them.
  void AppendCustomHeaders();

  TPersistent* FOwner;
  String FCacheControl;
  TIdHeaderList FRawHeaders{QuoteHTTP};
  String FCharSet;
  String FConnection;
  String FContentDisposition;
  String FContentEncoding;
  String FContentLanguage;
  int64_t FContentLength = -1;
  int64_t FContentRangeEnd = -1;
  int64_t FContentRangeStart = -1;
  int64_t FContentRangeInstanceLength = -1;
  String FContentRangeUnits;
  String FContentType;
  String FContentVersion;
  TIdHeaderList FCustomHeaders{QuoteHTTP};
  TDateTime FDate = 0;
  TDateTime FExpires = 0;
  String FETag;
  TDateTime FLastModified = 0;
  String FPragma;
  bool FHasContentLength = false;
  String FTransferEncoding;
};

class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
public:
  explicit TIdRequestHeaderInfo(TPersistent* AOwner = nullptr);

  void FillFromHeaders() override;
  // The entity headers, then Proxy-Connection, Host, Accept, Accept-Charset,
  // Accept-Encoding, Accept-Language, From, Referer, User-Agent, Range,
  // If-Modified-Since, Authorization and X-HTTP-Method-Override. A custom
  // line of one of these names is replaced in place.
  void ComposeHeaders() override;
  // Resets Accept, Accept-Charset, User-Agent, BasicAuthentication, the
  // ranges and the method override, then the entity fields; the credentials,
  // host, referer and the authentication object stay.
  void Clear() override;

  const String& Accept() const { return FAccept; }
  void SetAccept(const String& AValue) { FAccept = AValue; }
  const String& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(const String& AValue) { FAcceptCharSet = AValue; }
  const String& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(const String& AValue) { FAcceptEncoding = AValue; }
  const String& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(const String& AValue) { FAcceptLanguage = AValue; }
  // Kept for the client; never written to the wire by the record.
  const String& Expect() const { return FExpect; }
  void SetExpect(const String& AValue) { FExpect = AValue; }
  const String& From() const { return FFrom; }
  void SetFrom(const String& AValue) { FFrom = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  const String& Referer() const { return FReferer; }
  void SetReferer(const String& AValue) { FReferer = AValue; }
  const String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const String& AValue) { FUserAgent = AValue; }
  const String& Username() const { return FUsername; }
  void SetUsername(const String& AValue) { FUsername = AValue; }
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& AValue) { FProxyConnection = AValue; }
  TIdEntityRanges* Ranges() { return &FRanges; }
  String Range() const { return FRanges.Text(); }
  void SetRange(const String& AValue) { FRanges.SetText(AValue); }
  bool BasicAuthentication() const { return FBasicByDefault; }
  void SetBasicAuthentication(bool AValue) { FBasicByDefault = AValue; }
  // The scheme object the record owns; may be absent.
  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) { FAuthentication = std::move(AValue); }
  // The scheme object, handed over to the caller; the record has none after.
  std::unique_ptr<TIdAuthentication> TakeAuthentication() { return std::move(FAuthentication); }
  const String& MethodOverride() const { return FMethodOverride; }
  void SetMethodOverride(const String& AValue) { FMethodOverride = AValue; }

protected:
  void AssignTo(TPersistent* ADest) override;

private:
  // The Authorization value: the scheme object's, or a new Basic one's when
  // BasicAuthentication is set; empty otherwise.
  String AuthorizationValue();

  String FAccept;
  String FAcceptCharSet;
  String FAcceptEncoding;
  String FAcceptLanguage;
  String FExpect;
  String FFrom;
  String FPassword;
  String FReferer;
  String FUserAgent;
  String FUsername;
  String FHost;
  String FProxyConnection;
  TIdEntityRanges FRanges{this};
  bool FBasicByDefault = false;
  std::unique_ptr<TIdAuthentication> FAuthentication;
  String FMethodOverride;
};

class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
public:
  explicit TIdResponseHeaderInfo(TPersistent* AOwner = nullptr);

  void FillFromHeaders() override;
  // The entity headers, then Content-Range, Accept-Patch, Accept-Ranges and
  // Last-Modified.
  void ComposeHeaders() override;
  void Clear() override;

  const String& AcceptPatch() const { return FAcceptPatch; }
  void SetAcceptPatch(const String& AValue) { FAcceptPatch = AValue; }
  const String& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(const String& AValue) { FAcceptRanges = AValue; }
  const String& Location() const { return FLocation; }
  void SetLocation(const String& AValue) { FLocation = AValue; }
  const String& Server() const { return FServer; }
  void SetServer(const String& AValue) { FServer = AValue; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& AValue) { FProxyConnection = AValue; }
  // One entry per challenge, in the order of the headers.
  TIdHeaderList* ProxyAuthenticate() { return &FProxyAuthenticate; }
  TIdHeaderList* WWWAuthenticate() { return &FWWWAuthenticate; }

private:
  String FAcceptPatch;
  String FAcceptRanges;
  String FLocation;
  String FServer;
  String FProxyConnection;
  TIdHeaderList FProxyAuthenticate{QuoteHTTP};
  TIdHeaderList FWWWAuthenticate{QuoteHTTP};
};

// Headers that an HTML document declares in its meta elements.
class TIdMetaHTTPEquiv : public TIdEntityHeaderInfo {
public:
  using TIdEntityHeaderInfo::TIdEntityHeaderInfo;

  // Scans the document (from its start) for meta declarations: the
  // http-equiv lines replace RawHeaders and are read when there are any, and
  // a meta charset sets CharSet.
  void ProcessMetaHTTPEquiv(TStream* AStream);
};

// --- Proxy settings ----------------------------------------------------------------------

class TIdProxyConnectionInfo : public TPersistent {
public:
  TIdProxyConnectionInfo();
  TIdProxyConnectionInfo(const TIdProxyConnectionInfo&) = delete;
  TIdProxyConnectionInfo& operator=(const TIdProxyConnectionInfo&) = delete;

  // Empties server, user name and password and sets the port to 0.
  void Clear();
  // Sets "Proxy-Authorization" in AHeaders when there is a value: the scheme
  // object's, or a new Basic one's when BasicAuthentication is set.
  void SetHeaders(TIdHeaderList* AHeaders);

  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) { FAuthentication = std::move(AValue); }
  bool BasicAuthentication() const { return FBasicByDefault; }
  void SetBasicAuthentication(bool AValue) { FBasicByDefault = AValue; }
  const String& ProxyPassword() const { return FPassword; }
  void SetProxyPassword(const String& AValue) { FPassword = AValue; }
  // A different port, or a server that differs without regard to case,
  // releases the authentication object.
  int32_t ProxyPort() const { return FPort; }
  void SetProxyPort(int32_t AValue);
  const String& ProxyServer() const { return FServer; }
  void SetProxyServer(const String& AValue);
  const String& ProxyUsername() const { return FUsername; }
  void SetProxyUsername(const String& AValue) { FUsername = AValue; }

protected:
  void AssignTo(TPersistent* ADest) override;

private:
  std::unique_ptr<TIdAuthentication> FAuthentication;
  String FPassword;
  int32_t FPort = 0;
  String FServer;
  String FUsername;
  bool FBasicByDefault = false;
};

} // namespace bw
