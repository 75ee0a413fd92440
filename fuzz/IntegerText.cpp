// Fuzz target: integer and port texts.
//
// The first byte picks how the rest becomes text (even: UTF-8, odd: UTF-16LE
// pairs, as in the other text targets). The text goes through the run time's
// integer conversions (32 and 64 bits; raising, with a default, and the Try
// forms), the shared trimmed conversions, a service name or port number, and
// the "host:port" destination of a socket I/O handler. Each is compared with a
// small independent reading of the accepted forms: leading blanks, a sign,
// decimal digits or hexadecimal ones behind "$", "0x" or "0X", nothing after;
// decimal within the signed range, hexadecimal within the width as two's
// complement. Failures raise EConvertError (the conversions) or
// EIdInvalidServiceName (services) and nothing else; a destination never
// raises, and its port is always 0..65535.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "core/IdTextRoutines.h"
#include "io/IdIOHandlerStack.h"
#include "platform/SysUtils.h"
#include "stack/IdStackLinux.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "IntegerText: check failed: %s\n", AWhat);
  std::abort();
}

// The reading of an integer text described above, for a width of ABits.
std::optional<int64_t> Reference(const String& AText, int ABits) {
  size_t i = 0;
  while (i < AText.size() && AText[i] <= u' ') ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == u'-' || AText[i] == u'+')) negative = AText[i++] == u'-';
  unsigned base = 10;
  if (i < AText.size() && AText[i] == u'$') {
    base = 16;
    ++i;
  } else if (AText.size() - i >= 3 && AText[i] == u'0' && (AText[i + 1] == u'x' || AText[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i == AText.size()) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (; i < AText.size(); ++i) {
    const Char c = AText[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > UINT64_MAX) return std::nullopt;
  }
  const unsigned __int128 widthMax = (static_cast<unsigned __int128>(1) << ABits) - 1;
  uint64_t bits;
  if (base == 16) {
    if (magnitude > widthMax) return std::nullopt;
    bits = static_cast<uint64_t>(magnitude);
  } else {
    if (magnitude > widthMax / 2 + (negative ? 1 : 0)) return std::nullopt;
    bits = static_cast<uint64_t>(magnitude);
  }
  if (negative) bits = 0 - bits;
  if (ABits == 32) return static_cast<int32_t>(static_cast<uint32_t>(bits));
  return static_cast<int64_t>(bits);
}

template <class F> bool RaisesConvertError(F AConversion) {
  try {
    AConversion();
  } catch (const EConvertError&) {
    return true;
  }
  return false;
}

void CheckConversions(const String& AText) {
  const std::optional<int64_t> ref32 = Reference(AText, 32);
  const std::optional<int64_t> ref64 = Reference(AText, 64);

  int32_t value32 = 17;
  Require(TryStrToInt(AText, value32) == ref32.has_value(), "TryStrToInt accepts the forms");
  Require(value32 == (ref32 ? *ref32 : 17), "TryStrToInt gives the value or leaves it");
  Require(StrToIntDef(AText, -5) == (ref32 ? *ref32 : -5), "StrToIntDef agrees");
  if (ref32) {
    Require(StrToInt(AText) == *ref32, "StrToInt agrees");
  } else {
    Require(RaisesConvertError([&] { StrToInt(AText); }), "StrToInt raises the conversion error");
  }

  int64_t value64 = 17;
  Require(TryStrToInt64(AText, value64) == ref64.has_value(), "TryStrToInt64 accepts the forms");
  Require(value64 == (ref64 ? *ref64 : 17), "TryStrToInt64 gives the value or leaves it");
  Require(StrToInt64Def(AText, -5) == (ref64 ? *ref64 : -5), "StrToInt64Def agrees");
  if (ref64) {
    Require(StrToInt64(AText) == *ref64, "StrToInt64 agrees");
  } else {
    Require(RaisesConvertError([&] { StrToInt64(AText); }), "StrToInt64 raises the conversion error");
  }

  // The shared forms trim both ends first.
  const String trimmed = Trim(AText);
  const std::optional<int64_t> trimmed32 = Reference(trimmed, 32);
  const std::optional<int64_t> trimmed64 = Reference(trimmed, 64);
  Require(IsDecimalText(trimmed) == trimmed64.has_value(), "IsDecimalText takes what converts");
  Require(TextToInt(AText, -5) == (trimmed32 ? *trimmed32 : -5), "TextToInt with a default agrees");
  Require(TextToInt64(AText, -5) == (trimmed64 ? *trimmed64 : -5), "TextToInt64 with a default agrees");
  if (trimmed32) {
    Require(TextToInt(AText) == *trimmed32, "TextToInt agrees");
  } else {
    Require(RaisesConvertError([&] { TextToInt(AText); }), "TextToInt raises the conversion error");
  }
  if (trimmed64) {
    Require(TextToInt64(AText) == *trimmed64, "TextToInt64 agrees");
  } else {
    Require(RaisesConvertError([&] { TextToInt64(AText); }), "TextToInt64 raises the conversion error");
  }
}

void CheckService(TIdStackLinux& AStack, const String& AText) {
  const std::optional<int64_t> number = Reference(Trim(AText), 32);
  try {
    const TIdPort port = AStack.WSGetServByName(AText);
    // A number is never the name of a service.
    Require(!number || *number == port, "a number is its own port");
  } catch (const EIdInvalidServiceName&) {
    Require(!number || *number < 0 || *number > 65535, "only a name or a number that is no port is refused");
  }
}

void CheckDestination(TIdIOHandlerStack& AHandler, const String& AText) {
  const String host = u"host";
  const int32_t port = 21;
  AHandler.SetHost(host);
  AHandler.SetPort(port);
  AHandler.SetDestination(AText);
  const size_t colon = AText.rfind(u':');
  if (colon == String::npos) {
    Require(AHandler.Host() == host && AHandler.Port() == port, "a text without ':' changes nothing");
    return;
  }
  Require(AHandler.Host() == AText.substr(0, colon), "the host is the text before the last ':'");
  const std::optional<int64_t> number = Reference(Trim(AText.substr(colon + 1, 255)), 32);
  const bool isPort = number && *number >= 0 && *number <= 65535;
  Require(AHandler.Port() == (isPort ? *number : AHandler.DefaultPort()),
          "the port is the number, or the default");

  // What the destination reads is what it was set to, for a host without ':'.
  const String destination = AHandler.Destination();
  if (AHandler.Host().find(u':') == String::npos) {
    const String before = AHandler.Host();
    const int32_t beforePort = AHandler.Port();
    AHandler.SetDestination(destination);
    Require(AHandler.Host() == before, "the destination keeps its host");
    Require(AHandler.Port() == beforePort, "the destination keeps its port");
  }
}

void CheckRoundTrips(const uint8_t* AData, size_t ASize) {
  if (ASize < 8) return;
  int64_t value64;
  std::memcpy(&value64, AData, 8);
  const int32_t value32 = static_cast<int32_t>(value64);
  Require(StrToInt(IntToStr(value32)) == value32, "a 32-bit number reads back");
  Require(StrToInt64(IntToStr(value64)) == value64, "a 64-bit number reads back");
  Require(StrToInt(u"$" + IntToHex(static_cast<uint32_t>(value32), 8)) == value32,
          "32-bit hexadecimal reads back");
  Require(StrToInt64(u"0x" + IntToHex(static_cast<uint64_t>(value64), 1)) == value64,
          "64-bit hexadecimal reads back");
  Require(TextToInt(u" \t" + IntToStr(value32) + u"\r\n") == value32, "blanks around a number are trimmed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > 4096) return 0;
  String text;
  if ((AData[0] & 1) != 0) {
    for (size_t i = 1; i + 1 < ASize; i += 2) text += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  } else {
    text = UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData + 1), ASize - 1));
  }
  try {
    static TIdIOHandlerStack handler(nullptr);
    auto& stack = dynamic_cast<TIdStackLinux&>(*ProcessStack());
    CheckConversions(text);
    CheckService(stack, text);
    CheckDestination(handler, text);
    CheckRoundTrips(AData + 1, ASize - 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "IntegerText: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
