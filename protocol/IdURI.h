// URLs as the HTTP client handles them: TIdURI cuts a URL into protocol, user
// name, password, host, port, path, document, parameters and bookmark, and
// builds one back from those parts, with or without the optional ones. Its
// class operations percent-encode paths, documents and query parameters, and
// decode percent escapes.
//
// The parser is forgiving on purpose: a URL typed by a user or sent by a
// server in a redirect is taken apart at fixed delimiters and never rejected,
// so that whatever was written reaches the request as written. Only
// rebuilding can fail, when there is no protocol or no host to write. Only a
// well-formed scheme name before "://" makes a URL absolute; "//host/path"
// names a host without a protocol.
#pragma once

#include <cstdint>

#include "core/IdException.h"
#include "core/IdTextEncoding.h"
#include "platform/EnumSet.h"
#include "platform/System.h"
#include "stack/IdStackConsts.h"

namespace bw {

inline constexpr Char RSURINoProto[] = u"Protocol field is empty";
inline constexpr Char RSURINoHost[] = u"Host field is empty";

// Raised when a URL is rebuilt without a protocol or a host.
BW_DECLARE_ID_EXCEPTION(EIdURIException, EIdException)

// The parts of a URL that a rebuilt one may leave out.
enum TIdURIOptionalField : uint8_t {
  ofAuthInfo, // user name and password
  ofBookmark
};
using TIdURIOptionalFields = EnumSet<TIdURIOptionalField>;

class TIdURI : public TObject {
public:
  // Empty; a non-empty AURI is parsed as SetURI does.
  explicit TIdURI(const String& AURI = String());

  // Back slashes in the path part of a URL text become forward slashes: from
  // after the first ':' (and after a "//" behind it, either slash counting) or
  // from the start when there is no ':', up to the first '#' or '?'. A server
  // name written with back slashes is thereby left alone, as are the
  // parameters and the bookmark.
  static void NormalizePath(String& VPath);

  // Percent-decoding. ASCII characters other than '%' give their code as one
  // byte; "%XX" gives the byte XX; "%uXXXX" gives the UTF-16 code unit XXXX
  // converted with the encoding. Each run of such bytes is decoded with the
  // encoding. Characters beyond ASCII are kept as they are, whatever the
  // encoding can hold. An escape whose digits are not hexadecimal is dropped together
  // with the characters it took (two, or five for "%u"); near the end of the
  // text an escape takes what is left. Nothing raises. The encoding defaults
  // to UTF-8.
  static String URLDecode(const String& ASrc, IIdTextEncodingPtr AByteEncoding = nullptr);
  // Percent-encoding of query parameters: characters from '!' to code 127
  // stay, except * < > # % " { } | \ ^ [ ] and the grave accent; everything
  // else (blanks, controls, the listed ones, non-ASCII) is converted with the
  // encoding, a surrogate pair as one character, and each byte written as
  // "%XX" in upper case. '&', '=', '+', '/', '?', ':' and '@' stay.
  static String ParamsEncode(const String& ASrc, IIdTextEncodingPtr AByteEncoding = nullptr);
  // As ParamsEncode, with '+' encoded too: in a path it would read as a blank.
  static String PathEncode(const String& ASrc, IIdTextEncodingPtr AByteEncoding = nullptr);
  // Parses ASrc, path-encodes its path and document, parameter-encodes its
  // parameters and returns the result of URI(): user information and bookmark
  // are dropped, and a source without protocol or host raises EIdURIException.
  static String URLEncode(const String& ASrc, IIdTextEncodingPtr AByteEncoding = nullptr);

  // The URL rebuilt: protocol, "://", user information (ofAuthInfo, when a
  // user name is set), host (in brackets for IPv6), the port unless it is the
  // protocol's default (80 for HTTP, 443 for HTTPS, 21 for FTP, compared as
  // text), path, document, "?" and parameters, and "#" and the bookmark
  // (ofBookmark). Raises EIdURIException when the protocol or the host is empty.
  String GetFullURI(TIdURIOptionalFields AOptionalFields = {ofAuthInfo, ofBookmark}) const;
  // Path + document, then "?" and the parameters when there are any.
  String GetPathAndParams() const;

  // Reading rebuilds the URL without user information and bookmark (and
  // raises as GetFullURI does); writing parses one, clearing every part first.
  String URI() const;
  void SetURI(const String& AValue);

  const String& Bookmark() const { return FBookmark; }
  void SetBookmark(const String& AValue) { FBookmark = AValue; }
  const String& Document() const { return FDocument; }
  void SetDocument(const String& AValue) { FDocument = AValue; }
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  const String& Path() const { return FPath; }
  void SetPath(const String& AValue) { FPath = AValue; }
  const String& Params() const { return FParams; }
  void SetParams(const String& AValue) { FParams = AValue; }
  const String& Port() const { return FPort; }
  void SetPort(const String& AValue) { FPort = AValue; }
  const String& Protocol() const { return FProtocol; }
  void SetProtocol(const String& AValue) { FProtocol = AValue; }
  const String& Username() const { return FUserName; }
  void SetUsername(const String& AValue) { FUserName = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

private:
  String FDocument;
  String FProtocol;
  // The text last parsed, normalised; reading URI() stores the full rebuilt
  // form here. Nothing reads it back: it is kept for the debugger's eye.
  mutable String FURI;
  String FPort;
  String FPath;
  String FHost;
  String FBookmark;
  String FUserName;
  String FPassword;
  String FParams;
  TIdIPVersion FIPVersion = Id_IPv4;
};

} // namespace bw
