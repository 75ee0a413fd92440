// The challenges of a "WWW-Authenticate" or "Proxy-Authenticate" value, read
// by the grammar of HTTP authentication: a comma-separated list of challenges,
// each a scheme name followed by either one token68 (the Base64 blob of NTLM
// or Negotiate) or a comma-separated list of name=value parameters, whose
// values are tokens or quoted strings. A quoted string may hold commas,
// escaped quotes and backslashes, so a value cannot be cut at the next comma
// before its quotes are read, and a new challenge starts only where a list
// element is a scheme name rather than "name=". A pure parser for the schemes
// and for fuzzing: no I/O, never raises, and reads each character a bounded
// number of times.
//
// What servers send that the grammar does not allow is read leniently: empty
// list elements are skipped; an unquoted value runs to the next comma, blanks
// around it dropped; text between a closing quote and the next comma, and a
// list element that is neither a challenge nor a parameter, are dropped; an
// unterminated quoted string runs to the end of the value.
#pragma once

#include <vector>

#include "platform/StringList.h"
#include "platform/System.h"

namespace bw {

struct TIdAuthParam {
  String Name;
  // A quoted string without its quotes, unescaped.
  String Value;
  bool Quoted = false;
};

struct TIdAuthChallenge {
  String Scheme;
  // The blob after the scheme name; empty for a challenge with parameters.
  String Token68;
  std::vector<TIdAuthParam> Params;

  // The value of the first parameter of that name (ASCII case ignored);
  // empty when there is none.
  String Param(const String& AName) const;
};

// Every challenge of one header value, in order.
std::vector<TIdAuthChallenge> ParseAuthChallenges(const String& AHeaderValue);
// Every challenge of several header values (one a line, as a scheme's
// AuthParams holds them), in order.
std::vector<TIdAuthChallenge> ParseAuthChallenges(const TStrings& AHeaderValues);

// AValue as a quoted string for a header parameter: quote and backslash
// escaped. A control character cannot be sent in a header line at all (a
// line break would end the header and start another), so it goes as '?'.
String AuthQuotedString(const String& AValue);

} // namespace bw
