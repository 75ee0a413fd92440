// Address texts and address values.
//
// The shared routines validate and canonicalise IPv6 text, parse IPv4 text
// leniently (the classic inet_aton forms: fewer than four parts, octal and
// hexadecimal parts) and format raw address bytes. TIdIPAddress holds one
// parsed IPv4 or IPv6 address and gives it back as text and as network-order
// bytes.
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

// The canonical form of an IPv6 text: each group in upper-case hexadecimal
// without leading zeros, "::" expanded to zero groups and an embedded IPv4 tail
// written as two four-digit groups (::ffff:1.2.3.4 gives
// 0:0:0:0:0:FFFF:0102:0304). Empty when the text is not valid. Only the "::"
// expansion fills in groups: 1:2:3 comes back as 1:2:3. Zone ids ("%1") are not
// part of an address text and make it invalid.
String CanonicalIPv6Text(const String& AAddr);

// Fills VAddress (host-order words, word 0 the leftmost group) from the text;
// groups missing at the end of a short form are 0. Returns true when the text
// is NOT valid, and VAddress is then left as it was.
bool TryIPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress);
// The same, raising EIdInvalidIPv6Address for a text that is not valid.
void IPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress);

// The eight words as four-digit upper-case hexadecimal groups joined by ":"
// (2001:0DB8:0000:0000:0000:0000:0000:0001).
String IPv6WordsToText(const TIdIPv6Address& AAddress);

// The lenient IPv4 parse. Parts are separated by "."; the last part fills all
// the bytes that are left (1.2 is 1.0.0.2, 16909060 is 1.2.3.4) and every part
// is cut to the bytes it fills (1.2.3.256 is 1.2.3.0). A part is decimal,
// octal when it starts with "0" and has only octal digits, or hexadecimal after
// "0x"/"0X"; nothing else (no sign, no blank, no "$") is a number. The parse
// stops, successfully, at the first empty part, so an empty text is 0 and
// 1..2 is 0.0.0.1; more than four parts keep shifting, so only the last four
// count. VErr is set when a part is not a number (a host name, say) and the
// result is then 0.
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
  // text. Because the IPv4 parse accepts an empty text, "" gives 0.0.0.0.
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
