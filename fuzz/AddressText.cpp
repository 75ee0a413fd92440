// Fuzz target: a text read as an IPv4 or IPv6 address by every routine that
// reads address text, judged by the system's own parsers.
//
// The first byte picks how the rest becomes text: an even byte decodes it as
// UTF-8 (so invalid sequences arrive as U+FFFD), an odd one reads UTF-16LE
// pairs (any code unit, lone surrogates and NULs included). Nothing may raise
// except where a routine promises to, and for each version every routine gives
// the same answer: the value parse, IsIP, the address objects, the bytes a
// socket address gets, the multicast checks and the resolution rules for a
// literal. The answer is the system's: inet_aton (as its resolver applies it to
// a numeric host) for IPv4, where one closing "." is ours alone, and inet_pton
// for IPv6. Texts are never looked up, so no name server is asked.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStackLinux.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "AddressText: check failed: %s\n", AWhat);
  std::abort();
}

// The system's reading of a numeric IPv4 host: inet_aton with nothing after
// the address (inet_aton itself stops at a blank).
bool SystemIPv4(const std::string& AText, uint32_t& VValue) {
  std::string text = AText;
  if (text.size() >= 2 && text.back() == '.' && text[text.size() - 2] != '.') text.pop_back();
  for (char c : text) {
    if (c == '\0' || c == ' ' || (c >= '\t' && c <= '\r')) return false;
  }
  in_addr address{};
  if (inet_aton(text.c_str(), &address) == 0) return false;
  VValue = ntohl(address.s_addr);
  return true;
}

bool SystemIPv6(const std::string& AText, TIdIPv6Address& VWords) {
  if (AText.find('\0') != std::string::npos) return false;
  in6_addr address{};
  if (inet_pton(AF_INET6, AText.c_str(), &address) != 1) return false;
  for (size_t i = 0; i < 8; ++i) {
    VWords[i] = static_cast<uint16_t>(address.s6_addr[2 * i] << 8 | address.s6_addr[2 * i + 1]);
  }
  return true;
}

void CheckIPv4(TIdStackLinux& AStack, const String& AText, const std::string& AUtf8) {
  uint32_t expected = 0;
  const bool valid = SystemIPv4(AUtf8, expected);

  bool err = valid;
  const uint32_t value = ParseIPv4Text(AText, err);
  Require(err == !valid, "the parse accepts what the system accepts");
  Require(value == (valid ? expected : 0u), "the parse reads the system's address");
  Require(AStack.IsIP(AText) == valid, "IsIP agrees with the parse");
  const auto object = TIdIPAddress::MakeAddressObject(AText, Id_IPv4);
  Require((object != nullptr) == valid, "the IPv4 address object agrees");
  Require(AStack.IsValidIPv4MulticastGroup(AText) == (valid && expected >> 28 == 0xE),
          "the multicast check reads the same address");

  uint8_t bytes[4] = {};
  try {
    AStack.TranslateStringToTInAddr(AText, bytes, Id_IPv4);
    Require(valid, "only an address becomes socket address bytes");
  } catch (const EIdSocketError& e) {
    Require(!valid && e.LastError() == 10022, "anything else is an invalid argument");
    return;
  }
  Require((uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]) ==
              expected,
          "the socket address holds the checked address");
  Require(AStack.ResolveHost(AText, Id_IPv4) == AText, "a literal resolves to itself");

  // The dotted form reads back as the same address.
  const String dotted = object->IPv4AsString();
  Require(dotted == AStack.TranslateTInAddrToString(bytes, Id_IPv4), "both formatters agree");
  Require(ParseIPv4Text(dotted, err) == expected && !err, "the dotted form reads back");
  bool compareErr = true;
  Require(object->CompareAddress(AText, compareErr) == 0 && !compareErr, "an address equals itself");
}

void CheckIPv6(TIdStackLinux& AStack, const String& AText, const std::string& AUtf8) {
  TIdIPv6Address expected{};
  const bool valid = SystemIPv6(AUtf8, expected);

  const String canonical = CanonicalIPv6Text(AText);
  Require(canonical.empty() == !valid, "the canonical form exists exactly for an address");
  const TIdIPv6Address before{1, 2, 3, 4, 5, 6, 7, 8};
  TIdIPv6Address words = before;
  Require(TryIPv6TextToAddress(AText, words) == !valid, "the words parse agrees");
  Require(words == (valid ? expected : before), "the words are the system's, or untouched");
  const auto object = TIdIPAddress::MakeAddressObject(AText, Id_IPv6);
  Require((object != nullptr) == valid, "the IPv6 address object agrees");
  Require(AStack.IsValidIPv6MulticastGroup(AText) == (valid && expected[0] >> 8 == 0xFF),
          "the multicast check reads the same address");

  uint8_t bytes[16] = {};
  try {
    AStack.TranslateStringToTInAddr(AText, bytes, Id_IPv6);
    Require(valid, "only an address becomes socket address bytes");
  } catch (const EIdInvalidIPv6Address&) {
    Require(!valid, "an address always becomes socket address bytes");
    return;
  }
  for (size_t i = 0; i < 8; ++i) {
    Require((bytes[2 * i] << 8 | bytes[2 * i + 1]) == expected[i],
            "the socket address holds the checked address");
  }
  Require(AStack.ResolveHost(AText, Id_IPv6) == canonical, "a literal resolves to its canonical form");

  // Every text form written for the address reads back as the same words.
  for (const String& form :
       {canonical, object->IPv6AsString(), AStack.TranslateTInAddrToString(bytes, Id_IPv6)}) {
    TIdIPv6Address again{};
    Require(!TryIPv6TextToAddress(form, again) && again == expected, "a written form reads back");
  }
  bool compareErr = true;
  Require(object->CompareAddress(AText, compareErr) == 0 && !compareErr, "an address equals itself");
}

void CheckText(const String& AText) {
  static TIdStackUser user;
  auto& stack = dynamic_cast<TIdStackLinux&>(user.Stack());
  const std::string utf8 = Utf8(AText);
  CheckIPv4(stack, AText, utf8);
  CheckIPv6(stack, AText, utf8);

  // Without a version the text is IPv6 first, then IPv4, else nothing.
  TIdIPv6Address words{};
  const bool v6 = !TryIPv6TextToAddress(AText, words);
  bool err = true;
  const uint32_t v4 = ParseIPv4Text(AText, err);
  const auto object = TIdIPAddress::MakeAddressObject(AText);
  if (v6) {
    Require(object && object->AddrType() == Id_IPv6 && object->IPv6 == words,
            "an IPv6 text is an IPv6 object");
  } else if (!err) {
    Require(object && object->AddrType() == Id_IPv4 && object->IPv4() == v4,
            "an IPv4 text is an IPv4 object");
  } else {
    Require(object == nullptr, "no object for a text that is no address");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // An address text is short; longer inputs find nothing new, only slower.
  if (ASize == 0 || ASize > 4096) return 0;
  String text;
  if ((AData[0] & 1) != 0) {
    for (size_t i = 1; i + 1 < ASize; i += 2) text += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  } else {
    text = UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData + 1), ASize - 1));
  }
  try {
    CheckText(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "AddressText: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
