/*
 * Maps HTTP headers between a raw header list and typed fields. FillFromHeaders reads the list
 * into the fields, and ComposeHeaders empties the list and rebuilds it from them. The request and
 * response records call the entity versions first and then handle their own headers. Clear resets
 * a record, and AssignTo copies one record into another. Byte ranges parse and print the Range
 * text, the proxy settings produce Proxy-Authorization, and one process-wide default User-Agent
 * sits behind a mutex.
 */
#include "http/IdHTTPHeaderInfo.h"

#include <limits>
#include <mutex>

#include "core/IdException.h"
#include "core/IdTextRoutines.h"
#include "core/IdTime.h"
#include "protocol/IdGlobalProtocols.h"
#include "protocol/IdInternetDates.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace bw {
namespace {

// Guards gDefaultUserAgent, which each request record's Clear reads through DefaultUserAgent while
// other threads may set it.
std::mutex gUserAgentLock;
String gDefaultUserAgent = u"Mozilla/3.0 (compatible; Brackwater Library)";

// Set by TIdRequestHeaderInfo::Clear. FillFromHeaders replaces it with whatever Accept value was
// received.
constexpr Char kDefaultAccept[] = u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// A header number: decimal digits only, within 64 bits; -1 for anything else.
// Signs, hexadecimal forms and lists ("5, 5") would let two readers of the
// same message disagree on where a body ends.
int64_t HeaderNumber(const String& AText) {
  // Surrounding blanks are trimmed first, so " 7 " gives 7, while "+5", "0x1F" and "" each give
  // -1.
  const String text = Trim(AText);
  if (text.empty()) return -1;
  int64_t value = 0;
  for (Char c : text) {
    if (c < u'0' || c > u'9') return -1;
    const int digit = c - u'0';
    // Rejects the digit that would pass INT64_MAX. With value 922337203685477580, digit 7 gives
    // exactly INT64_MAX, but digit 8 makes (max - 8) / 10 = 922337203685477579 smaller than value,
    // so the result is -1.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// An optionally negative decimal number of seconds; false when it is none.
bool SecondsValue(const String& AText, int64_t& VValue) {
  const String text = Trim(AText);
  // Only one leading minus is taken off. The rest must pass HeaderNumber, so "-30" gives -30 and
  // "--3" is refused. Negating a non-negative int64_t cannot overflow.
  const bool negative = !text.empty() && text[0] == u'-';
  const int64_t magnitude = HeaderNumber(negative ? text.substr(1) : text);
  if (magnitude < 0 || (negative && text.size() == 1)) return false;
  VValue = negative ? -magnitude : magnitude;
  return true;
}

// True for a CR or an LF anywhere in the value. Either one would end the header line early.
bool HasLineBreak(const String& AValue) { return AValue.find_first_of(u"\r\n") != String::npos; }

// Replaces ADest's lines with ASource's, bracketed in a single BeginUpdate/EndUpdate pair.
void CopyLines(const TStrings& ASource, TStrings& ADest) {
  ADest.BeginUpdate();
  ADest.Clear();
  for (int32_t i = 0; i < ASource.Count(); ++i) ADest.Add(ASource[i]);
  ADest.EndUpdate();
}

} // namespace

String DefaultUserAgent() {
  std::lock_guard<std::mutex> guard(gUserAgentLock);
  return gDefaultUserAgent;
}

void SetDefaultUserAgent(const String& AValue) {
  std::lock_guard<std::mutex> guard(gUserAgentLock);
  gDefaultUserAgent = AValue;
}

// --- Byte ranges -----------------------------------------------------------------------

String TIdEntityRange::Text() const {
  // Start 500 with no end gives "500-", and suffix 500 alone gives "-500". With all three at -1
  // the result is empty, so TIdEntityRanges::Text skips the range.
  if (FStartPos >= 0 || FEndPos >= 0) {
    return IntToStr(FStartPos) + u"-" + (FEndPos >= 0 ? IntToStr(FEndPos) : String());
  }
  return FSuffixLength >= 0 ? u"-" + IntToStr(FSuffixLength) : String();
}

void TIdEntityRange::SetText(const String& AValue) {
  String text = Trim(AValue);
  // All three are reset before parsing, so text that fails to parse leaves -1 values rather than
  // values from the last parse.
  FStartPos = FEndPos = FSuffixLength = -1;
  if (text.empty()) return;
  if (text[0] == u'-') {
    text.erase(0, 1);
    FSuffixLength = HeaderNumber(CutToken(text, u" "));
    return;
  }
  // For "0-499" the start is 0 and the end is 499. For "500-" the end text is empty, so
  // HeaderNumber returns -1 and the range stays open-ended.
  FStartPos = HeaderNumber(CutToken(text, u"-"));
  FEndPos = HeaderNumber(CutToken(text, u" "));
}

void TIdEntityRange::Assign(TPersistent* ASource) {
  // Copies the three positions of another range. Any other source type is handed to
  // TCollectionItem::Assign.
  if (auto* range = dynamic_cast<TIdEntityRange*>(ASource)) {
    FStartPos = range->FStartPos;
    FEndPos = range->FEndPos;
    FSuffixLength = range->FSuffixLength;
    return;
  }
  TCollectionItem::Assign(ASource);
}

void TIdEntityRanges::SetUnits(const String& AValue) {
  const String units = Trim(AValue);
  // A blank unit never leaves FUnits empty, so Text never begins with "=".
  FUnits = units.empty() ? String(u"bytes") : units;
}

String TIdEntityRanges::Text() const {
  String ranges;
  for (int32_t i = 0; i < Count(); ++i) {
    const String text = Ranges(i)->Text();
    if (text.empty()) continue;
    if (!ranges.empty()) ranges += u",";
    ranges += text;
  }
  // For the ranges 0-499 and 1000- this gives "bytes=0-499,1000-". When no range has text the
  // result is empty, and ComposeHeaders then writes no Range header.
  return ranges.empty() ? ranges : FUnits + u"=" + ranges;
}

void TIdEntityRanges::SetText(const String& AValue) {
  String text = Trim(AValue);
  BeginUpdate();
  try {
    Clear();
    const size_t eq = text.find(u'=');
    // Text without "=" keeps the previous unit and treats the whole text as range pieces.
    if (eq != String::npos) {
      SetUnits(text.substr(0, eq));
      text.erase(0, eq + 1);
    }
    while (!text.empty()) {
      const String piece = Trim(CutToken(text, u","));
      // Blank pieces are skipped, so "bytes=0-499, ,1000-" yields two ranges.
      if (!piece.empty()) Add()->SetText(piece);
    }
  } catch (...) {
    // Balances BeginUpdate when Add or a range's SetText throws, then passes the exception on.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TIdEntityRanges::Assign(TPersistent* ASource) {
  // The unit is copied here because the base Assign copies only the items.
  if (auto* ranges = dynamic_cast<TIdEntityRanges*>(ASource)) FUnits = ranges->FUnits;
  TCollectionOf::Assign(ASource);
}

// --- Entity record ---------------------------------------------------------------------

TIdEntityHeaderInfo::TIdEntityHeaderInfo(TPersistent* AOwner) : FOwner(AOwner) {
  FRawHeaders.SetFoldLength(std::numeric_limits<int32_t>::max());
  FCustomHeaders.SetFoldLength(std::numeric_limits<int32_t>::max());
  // Qualified call, so only the entity fields are reset here. Each derived constructor then runs
  // its own Clear.
  TIdEntityHeaderInfo::Clear();
}

TComponent* TIdEntityHeaderInfo::OwnerComponent() const {
  TPersistent* owner = FOwner;
  // Bounded: an owner chain is short, and a cycle must not hang the caller.
  for (int hops = 0; owner && hops < 64; ++hops) {
    // A component is returned as soon as it is met. Records, collections and collection items are
    // followed upward, and any other owner type ends the walk with nullptr.
    if (auto* component = dynamic_cast<TComponent*>(owner)) return component;
    if (auto* record = dynamic_cast<TIdEntityHeaderInfo*>(owner)) {
      owner = record->FOwner;
    } else if (auto* collection = dynamic_cast<TCollection*>(owner)) {
      owner = collection->Owner();
    } else if (auto* item = dynamic_cast<TCollectionItem*>(owner)) {
      owner = item->Collection();
    } else {
      break;
    }
  }
  return nullptr;
}

// Copies the lines; the record keeps no reference to AValue.
void TIdEntityHeaderInfo::SetCustomHeaders(const TStrings& AValue) { CopyLines(AValue, FCustomHeaders); }

// FCustomHeaders and FOwner are left as they are, so custom lines survive a Clear.
void TIdEntityHeaderInfo::Clear() {
  FCacheControl.clear();
  FRawHeaders.Clear();
  FCharSet.clear();
  FConnection.clear();
  FContentDisposition.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  // The flag follows the length, so that a cleared record never claims one.
  SetContentLength(-1);
  // -1 means absent. HasContentRange and HasContentRangeInstance test for values of 0 or more.
  FContentRangeEnd = FContentRangeStart = FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  FContentType.clear();
  FContentVersion.clear();
  // 0 means unset. ComposeHeaders writes a date only when it is greater than 0.
  FDate = FExpires = FLastModified = 0;
  FETag.clear();
  FPragma.clear();
  FTransferEncoding.clear();
}

void TIdEntityHeaderInfo::SetContentLength(int64_t AValue) {
  FContentLength = AValue;
  // Any negative length, including the -1 that HeaderNumber returns for "abc" or "-5", means there
  // is no Content-Length.
  FHasContentLength = AValue >= 0;
}

void TIdEntityHeaderInfo::SetContentType(const String& AValue) {
  if (AValue.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  String charset;
  // "text/html; charset=utf-8" leaves "text/html" here and "utf-8" in charset.
  FContentType = RemoveHeaderSubItem(AValue, u"charset", charset, QuoteHTTP);
  TComponent* owner = OwnerComponent();
  // While the owner component is loading, no default is applied, so the charset stays as loaded.
  // "text/xml" gets us-ascii, "text/plain" gets ISO-8859-1, and "application/json" gets none.
  if (!(owner && owner->ComponentState().Contains(csLoading)) && charset.empty() &&
      MatchesMediaType(FContentType, u"text")) {
    const String subtype = MediaSubtypeOf(FContentType);
    const bool xml = SameText(subtype, u"xml") || SameText(subtype, u"xml-external-parsed-entity") ||
                     TextFinishesWith(subtype, u"+xml");
    charset = xml ? u"us-ascii" : u"ISO-8859-1";
  }
  // A non-text type without a charset leaves the previous CharSet unchanged.
  if (!charset.empty()) FCharSet = charset;
}

void TIdEntityHeaderInfo::FillFromHeaders() {
  const TIdHeaderList& h = FRawHeaders;
  FCacheControl = h.Values(u"Cache-control");
  FConnection = h.Values(u"Connection");
  FContentVersion = h.Values(u"Content-Version");
  FContentDisposition = h.Values(u"Content-Disposition");
  FContentEncoding = h.Values(u"Content-Encoding");
  FContentLanguage = h.Values(u"Content-Language");
  SetContentType(h.Values(u"Content-Type"));
  SetContentLength(HeaderNumber(h.Values(u"Content-Length")));

  // Reset first, so a message without Content-Range keeps no values from an earlier message.
  FContentRangeStart = FContentRangeEnd = FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  String range = h.Values(u"Content-Range");
  if (!range.empty()) {
    FContentRangeUnits = CutToken(range, u" ");
    String span = CutToken(range, u"/");
    FContentRangeInstanceLength = HeaderNumber(CutToken(range, u" "));
    FContentRangeStart = HeaderNumber(CutToken(span, u"-"));
    FContentRangeEnd = HeaderNumber(span);
  }

  const String date = h.Values(u"Date");
  // A missing Date falls back to the current time, unlike Last-Modified, which has no fallback.
  FDate = date.empty() ? Now() : InternetDateToLocalTime(date);
  FLastModified = InternetDateToLocalTime(h.Values(u"Last-Modified"));

  const String expires = h.Values(u"Expires");
  try {
    int64_t seconds = 0;
    // A number of seconds counts from now, so "3600" means one hour ahead. A negative count gives
    // 0, and the cap of 3155760000 equals 100 × 365.25 × 86400 seconds.
    if (SecondsValue(expires, seconds)) {
      // A hundred years is as good as forever, and stays within the range.
      FExpires = seconds < 0 ? 0 : IncSecond(Now(), std::min<int64_t>(seconds, int64_t{3155760000}));
    } else {
      FExpires = InternetDateToLocalTime(expires);
    }
  } catch (const EIdFailedToRetreiveTimeZoneInfo&) {
    // One second in the past, so a message whose expiry cannot be converted already counts as
    // expired.
    FExpires = IncSecond(Now(), -1);
  }

  FETag = h.Values(u"ETag");
  FPragma = h.Values(u"Pragma");
  FTransferEncoding = h.Values(u"Transfer-Encoding");
}

void TIdEntityHeaderInfo::PutHeader(const String& AName, const String& AValue) {
  // Empty values are skipped, so unset fields write no header. SetValues replaces an earlier
  // header of the same name in place.
  if (AValue.empty()) return;
  if (HasLineBreak(AValue)) throw EIdHeaderValueError(RSHeaderComposedLineBreak, {AName});
  FRawHeaders.SetValues(AName, AValue);
}

void TIdEntityHeaderInfo::AppendCustomHeaders() {
  const String separator = TrimRight(FCustomHeaders.NameValueSeparator());
  for (int32_t i = 0; i < FCustomHeaders.Count(); ++i) {
    const String line = FCustomHeaders[i];
    // The separator is right-trimmed, so with ": " a line such as "X-Trace:1" is still found to
    // have a colon.
    const size_t colon = separator.empty() ? String::npos : line.find(separator);
    // Rejects lines that start with a blank, because those would read as continuations, and lines
    // whose separator is at position 0, which have no name. "X-Trace: 1" passes; " X: 1" and ": v"
    // fail.
    const bool valid =
        !HasLineBreak(line) && colon != String::npos && colon > 0 && line[0] != u' ' && line[0] != u'\t';
    // Every line is checked before any is added, so a bad line leaves RawHeaders with no custom
    // lines at all. The reported index counts from 0.
    if (!valid) throw EIdHeaderValueError(RSHeaderCustomLineInvalid, {i});
  }
  for (int32_t i = 0; i < FCustomHeaders.Count(); ++i) FRawHeaders.Add(FCustomHeaders[i]);
}

void TIdEntityHeaderInfo::ComposeHeaders() {
  FRawHeaders.Clear();
  PutHeader(u"Connection", FConnection);
  PutHeader(u"Content-Version", FContentVersion);
  PutHeader(u"Content-Disposition", FContentDisposition);
  PutHeader(u"Content-Encoding", FContentEncoding);
  PutHeader(u"Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    PutHeader(u"Content-Type", FContentType);
    // SetParams does not go through PutHeader, so the charset needs its own line-break check.
    if (HasLineBreak(FCharSet))
      throw EIdHeaderValueError(RSHeaderComposedLineBreak, {String(u"Content-Type")});
    FRawHeaders.SetParams(u"Content-Type", u"charset", FCharSet);
  }
  // A length of 0 is still written as "Content-Length: 0"; only a negative length is left out.
  if (FContentLength >= 0) PutHeader(u"Content-Length", IntToStr(FContentLength));
  PutHeader(u"Cache-control", FCacheControl);
  if (FDate > 0) PutHeader(u"Date", LocalToGMTDateText(FDate));
  PutHeader(u"ETag", FETag);
  if (FExpires > 0) PutHeader(u"Expires", LocalToGMTDateText(FExpires));
  PutHeader(u"Pragma", FPragma);
  PutHeader(u"Transfer-Encoding", FTransferEncoding);
  // Custom lines come after the entity headers but before the derived classes' headers, so a later
  // PutHeader of the same name replaces a custom line.
  AppendCustomHeaders();
}

void TIdEntityHeaderInfo::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TIdEntityHeaderInfo*>(ADest);
  if (!dest) {
    TPersistent::AssignTo(ADest);
    return;
  }
  // Copying a record into itself does nothing. The owner is never copied.
  if (dest == this) return;
  CopyLines(FRawHeaders, dest->FRawHeaders);
  CopyLines(FCustomHeaders, dest->FCustomHeaders);
  dest->FCacheControl = FCacheControl;
  dest->FCharSet = FCharSet;
  dest->FConnection = FConnection;
  dest->FContentDisposition = FContentDisposition;
  dest->FContentEncoding = FContentEncoding;
  dest->FContentLanguage = FContentLanguage;
  dest->FContentLength = FContentLength;
  dest->FContentRangeEnd = FContentRangeEnd;
  dest->FContentRangeStart = FContentRangeStart;
  dest->FContentRangeInstanceLength = FContentRangeInstanceLength;
  dest->FContentRangeUnits = FContentRangeUnits;
  dest->FContentType = FContentType;
  dest->FContentVersion = FContentVersion;
  dest->FDate = FDate;
  dest->FExpires = FExpires;
  dest->FETag = FETag;
  dest->FLastModified = FLastModified;
  dest->FPragma = FPragma;
  dest->FHasContentLength = FHasContentLength;
  dest->FTransferEncoding = FTransferEncoding;
}

// --- Request record ----------------------------------------------------------------------

TIdRequestHeaderInfo::TIdRequestHeaderInfo(TPersistent* AOwner) : TIdEntityHeaderInfo(AOwner) {
  TIdRequestHeaderInfo::Clear();
}

void TIdRequestHeaderInfo::Clear() {
  FAccept = kDefaultAccept;
  FAcceptCharSet.clear();
  FUserAgent = DefaultUserAgent();
  FBasicByDefault = false;
  FRanges.Clear();
  FMethodOverride.clear();
  // The request fields are reset first, then the entity fields.
  TIdEntityHeaderInfo::Clear();
}

void TIdRequestHeaderInfo::FillFromHeaders() {
  TIdEntityHeaderInfo::FillFromHeaders();
  const TIdHeaderList& h = FRawHeaders;
  FAccept = h.Values(u"Accept");
  FAcceptCharSet = h.Values(u"Accept-Charset");
  FAcceptEncoding = h.Values(u"Accept-Encoding");
  FAcceptLanguage = h.Values(u"Accept-Language");
  FHost = h.Values(u"Host");
  FFrom = h.Values(u"From");
  FReferer = h.Values(u"Referer");
  FUserAgent = h.Values(u"User-Agent");
  // The Range text rebuilds FRanges. Without a Range header, SetText gets empty text and leaves no
  // ranges.
  FRanges.SetText(h.Values(u"Range"));
  FMethodOverride = h.Values(u"X-HTTP-Method-Override");
}

String TIdRequestHeaderInfo::AuthorizationValue() {
  // The Basic object is built once from the credentials of that moment and then kept. Later calls,
  // and later ComposeHeaders, reuse it until it is replaced or taken.
  if (!FAuthentication && FBasicByDefault) {
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->SetUsername(FUsername);
    basic->SetPassword(FPassword);
    FAuthentication = std::move(basic);
  }
  return FAuthentication ? FAuthentication->Authentication() : String();
}

void TIdRequestHeaderInfo::ComposeHeaders() {
  TIdEntityHeaderInfo::ComposeHeaders();
  PutHeader(u"Proxy-Connection", FProxyConnection);
  PutHeader(u"Host", FHost);
  PutHeader(u"Accept", FAccept);
  PutHeader(u"Accept-Charset", FAcceptCharSet);
  PutHeader(u"Accept-Encoding", FAcceptEncoding);
  PutHeader(u"Accept-Language", FAcceptLanguage);
  PutHeader(u"From", FFrom);
  PutHeader(u"Referer", FReferer);
  PutHeader(u"User-Agent", FUserAgent);
  PutHeader(u"Range", FRanges.Text());
  // In a request, LastModified is written as If-Modified-Since, in GMT.
  if (FLastModified > 0) PutHeader(u"If-Modified-Since", LocalToGMTDateText(FLastModified));
  PutHeader(u"Authorization", AuthorizationValue());
  PutHeader(u"X-HTTP-Method-Override", FMethodOverride);
}

void TIdRequestHeaderInfo::AssignTo(TPersistent* ADest) {
  // The base copies the entity fields, or falls back to TPersistent::AssignTo when the destination
  // is not a record.
  TIdEntityHeaderInfo::AssignTo(ADest);
  auto* dest = dynamic_cast<TIdRequestHeaderInfo*>(ADest);
  // The authentication object is not copied; it stays with this record.
  if (!dest || dest == this) return;
  dest->FAccept = FAccept;
  dest->FAcceptCharSet = FAcceptCharSet;
  dest->FAcceptEncoding = FAcceptEncoding;
  dest->FAcceptLanguage = FAcceptLanguage;
  dest->FFrom = FFrom;
  dest->FUsername = FUsername;
  dest->FPassword = FPassword;
  dest->FReferer = FReferer;
  dest->FUserAgent = FUserAgent;
  dest->FBasicByDefault = FBasicByDefault;
  // Assign copies both the unit and the ranges.
  dest->FRanges.Assign(&FRanges);
  dest->FMethodOverride = FMethodOverride;
}

// --- Response record ---------------------------------------------------------------------

TIdResponseHeaderInfo::TIdResponseHeaderInfo(TPersistent* AOwner) : TIdEntityHeaderInfo(AOwner) {
  FProxyAuthenticate.SetFoldLength(std::numeric_limits<int32_t>::max());
  FWWWAuthenticate.SetFoldLength(std::numeric_limits<int32_t>::max());
  TIdResponseHeaderInfo::Clear();
}

// The base Clear runs first, then the response fields. ProxyConnection is not reset here.
void TIdResponseHeaderInfo::Clear() {
  TIdEntityHeaderInfo::Clear();
  FContentType.clear();
  FCharSet.clear();
  FLocation.clear();
  FServer.clear();
  FAcceptPatch.clear();
  FAcceptRanges.clear();
  FWWWAuthenticate.Clear();
  FProxyAuthenticate.Clear();
}

void TIdResponseHeaderInfo::FillFromHeaders() {
  TIdEntityHeaderInfo::FillFromHeaders();
  const TIdHeaderList& h = FRawHeaders;
  FLocation = h.Values(u"Location");
  FServer = h.Values(u"Server");
  FProxyConnection = h.Values(u"Proxy-Connection");
  FWWWAuthenticate.Clear();
  // Clearing first keeps challenges from an earlier response from piling up. Extract gathers every
  // header of the name, one entry each.
  h.Extract(u"WWW-Authenticate", &FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  h.Extract(u"Proxy-Authenticate", &FProxyAuthenticate);
  FAcceptPatch = h.Values(u"Accept-Patch");
  FAcceptRanges = h.Values(u"Accept-Ranges");
}

void TIdResponseHeaderInfo::ComposeHeaders() {
  TIdEntityHeaderInfo::ComposeHeaders();
  if (HasContentRange() || HasContentRangeInstance()) {
    const String units = FContentRangeUnits.empty() ? String(u"bytes") : FContentRangeUnits;
    const String span =
        HasContentRange() ? IntToStr(FContentRangeStart) + u"-" + IntToStr(FContentRangeEnd) : String(u"*");
    const String length = HasContentRangeInstance() ? IntToStr(FContentRangeInstanceLength) : String(u"*");
    PutHeader(u"Content-Range", units + u" " + span + u"/" + length);
  }
  PutHeader(u"Accept-Patch", FAcceptPatch);
  PutHeader(u"Accept-Ranges", FAcceptRanges);
  // Stored in local time like every date of the record, so written through
  // the same conversion as Date and Expires.
  if (FLastModified > 0) PutHeader(u"Last-Modified", LocalToGMTDateText(FLastModified));
}

// --- Meta declarations ---------------------------------------------------------------------

void TIdMetaHTTPEquiv::ProcessMetaHTTPEquiv(TStream* AStream) {
  // The raw headers are emptied before the scan, so only the document's own meta declarations are
  // read.
  FRawHeaders.Clear();
  String charset;
  ScanHtmlMeta(AStream, &FRawHeaders, charset);
  // With no http-equiv lines the fields keep their values. The meta charset is applied afterwards,
  // so it overrides a charset taken from a Content-Type line.
  if (FRawHeaders.Count() > 0) FillFromHeaders();
  if (!charset.empty()) FCharSet = charset;
}

// --- Proxy settings ----------------------------------------------------------------------

TIdProxyConnectionInfo::TIdProxyConnectionInfo() { Clear(); }

// The authentication object and BasicAuthentication are left as they are.
void TIdProxyConnectionInfo::Clear() {
  FServer.clear();
  FUsername.clear();
  FPassword.clear();
  FPort = 0;
}

void TIdProxyConnectionInfo::SetProxyPort(int32_t AValue) {
  // A different port drops the scheme object, so state built for one proxy is not used with
  // another.
  if (AValue != FPort) FAuthentication.reset();
  FPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const String& AValue) {
  // The server name is compared without regard to case, so "Proxy" and "proxy" keep the object.
  if (!SameText(AValue, FServer)) FAuthentication.reset();
  FServer = AValue;
}

void TIdProxyConnectionInfo::SetHeaders(TIdHeaderList* AHeaders) {
  if (!AHeaders) return;
  // As in requests, the Basic object is built once from the current user name and password and
  // then reused.
  if (!FAuthentication && FBasicByDefault) {
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->SetUsername(FUsername);
    basic->SetPassword(FPassword);
    FAuthentication = std::move(basic);
  }
  const String value = FAuthentication ? FAuthentication->Authentication() : String();
  // An empty value leaves AHeaders untouched, including any Proxy-Authorization already there.
  if (value.empty()) return;
  if (HasLineBreak(value))
    throw EIdHeaderValueError(RSHeaderComposedLineBreak, {String(u"Proxy-Authorization")});
  AHeaders->SetValues(u"Proxy-Authorization", value);
}

void TIdProxyConnectionInfo::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TIdProxyConnectionInfo*>(ADest);
  if (!dest) {
    TPersistent::AssignTo(ADest);
    return;
  }
  // The authentication object is not copied; only the plain settings are.
  if (dest == this) return;
  dest->FPassword = FPassword;
  dest->FPort = FPort;
  dest->FServer = FServer;
  dest->FUsername = FUsername;
  dest->FBasicByDefault = FBasicByDefault;
}

} // namespace bw
