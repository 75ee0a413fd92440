// The run-time library's exception base, system error texts, and its text and
// number helpers. Conversions between text and numbers never consult the
// locale: '.' is the only decimal separator, whatever LC_NUMERIC says.
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

namespace bw {

// --- Exceptions ----------------------------------------------------------------

Exception::Exception(const String& AMsg) : FMessage(AMsg), FWhat(UTF8Encode(AMsg)) {}

// The text is formatted once, then goes through the single-message constructor, which also builds
// the UTF-8 copy.
Exception::Exception(const String& AFormat, std::initializer_list<TVarRec> AArgs)
    : Exception(Format(AFormat, AArgs)) {}

void Exception::SetMessage(const String& AMsg) {
  // Encode first, so a failure leaves both texts as they were.
  std::string what = UTF8Encode(AMsg);
  FMessage = AMsg;
  FWhat = std::move(what);
}

namespace {

// strerror_r comes in two shapes: the GNU one returns the text, the POSIX one
// fills the buffer and returns 0.
[[maybe_unused]] const char* StrErrorText(const char* AResult, const char*) { return AResult; }
// In the POSIX form a nonzero result means failure; returning null makes SysErrorMessage use its
// fallback text.
[[maybe_unused]] const char* StrErrorText(int AResult, const char* ABuf) {
  return AResult == 0 ? ABuf : nullptr;
}

} // namespace

String SysErrorMessage(int AErrorCode) {
  char buf[256];
  buf[0] = '\0';
  // Overload resolution on strerror_r's return type picks whichever form this platform has. The
  // buffer is cleared first, so an untouched buffer reads as empty and also falls back.
  const char* text = StrErrorText(strerror_r(AErrorCode, buf, sizeof buf), buf);
  if (!text || !*text) return Format(u"Unknown error %d", {AErrorCode});
  return UTF8Decode(text);
}

// errno is read at call time, so this must run before any other call can change it.
void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int AErrorCode) {
  // A zero code has no system text, so a generic message is raised with code 0.
  if (AErrorCode == 0) throw EOSError(u"A call to an OS function failed", 0);
  throw EOSError(Format(u"System Error.  Code: %d.\r\n%s", {AErrorCode, SysErrorMessage(AErrorCode)}),
                 AErrorCode);
}

// --- Text ------------------------------------------------------------------------

String Trim(const String& S) {
  // Every character at or below space counts as a blank, control characters included: "\t ab \r\n"
  // gives "ab", and an all-blank string gives an empty one.
  size_t first = 0;
  size_t last = S.size();
  while (first < last && S[first] <= u' ') ++first;
  while (last > first && S[last - 1] <= u' ') --last;
  return S.substr(first, last - first);
}

String TrimLeft(const String& S) {
  size_t first = 0;
  while (first < S.size() && S[first] <= u' ') ++first;
  return S.substr(first);
}

String TrimRight(const String& S) {
  size_t last = S.size();
  while (last > 0 && S[last - 1] <= u' ') --last;
  return S.substr(0, last);
}

// Only ASCII letters change; every other code unit passes through, so these are not locale- or
// Unicode-aware.
Char UpCase(Char C) { return C >= u'a' && C <= u'z' ? static_cast<Char>(C - (u'a' - u'A')) : C; }

Char LowCase(Char C) { return C >= u'A' && C <= u'Z' ? static_cast<Char>(C + (u'a' - u'A')) : C; }

String UpperCase(const String& S) {
  String result(S);
  for (Char& c : result) c = UpCase(c);
  return result;
}

String LowerCase(const String& S) {
  String result(S);
  for (Char& c : result) c = LowCase(c);
  return result;
}

int CompareStr(const String& S1, const String& S2) {
  // Code units are compared by value, and compare's sign is normalised to -1, 0 or 1.
  int r = S1.compare(S2);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareText(const String& S1, const String& S2) {
  size_t n = std::min(S1.size(), S2.size());
  for (size_t i = 0; i < n; ++i) {
    Char a = UpCase(S1[i]);
    Char b = UpCase(S2[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // With equal prefixes the shorter string sorts first: "ab" against "ABC" gives -1.
  return S1.size() < S2.size() ? -1 : (S1.size() > S2.size() ? 1 : 0);
}

bool SameStr(const String& S1, const String& S2) { return S1 == S2; }

bool SameText(const String& S1, const String& S2) {
  // Different lengths are rejected before the character loop runs.
  return S1.size() == S2.size() && CompareText(S1, S2) == 0;
}

// Positions are 1-based, and 0 means not found, an empty substring or an offset outside 1..size.
// Pos("b", "abcb", 3) searches from index 2, finds index 3 and returns 4.
int32_t Pos(const String& ASubStr, const String& S, int32_t AOffset) {
  if (ASubStr.empty() || AOffset < 1 || static_cast<size_t>(AOffset) > S.size()) return 0;
  size_t at = S.find(ASubStr, static_cast<size_t>(AOffset) - 1);
  return at == String::npos ? 0 : static_cast<int32_t>(at + 1);
}

String Copy(const String& S, int32_t AIndex, int32_t ACount) {
  // An index below 1 starts at the first character; the count is not shortened
  // by it, as in the run-time library.
  int64_t start = AIndex < 1 ? 0 : int64_t{AIndex} - 1;
  int64_t size = static_cast<int64_t>(S.size());
  if (start >= size || ACount <= 0) return String();
  // Copy("hello", 4, 10) starts at index 3 and takes min(10, 2) = 2, giving "lo". Copy("hello", 0,
  // 2) gives "he".
  int64_t count = std::min<int64_t>(ACount, size - start);
  return S.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

void Delete(String& S, int32_t AIndex, int32_t ACount) {
  // An index outside 1..size or a count of zero or less leaves S unchanged. A count running past
  // the end is cut at the end by erase.
  if (AIndex < 1 || static_cast<size_t>(AIndex) > S.size() || ACount <= 0) return;
  S.erase(static_cast<size_t>(AIndex) - 1, static_cast<size_t>(ACount));
}

void Insert(const String& ASource, String& S, int32_t AIndex) {
  // An index below 1 inserts at the front; one past the end appends.
  size_t at = AIndex < 1 ? 0 : std::min(static_cast<size_t>(AIndex) - 1, S.size());
  S.insert(at, ASource);
}

String StringOfChar(Char C, int32_t ACount) {
  return ACount > 0 ? String(static_cast<size_t>(ACount), C) : String();
}

// Each quote inside is doubled: "it's" with a single quote becomes 'it''s'.
String QuotedStr(const String& S, Char AQuote) {
  String result;
  result.reserve(S.size() + 2);
  result.push_back(AQuote);
  for (Char c : S) {
    result.push_back(c);
    if (c == AQuote) result.push_back(c);
  }
  result.push_back(AQuote);
  return result;
}

String ExtractQuotedStr(const String& S, int32_t& APos, Char AQuote) {
  // APos is 1-based and must point at the opening quote; otherwise the result is empty and APos is
  // left unchanged.
  if (APos < 1 || static_cast<size_t>(APos) > S.size() || S[static_cast<size_t>(APos) - 1] != AQuote) {
    return String();
  }
  String result;
  size_t i = static_cast<size_t>(APos); // 0-based index behind the opening quote
  while (i < S.size()) {
    if (S[i] == AQuote) {
      if (i + 1 < S.size() && S[i + 1] == AQuote) {
        result.push_back(AQuote);
        i += 2;
        continue;
      }
      ++i; // the closing quote
      break;
    }
    result.push_back(S[i++]);
  }
  // APos ends just behind the closing quote. For 'a''b'x from APos 1 the result is a'b and APos
  // becomes 7, the x. Unterminated text is read to the end and APos becomes size + 1.
  APos = static_cast<int32_t>(i) + 1;
  return result;
}

// --- Numbers ---------------------------------------------------------------------

String IntToStr(int64_t AValue) {
  char buf[24];
  // 24 bytes hold any 64-bit value with its sign, so to_chars cannot run out of room here.
  char* end = std::to_chars(buf, buf + sizeof buf, AValue).ptr;
  return String(buf, end);
}

String UIntToStr(uint64_t AValue) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, AValue).ptr;
  return String(buf, end);
}

String IntToHex(uint64_t AValue, int32_t ADigits) {
  char buf[16];
  int count = 0;
  do {
    // Digits fill buf from its right end. The do-while emits at least one digit, so 0 gives "0".
    buf[15 - count++] = "0123456789ABCDEF"[AValue & 0xF];
    AValue >>= 4;
  } while (AValue != 0);
  // ADigits only pads and never truncates: IntToHex(255, 4) gives "00FF", and IntToHex(255, 1)
  // gives "FF".
  size_t zeros = ADigits > count ? static_cast<size_t>(ADigits - count) : 0;
  String result(zeros, u'0');
  result.append(buf + 16 - count, buf + 16);
  return result;
}

namespace {

// The common scan of integer text: leading blanks, a sign, then decimal digits
// or hex digits behind "$", "0x" or "0X", and nothing after. The magnitude
// must fit in 64 bits; each caller checks its own range.
struct TIntText {
  bool Negative = false;
  bool Hex = false;
  uint64_t Magnitude = 0;
};

bool ScanInteger(const String& S, TIntText& AResult) {
  size_t i = 0;
  const size_t n = S.size();
  while (i < n && S[i] <= u' ') ++i;
  AResult = TIntText();
  if (i < n && (S[i] == u'+' || S[i] == u'-')) AResult.Negative = S[i++] == u'-';
  if (i < n && S[i] == u'$') {
    AResult.Hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    AResult.Hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", fails here. Trailing blanks are
  // not skipped, so they fail as bad digits.
  if (i == n) return false;
  uint64_t value = 0;
  for (; i < n; ++i) {
    Char c = S[i];
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (AResult.Hex && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (AResult.Hex && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return false;
    }
    if (AResult.Hex) {
      // A hex value with any of its top four bits set would lose them on the shift.
      if (value > (UINT64_MAX >> 4)) return false;
      value = (value << 4) | digit;
    } else {
      // This tests value * 10 + digit <= UINT64_MAX without doing the overflowing multiplication.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  AResult.Magnitude = value;
  return true;
}

// Hex text is the two's complement of the target width, so "$FFFFFFFF" is -1
// as a 32-bit integer; decimal text must lie within the signed range.
template <class TInt> bool ToSigned(const TIntText& AText, TInt& AValue) {
  using TUnsigned = std::make_unsigned_t<TInt>;
  constexpr uint64_t maxUnsigned = std::numeric_limits<TUnsigned>::max();
  constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<TInt>::max());
  TUnsigned bits = 0;
  if (AText.Hex) {
    if (AText.Magnitude > maxUnsigned) return false;
    bits = static_cast<TUnsigned>(AText.Magnitude);
  } else {
    // A negative decimal may reach one past the positive maximum: "-2147483648" fits an int32, and
    // "2147483648" does not.
    if (AText.Magnitude > maxPositive + (AText.Negative ? 1 : 0)) return false;
    bits = static_cast<TUnsigned>(AText.Magnitude);
  }
  // Negation is done in the unsigned type, where it wraps: 5 becomes 2^32 - 5, which converts to
  // -5. So "-$1" also gives -1.
  if (AText.Negative) bits = static_cast<TUnsigned>(TUnsigned{0} - bits);
  AValue = static_cast<TInt>(bits);
  return true;
}

[[noreturn]] void RaiseInvalidInteger(const String& S) {
  throw EConvertError(u"'%s' is not a valid integer value", {S});
}

} // namespace

bool TryStrToInt(const String& S, int32_t& AValue) {
  TIntText text;
  return ScanInteger(S, text) && ToSigned(text, AValue);
}

bool TryStrToInt64(const String& S, int64_t& AValue) {
  TIntText text;
  return ScanInteger(S, text) && ToSigned(text, AValue);
}

bool TryStrToUInt64(const String& S, uint64_t& AValue) {
  TIntText text;
  // A minus sign is accepted only on zero, so "-0" gives 0 and "-1" fails.
  if (!ScanInteger(S, text) || (text.Negative && text.Magnitude != 0)) return false;
  AValue = text.Magnitude;
  return true;
}

int32_t StrToInt(const String& S) {
  int32_t value = 0;
  if (!TryStrToInt(S, value)) RaiseInvalidInteger(S);
  return value;
}

int64_t StrToInt64(const String& S) {
  int64_t value = 0;
  if (!TryStrToInt64(S, value)) RaiseInvalidInteger(S);
  return value;
}

uint64_t StrToUInt64(const String& S) {
  uint64_t value = 0;
  if (!TryStrToUInt64(S, value)) RaiseInvalidInteger(S);
  return value;
}

int32_t StrToIntDef(const String& S, int32_t ADefault) {
  int32_t value = 0;
  // The default is also returned for empty or blank text, since ScanInteger finds no digits there.
  return TryStrToInt(S, value) ? value : ADefault;
}

int64_t StrToInt64Def(const String& S, int64_t ADefault) {
  int64_t value = 0;
  return TryStrToInt64(S, value) ? value : ADefault;
}

bool TryStrToFloat(const String& S, double& AValue) {
  // Check the shape first: from_chars alone would also take "inf", "nan" and
  // forms the run-time library rejects, and it does not take a '+' sign.
  size_t first = 0;
  size_t last = S.size();
  while (first < last && S[first] <= u' ') ++first;
  while (last > first && S[last - 1] <= u' ') --last;
  size_t i = first;
  bool negative = false;
  if (i < last && (S[i] == u'+' || S[i] == u'-')) negative = S[i++] == u'-';
  const size_t mantissaStart = i;
  size_t intDigits = 0;    // integer digits behind any leading zeros
  size_t leadingZeros = 0; // zeros right behind the point, before any digit
  bool seenNonZero = false;
  size_t digits = 0;
  for (; i < last && S[i] >= u'0' && S[i] <= u'9'; ++i, ++digits) {
    if (S[i] != u'0') seenNonZero = true;
    if (seenNonZero) ++intDigits;
  }
  if (i < last && S[i] == u'.') {
    for (++i; i < last && S[i] >= u'0' && S[i] <= u'9'; ++i, ++digits) {
      if (S[i] != u'0') seenNonZero = true;
      if (!seenNonZero) ++leadingZeros;
    }
  }
  // At least one mantissa digit is needed, so "." and "e5" fail while "5." and ".5" pass.
  if (digits == 0) return false;
  int64_t exponent = 0;
  if (i < last && (S[i] == u'e' || S[i] == u'E')) {
    ++i;
    bool expNegative = false;
    if (i < last && (S[i] == u'+' || S[i] == u'-')) expNegative = S[i++] == u'-';
    size_t expStart = i;
    for (; i < last && S[i] >= u'0' && S[i] <= u'9'; ++i) {
      // The exponent stops growing once it reaches 100000, far beyond any double, so a long
      // exponent cannot overflow int64. Its remaining digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (S[i] - u'0');
    }
    if (i == expStart) return false;
    if (expNegative) exponent = -exponent;
  }
  // Anything else left over rejects the text, such as "1.5x" or a blank inside the number.
  if (i != last) return false;

  // Only ASCII digits, '.', 'e' or 'E' and an exponent sign remain past mantissaStart, so
  // narrowing each code unit to char is exact. The leading sign was already taken off.
  std::string narrow(S.begin() + static_cast<ptrdiff_t>(mantissaStart),
                     S.begin() + static_cast<ptrdiff_t>(last));
  double value = 0;
  auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double becomes zero; too large is an error.
    int64_t magnitude =
        intDigits > 0 ? static_cast<int64_t>(intDigits) - 1 : -static_cast<int64_t>(leadingZeros) - 1;
    // magnitude is the decimal exponent of the first nonzero digit: "123" gives 2 and "0.005"
    // gives -3. "1e-400" gives 0 - 400 < 0, an underflow that becomes 0, while "1e400" gives 400
    // >= 0 and fails.
    if (!seenNonZero || magnitude + exponent >= 0) return false;
    value = 0;
  } else if (ec != std::errc() || end != narrow.data() + narrow.size()) {
    return false;
  }
  // The sign is applied after conversion, so "-0" yields negative zero.
  AValue = negative ? -value : value;
  return true;
}

double StrToFloat(const String& S) {
  double value = 0;
  if (!TryStrToFloat(S, value)) throw EConvertError(u"'%s' is not a valid floating point value", {S});
  return value;
}

bool StrToBool(const String& S) {
  // "True" and "False" match in any ASCII case. Any integer text is then accepted, nonzero meaning
  // true, so "$0" is false.
  if (SameText(S, u"True")) return true;
  if (SameText(S, u"False")) return false;
  int64_t value = 0;
  if (TryStrToInt64(S, value)) return value != 0;
  throw EConvertError(u"'%s' is not a valid boolean value", {S});
}

String BoolToStr(bool AValue, bool AUseBoolStrs) {
  if (AUseBoolStrs) return AValue ? u"True" : u"False";
  // The numeric form uses -1 for true, and StrToBool reads either form back.
  return AValue ? u"-1" : u"0";
}

} // namespace bw
