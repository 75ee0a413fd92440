// The exception base, system error texts, text helpers, number conversion
// and UTF-8 conversion.
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

using namespace bw;

namespace {

// --- Exceptions ---------------------------------------------------------------------

TEST(SysUtilsTest, ExceptionKeepsMessageAndUtf8What) {
  // The message is kept as UTF-16 exactly as given, and what() returns the same text encoded as
  // UTF-8.
  Exception plain(u"caf\u00E9 \u20AC");
  EXPECT_EQ(plain.Message(), u"caf\u00E9 \u20AC");
  EXPECT_STREQ(plain.what(), "caf\xC3\xA9 \xE2\x82\xAC");

  // what() follows SetMessage, so the UTF-8 text is not fixed at construction.
  plain.SetMessage(u"other");
  EXPECT_STREQ(plain.what(), "other");

  // The formatting constructor fills the placeholders in order from the list: %s takes the string
  // and %d the integer.
  EConvertError formatted(u"%s at %d", {u"line", 7});
  EXPECT_EQ(formatted.Message(), u"line at 7");
  EXPECT_STREQ(formatted.what(), "line at 7");
}

TEST(SysUtilsTest, RaiseLastOSErrorCarriesCodeAndSystemText) {
  // The expected text is a fixed prefix, the decimal code, CR LF, then the system text for that
  // code. The literals assume the POSIX values ENOENT 2 and EACCES 13.
  const String expected = u"System Error.  Code: 2.\r\n" + SysErrorMessage(ENOENT);
  EXPECT_FALSE(SysErrorMessage(ENOENT).empty());
  try {
    // Without an argument RaiseLastOSError reads errno, so errno is set directly before the call.
    errno = ENOENT;
    RaiseLastOSError();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_EQ(e.Message(), expected);
  }
  try {
    // With an explicit code, errno is not consulted.
    RaiseLastOSError(EACCES);
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EACCES);
    EXPECT_EQ(e.Message(), u"System Error.  Code: 13.\r\n" + SysErrorMessage(EACCES));
  }
}

// --- Text -----------------------------------------------------------------------------

TEST(SysUtilsTest, TrimAndCase) {
  // The padding mixes tab, blank, a control character and CR LF. All of it is stripped from the
  // ends while the inner blank stays.
  const String padded = u"\t \x01 a b \r\n";
  EXPECT_EQ(Trim(padded), u"a b");
  EXPECT_EQ(TrimLeft(padded), u"a b \r\n");
  EXPECT_EQ(TrimRight(padded), u"\t \x01 a b");
  // A string made only of padding trims to empty.
  EXPECT_EQ(Trim(u" \t "), u"");

  // Only ASCII letters change case.
  EXPECT_EQ(UpperCase(u"Content-Type \u00E9z"), u"CONTENT-TYPE \u00E9Z");
  EXPECT_EQ(LowerCase(u"ETag \u00C9"), u"etag \u00C9");
  // SameText folds ASCII case only, so the accented pair differs, and strings of different length
  // never match.
  EXPECT_TRUE(SameText(u"Content-LENGTH", u"content-length"));
  EXPECT_FALSE(SameText(u"\u00E9", u"\u00C9"));
  EXPECT_FALSE(SameText(u"abc", u"abcd"));
  // CompareText folds case, so the third letter decides. A longer string with an equal prefix
  // sorts after the shorter one.
  EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareText(u"abcd", u"ABC"), 0);
  // CompareStr is case-sensitive, and lower-case letters have higher code units than upper-case
  // ones, so "abc" sorts after "ABC".
  EXPECT_GT(CompareStr(u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareStr(u"x", u"x"), 0);
  EXPECT_FALSE(SameStr(u"a", u"A"));
}

TEST(SysUtilsTest, PositionsAreOneBasedAndClamped) {
  // Pos gives the 1-based index of the first match at or after the optional start. It gives 0 for
  // no match, an empty needle, or a start outside the string.
  EXPECT_EQ(Pos(u"b", u"abcb"), 2);
  // Starting at 3 skips the 'b' at 2 and finds the one at 4.
  EXPECT_EQ(Pos(u"b", u"abcb", 3), 4);
  EXPECT_EQ(Pos(u"b", u"abcb", 5), 0);
  EXPECT_EQ(Pos(u"b", u"abcb", 0), 0);
  EXPECT_EQ(Pos(u"", u"abc"), 0);
  EXPECT_EQ(Pos(u"x", u"abc"), 0);

  const String s = u"abcdef";
  // Copy takes up to Count characters from a 1-based Index. An Index below 1 is clamped to 1 and
  // the full count is taken from there, so (-5, 3) gives "abc".
  EXPECT_EQ(Copy(s, 2, 3), u"bcd");
  EXPECT_EQ(Copy(s, 4), u"def");
  EXPECT_EQ(Copy(s, 0, 2), u"ab");
  EXPECT_EQ(Copy(s, -5, 3), u"abc");
  // A count running past the end is cut to what remains, and Index plus INT32_MAX does not
  // overflow into a wrong result.
  EXPECT_EQ(Copy(s, 5, INT32_MAX), u"ef");
  EXPECT_EQ(Copy(s, 7, 1), u"");
  EXPECT_EQ(Copy(s, 2, -1), u"");
  EXPECT_EQ(Copy(s, INT32_MAX, INT32_MAX), u"");

  // Each case runs Delete on a fresh copy of "abcdef".
  struct TDeleteCase {
    int32_t Index, Count;
    const char16_t* Expected;
  };
  // An index of 0 or past the end, or a zero count, leaves the text unchanged. A count past the
  // end deletes to the end, so (3, INT32_MAX) leaves "ab".
  for (const TDeleteCase& c :
       {TDeleteCase{2, 2, u"adef"}, TDeleteCase{5, 10, u"abcd"}, TDeleteCase{0, 2, u"abcdef"},
        TDeleteCase{7, 1, u"abcdef"}, TDeleteCase{1, 0, u"abcdef"}, TDeleteCase{3, INT32_MAX, u"ab"}}) {
    String t = s;
    Delete(t, c.Index, c.Count);
    EXPECT_EQ(t, c.Expected) << c.Index << "," << c.Count;
  }

  String t = u"ad";
  // Insert places the text before the 1-based position. Positions below 1 insert at the front, and
  // positions past the end append.
  Insert(u"bc", t, 2);
  EXPECT_EQ(t, u"abcd");
  Insert(u"<", t, -3);
  Insert(u">", t, 100);
  EXPECT_EQ(t, u"<abcd>");

  EXPECT_EQ(StringOfChar(u'-', 3), u"---");
  // A negative count yields an empty string.
  EXPECT_EQ(StringOfChar(u'-', -1), u"");
}

TEST(SysUtilsTest, QuotedTextRoundTrips) {
  // QuotedStr doubles each quote character inside the text and wraps the text in it. The quote
  // character defaults to the apostrophe.
  EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
  EXPECT_EQ(QuotedStr(u"a\"b", u'"'), u"\"a\"\"b\"");

  const String line = u"x,\"a\"\"b\",y";
  // pos is 1-based and points at the opening quote. A doubled quote inside becomes a single quote
  // in the result.
  int32_t pos = 3;
  EXPECT_EQ(ExtractQuotedStr(line, pos, u'"'), u"a\"b");
  // Traced: the quote at 3 opens, a, the doubled quote and b fill 4 to 7, and the closing quote is
  // at 8, so pos ends at 9.
  EXPECT_EQ(pos, 9); // on the ',' behind the closing quote

  const String open = u"'abc";
  pos = 1;
  // With no closing quote the rest of the text is taken, and pos ends one past the end: 5 for this
  // four-character string.
  EXPECT_EQ(ExtractQuotedStr(open, pos, u'\''), u"abc");
  EXPECT_EQ(pos, 5);

  pos = 2; // not at a quote: nothing taken, nothing moved
  EXPECT_EQ(ExtractQuotedStr(open, pos, u'\''), u"");
  EXPECT_EQ(pos, 2);
  pos = 99;
  EXPECT_EQ(ExtractQuotedStr(open, pos, u'\''), u"");
  EXPECT_EQ(pos, 99);
}

// --- Numbers ----------------------------------------------------------------------------

TEST(SysUtilsTest, IntegerToText) {
  // INT64_MIN is converted correctly even though its magnitude has no positive int64 counterpart.
  EXPECT_EQ(IntToStr(0), u"0");
  EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(UIntToStr(UINT64_MAX), u"18446744073709551615");
  // IntToHex writes upper-case digits, padded with zeros to at least the given width. A wider
  // value is never truncated.
  EXPECT_EQ(IntToHex(0x0A, 2), u"0A");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), u"ABCDEF");
  EXPECT_EQ(IntToHex(0, 0), u"0");
  // Width 20 exceeds the 16 digits of a 64-bit value, giving four leading zeros.
  EXPECT_EQ(IntToHex(UINT64_MAX, 20), u"0000FFFFFFFFFFFFFFFF");
}

TEST(SysUtilsTest, StrToIntAcceptsTheRunTimeForms) {
  // Leading blanks and a sign are allowed, and $ or 0x selects hexadecimal. Hex text is read as a
  // 32-bit pattern, so $FFFFFFFF is -1 and $80000000 is INT32_MIN. Leading zeros never count
  // toward the width.
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"0", 0},
      {u"42", 42},
      {u" \t+42", 42},
      {u"-17", -17},
      {u"007", 7},
      {u"2147483647", INT32_MAX},
      {u"-2147483648", INT32_MIN},
      {u"$FF", 255},
      {u"0x1f", 31},
      {u"0X1F", 31},
      {u"-$10", -16},
      {u"$7FFFFFFF", INT32_MAX},
      {u"$FFFFFFFF", -1},
      {u"$80000000", INT32_MIN},
      {u"$000000000000001", 1},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(StrToInt(text), expected) << Utf8(text);
  }
}

TEST(SysUtilsTest, StrToIntRejectsBadTextAndOverflow) {
  // Rejected: trailing or inner blanks, decimals out of range, prefixes without digits, hex wider
  // than 32 bits, fractions, exponents, doubled signs, a lone sign, and a non-ASCII digit.
  const char16_t* cases[] = {
      u"",  u" ",   u"42 ",        u"4 2",   u"2147483648", u"-2147483649", u"99999999999999999999",
      u"$", u"0x",  u"$100000000", u"$G",    u"1.5",        u"abc",         u"--1",
      u"+", u"+-1", u"1e3",        u"\uFF11"};
  for (const char16_t* text : cases) {
    SCOPED_TRACE(Utf8(text));
    try {
      StrToInt(text);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      // The error message quotes the input unchanged.
      EXPECT_EQ(e.Message(), u"'" + String(text) + u"' is not a valid integer value");
    }
    // On failure TryStrToInt leaves the output as it was, so the 12 must survive, and StrToIntDef
    // returns its default.
    int32_t value = 12;
    EXPECT_FALSE(TryStrToInt(text, value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(StrToIntDef(text, -3), -3);
  }
}

TEST(SysUtilsTest, SixtyFourBitConversions) {
  EXPECT_EQ(StrToInt64(u"9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64(u"-9223372036854775808"), INT64_MIN);
  // The 64-bit conversion reads hex as a 64-bit pattern. All ones is -1, while $FFFFFFFF is now a
  // positive value.
  EXPECT_EQ(StrToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64(u"$FFFFFFFF"), 0xFFFFFFFF);
  EXPECT_EQ(StrToInt64Def(u"9223372036854775808", 5), 5);
  EXPECT_EQ(StrToInt64Def(u"-9223372036854775809", 5), 5);
  // Seventeen hex digits overflow 64 bits, so the default comes back.
  EXPECT_EQ(StrToInt64Def(u"$10000000000000000", 5), 5);
  EXPECT_THROW(StrToInt64(u"12x"), EConvertError);

  EXPECT_EQ(StrToUInt64(u"18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(StrToUInt64(u"0xFFFFFFFFFFFFFFFF"), UINT64_MAX);
  // "-0" passes the unsigned conversion because its value is zero, while "-1" is refused.
  EXPECT_EQ(StrToUInt64(u"-0"), 0u);
  uint64_t value = 9;
  EXPECT_FALSE(TryStrToUInt64(u"18446744073709551616", value));
  EXPECT_FALSE(TryStrToUInt64(u"-1", value));
  // Both failed attempts left value at its starting 9.
  EXPECT_EQ(value, 9u);
}

TEST(SysUtilsTest, StrToFloatUsesThePointWhateverTheLocale) {
  // The decimal point is always '.'. Surrounding blanks and CR LF are trimmed, a sign is allowed,
  // and either the integer or the fraction part may be missing. Underflow such as 1e-400 gives
  // zero.
  const std::pair<const char16_t*, double> cases[] = {
      {u"1.5", 1.5}, {u" -2.5e3 ", -2500}, {u"+.5", 0.5},  {u"5.", 5},    {u"1E-3", 0.001},
      {u"0", 0},     {u"1e+2", 100},       {u"1e-400", 0}, {u"0.1", 0.1}, {u"\t7\r\n", 7},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(StrToFloat(text), expected) << Utf8(text);
  }
  // A negative value that underflows keeps the sign of its zero.
  EXPECT_TRUE(std::signbit(StrToFloat(u"-1e-400")));

  // Rejected: a comma separator, an exponent without digits or without a mantissa, a lone point,
  // several points, nan and inf, hex, overflow past the double range, and blanks inside.
  const char16_t* bad[] = {u"",      u" ",   u"1,5", u"abc",  u"1e",    u"e5",  u".",
                           u"1.2.3", u"nan", u"inf", u"0x10", u"1e400", u"- 1", u"1 2"};
  for (const char16_t* text : bad) {
    SCOPED_TRACE(Utf8(text));
    try {
      StrToFloat(text);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"'" + String(text) + u"' is not a valid floating point value");
    }
  }
}

TEST(SysUtilsTest, BooleanText) {
  // The words true and false match without case, and the numeric forms -1 and 0 are accepted too.
  // Other words raise.
  EXPECT_TRUE(StrToBool(u"true"));
  EXPECT_TRUE(StrToBool(u"TRUE"));
  EXPECT_FALSE(StrToBool(u"False"));
  EXPECT_TRUE(StrToBool(u"-1"));
  EXPECT_FALSE(StrToBool(u"0"));
  EXPECT_THROW(StrToBool(u"yes"), EConvertError);
  // By default BoolToStr writes -1 or 0; with the second argument true it writes capitalised
  // words.
  EXPECT_EQ(BoolToStr(true), u"-1");
  EXPECT_EQ(BoolToStr(false), u"0");
  EXPECT_EQ(BoolToStr(true, true), u"True");
  EXPECT_EQ(BoolToStr(false, true), u"False");
}

// --- UTF-8 -------------------------------------------------------------------------------

TEST(SysUtilsTest, Utf8RoundTrips) {
  using namespace std::string_literals;
  // The string-literal suffix keeps the embedded NUL and the "end" after it. The text also
  // includes a character that needs a surrogate pair and the highest code point.
  const String text = u"ASCII caf\u00E9 \u20AC \U0001D11E \U0010FFFF \0end"s;
  const std::string utf8 = UTF8Encode(text);
  EXPECT_EQ(utf8, "ASCII caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF \0end"s);
  EXPECT_EQ(UTF8Decode(utf8), text);
  EXPECT_EQ(UTF8Decode(""), u"");
  EXPECT_EQ(UTF8Encode(u""), "");

  // Runs of ASCII around a multi-byte character at every offset of the block
  // copies.
  for (size_t at = 0; at < 20; ++at) {
    String mixed(19, u'a');
    // Inserts one non-ASCII BMP character followed by a surrogate pair.
    mixed.insert(at, u"\u00FF\U0001F600");
    EXPECT_EQ(UTF8Decode(UTF8Encode(mixed)), mixed) << at;
  }
}

// Well-formed means no sequence the decoder would replace; an encoded
// U+FFFD is well-formed.
TEST(SysUtilsTest, Utf8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xEF\xBF\xBD", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"caf\xE9", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},
      {"\x80", false},
  };
  for (const auto& [bytes, valid] : cases) {
    // The check takes a raw pointer and length, so it does not stop at a NUL byte.
    EXPECT_EQ(IsValidUTF8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), valid) << bytes;
  }
}

TEST(SysUtilsTest, Utf8DecodeReplacesEachMaximalInvalidSubpart) {
  // Each maximal invalid subpart becomes one U+FFFD. A truncated prefix that was valid so far
  // counts once, as in the two truncated cases. A byte that can never start or continue the
  // sequence counts alone, so the overlong two-byte form gives two.
  const std::pair<std::string, String> cases[] = {
      {"\x80", u"\uFFFD"},                               // stray continuation byte
      {"\xBF\x80", u"\uFFFD\uFFFD"},                     // two of them
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong '/'
      {"\xC1\xBF", u"\uFFFD\uFFFD"},                     // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong three-byte
      {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong four-byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded high surrogate
      {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},           // encoded low surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},                     // invalid lead byte
      {"\xFF", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"}, // truncated at the end
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xE2\x82"
       "A",
       u"\uFFFD"
       "A"}, // broken by ASCII
      {"\xC3"
       "\xC3\xA9",
       u"\uFFFD\u00E9"},           // broken by a new lead
      {"\xED\x9F\xBF", u"\uD7FF"}, // just below the surrogates
      {"\xEE\x80\x80", u"\uE000"}, // just above them
      // The example the Unicode standard gives for maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"abcdefg\x80hijklmnop", u"abcdefg\uFFFDhijklmnop"}, // inside the block copy
  };
  for (const auto& [bytes, expected] : cases) {
    // PrintToString escapes the raw bytes so the failure message stays readable.
    EXPECT_EQ(UTF8Decode(bytes), expected) << ::testing::PrintToString(bytes);
  }
}

TEST(SysUtilsTest, Utf8EncodeReplacesUnpairedSurrogates) {
  // Each unpaired surrogate becomes the three-byte encoding of U+FFFD. In the last case only the
  // first of two high surrogates is unpaired; the second pairs with the low one that follows.
  const std::pair<String, std::string> cases[] = {
      {String(1, Char(0xD800)), "\xEF\xBF\xBD"},
      {String(1, Char(0xDC00)), "\xEF\xBF\xBD"},
      {String{Char(0xD83D), u'a'}, "\xEF\xBF\xBD"
                                   "a"},
      {String{Char(0xDE00), Char(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // a pair in the wrong order
      {String{u'x', Char(0xD83D), Char(0xD83D), Char(0xDE00)}, "x\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(UTF8Encode(text), expected);
  }
}

} // namespace
