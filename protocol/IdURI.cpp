// URL parsing, rebuilding and percent-coding; see IdURI.h.
#include "protocol/IdURI.h"

#include <algorithm>

#include "core/IdTextRoutines.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

constexpr Char HexDigits[] = u"0123456789ABCDEF";

bool IsSlash(Char AChar) { return AChar == u'/' || AChar == u'\\'; }

// Splits the parameters and the bookmark off VURL. A '?' comes first: a '#'
// in front of it stays in the URL, one behind it ends the parameters.
void SplitParamsAndBookmark(String& VURL, String& VParams, String& VBookmark) {
  const size_t query = VURL.find(u'?');
  if (query != String::npos) {
    VParams = VURL.substr(query + 1);
    VURL.resize(query);
    const size_t hash = VParams.find(u'#');
    if (hash != String::npos) {
      VBookmark = VParams.substr(hash + 1);
      VParams.resize(hash);
    }
    return;
  }
  const size_t hash = VURL.find(u'#');
  if (hash != String::npos) {
    VBookmark = VURL.substr(hash + 1);
    VURL.resize(hash);
  }
}

// Whether the characters left of ASrc from AStart, at most ACount of them,
// are one or more hexadecimal digits; their value in VValue. An escape near
// the end of the text reads the digits that are left.
bool HexValue(const String& ASrc, size_t AStart, size_t ACount, uint32_t& VValue) {
  if (AStart >= ASrc.size()) return false;
  const size_t end = AStart + std::min(ACount, ASrc.size() - AStart);
  uint32_t value = 0;
  for (size_t i = AStart; i < end; ++i) {
    const Char c = ASrc[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  VValue = value;
  return true;
}

// Characters from '!' to code 127 pass unencoded except these, which are
// unsafe anywhere in a URL; a path adds '+', which servers read as a blank.
bool IsKept(Char AChar, bool AEncodePlus) {
  if (AChar < u'!' || AChar > 0x7F) return false;
  switch (AChar) {
  case u'*':
  case u'<':
  case u'>':
  case u'#':
  case u'%':
  case u'"':
  case u'{':
  case u'}':
  case u'|':
  case u'\\':
  case u'^':
  case u'[':
  case u']':
  case u'`':
    return false;
  case u'+':
    return !AEncodePlus;
  default:
    return true;
  }
}

bool IsHighSurrogate(Char AChar) { return AChar >= 0xD800 && AChar <= 0xDBFF; }
bool IsLowSurrogate(Char AChar) { return AChar >= 0xDC00 && AChar <= 0xDFFF; }

// Converts ACount characters (one, or a surrogate pair) with the encoding into
// ABuffer, which grows only when a character needs more than it has; returns
// the byte count. The buffer is reused for every character of a text.
int32_t EncodeChar(const IIdTextEncoding& AEncoding, const Char* AChars, int32_t ACount, TIdBytes& VBuffer) {
  const int32_t room = AEncoding.GetMaxByteCount(ACount);
  if (VBuffer.size() < static_cast<size_t>(room)) VBuffer.resize(static_cast<size_t>(room));
  return AEncoding.GetBytes(AChars, ACount, VBuffer.data(), room);
}

String Encode(const String& ASrc, const IIdTextEncodingPtr& AByteEncoding, bool AEncodePlus) {
  if (ASrc.empty()) return String();
  const IIdTextEncodingPtr encoding = AByteEncoding ? AByteEncoding : SharedUTF8Encoding();
  String result;
  result.reserve(ASrc.size());
  TIdBytes buffer(16);
  const size_t count = ASrc.size();
  size_t i = 0;
  while (i < count) {
    const Char c = ASrc[i];
    if (IsKept(c, AEncodePlus)) {
      result += c;
      ++i;
      continue;
    }
    // Encoding a surrogate pair half by half would give two replacement
    // characters in place of the one it stands for.
    const int32_t length = IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(ASrc[i + 1]) ? 2 : 1;
    const int32_t bytes = EncodeChar(*encoding, ASrc.data() + i, length, buffer);
    for (int32_t b = 0; b < bytes; ++b) {
      const uint8_t byte = buffer[static_cast<size_t>(b)];
      result += u'%';
      result += HexDigits[byte >> 4];
      result += HexDigits[byte & 0x0F];
    }
    i += static_cast<size_t>(length);
  }
  return result;
}

bool IsSchemeName(const String& AText) {
  if (AText.empty() || !((AText[0] >= u'a' && AText[0] <= u'z') || (AText[0] >= u'A' && AText[0] <= u'Z')))
    return false;
  for (Char c : AText) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                    c == u'+' || c == u'-' || c == u'.';
    if (!ok) return false;
  }
  return true;
}

} // namespace

TIdURI::TIdURI(const String& AURI) {
  if (!AURI.empty()) SetURI(AURI);
}

void TIdURI::NormalizePath(String& VPath) {
  const size_t count = VPath.size();
  size_t start = 0;
  const size_t colon = VPath.find(u':');
  if (colon != String::npos) {
    start = colon + 1;
    // The pair of slashes in front of the authority is stepped over as it
    // was written, whichever way its slashes lean.
    if (start + 1 < count && IsSlash(VPath[start]) && IsSlash(VPath[start + 1])) start += 2;
  }
  for (size_t i = start; i < count; ++i) {
    const Char c = VPath[i];
    if (c == u'#' || c == u'?') break;
    if (c == u'\\') VPath[i] = u'/';
  }
}

void TIdURI::SetURI(const String& AValue) {
  FURI = AValue;
  NormalizePath(FURI);
  String rest = FURI;

  FHost.clear();
  FProtocol.clear();
  FPath.clear();
  FDocument.clear();
  FPort.clear();
  FBookmark.clear();
  FUserName.clear();
  FPassword.clear();
  FParams.clear();
  FIPVersion = Id_IPv4;

  // A scheme is letters, digits, '+', '-' and '.' from the start: "://" in
  // a query ("/login?next=http://...") does not make a relative reference
  // absolute. "//host/path" names a host and keeps the scheme of its base.
  size_t scheme = rest.find(u"://");
  if (scheme != String::npos && !IsSchemeName(rest.substr(0, scheme))) scheme = String::npos;
  const bool networkPath = scheme == String::npos && rest.compare(0, 2, u"//") == 0;
  if (scheme == String::npos && !networkPath) {
    // A relative reference: path and document only.
    SplitParamsAndBookmark(rest, FParams, FBookmark);
    const size_t slash = rest.rfind(u'/');
    if (slash != String::npos) {
      FPath = rest.substr(0, slash + 1);
      FDocument = rest.substr(slash + 1);
    } else {
      FDocument = rest;
    }
    return;
  }

  if (networkPath) {
    rest.erase(0, 2);
  } else {
    FProtocol = rest.substr(0, scheme);
    rest.erase(0, scheme + 3);
  }
  SplitParamsAndBookmark(rest, FParams, FBookmark);

  String authority = CutToken(rest, u"/");
  // The last '@': a password may hold one, a host name never does.
  const size_t at = authority.rfind(u'@');
  if (at != String::npos) {
    FPassword = authority.substr(0, at);
    authority.erase(0, at + 1);
    FUserName = CutToken(FPassword, u":");
    // A password without a user name means nothing to any server.
    if (FUserName.empty()) FPassword.clear();
  }

  // An IPv6 literal is written in brackets, where its colons do not start
  // the port.
  const size_t open = authority.find(u'[');
  const size_t close = authority.find(u']');
  if (open != String::npos && close != String::npos && open < close) {
    FHost = CutToken(authority, u"]");
    CutToken(FHost, u"[");
    CutToken(authority, u":");
    FIPVersion = Id_IPv6;
  } else {
    FHost = CutToken(authority, u":");
  }
  FPort = authority;

  const size_t slash = rest.rfind(u'/');
  if (slash != String::npos) {
    FPath = u"/" + rest.substr(0, slash + 1);
    FDocument = rest.substr(slash + 1);
  } else {
    FPath = u"/";
    FDocument = rest;
  }
}

String TIdURI::GetPathAndParams() const {
  String result = FPath + FDocument;
  if (!FParams.empty()) {
    result += u'?';
    result += FParams;
  }
  return result;
}

String TIdURI::GetFullURI(TIdURIOptionalFields AOptionalFields) const {
  if (FProtocol.empty()) EIdURIException::Toss(RSURINoProto);
  if (FHost.empty()) EIdURIException::Toss(RSURINoHost);

  String result = FProtocol + u"://";
  if (AOptionalFields.Contains(ofAuthInfo) && !FUserName.empty()) {
    result += FUserName;
    if (!FPassword.empty()) {
      result += u':';
      result += FPassword;
    }
    result += u'@';
  }

  if (FIPVersion == Id_IPv6) {
    result += u'[';
    result += FHost;
    result += u']';
  } else {
    result += FHost;
  }

  if (!FPort.empty()) {
    // The port is compared as written: "080" is not the default and is kept.
    bool isDefault = false;
    if (TextEquals(FProtocol, u"HTTP")) {
      isDefault = FPort == u"80";
    } else if (TextEquals(FProtocol, u"HTTPS")) {
      isDefault = FPort == u"443";
    } else if (TextEquals(FProtocol, u"FTP")) {
      isDefault = FPort == u"21";
    }
    if (!isDefault) {
      result += u':';
      result += FPort;
    }
  }

  result += GetPathAndParams();

  if (AOptionalFields.Contains(ofBookmark) && !FBookmark.empty()) {
    result += u'#';
    result += FBookmark;
  }
  return result;
}

String TIdURI::URI() const {
  FURI = GetFullURI({ofAuthInfo, ofBookmark});
  return GetFullURI({});
}

String TIdURI::ParamsEncode(const String& ASrc, IIdTextEncodingPtr AByteEncoding) {
  return Encode(ASrc, AByteEncoding, false);
}

String TIdURI::PathEncode(const String& ASrc, IIdTextEncodingPtr AByteEncoding) {
  return Encode(ASrc, AByteEncoding, true);
}

String TIdURI::URLEncode(const String& ASrc, IIdTextEncodingPtr AByteEncoding) {
  TIdURI uri(ASrc);
  uri.SetPath(PathEncode(uri.Path(), AByteEncoding));
  uri.SetDocument(PathEncode(uri.Document(), AByteEncoding));
  uri.SetParams(ParamsEncode(uri.Params(), AByteEncoding));
  return uri.URI();
}

String TIdURI::URLDecode(const String& ASrc, IIdTextEncodingPtr AByteEncoding) {
  if (ASrc.empty()) return String();
  const IIdTextEncodingPtr encoding = AByteEncoding ? AByteEncoding : SharedUTF8Encoding();
  const size_t count = ASrc.size();
  String result;
  result.reserve(count);
  // The bytes of escapes and ASCII characters not yet decoded: an escaped
  // lead byte may be followed by an ASCII trail byte written as it is.
  TIdBytes bytes;
  bytes.reserve(count);
  TIdBytes buffer(16);
  auto flush = [&] {
    if (bytes.empty()) return;
    result += encoding->GetString(bytes);
    bytes.clear();
  };
  size_t i = 0;
  while (i < count) {
    const Char c = ASrc[i];
    if (c >= 0x80) {
      // A character beyond ASCII is text already and stays as it is. As a
      // byte it would have lost its upper bits and could have become any ASCII
      // character ('.', '/', '%'); through the byte encoding it could have
      // become its default character.
      flush();
      const size_t start = i;
      while (i < count && ASrc[i] >= 0x80) ++i;
      result.append(ASrc, start, i - start);
      continue;
    }
    if (c != u'%') {
      bytes.push_back(static_cast<uint8_t>(c));
      ++i;
      continue;
    }
    ++i; // the '%'
    uint32_t value = 0;
    if (i < count && (ASrc[i] == u'u' || ASrc[i] == u'U')) {
      const bool valid = HexValue(ASrc, i + 1, 4, value);
      i = std::min(count, i + 5);
      if (valid) {
        const Char unit = static_cast<Char>(value);
        const int32_t written = EncodeChar(*encoding, &unit, 1, buffer);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + written);
      }
    } else {
      const bool valid = HexValue(ASrc, i, 2, value);
      i = std::min(count, i + 2);
      if (valid) bytes.push_back(static_cast<uint8_t>(value));
    }
  }
  flush();
  return result;
}

} // namespace bw
