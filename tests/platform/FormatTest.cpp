// Format and FloatToStr: directives, rounding, argument errors, and output
// that stays the same under a locale with a decimal comma.
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "platform/SysUtils.h"

using namespace bw;

namespace {

// One Format call: the format, its arguments, and the exact text it must produce.
struct TFormatCase {
  const char16_t* Format;
  std::vector<TVarRec> Args;
  const char16_t* Expected;
};

// Runs every case, comparing results as UTF-8 and tagging each failure with its format string, so
// a mismatch in a long table names the row that broke.
void ExpectCases(const std::vector<TFormatCase>& ACases) {
  for (const TFormatCase& c : ACases) {
    SCOPED_TRACE(Utf8(c.Format));
    EXPECT_EQ(Utf8(Format(c.Format, c.Args)), Utf8(c.Expected));
  }
}

// The precision pads with zeros after the sign ("%.4d" of -5 gives "-0005") and never shortens a
// number ("%.1d" of 123). %u and %x read a 32-bit argument as unsigned 32 bits, so -1 gives
// 4294967295 or FFFFFFFF. A 64-bit argument gives 64 bits, so int64_t -2 gives sixteen hex digits.
TEST(FormatTest, IntegerDirectives) {
  ExpectCases({
      {u"%d", {42}, u"42"},
      {u"%d", {-42}, u"-42"},
      {u"%D", {7}, u"7"},
      {u"%.2d", {6}, u"06"},
      {u"%.4d", {-5}, u"-0005"},
      {u"%.1d", {123}, u"123"},
      {u"%d", {int64_t{INT64_MIN}}, u"-9223372036854775808"},
      {u"%d", {uint64_t{UINT64_MAX}}, u"18446744073709551615"},
      {u"%d", {uint32_t{4000000000u}}, u"4000000000"},
      {u"%u", {-1}, u"4294967295"},
      {u"%u", {int64_t{-1}}, u"18446744073709551615"},
      {u"%x", {255}, u"FF"},
      {u"%X", {0xabc}, u"ABC"},
      {u"%.4x", {255}, u"00FF"},
      {u"%x", {-1}, u"FFFFFFFF"},
      {u"%x", {int64_t{-2}}, u"FFFFFFFFFFFFFFFE"},
      {u"%x", {uint64_t{0x123456789ABCDEF0}}, u"123456789ABCDEF0"},
  });
}

// %e without a precision uses 15 significant digits and a three-digit exponent, and %f, %n and %m
// default to two decimals. Halves round away from zero (0.5 to 1, -2.5 to -3), but rounding works
// on the stored binary value, so 2.675 gives 2.67. A result that rounds to zero loses its minus
// sign (-0.001 to 0.00). %g switches to exponent form below 1E-4 and once the integer part needs
// 16 digits. %m puts negatives in parentheses.
TEST(FormatTest, FloatDirectives) {
  ExpectCases({
      {u"%e", {1234.5}, u"1.23450000000000E+003"},
      {u"%.3e", {1234.5}, u"1.23E+003"},
      {u"%.2e", {-0.000125}, u"-1.3E-004"},
      {u"%e", {0.0}, u"0.00000000000000E+000"},
      {u"%.1e", {9.96}, u"1E+001"},
      {u"%e", {1e300}, u"1.00000000000000E+300"},
      {u"%f", {1234.5}, u"1234.50"},
      {u"%.0f", {1234.5}, u"1235"},
      {u"%.0f", {0.5}, u"1"},
      {u"%.0f", {-2.5}, u"-3"},
      {u"%.2f", {0.125}, u"0.13"},
      {u"%.2f", {2.675}, u"2.67"}, // the double lies below 2.675
      {u"%.2f", {1.005}, u"1.00"}, // and below 1.005
      {u"%.2f", {-0.001}, u"0.00"},
      {u"%.1f", {9.95}, u"9.9"},
      {u"%.1f", {9.96}, u"10.0"},
      {u"%.3f", {1e-10}, u"0.000"},
      {u"%f", {3}, u"3.00"},
      {u"%f", {int64_t{-7}}, u"-7.00"},
      {u"%.30f", {0.5}, u"0.500000000000000000"}, // precision capped at 18
      {u"%f", {1e20}, u"100000000000000000000.00"},
      {u"%g", {1234.5}, u"1234.5"},
      {u"%g", {0.00001}, u"1E-5"},
      {u"%g", {0.0001}, u"0.0001"},
      {u"%g", {0.1}, u"0.1"},
      {u"%g", {-0.0}, u"0"},
      {u"%g", {100.0}, u"100"},
      {u"%g", {123456789012345.0}, u"123456789012345"},
      {u"%g", {1e15}, u"1E15"},
      {u"%g", {999999999999999.9}, u"1E15"},
      {u"%g", {1.0 / 3}, u"0.333333333333333"},
      {u"%.3g", {1234.5}, u"1.23E3"},
      {u"%.2g", {0.125}, u"0.13"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%n", {-1234.5}, u"-1,234.50"},
      {u"%.0n", {999.5}, u"1,000"},
      {u"%n", {123.0}, u"123.00"},
      {u"%m", {1234.5}, u"$1,234.50"},
      {u"%m", {-1234.5}, u"($1,234.50)"},
      {u"%.0m", {1234567}, u"$1,234,567"},
      {u"%m", {-0.001}, u"$0.00"},
      {u"%f", {std::nan("")}, u"NAN"},
      {u"%e", {std::numeric_limits<double>::infinity()}, u"INF"},
      {u"%g", {-std::numeric_limits<double>::infinity()}, u"-INF"},
  });
}

// Width pads with spaces and never cuts ("[%2s]" of "abcd"), "-" pads on the right, and "%.Ns"
// keeps N characters. "N:" picks an argument by index, and later unindexed directives carry on
// after it, so "%1:s %0:s %s" ends with argument 1 again. "*" takes width or precision from the
// next integer argument, and a negative width left-aligns like "-".
TEST(FormatTest, TextWidthIndexAndLiterals) {
  // Accented letters and a character outside the BMP, stored as a surrogate pair, must pass
  // through %s unchanged.
  const String wide = u"gr\u00FC\u00DF \U0001F600";
  ExpectCases({
      {u"", {}, u""},
      {u"plain text", {}, u"plain text"},
      {u"100%%", {}, u"100%"},
      {u"%s", {u"abc"}, u"abc"},
      {u"%s", {wide}, wide.c_str()},
      {u"%s", {String()}, u""},
      {u"%s", {u'x'}, u"x"},
      {u"%.3s", {u"abcdef"}, u"abc"},
      {u"%.0s", {u"abc"}, u""},
      {u"[%5s|%-5s]", {u"ab", u"cd"}, u"[   ab|cd   ]"},
      {u"[%2s]", {u"abcd"}, u"[abcd]"},
      {u"[%6.2f]", {3.14159}, u"[  3.14]"},
      {u"[%-8d]", {-12}, u"[-12     ]"},
      {u"[%6.3d]", {7}, u"[   007]"},
      {u"%1:s %0:s %s", {u"a", u"b"}, u"b a b"},
      {u"%0:s%0:s", {u"x"}, u"xx"},
      {u"[%*d]", {5, 42}, u"[   42]"},
      {u"[%-*d]", {4, 1}, u"[1   ]"},
      {u"[%*d]", {-4, 1}, u"[1   ]"},
      {u"%.*f", {1, 2.25}, u"2.3"},
      {u"%*.*s", {4, 2, u"abcdef"}, u"  ab"},
      {u"%s at %d: %.1f%%", {u"cpu", 3, 99.95}, u"cpu at 3: 100.0%"},
      {u"caf\u00E9 %d", {1}, u"caf\u00E9 1"},
  });
}

// %p prints the address in hex, zero-padded to two digits per pointer byte, so a null pointer
// gives all zeros. The "$" prefix lets StrToUInt64 parse the text back so it can be compared with
// the address.
TEST(FormatTest, PointerShowsAllHexDigits) {
  int object = 0;
  const void* p = &object;
  String text = Format(u"%p", {p});
  ASSERT_EQ(text.size(), sizeof(void*) * 2);
  EXPECT_EQ(StrToUInt64(u"$" + text), reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(Format(u"%p", {static_cast<const void*>(nullptr)}), String(sizeof(void*) * 2, u'0'));
}

// Every bad case must throw EConvertError with the one fixed message naming the format. The cases
// cover missing arguments, argument types that do not fit the directive, a directive cut off at
// the end, an unknown letter, flags out of order, an index past the arguments, a "*" argument that
// is not an integer, and a width too large.
TEST(FormatTest, InvalidDirectiveOrArgumentRaises) {
  struct TBadCase {
    const char16_t* Format;
    std::vector<TVarRec> Args;
  };
  const std::vector<TBadCase> cases = {
      {u"%d", {}},     {u"%d %d", {1}},       {u"%d", {u"12"}},     {u"%d", {1.5}},    {u"%d", {true}},
      {u"%d", {u'1'}}, {u"%x", {2.0}},        {u"%s", {5}},         {u"%s", {false}},  {u"%f", {u"1.5"}},
      {u"%p", {7}},    {u"%", {1}},           {u"abc%", {}},        {u"%5", {1}},      {u"%-", {1}},
      {u"%.", {1.0}},  {u"%q", {1}},          {u"%5-d", {1}},       {u"%2:d", {1, 2}}, {u"%*d", {u"5", 1}},
      {u"%*d", {5}},   {u"%.*f", {1.0, 2.0}}, {u"%99999999d", {1}},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Format));
    try {
      Format(c.Format, c.Args);
      // Reached only when Format returned normally; the loop goes on so every case is still
      // checked.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Format '" + String(c.Format) + u"' invalid or incompatible with argument");
    }
  }
}

// FloatToStr rounds to 15 significant digits, so 2/3 ends in 667. It switches to exponent form
// without padding the exponent (1E20, 1.5E-7), unlike %e.
TEST(FormatTest, FloatToStrUsesFifteenSignificantDigits) {
  const std::pair<double, const char16_t*> cases[] = {
      {0.0, u"0"},
      {0.1, u"0.1"},
      {-1.5, u"-1.5"},
      {100.0, u"100"},
      {1.0 / 3, u"0.333333333333333"},
      {2.0 / 3, u"0.666666666666667"},
      {1e20, u"1E20"},
      {1.5e-7, u"1.5E-7"},
      {123456.789, u"123456.789"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(FloatToStr(value), expected) << value;
  }
}

// 200 pairs of a 1000-character chunk and its index. The expected size adds 200000 for the chunks
// and the digits of 0 to 199: ten of one digit, ninety of two and a hundred of three.
TEST(FormatTest, LongOutputIsBuiltWhole) {
  const String chunk(1000, u'x');
  std::vector<TVarRec> args;
  String format;
  for (int i = 0; i < 200; ++i) {
    format += u"%s%d";
    args.emplace_back(chunk);
    args.emplace_back(i);
  }
  String text = Format(format, args);
  EXPECT_EQ(text.size(), 200 * 1000 + 10 + 90 * 2 + 100 * 3);
  // The tail must be the last chunk followed by "199", so nothing was lost or reordered near the
  // end of the long result.
  EXPECT_EQ(text.substr(text.size() - 1003), chunk + u"199");
}

// Format never reads the locale: the C locale (printf, strtod) and the C++
// global locale are both switched to a decimal comma here.
class FormatLocaleTest : public ::testing::Test {
protected:
  // Saves both locales before a test changes them, so TearDown can put them back for the tests
  // that run later in the same process.
  void SetUp() override {
    FSavedC = std::setlocale(LC_ALL, nullptr);
    FSavedCpp = std::locale();
  }
  // The C locale and the C++ global locale are restored separately, each from its own saved value.
  void TearDown() override {
    std::setlocale(LC_ALL, FSavedC.c_str());
    std::locale::global(FSavedCpp);
  }

  // Output must match the classic period-decimal form whatever locale is active, and StrToFloat
  // must accept only a period, rejecting "2,25".
  static void ExpectEnglishOutput() {
    EXPECT_EQ(Format(u"%.2f", {1234.5}), u"1234.50");
    EXPECT_EQ(Format(u"%n", {1234567.891}), u"1,234,567.89");
    EXPECT_EQ(Format(u"%m", {-1234.5}), u"($1,234.50)");
    EXPECT_EQ(Format(u"%e", {1234.5}), u"1.23450000000000E+003");
    EXPECT_EQ(Format(u"%g", {0.5}), u"0.5");
    EXPECT_EQ(FloatToStr(2.25), u"2.25");
    EXPECT_EQ(StrToFloat(u"2.25"), 2.25);
    EXPECT_THROW(StrToFloat(u"2,25"), EConvertError);
  }

private:
  // The name setlocale returned, copied because later setlocale calls may overwrite the buffer it
  // points into.
  std::string FSavedC;
  std::locale FSavedCpp;
};

// A numpunct with the separators of a decimal-comma locale; the C++ side can
// always be switched this way, whatever locales the system has installed.
class CommaNumpunct : public std::numpunct<char> {
protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Grouping by three, so the probe prints 1234.5 as "1.234,5".
  std::string do_grouping() const override { return "\3"; }
};

// Tries common locale names until one is accepted and really uses a comma decimal point; if none
// is installed the test is skipped rather than failed.
TEST_F(FormatLocaleTest, CLocaleWithDecimalComma) {
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "de_DE",       "fr_FR.UTF-8",
                              "fr_FR.utf8",  "nl_NL.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8",
                              "ru_RU.UTF-8", "pt_BR.UTF-8", "de_AT.UTF-8"};
  const char* chosen = nullptr;
  for (const char* name : candidates) {
    if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      chosen = name;
      break;
    }
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  char probe[32];
  // Confirms through snprintf that the C library now writes a comma, so a pass below cannot come
  // from a locale switch that silently did nothing.
  std::snprintf(probe, sizeof probe, "%.2f", 1234.5);
  ASSERT_STREQ(probe, "1234,50") << "the C locale did not switch";
  ExpectEnglishOutput();
}

TEST_F(FormatLocaleTest, CppGlobalLocaleWithDecimalComma) {
  // The locale takes ownership of the facet created with new and deletes it when the last locale
  // using it goes.
  std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  std::ostringstream probe;
  probe << 1234.5;
  ASSERT_EQ(probe.str(), "1.234,5") << "the C++ global locale did not switch";
  ExpectEnglishOutput();
}

} // namespace
