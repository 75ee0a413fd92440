// Address texts and address values.
//
// The shared routines read IPv6 and IPv4 text and format raw address bytes.
// TIdIPAddress holds one parsed IPv4 or IPv6 address and gives it back as text
// and as network-order bytes.
//
// Each version has exactly one reading of text, here, and every part of the
// stack uses it: the checks (IsIP, MakeAddressObject), the resolution rules
// and the socket addresses that bind, connect and send. A text is therefore
// the same address wherever it is looked at, and a check never approves one
// address while the socket goes to another. The IPv4 reading is the one the
// system's own address parser uses, so a text that reaches the system resolver
// as a name cannot come back as a different address either.
//
// Nothing here touches the system's sockets or the socket stack object: the
// stack builds its socket addresses with these routines, so using the stack
// here would make the two depend on each other. Network order is therefore
// produced directly from the values.
//
// Every routine accepts any text (empty, very long, non-ASCII, with NULs or
// "%" zone ids) and reports an invalid one by an empty result or an error flag;
// only IPv6TextToAddress raises.
#pragma once

#include <cstdint>
#include <memory>

#include "core/IdBytes.h"
#include "platform/System.h"
#include "stack/IdStackConsts.h"

namespace bw {

// --- Shared routines ------------------------------------------------------------

// The canonical form of an IPv6 text, or an empty text when it is not an IPv6
// address. The texts are exactly the three forms of RFC 4291 section 2.2:
// eight groups of one to four hexadecimal digits (either case); fewer groups
// with one "::" standing for one or more zero groups; the last two groups
// written as an IPv4 tail of four decimal parts 0..255 without leading zeros
// (::ffff:192.0.2.1). Zone ids ("%1"), brackets, blanks and a lone ":" at
// either end make a text invalid. The canonical form is the eight groups in
// upper-case hexadecimal without leading zeros joined by ":", except that a
// tail's groups keep four digits (::ffff:1.2.3.4 gives
// 0:0:0:0:0:FFFF:0102:0304).
String CanonicalIPv6Text(const String& AAddr);

// Fills VAddress (host-order words, word 0 the leftmost group) from a text
// CanonicalIPv6Text accepts. Returns true when the text is NOT valid, and
// VAddress is then left as it was.
bool TryIPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress);
// The same, raising EIdInvalidIPv6Address for a text that is not valid.
void IPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress);

// The eight words as four-digit upper-case hexadecimal groups joined by ":"
// (2001:0DB8:0000:0000:0000:0000:0000:0001).
String IPv6WordsToText(const TIdIPv6Address& AAddress);

// The one reading of IPv4 text (the classic forms the system's own parser
// takes):
// - one to four parts separated by "."; every part but the last is one byte,
//   the last fills all the bytes that are left (1.2 is 1.0.0.2, 1.2.3 is
//   1.2.0.3, 16909060 is 1.2.3.4) and must fit them: 1.2.3.256 and
//   1.16777216 are no addresses;
// - a part is decimal; a part that starts with "0" and has more digits is
//   octal (010 is 8), and an 8 or 9 in it makes it no number (09 is refused,
//   never read as decimal); "0x"/"0X" with one or more hexadecimal digits is
//   hexadecimal;
// - one "." at the very end is allowed (1.2.3.4. is 1.2.3.4); nothing else is:
//   no empty part, no fifth part, no blank, sign or other prefix, and an empty
//   text is no address.
// VErr is set when the text is not an address, and the result is then 0.
uint32_t ParseIPv4Text(const String& AText, bool& VErr);

// The four bytes from AIndex in decimal joined by ".". Four bytes that do not
// lie inside the array raise EArgumentOutOfRangeException.
String IPv4BytesToText(const TIdBytes& ABytes, int32_t AIndex = 0);

// Copies 16 bytes from AIndex into the address as they lie in memory, without
// changing byte order: a caller holding network-order bytes converts each word
// afterwards. Sixteen bytes that do not lie inside the array raise
// EArgumentOutOfRangeException.
void BytesToIPv6Address(const TIdBytes& ABytes, TIdIPv6Address& VAddress, int32_t AIndex = 0);

// --- TIdIPAddress ----------------------------------------------------------------

// One IPv4 or IPv6 address. A new object is an IPv4 address 0.0.0.0 with all
// IPv6 words 0.
class TIdIPAddress : public TObject {
public:
  TIdIPAddress() = default;

  // Tries IPv6 first, then the IPv4 parse; nothing when neither accepts the
  // text.
  static std::unique_ptr<TIdIPAddress> MakeAddressObject(const String& AIP);
  // Only the parse of the given version; nothing when it fails or when the
  // version is neither IPv4 nor IPv6.
  static std::unique_ptr<TIdIPAddress> MakeAddressObject(const String& AIP, TIdIPVersion AIPVersion);

  // 1 when this address is greater than AIP, -1 when smaller, 0 when equal.
  // When AIP is no address or is of the other version, VErr is set and the
  // result is 0. IPv4 compares the unsigned values, IPv6 the words from word 0.
  int32_t CompareAddress(const String& AIP, bool& VErr) const;

  // The address in network order: 16 bytes for IPv6, 4 for IPv4.
  TIdBytes HToNBytes() const;

  // Host order, the first octet in the most significant byte.
  uint32_t IPv4() const { return FIPv4; }
  void SetIPv4(uint32_t AValue) { FIPv4 = AValue; }
  TIdIPVersion AddrType() const { return FAddrType; }
  void SetAddrType(TIdIPVersion AValue) { FAddrType = AValue; }

  // Dotted decimal for an IPv4 object, empty for IPv6.
  String IPv4AsString() const;
  // IPv6WordsToText of the words for an IPv6 object, empty for IPv4.
  String IPv6AsString() const;
  // The form of the object's own type.
  String IPAsString() const;

private:
  uint32_t FIPv4 = 0;
  TIdIPVersion FAddrType = Id_IPv4;

public:
  TIdIPv6Address IPv6{};
};

} // namespace bw
