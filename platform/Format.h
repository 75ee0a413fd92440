// A locale-free formatting routine in the style of the run-time library's
// Format: "%[index:][-][width][.precision]type" with the types d u x e f g n m p s
// and "%%". Numbers always use '.' as the decimal separator and ',' between
// thousands, whatever the user's locale says, so texts that go on the wire
// never take local separators.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/System.h"

namespace bw {

// One argument of an argument list of mixed types ("array of const").
class TVarRec {
public:
  enum TVarType : uint8_t {
    vtInteger,
    vtInt64,
    vtUInt64,
    vtExtended,
    vtString,
    vtChar,
    vtBoolean,
    vtPointer
  };

  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char16_t> &&
           !std::is_same_v<T, char>) TVarRec(T AValue) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) <= 4) {
        FType = vtInteger;
      } else {
        FType = vtInt64;
      }
      FInt = static_cast<int64_t>(AValue);
    } else if constexpr (sizeof(T) < 4) {
      FType = vtInteger;
      FInt = static_cast<int64_t>(AValue);
    } else if constexpr (sizeof(T) == 4) {
      FType = vtInt64;
      FInt = static_cast<int64_t>(AValue);
    } else {
      FType = vtUInt64;
      FUInt = static_cast<uint64_t>(AValue);
    }
  }
  TVarRec(double AValue) : FType(vtExtended), FFloat(AValue) {}
  TVarRec(float AValue) : FType(vtExtended), FFloat(AValue) {}
  TVarRec(const String& AValue) : FType(vtString), FString(AValue) {}
  TVarRec(String&& AValue) : FType(vtString), FString(std::move(AValue)) {}
  TVarRec(const Char* AValue) : FType(vtString), FString(AValue ? AValue : u"") {}
  TVarRec(Char AValue) : FType(vtChar), FInt(AValue) {}
  TVarRec(bool AValue) : FType(vtBoolean), FInt(AValue ? 1 : 0) {}
  TVarRec(const void* AValue) : FType(vtPointer), FPointer(AValue) {}

  TVarType VType() const { return FType; }
  int64_t AsInt64() const { return FInt; }
  uint64_t AsUInt64() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  const String& AsString() const { return FString; }
  const void* AsPointer() const { return FPointer; }

private:
  TVarType FType;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    const void* FPointer;
  };
  String FString;
};

// Raises EConvertError with "Format '%s' invalid or incompatible with argument"
// when a directive does not match its argument or an argument is missing.
String Format(const String& AFormat, const TVarRec* AArgs, size_t ACount);
String Format(const String& AFormat, std::initializer_list<TVarRec> AArgs);
String Format(const String& AFormat, const std::vector<TVarRec>& AArgs);

// A floating-point value as "%g" gives it: up to 15 significant digits.
String FloatToStr(double AValue);

} // namespace bw
