// Routines for the text of internet protocols, shared by the HTTP client, the
// header records, the cookie store, the authentication schemes and the MIME
// coders: the main item and the named parameters of a header value and their
// quoting, media-type tests, charset names to text encodings, the scanner of
// HTML meta declarations, and a few small text routines. They hold no state
// (the charset encodings are cached) and do no I/O beyond the stream a caller
// hands them. Positions in texts are 1-based.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/System.h"

namespace bw {

// Which characters force a parameter value into double quotes.
enum TIdHeaderQuotingType : uint8_t { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// One parameter of a header value, as read from it.
struct TIdHeaderSubItem {
  String Name;
  String Value;
  bool Quoted = false; // the value was written in double quotes
};
using TIdHeaderSubItems = std::vector<TIdHeaderSubItem>;

// --- Header values ---------------------------------------------------------------
// A header value is the text after the header's name and separator:
// "text/html; charset=utf-8" has the main item "text/html" and one parameter.

// The text before the first ';', trimmed.
String HeaderItemOf(const String& AHeaderLine);
// The parameters after the main item, in order (VItems is cleared first). An
// entry needs a name and either quotes or a non-empty value. A quoted value
// ends at the next unescaped double quote (a backslash takes the next
// character literally); an unclosed quote gives an empty value. A bare value
// ends at the first blank, control or special character of the quoting type.
void ParseSubItemList(const String& AHeaderLine, TIdHeaderSubItems& VItems, TIdHeaderQuotingType AQuoteType);
// The value of the first parameter named AName (ASCII case ignored), unquoted;
// empty when there is none.
String HeaderSubItemOf(const String& AHeaderLine, const String& AName, TIdHeaderQuotingType AQuoteType);
// The header value with parameter AName replaced (keeping its place and its
// quoting), appended when absent, or removed when ANewValue is empty or blank.
// The result is rebuilt from the main item: "main; a=1; b=2". A value without
// a main item gives an empty result.
String PutHeaderSubItem(const String& AHeaderLine, const String& AName, const String& ANewValue,
                        TIdHeaderQuotingType AQuoteType);
// The header value without parameter AName; VOldValue gets its value (empty
// when it was absent).
String RemoveHeaderSubItem(const String& AHeaderLine, const String& AName, String& VOldValue,
                           TIdHeaderQuotingType AQuoteType);
// A parameter value as it is written: double quotes and backslashes (and, for
// RFC 822 and MIME, CR) escaped with a backslash, and the whole in double
// quotes when AForceQuotes is set or a character needs them.
String QuoteParamValue(const String& AValue, bool AForceQuotes, TIdHeaderQuotingType AQuoteType);

// Whether the main item of the header value is AMediaType (ASCII case ignored)
// or, for a family without '/' such as "text", any type of that family.
bool MatchesMediaType(const String& AHeaderLine, const String& AMediaType);
bool MatchesAnyMediaType(const String& AHeaderLine, std::initializer_list<String> AMediaTypes);
bool MatchesAnyMediaType(const String& AHeaderLine, const std::vector<String>& AMediaTypes);
// The main item's text after its first '/'; empty when it has none.
String MediaSubtypeOf(const String& AHeaderLine);

// --- Charsets ----------------------------------------------------------------------

// The code page of a charset name (ASCII case ignored); 0 for an unknown name
// or a character set without a code page here.
uint16_t CharsetCodePage(const String& ACharset);
// The encoding that decodes text in the charset. Never fails: an empty or
// unknown name, one without a code page and one whose code page the system
// cannot convert all give the 8-bit encoding (each byte one character of the
// same code).
IIdTextEncodingPtr EncodingForCharset(const String& ACharset);
// The text from the stream's position to its end, decoded in the charset.
String StreamTextInCharset(TStream* AStream, const String& ACharset);
// A charset name chosen by the language of the process's locale (LC_ALL,
// LC_CTYPE, LANG): GB2312 or Big5 for Chinese, ISO-2022-JP, csEUCKR, KOI8-R,
// windows-1251 for Ukrainian, and UNICODE-1-1 for every other language.
String DefaultCharsetForLocale();

// Scans an HTML document for the meta declarations in its head. The stream is
// read from its start, one character per byte. A <meta http-equiv=...
// content=...> adds the line "name: content" to AHeaders; a <meta charset=...>
// sets VCharset (which starts empty). Nothing happens without a stream.
void ScanHtmlMeta(TStream* AStream, TStrings* AHeaders, String& VCharset);

// --- Small routines -------------------------------------------------------------------

// The position of the last APart in AText that begins at or before AStart
// (-1: the end), ASCII case ignored; 0 when none.
int32_t LastPosOf(const String& APart, const String& AText, int32_t AStart = -1);
// The first position from AStart, within ALength characters (-1: to the end),
// of a character in ASet (FirstOfSet) or not in it (FirstNotOfSet); 0 when
// none. FirstNotOfSet with an empty set answers AStart.
int32_t FirstOfSet(const String& ASet, const String& AText, int32_t ALength = -1, int32_t AStart = 1);
int32_t FirstNotOfSet(const String& ASet, const String& AText, int32_t ALength = -1, int32_t AStart = 1);
// Cuts the leading run of at most AMax digits from VText when it has at least
// AMin of them and returns it; otherwise returns empty and leaves VText.
String TakeDigits(String& VText, int32_t AMin, int32_t AMax);
// The text between a leading double quote and the next one; otherwise AText.
String StripQuotes(const String& AText);
// True for a text that does not begin with '.' and is no IPv4 address by the
// lenient parse (so "12345", "1.2" and "" are addresses) and no IPv6 address.
bool LooksLikeHostName(const String& AText);
// The system's host name, at most 15 characters; empty when it cannot be read.
String LocalComputerName();
uint32_t RotateLeft32(uint32_t AValue, int32_t AShift);
// TMPDIR, else /tmp, with one trailing '/'.
String TempDirectory();

} // namespace bw
