// Text routines: cutting, searching, splitting, comparing, replacing, numbers,
// locale-free formatting and the list helpers.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/StringList.h"

using namespace bw;

namespace {

// Copies a TStrings list into a vector so a whole list, even an empty one, can be checked with one
// EXPECT_EQ.
std::vector<String> Entries(const TStrings& AList) {
  std::vector<String> result;
  for (int32_t i = 0; i < AList.Count(); ++i) result.push_back(AList[i]);
  return result;
}

// CutToken returns the text before the first delimiter. With Delete it also cuts that token and
// the delimiter out of the input. When no delimiter matches, the whole input is the result: Delete
// then empties the input, and without Delete the input is left as it was. "xx" finds "XX" only
// when CaseSensitive is false. The embedded NUL case shows that lengths are counted, not C-string
// ends.
TEST(IdCutToken, CutsAtTheFirstDelimiter) {
  struct Case {
    String Input, Delim;
    bool Delete, CaseSensitive;
    String Result, Rest;
  };
  for (const Case& c : {
           Case{u"GET /index HTTP/1.1", u" ", true, true, u"GET", u"/index HTTP/1.1"},
           Case{u"abc", u":", true, true, u"abc", u""},
           Case{u"abc", u":", false, true, u"abc", u"abc"},
           Case{u"a:b:c", u":", false, true, u"a", u"a:b:c"},
           Case{u"nameXXvalue", u"xx", true, true, u"nameXXvalue", u""},
           Case{u"nameXXvalue", u"xx", true, false, u"name", u"value"},
           Case{u"a; B=1", u"; ", true, true, u"a", u"B=1"},
           Case{u":lead", u":", true, true, u"", u"lead"},
           Case{u"trail:", u":", true, true, u"trail", u""},
           Case{String(u"a\0b", 3), String(1, u'\0'), true, true, u"a", u"b"},
           Case{u"abc", u"", true, true, u"abc", u""},
       }) {
    // Copy first, because CutToken rewrites its first argument in place.
    String input = c.Input;
    EXPECT_EQ(CutToken(input, c.Delim, c.Delete, c.CaseSensitive), c.Result) << Utf8(c.Input);
    EXPECT_EQ(input, c.Rest) << Utf8(c.Input);
  }
}

// Positions are 1-based and 0 means no match. Start 0 acts like start 1. Start 5 lies past the
// 4-character text, and "cb" from 4 has only one character left, so both give 0. Negative and
// extreme starts give 0 as well.
TEST(IdTextSearch, TextPosAndPosFrom) {
  struct Case {
    String Sub, Text;
    int32_t Start, Expected;
  };
  for (const Case& c : {Case{u"b", u"abcb", 0, 2}, Case{u"b", u"abcb", 1, 2}, Case{u"b", u"abcb", 3, 4},
                        Case{u"b", u"abcb", 5, 0}, Case{u"cb", u"abcb", 4, 0}, Case{u"", u"abc", 1, 0},
                        Case{u"a", u"", 0, 0}, Case{u"x", u"abc", 1, 0}, Case{u"b", u"abcb", -1, 0},
                        Case{u"b", u"abcb", INT32_MIN, 0}, Case{u"b", u"abcb", INT32_MAX, 0}}) {
    EXPECT_EQ(PosFrom(c.Sub, c.Text, c.Start), c.Expected)
        << Utf8(c.Sub) << " in " << Utf8(c.Text) << " from " << c.Start;
  }
  // As checked here, TextPos matches case: "LO" is not found in "hello".
  EXPECT_EQ(TextPos(u"lo", u"hello"), 4);
  EXPECT_EQ(TextPos(u"LO", u"hello"), 0);
}

// The result is a 0-based index. The third argument true demands the exact case, so it finds "get"
// at 2. False takes the first case-free match, "GET" at 0. No match, or an empty array, gives -1.
TEST(IdTextSearch, FindInTextArray) {
  const std::vector<String> methods{u"GET", u"POST", u"get"};
  EXPECT_EQ(FindInTextArray(u"get", methods, true), 2);
  EXPECT_EQ(FindInTextArray(u"get", methods, false), 0);
  EXPECT_EQ(FindInTextArray(u"PUT", methods), -1);
  EXPECT_EQ(FindInTextArray(u"", {}), -1);
}

// --- SplitText ---------------------------------------------------------------------------

struct SplitCase {
  String Text;
  bool Trim;
  String Delim;
  std::vector<String> Entries;
  // 1-based offsets in Text where each entry begins, read back through SplitTextPosition.
  std::vector<int32_t> Positions;
};

// Keeps the generated test names short and readable.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << Utf8(c.Text) << (c.Trim ? "\" trimmed" : "\"");
}

class IdSplitText : public ::testing::TestWithParam<SplitCase> {};

// The list starts with "stale", so the checks also prove that SplitText clears the list before
// filling it. The final true stores each entry's position with it.
TEST_P(IdSplitText, PiecesAndPositions) {
  const SplitCase& c = GetParam();
  TStringList list;
  list.Add(u"stale");
  SplitText(c.Text, &list, c.Trim, c.Delim, true);
  EXPECT_EQ(Entries(list), c.Entries);
  std::vector<int32_t> positions;
  for (int32_t i = 0; i < list.Count(); ++i) positions.push_back(SplitTextPosition(&list, i));
  EXPECT_EQ(positions, c.Positions);

  // The second call must also clear the position objects left by the first call.
  SplitText(c.Text, &list, c.Trim, c.Delim); // without positions: same entries, no objects
  EXPECT_EQ(Entries(list), c.Entries);
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Objects(i), nullptr);
}

// Trace " a, ,b ,," trimmed: the outer blanks go first, leaving "a" at 2, " " at 4 kept as "", and
// "b" at 6. The empty pieces from ",," are dropped, as ",,x,,y" shows with x at 3 and y at 6. "; "
// is matched as a whole, so "k2;k3" stays one entry at 5. An empty delimiter gives one entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdSplitText,
    ::testing::Values(SplitCase{u" a, ,b ,,", true, u",", {u"a", u"", u"b"}, {2, 4, 6}},
                      SplitCase{u" a, ,b ,,", false, u",", {u" a", u" ", u"b "}, {1, 4, 6}},
                      SplitCase{u",,x,,y", false, u",", {u"x", u"y"}, {3, 6}},
                      SplitCase{u"k1; k2;k3", false, u"; ", {u"k1", u"k2;k3"}, {1, 5}},
                      SplitCase{u"  \t ", true, u",", {}, {}}, SplitCase{u"", false, u",", {}, {}},
                      SplitCase{u"  one  ", true, u",", {u"one"}, {3}},
                      SplitCase{u"no delimiter", false, u"", {u"no delimiter"}, {1}}));

// A list built with true refuses stored positions and raises EArgumentException. The same call
// without positions still works. A null list always raises.
TEST(IdSplitTextLists, AnOwningListCannotTakePositions) {
  TStringList owning(true);
  EXPECT_THROW(SplitText(u"a,b", &owning, false, u",", true), EArgumentException);
  SplitText(u"a,b", &owning, false); // without positions it is fine
  EXPECT_EQ(owning.Count(), 2);
  EXPECT_THROW(SplitText(u"a", nullptr, false), EArgumentException);
}

// --- Formatting, comparing, characters ---------------------------------------------------

TEST(IdFormatText, IgnoresTheUsersLocale) {
  // The locale name is copied into a std::string because the next setlocale call may overwrite the
  // buffer it points to. The results are captured and the locale restored before any check, so
  // de_DE's decimal comma cannot leak into later tests.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  const String formatted = FormatText(u"%.2f", {1234.5});
  const String mixed = FormatText(u"%s=%d (%.1f)", {u"n", 7, 1.5});
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(formatted, u"1234.50");
  EXPECT_EQ(mixed, u"n=7 (1.5)");
}

// Each comparison ignores case. An empty prefix or suffix matches any text, and a prefix longer
// than the text never matches.
TEST(IdTextCompare, CaseIgnoringComparisons) {
  EXPECT_TRUE(TextEquals(u"Content-Length", u"content-LENGTH"));
  EXPECT_FALSE(TextEquals(u"abc", u"abcd"));
  EXPECT_TRUE(TextBeginsWith(u"Content-Type", u"content-"));
  EXPECT_FALSE(TextBeginsWith(u"Con", u"Content"));
  EXPECT_TRUE(TextBeginsWith(u"", u""));
  EXPECT_TRUE(TextBeginsWith(u"x", u""));
  EXPECT_TRUE(TextFinishesWith(u"text/HTML", u"/html"));
  EXPECT_FALSE(TextFinishesWith(u"ml", u"html"));
  EXPECT_TRUE(TextFinishesWith(u"x", u""));
  EXPECT_EQ(ToLowerText(u"Basic REALM"), u"basic realm");
}

// Positions are 1-based. A position past the end gives false, but 0 or a negative position raises
// EIdException with the fixed message "Invalid ACharPos". An empty set of characters never
// matches.
TEST(IdTextCompare, CharAtIsChecksThePosition) {
  EXPECT_TRUE(CharAtIs(u"abc", 1, u'a'));
  EXPECT_FALSE(CharAtIs(u"abc", 2, u'a'));
  EXPECT_FALSE(CharAtIs(u"abc", 4, u'c'));
  EXPECT_FALSE(CharAtIs(u"abc", INT32_MAX, u'c'));
  EXPECT_TRUE(CharAtIsOneOf(u"a;b", 2, u",;"));
  EXPECT_FALSE(CharAtIsOneOf(u"a;b", 2, u""));
  EXPECT_FALSE(CharAtIsOneOf(u"a;b", 9, u";"));
  for (int32_t pos : {0, -1, INT32_MIN}) {
    try {
      CharAtIs(u"abc", pos, u'a');
      ADD_FAILURE() << "no exception for " << pos;
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), u"Invalid ACharPos");
    }
    EXPECT_THROW(CharAtIsOneOf(u"abc", pos, u"a"), EIdException);
  }
}

// --- Changing texts ----------------------------------------------------------------------------

TEST(IdTextChange, DeleteCharsClampsToTheText) {
  // Trace "abcde": (2,2) removes "bc"; (5,1) removes "e"; (6,1) is past the end and changes
  // nothing. A position or count of zero or less also changes nothing. A count beyond the end is
  // clamped, so (1,INT32_MAX) empties the text without overflow.
  struct Case {
    int32_t Pos, Count;
    String Expected;
  };
  for (const Case& c :
       {Case{2, 2, u"ade"}, Case{4, 99, u"abc"}, Case{5, 1, u"abcd"}, Case{6, 1, u"abcde"},
        Case{0, 2, u"abcde"}, Case{-1, 2, u"abcde"}, Case{1, 0, u"abcde"}, Case{1, -3, u"abcde"},
        Case{INT32_MIN, INT32_MAX, u"abcde"}, Case{1, INT32_MAX, u""}, Case{INT32_MAX, 1, u"abcde"}}) {
    String text = u"abcde";
    DeleteChars(text, c.Pos, c.Count);
    EXPECT_EQ(text, c.Expected) << c.Pos << "/" << c.Count;
  }
}

// Matches are taken left to right without overlap, and inserted text is never searched again. So
// "aaaa" with "aa"→"a" gives "aa", and "."→".." does not loop. An empty Old text leaves the text
// unchanged.
TEST(IdTextChange, ReplacementsNeverSearchWhatTheyInserted) {
  struct Case {
    String Text, Old, New, Every, First;
  };
  for (const Case& c :
       {Case{u"aaaa", u"aa", u"a", u"aa", u"aaa"}, Case{u"a.b.c", u".", u"..", u"a..b..c", u"a..b.c"},
        Case{u"abc", u"x", u"y", u"abc", u"abc"}, Case{u"abc", u"", u"y", u"abc", u"abc"},
        Case{u"%20%20", u"%20", u" ", u"  ", u" %20"}, Case{u"", u"a", u"b", u"", u""},
        Case{u"xx", u"x", u"", u"", u"x"}}) {
    EXPECT_EQ(ReplaceEvery(c.Text, c.Old, c.New), c.Every) << Utf8(c.Text);
    EXPECT_EQ(ReplaceFirst(c.Text, c.Old, c.New), c.First) << Utf8(c.Text);
  }
}

TEST(IdTextChange, ReplaceEveryIsLinear) {
  // A quadratic rebuild would take seconds here; a single pass takes microseconds.
  const String big(1 << 18, u'a');
  // 2^18 characters, each replaced by two, give 2^19, written as size_t{2} << 18.
  EXPECT_EQ(ReplaceEvery(big, u"a", u"bc").size(), size_t{2} << 18);
}

// --- Numbers ------------------------------------------------------------------------------------

TEST(IdTextNumbers, TextToIntTrimsAndRaisesConversionErrors) {
  // Surrounding blanks, tabs, CR and LF are trimmed before parsing. With a second argument, bad or
  // overflowing text returns that default instead of raising. 99999999999 exceeds int32, so -1
  // comes back.
  EXPECT_EQ(TextToInt(u"  42\t"), 42);
  EXPECT_EQ(TextToInt(u"\r\n-7 "), -7);
  EXPECT_EQ(TextToInt64(u" 9223372036854775807 "), INT64_MAX);
  EXPECT_EQ(TextToInt(u"x", 5), 5);
  EXPECT_EQ(TextToInt(u"99999999999", -1), -1);
  EXPECT_EQ(TextToInt64(u"", 3), 3);
  EXPECT_EQ(TextToInt64(u" 12 ", 3), 12);
  for (const String& bad :
       {String(u"4 2"), String(u""), String(u"  "), String(u"2147483648"), String(u"1e3")}) {
    // The EIdException handler comes first, so the failure must be an EConvertError that is not
    // also an EIdException. 2147483648 is INT32_MAX + 1, and embedded blanks or exponents are
    // rejected.
    try {
      TextToInt(bad);
      ADD_FAILURE() << "no exception for '" << Utf8(bad) << "'";
    } catch (const EIdException&) {
      ADD_FAILURE() << "an EIdException for '" << Utf8(bad) << "'";
    } catch (const EConvertError&) {
    }
  }
  EXPECT_THROW(TextToInt64(u"9223372036854775808"), EConvertError);
}

TEST(IdTextNumbers, ParseOctal64WrapsWithoutOverflowChecks) {
  // Digits accumulate base 8: "0644" = 6·64 + 4·8 + 4 = 420. A non-digit adds 0, so "1x" = 8. A
  // decimal digit adds its value, so "19" = 8 + 9 = 17. Forty sevens equal 2^120 − 1, which modulo
  // 2^64 has all bits set and reads as -1.
  EXPECT_EQ(ParseOctal64(u"17"), 15);
  EXPECT_EQ(ParseOctal64(u"0644"), 420);
  EXPECT_EQ(ParseOctal64(u""), 0);
  EXPECT_EQ(ParseOctal64(u"1x"), 8);                      // a non-digit counts 0
  EXPECT_EQ(ParseOctal64(u"19"), 17);                     // a decimal digit counts its value
  EXPECT_EQ(ParseOctal64(u"1777777777777777777777"), -1); // 2^64 - 1
  EXPECT_EQ(ParseOctal64(String(40, u'7')), -1);          // wraps modulo 2^64
}

TEST(IdTextNumbers, DecimalAndDigitChecks) {
  // The whole int64 range is accepted, including its minimum, and leading blanks are allowed.
  // Trailing blanks, empty text and INT64_MAX + 1 are not.
  EXPECT_TRUE(IsDecimalText(u"-9223372036854775808"));
  EXPECT_TRUE(IsDecimalText(u" 12"));
  EXPECT_FALSE(IsDecimalText(u"9223372036854775808"));
  EXPECT_FALSE(IsDecimalText(u"12 "));
  EXPECT_FALSE(IsDecimalText(u""));

  struct Case {
    int32_t Length, Index;
    bool Expected;
  };
  // On "123a5" the index is 1-based and length -1 runs to the end: from 1 the run hits 'a', from 5
  // "5" is true, and 6 is past the end. A length of 0 or an index of 0 gives false. INT32_MAX is
  // cut at the text end, and INT32_MIN gives false without overflow.
  for (const Case& c :
       {Case{-1, 1, false}, Case{3, 1, true}, Case{-1, 5, true}, Case{2, 4, false}, Case{0, 1, false},
        Case{-1, 6, false}, Case{1, 0, false}, Case{INT32_MAX, INT32_MIN, false}, Case{INT32_MAX, 5, true}}) {
    EXPECT_EQ(IsDigitRun(u"123a5", c.Length, c.Index), c.Expected) << c.Length << " @ " << c.Index;
  }
  EXPECT_TRUE(IsDigitChar(u'0'));
  EXPECT_FALSE(IsDigitChar(u'\u0660')); // other scripts' digits are not protocol digits
}

TEST(IdTextNumbers, SmallChoices) {
  EXPECT_EQ(MaxOf(INT32_MIN, -1), -1);
  EXPECT_EQ(MinOf(3, -3), -3);
  EXPECT_EQ(MinOf(int64_t{1} << 40, int64_t{5}), 5);
  // Choose returns the second argument when the condition is true, else the third.
  EXPECT_EQ(Choose(false, 1, 2), 2);
  EXPECT_EQ(Choose(true, u"a", u"b"), u"a");
}

TEST(IdTextEncodingChoice, FirstSetWinsElseTheSharedKind) {
  const IIdTextEncodingPtr utf8 = SharedUTF8Encoding();
  const IIdTextEncodingPtr latin = Shared8BitEncoding();
  // The first non-null encoding of the first two wins. With both null, the shared encoding for the
  // kind is returned, and it is the same object as SharedUTF8Encoding().
  EXPECT_EQ(ChooseEncoding(utf8, latin, tekASCII), utf8);
  EXPECT_EQ(ChooseEncoding(nullptr, latin, tekASCII), latin);
  EXPECT_EQ(ChooseEncoding(nullptr, nullptr, tekUTF8), utf8);
}

// --- Lists and paths --------------------------------------------------------------------------

TEST(IdTextLists, IndexOfNameInHonoursTheWantedCase) {
  // A name is the text before '='. The third argument picks case matching regardless of the list's
  // own setting: after SetCaseSensitive(true), false still finds "Host" for "HOST". An entry
  // without '=' has no name, so an empty name matches nothing.
  TStringList list; // not case-sensitive by default
  list.Add(u"novalue");
  list.Add(u"Host=a");
  list.Add(u"host=b");
  EXPECT_EQ(IndexOfNameIn(&list, u"HOST"), 1);
  EXPECT_EQ(IndexOfNameIn(&list, u"host", true), 2);
  EXPECT_EQ(IndexOfNameIn(&list, u"HOST", true), -1);
  EXPECT_EQ(IndexOfNameIn(&list, u"", true), -1); // an entry without '=' has no name
  list.SetCaseSensitive(true);
  EXPECT_EQ(IndexOfNameIn(&list, u"HOST", false), 1);
  EXPECT_EQ(IndexOfNameIn(&list, u"host", true), 2);
  // ValueAt gives the text after '='. An entry without '=' gives "", and index -1 gives "", but an
  // index past the end raises EStringListError.
  EXPECT_EQ(ValueAt(&list, 2), u"b");
  EXPECT_EQ(ValueAt(&list, 0), u"");
  EXPECT_EQ(ValueAt(&list, -1), u"");
  EXPECT_THROW(ValueAt(&list, 3), EStringListError);
}

TEST(IdTextLists, WithTrailingPathDelimiter) {
  // A '/' is appended only when it is missing, so empty text becomes "/".
  EXPECT_EQ(WithTrailingPathDelimiter(u"/tmp"), u"/tmp/");
  EXPECT_EQ(WithTrailingPathDelimiter(u"/tmp/"), u"/tmp/");
  EXPECT_EQ(WithTrailingPathDelimiter(u""), u"/");
}

} // namespace
