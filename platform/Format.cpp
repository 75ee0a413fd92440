// Format and FloatToStr: the run-time library's formatting with fixed English
// settings. Every number is produced by std::to_chars, which never consults
// the C or C++ locale, so the output is the same under any LC_NUMERIC and any
// global std::locale. The whole result is built in one String in one pass
// over the format text.
#include "platform/Format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/SysUtils.h"

namespace bw {
namespace {

// The fixed settings the formatter uses instead of the user's locale.
constexpr char kDecimalSeparator = '.';
constexpr char kThousandSeparator = ',';
constexpr char kCurrencyString[] = "$";
constexpr int kCurrencyDecimals = 2;

constexpr int kDefaultSignificant = 15; // e and g without a precision
constexpr int kDefaultDecimals = 2;     // f and n without a precision
// The run-time library's float conversions carry at most 18 digits; a larger
// precision is cut to that.
constexpr int kMaxFloatPrecision = 18;
// A width, precision or index beyond this is a broken format, not a request
// to allocate megabytes of blanks.
constexpr int64_t kMaxFieldSize = 1 << 20;

// Large enough for a fixed rendering of the largest double (309 integer
// digits) with 18 decimals, thousand separators, currency text and brackets.
constexpr size_t kFloatBufSize = 512;

[[noreturn]] void RaiseFormatError(const String& AFormat) {
  throw EConvertError(u"Format '%s' invalid or incompatible with argument", {AFormat});
}

// --- Decimal digits of a double ----------------------------------------------
//
// to_chars gives the correctly rounded digits of the exact binary value, but
// breaks exact ties to even. The run-time library rounds ties away from zero
// (0.125 -> "0.13", 1234.5 -> "1235"), so a tie is detected from the binary
// form and rounded up by hand. 2.675 is not a tie: its double lies below it.

// Splits a finite, positive double into M * 2^E with M odd.
void SplitBinary(double AValue, uint64_t& AMantissa, int& AExponent) {
  int e2 = 0;
  double m = std::frexp(AValue, &e2);
  AMantissa = static_cast<uint64_t>(std::ldexp(m, 53));
  AExponent = e2 - 53;
  int zeros = std::countr_zero(AMantissa);
  AMantissa >>= zeros;
  AExponent += zeros;
}

int PowerOfFive(uint64_t AValue) {
  int n = 0;
  while (AValue % 5 == 0) {
    AValue /= 5;
    ++n;
  }
  return n;
}

// Adds one unit in the last place of the ASCII digits ABuf[0..ALen), skipping
// a decimal point. Returns true when the carry ran out of the first digit.
bool IncrementDigits(char* ABuf, int ALen) {
  for (int i = ALen - 1; i >= 0; --i) {
    if (ABuf[i] == kDecimalSeparator) continue;
    if (ABuf[i] != '9') {
      ++ABuf[i];
      return false;
    }
    ABuf[i] = '0';
  }
  return true;
}

// Writes AAbs (finite, >= 0) with ADecimals digits after the point into ABuf
// ("1234.50", or "1235" for no decimals). Returns the length.
int FixedDigits(double AAbs, int ADecimals, char* ABuf) {
  bool tie = false;
  if (AAbs != 0) {
    uint64_t mantissa = 0;
    int exponent = 0;
    SplitBinary(AAbs, mantissa, exponent);
    // An odd multiple of 2^E with E < 0 has exactly -E decimals, the last a 5.
    tie = exponent == -(ADecimals + 1);
  }
  if (!tie) {
    return static_cast<int>(
        std::to_chars(ABuf, ABuf + kFloatBufSize - 1, AAbs, std::chars_format::fixed, ADecimals).ptr - ABuf);
  }
  char* end =
      std::to_chars(ABuf + 1, ABuf + kFloatBufSize, AAbs, std::chars_format::fixed, ADecimals + 1).ptr;
  int len = static_cast<int>(end - (ABuf + 1)) - 1; // drop the final 5
  if (ADecimals == 0) --len;                        // and the point before it
  if (IncrementDigits(ABuf + 1, len)) {
    ABuf[0] = '1';
    return len + 1;
  }
  std::memmove(ABuf, ABuf + 1, static_cast<size_t>(len));
  return len;
}

// Parses to_chars' scientific output "d[.ddd]e+XX" into bare digits.
int ParseScientific(const char* AText, const char* AEnd, char* ADigits, int& ACount) {
  ACount = 0;
  const char* p = AText;
  for (; p < AEnd && *p != 'e'; ++p) {
    if (*p != '.') ADigits[ACount++] = *p;
  }
  ++p; // 'e'
  bool negative = *p == '-';
  ++p;
  int exponent = 0;
  std::from_chars(p, AEnd, exponent);
  return negative ? -exponent : exponent;
}

// Rounds AAbs (finite, >= 0) to APrecision significant digits (1..18) and
// writes exactly that many digits. Returns the decimal exponent of the first
// digit (1234.5 -> "12345", 3).
int SignificantDigits(double AAbs, int APrecision, char* ADigits) {
  char text[64];
  int count = 0;
  if (AAbs != 0) {
    uint64_t mantissa = 0;
    int exponent = 0;
    SplitBinary(AAbs, mantissa, exponent);
    // A tie needs an exact expansion of at most 19 significant digits, which
    // only these binary exponents can give.
    if (exponent >= -30 && exponent <= 22) {
      char* end =
          std::to_chars(text, text + sizeof text, AAbs, std::chars_format::scientific, APrecision).ptr;
      int first = ParseScientific(text, end, ADigits, count);
      // The exact expansion ends one place behind the kept digits, in a 5:
      // for E < 0 its last digit sits at 10^E; for an integer it sits at 10^E
      // when 5^(E+1) divides M.
      bool tie = exponent == first - APrecision && ADigits[APrecision] == '5' &&
                 (exponent < 0 || exponent < PowerOfFive(mantissa));
      if (tie) {
        if (IncrementDigits(ADigits, APrecision)) {
          ADigits[0] = '1';
          return first + 1;
        }
        return first;
      }
    }
  }
  char* end =
      std::to_chars(text, text + sizeof text, AAbs, std::chars_format::scientific, APrecision - 1).ptr;
  return ParseScientific(text, end, ADigits, count);
}

// Text of a non-finite value, as the run-time library writes it.
int NonFiniteText(double AValue, char* ABuf) {
  const char* text = std::isnan(AValue) ? "NAN" : (AValue < 0 ? "-INF" : "INF");
  size_t len = std::strlen(text);
  std::memcpy(ABuf, text, len);
  return static_cast<int>(len);
}

int AppendExponent(char* ABuf, int AExponent, bool AAlwaysSign, int AMinDigits) {
  int len = 0;
  ABuf[len++] = 'E';
  if (AExponent < 0) {
    ABuf[len++] = '-';
  } else if (AAlwaysSign) {
    ABuf[len++] = '+';
  }
  char digits[8];
  int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, std::abs(AExponent)).ptr - digits);
  for (int i = n; i < AMinDigits; ++i) ABuf[len++] = '0';
  std::memcpy(ABuf + len, digits, static_cast<size_t>(n));
  return len + n;
}

// The mantissa of scientific notation: the first of ACount digits, then the
// rest behind a decimal separator when there are any.
int AppendMantissa(char* ABuf, const char* ADigits, int ACount) {
  ABuf[0] = ADigits[0];
  if (ACount <= 1) return 1;
  ABuf[1] = kDecimalSeparator;
  std::memcpy(ABuf + 2, ADigits + 1, static_cast<size_t>(ACount - 1));
  return ACount + 1;
}

// "%e": P significant digits, an exponent with a sign and at least 3 digits.
int ExponentText(double AValue, int APrecision, char* ABuf) {
  if (!std::isfinite(AValue)) return NonFiniteText(AValue, ABuf);
  char digits[32];
  int exponent = SignificantDigits(std::fabs(AValue), APrecision, digits);
  int len = 0;
  if (std::signbit(AValue) && AValue != 0) ABuf[len++] = '-';
  len += AppendMantissa(ABuf + len, digits, APrecision);
  return len + AppendExponent(ABuf + len, exponent, true, 3);
}

// "%g": the shortest of fixed and scientific with P significant digits.
int GeneralText(double AValue, int APrecision, char* ABuf) {
  if (!std::isfinite(AValue)) return NonFiniteText(AValue, ABuf);
  if (AValue == 0) {
    ABuf[0] = '0';
    return 1;
  }
  char digits[32];
  int exponent = SignificantDigits(std::fabs(AValue), APrecision, digits);
  int count = APrecision;
  while (count > 1 && digits[count - 1] == '0') --count;
  int len = 0;
  if (AValue < 0) ABuf[len++] = '-';
  if (exponent < -4 || exponent >= APrecision) {
    len += AppendMantissa(ABuf + len, digits, count);
    return len + AppendExponent(ABuf + len, exponent, false, 0);
  }
  if (exponent < 0) {
    ABuf[len++] = '0';
    ABuf[len++] = kDecimalSeparator;
    for (int i = exponent + 1; i < 0; ++i) ABuf[len++] = '0';
    std::memcpy(ABuf + len, digits, static_cast<size_t>(count));
    return len + count;
  }
  for (int i = 0; i <= exponent; ++i) ABuf[len++] = i < count ? digits[i] : '0';
  if (count > exponent + 1) {
    ABuf[len++] = kDecimalSeparator;
    std::memcpy(ABuf + len, digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
    len += count - exponent - 1;
  }
  return len;
}

// The magnitude of AValue with ADecimals decimals, thousand separators when
// asked. ANegative tells whether a sign is due: not for a value that rounds
// to zero, so -0.001 gives "0.00" and not "-0.00".
int MagnitudeText(double AValue, int ADecimals, bool AThousands, char* ABuf, bool& ANegative) {
  char plain[kFloatBufSize];
  int plainLen = FixedDigits(std::fabs(AValue), ADecimals, plain);
  ANegative = AValue < 0 && std::strspn(plain, "0.") < static_cast<size_t>(plainLen);
  if (!AThousands) {
    std::memcpy(ABuf, plain, static_cast<size_t>(plainLen));
    return plainLen;
  }
  int intDigits = ADecimals > 0 ? plainLen - ADecimals - 1 : plainLen;
  int len = 0;
  for (int i = 0; i < intDigits; ++i) {
    if (i > 0 && (intDigits - i) % 3 == 0) ABuf[len++] = kThousandSeparator;
    ABuf[len++] = plain[i];
  }
  std::memcpy(ABuf + len, plain + intDigits, static_cast<size_t>(plainLen - intDigits));
  return len + plainLen - intDigits;
}

// "%f" and "%n".
int FixedText(double AValue, int ADecimals, bool AThousands, char* ABuf) {
  if (!std::isfinite(AValue)) return NonFiniteText(AValue, ABuf);
  bool negative = false;
  int len = MagnitudeText(AValue, ADecimals, AThousands, ABuf + 1, negative);
  if (negative) {
    ABuf[0] = '-';
    return len + 1;
  }
  std::memmove(ABuf, ABuf + 1, static_cast<size_t>(len));
  return len;
}

// "%m": "$1,234.50", negative "($1,234.50)".
int CurrencyText(double AValue, int ADecimals, char* ABuf) {
  if (!std::isfinite(AValue)) return NonFiniteText(AValue, ABuf);
  constexpr size_t currencyLen = sizeof kCurrencyString - 1;
  char magnitude[kFloatBufSize];
  bool negative = false;
  int magLen = MagnitudeText(AValue, ADecimals, true, magnitude, negative);
  int len = 0;
  if (negative) ABuf[len++] = '(';
  std::memcpy(ABuf + len, kCurrencyString, currencyLen);
  len += static_cast<int>(currencyLen);
  std::memcpy(ABuf + len, magnitude, static_cast<size_t>(magLen));
  len += magLen;
  if (negative) ABuf[len++] = ')';
  return len;
}

int ClampFloatPrecision(int APrecision, int ADefault, int AMin) {
  if (APrecision < 0) return ADefault;
  return APrecision < AMin ? AMin : (APrecision > kMaxFloatPrecision ? kMaxFloatPrecision : APrecision);
}

// --- The directive interpreter --------------------------------------------------

class TFormatter {
public:
  TFormatter(const String& AFormat, const TVarRec* AArgs, size_t ACount)
      : FFormat(AFormat), FArgs(AArgs), FCount(ACount) {}

  String Run();

private:
  [[noreturn]] void Fail() const { RaiseFormatError(FFormat); }

  const TVarRec& NextArg() {
    if (FArgIndex >= FCount) Fail();
    return FArgs[FArgIndex++];
  }

  // Digits or "*" (an integer argument). False when neither is there.
  bool ParseNumber(size_t& APos, int64_t& AValue);
  void FormatDirective(size_t& APos);

  void FormatInteger(Char AType, const TVarRec& AArg);
  void FormatFloat(Char AType, const TVarRec& AArg);
  void FormatString(const TVarRec& AArg);
  void FormatPointer(const TVarRec& AArg);

  // Pads a field of ALength characters to the width around what the caller
  // appends between the two calls.
  void BeginField(size_t ALength) {
    if (!FLeftJustify && FWidth > ALength) FOut.append(FWidth - ALength, u' ');
  }
  void EndField(size_t ALength) {
    if (FLeftJustify && FWidth > ALength) FOut.append(FWidth - ALength, u' ');
  }
  void AppendAscii(const char* AText, size_t ALength) {
    size_t at = FOut.size();
    FOut.resize(at + ALength);
    for (size_t i = 0; i < ALength; ++i) FOut[at + i] = static_cast<Char>(AText[i]);
  }
  void AppendField(const char* AText, size_t ALength) {
    BeginField(ALength);
    AppendAscii(AText, ALength);
    EndField(ALength);
  }

  const String& FFormat;
  const TVarRec* FArgs;
  size_t FCount;
  size_t FArgIndex = 0;
  String FOut;

  // The directive being formatted.
  bool FLeftJustify = false;
  size_t FWidth = 0;
  int FPrecision = -1;
};

String TFormatter::Run() {
  const size_t len = FFormat.size();
  FOut.reserve(len + len / 2 + 16);
  size_t pos = 0;
  while (pos < len) {
    size_t percent = FFormat.find(u'%', pos);
    if (percent == String::npos) {
      FOut.append(FFormat, pos, String::npos);
      break;
    }
    FOut.append(FFormat, pos, percent - pos);
    pos = percent + 1;
    if (pos < len && FFormat[pos] == u'%') {
      FOut.push_back(u'%');
      ++pos;
      continue;
    }
    FormatDirective(pos);
  }
  return std::move(FOut);
}

bool TFormatter::ParseNumber(size_t& APos, int64_t& AValue) {
  if (APos >= FFormat.size()) return false;
  if (FFormat[APos] == u'*') {
    ++APos;
    const TVarRec& arg = NextArg();
    if (arg.VType() != TVarRec::vtInteger && arg.VType() != TVarRec::vtInt64) Fail();
    AValue = arg.AsInt64();
    if (AValue > kMaxFieldSize || AValue < -kMaxFieldSize) Fail();
    return true;
  }
  if (FFormat[APos] < u'0' || FFormat[APos] > u'9') return false;
  AValue = 0;
  for (; APos < FFormat.size() && FFormat[APos] >= u'0' && FFormat[APos] <= u'9'; ++APos) {
    AValue = AValue * 10 + (FFormat[APos] - u'0');
    if (AValue > kMaxFieldSize) Fail();
  }
  return true;
}

// "%" [index ":"] ["-"] [width] ["." prec] type, APos just behind the "%".
void TFormatter::FormatDirective(size_t& APos) {
  FLeftJustify = false;
  FWidth = 0;
  FPrecision = -1;

  int64_t number = 0;
  bool haveNumber = ParseNumber(APos, number);
  if (haveNumber && APos < FFormat.size() && FFormat[APos] == u':') {
    if (number < 0) Fail();
    FArgIndex = static_cast<size_t>(number);
    ++APos;
    haveNumber = false;
  }
  if (!haveNumber) {
    if (APos < FFormat.size() && FFormat[APos] == u'-') {
      FLeftJustify = true;
      ++APos;
    }
    haveNumber = ParseNumber(APos, number);
  }
  if (haveNumber) {
    // A negative width from "*" justifies left, as it does in C.
    if (number < 0) {
      FLeftJustify = true;
      number = -number;
    }
    FWidth = static_cast<size_t>(number);
  }
  if (APos < FFormat.size() && FFormat[APos] == u'.') {
    ++APos;
    // "." alone is precision 0; a negative one from "*" means none.
    if (!ParseNumber(APos, number)) number = 0;
    FPrecision = number < 0 ? -1 : static_cast<int>(number);
  }
  if (APos >= FFormat.size()) Fail();
  Char type = FFormat[APos++];
  if (type >= u'A' && type <= u'Z') type = static_cast<Char>(type + (u'a' - u'A'));

  switch (type) {
  case u'd':
  case u'u':
  case u'x':
    FormatInteger(type, NextArg());
    break;
  case u'e':
  case u'f':
  case u'g':
  case u'n':
  case u'm':
    FormatFloat(type, NextArg());
    break;
  case u's':
    FormatString(NextArg());
    break;
  case u'p':
    FormatPointer(NextArg());
    break;
  default:
    Fail();
  }
}

void TFormatter::FormatInteger(Char AType, const TVarRec& AArg) {
  bool negative = false;
  uint64_t magnitude = 0;
  switch (AArg.VType()) {
  case TVarRec::vtInteger:
  case TVarRec::vtInt64: {
    int64_t value = AArg.AsInt64();
    if (AType == u'd') {
      negative = value < 0;
      magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else if (AArg.VType() == TVarRec::vtInteger) {
      // An Integer shows as its 32-bit two's complement in u and x.
      magnitude = static_cast<uint32_t>(value);
    } else {
      magnitude = static_cast<uint64_t>(value);
    }
    break;
  }
  case TVarRec::vtUInt64:
    magnitude = AArg.AsUInt64();
    break;
  default:
    Fail();
  }

  char digits[24];
  int base = AType == u'x' ? 16 : 10;
  char* end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
  size_t count = static_cast<size_t>(end - digits);
  if (base == 16) {
    for (char* p = digits; p < end; ++p) {
      if (*p >= 'a') *p = static_cast<char>(*p - ('a' - 'A'));
    }
  }
  size_t zeros =
      FPrecision > 0 && static_cast<size_t>(FPrecision) > count ? static_cast<size_t>(FPrecision) - count : 0;
  size_t length = (negative ? 1 : 0) + zeros + count;
  BeginField(length);
  if (negative) FOut.push_back(u'-');
  FOut.append(zeros, u'0');
  AppendAscii(digits, count);
  EndField(length);
}

void TFormatter::FormatFloat(Char AType, const TVarRec& AArg) {
  double value = 0;
  switch (AArg.VType()) {
  case TVarRec::vtExtended:
    value = AArg.AsFloat();
    break;
  case TVarRec::vtInteger:
  case TVarRec::vtInt64:
    value = static_cast<double>(AArg.AsInt64());
    break;
  case TVarRec::vtUInt64:
    value = static_cast<double>(AArg.AsUInt64());
    break;
  default:
    Fail();
  }

  char buf[kFloatBufSize];
  int len = 0;
  switch (AType) {
  case u'e':
    len = ExponentText(value, ClampFloatPrecision(FPrecision, kDefaultSignificant, 1), buf);
    break;
  case u'g':
    len = GeneralText(value, ClampFloatPrecision(FPrecision, kDefaultSignificant, 1), buf);
    break;
  case u'f':
  case u'n':
    len = FixedText(value, ClampFloatPrecision(FPrecision, kDefaultDecimals, 0), AType == u'n', buf);
    break;
  default: // 'm'
    len = CurrencyText(value, ClampFloatPrecision(FPrecision, kCurrencyDecimals, 0), buf);
    break;
  }
  AppendField(buf, static_cast<size_t>(len));
}

void TFormatter::FormatString(const TVarRec& AArg) {
  Char single = 0;
  const Char* text = nullptr;
  size_t length = 0;
  if (AArg.VType() == TVarRec::vtString) {
    text = AArg.AsString().data();
    length = AArg.AsString().size();
  } else if (AArg.VType() == TVarRec::vtChar) {
    single = static_cast<Char>(AArg.AsInt64());
    text = &single;
    length = 1;
  } else {
    Fail();
  }
  if (FPrecision >= 0 && static_cast<size_t>(FPrecision) < length) length = static_cast<size_t>(FPrecision);
  BeginField(length);
  FOut.append(text, length);
  EndField(length);
}

// A pointer shows as all its hex digits (16 on a 64-bit system); the
// precision is ignored.
void TFormatter::FormatPointer(const TVarRec& AArg) {
  if (AArg.VType() != TVarRec::vtPointer) Fail();
  constexpr int digitsCount = static_cast<int>(sizeof(void*) * 2);
  char digits[digitsCount];
  auto value = reinterpret_cast<uintptr_t>(AArg.AsPointer());
  for (int i = digitsCount - 1; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  AppendField(digits, digitsCount);
}

} // namespace

String Format(const String& AFormat, const TVarRec* AArgs, size_t ACount) {
  return TFormatter(AFormat, AArgs, ACount).Run();
}

String Format(const String& AFormat, std::initializer_list<TVarRec> AArgs) {
  return Format(AFormat, AArgs.begin(), AArgs.size());
}

String Format(const String& AFormat, const std::vector<TVarRec>& AArgs) {
  return Format(AFormat, AArgs.data(), AArgs.size());
}

String FloatToStr(double AValue) {
  char buf[kFloatBufSize];
  int len = GeneralText(AValue, kDefaultSignificant, buf);
  return String(buf, buf + len);
}

} // namespace bw
