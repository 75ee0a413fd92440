// The text encodings: each kind's primitives, the argument checks of the
// convenience forms, code pages through the system conversion, and the shared
// instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "core/IdCodePages.h"
#include "core/IdException.h"
#include "core/IdTextEncoding.h"

using namespace bw;

namespace {

// Each value is cut to its low 8 bits, so the lists can hold byte values written as plain ints.
TIdBytes Bytes(std::initializer_list<int> AValues) {
  TIdBytes result;
  for (int value : AValues) result.push_back(static_cast<uint8_t>(value));
  return result;
}

TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

// Runs ACall and returns the message of the EArgumentException it raised;
// fails when it raises nothing or anything else.
String ArgumentError(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const EIdException& e) {
    ADD_FAILURE() << "EIdException instead of EArgumentException: " << e.what();
    return {};
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(EArgumentException)) << e.what();
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// --- Kinds ---------------------------------------------------------------------

struct KindCase {
  const char* Name;
  IIdTextEncodingPtr (*Get)();
  bool SingleByte;
  // The maximum byte count for 10 characters, as GetMaxByteCount reports it.
  int32_t MaxBytesFor10;
  // MaxCharsFor10 and MaxCharsFor11 bracket odd and even byte counts, which matters for the
  // two-byte forms.
  int32_t MaxCharsFor10;
  int32_t MaxCharsFor11;
  TIdBytes Preamble;
};

// The bounds follow from each form's unit size. UTF-16 allows (10 + 1) * 2 = 22 bytes and 10 / 2 +
// 1 = 6 characters, and 11 / 2 + 1 = 7. UTF-8 allows (10 + 1) * 3 = 33 bytes and 10 + 1 = 11
// characters.
TEST(IdTextEncoding, KindsReportTheirSizesAndPreambles) {
  const KindCase cases[] = {
      {"ASCII", SharedASCIIEncoding, true, 10, 10, 11, {}},
      {"8Bit", Shared8BitEncoding, true, 10, 10, 11, {}},
      {"UTF16LE", SharedUTF16LEEncoding, false, 22, 6, 7, Bytes({0xFF, 0xFE})},
      {"UTF16BE", SharedUTF16BEEncoding, false, 22, 6, 7, Bytes({0xFE, 0xFF})},
      {"UTF7", SharedUTF7Encoding, false, 32, 10, 11, {}},
      {"UTF8", SharedUTF8Encoding, false, 33, 11, 12, Bytes({0xEF, 0xBB, 0xBF})},
      // The system code page is UTF-8: (n + 1) * 4 bytes at most.
      {"OSDefault", SharedOSDefaultEncoding, false, 44, 10, 11, Bytes({0xEF, 0xBB, 0xBF})},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.Name);
    IIdTextEncodingPtr encoding = c.Get();
    EXPECT_EQ(encoding->GetIsSingleByte(), c.SingleByte);
    EXPECT_EQ(encoding->GetMaxByteCount(10), c.MaxBytesFor10);
    EXPECT_EQ(encoding->GetMaxCharCount(10), c.MaxCharsFor10);
    EXPECT_EQ(encoding->GetMaxCharCount(11), c.MaxCharsFor11);
    EXPECT_EQ(encoding->GetPreamble(), c.Preamble);
  }
  // Code pages 1200 and 1201 report the same byte-order marks as the UTF-16 kinds. Code page 1252
  // has no preamble and allows 10 + 1 = 11 bytes, while the double-byte 932 allows (10 + 1) * 2 =
  // 22.
  EXPECT_EQ(TIdMBCSEncoding(1200).GetPreamble(), Bytes({0xFF, 0xFE}));
  EXPECT_EQ(TIdMBCSEncoding(1201).GetPreamble(), Bytes({0xFE, 0xFF}));
  EXPECT_TRUE(TIdMBCSEncoding(1252).GetPreamble().empty());
  EXPECT_TRUE(TIdMBCSEncoding(1252).GetIsSingleByte());
  EXPECT_EQ(TIdMBCSEncoding(1252).GetMaxByteCount(10), 11);
  EXPECT_FALSE(TIdMBCSEncoding(932).GetIsSingleByte());
  EXPECT_EQ(TIdMBCSEncoding(932).GetMaxByteCount(10), 22);
}

// The default is the shared ASCII object itself. Every code unit above 0x7F becomes '?' (63), so
// the emoji's surrogate pair yields two of them. Bytes above 0x7F decode to U+FFFD, while 0x7F
// stays as it is.
TEST(IdTextEncoding, DefaultIsAsciiWithReplacements) {
  IIdTextEncodingPtr encoding = SharedDefaultEncoding();
  EXPECT_EQ(encoding, SharedASCIIEncoding());
  EXPECT_EQ(encoding->GetBytes(String(u"a\u00e9\U0001F600")), Bytes({'a', 63, 63, 63}));
  EXPECT_EQ(encoding->GetString(Bytes({0x41, 0xE9, 0x80, 0x7F})), u"A\uFFFD\uFFFD\x7F");
}

// All 256 byte values map to the code unit of equal value and back. Code units above 0xFF have no
// byte and become '?'.
TEST(IdTextEncoding, EightBitKeepsEveryByte) {
  IIdTextEncodingPtr encoding = Shared8BitEncoding();
  TIdBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  String text = encoding->GetString(all);
  ASSERT_EQ(text.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(text[i], Char(i));
  EXPECT_EQ(encoding->GetBytes(text), all);
  EXPECT_EQ(encoding->GetBytes(String(u"\u00ff\u0100\u20ac")), Bytes({0xFF, 63, 63}));
}

// The emoji is written as its surrogate pair, D83D then DE00, each unit in the kind's byte order.
TEST(IdTextEncoding, Utf16ByteOrders) {
  const String text = u"A\u20ac\U0001F600";
  EXPECT_EQ(SharedUTF16LEEncoding()->GetBytes(text), Bytes({0x41, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(SharedUTF16BEEncoding()->GetBytes(text), Bytes({0, 0x41, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00}));
  // An odd last byte is not part of any character.
  EXPECT_EQ(SharedUTF16LEEncoding()->GetString(Bytes({0x41, 0, 0x42})), u"A");
  EXPECT_EQ(SharedUTF16BEEncoding()->GetString(Bytes({0, 0x41, 0})), u"A");
  // The character count ignores the odd byte the same way GetString does.
  EXPECT_EQ(SharedUTF16BEEncoding()->GetCharCount(Bytes({0, 0x41, 0})), 1);
}

// --- Argument checks -----------------------------------------------------------

struct CheckCase {
  const char* Name;
  // Each call receives the encoding under check, so one table serves both kinds.
  std::function<void(const IIdTextEncoding&)> Call;
  const char16_t* Message;
};

// Text forms take a 1-based index, character arrays a 0-based index that must name an element, and
// byte arrays an index that must lie inside the array. Index 5 on "abc" is reported as a count
// error, while index 4 with count 0 is accepted elsewhere.
TEST(IdTextEncoding, ArgumentChecksRaiseTheRunTimeArgumentError) {
  const String abc = u"abc";
  const TIdWideChars ab = {u'a', u'b'};
  const TIdBytes three = Bytes({'x', 'y', 'z'});
  const Char* const noChars = nullptr;
  const uint8_t* const noBytes = nullptr;
  // The calls fail before they write, so the destinations can be shared.
  TIdBytes out(4);
  TIdBytes none;
  TIdWideChars outChars(3);
  const CheckCase cases[] = {
      // Texts: 1-based index, count up to the end.
      {"text index 0", [&](auto& e) { e.GetBytes(abc, 0, 1); }, u"Character index out of bounds (0)"},
      {"text count past end", [&](auto& e) { e.GetBytes(abc, 1, 4); }, u"Invalid count (4)"},
      {"text negative count", [&](auto& e) { e.GetByteCount(abc, 2, -1); }, u"Invalid count (-1)"},
      {"text index past end", [&](auto& e) { e.GetByteCount(abc, 5, 0); }, u"Invalid count (0)"},
      {"text huge index", [&](auto& e) { e.GetBytes(abc, INT32_MAX, 1); }, u"Invalid count (1)"},
      // Character arrays: 0-based index that must name an element.
      {"chars empty", [&](auto& e) { e.GetByteCount(TIdWideChars(), 0, 0); },
       u"Character index out of bounds (0)"},
      {"chars index at end", [&](auto& e) { e.GetBytes(ab, 2, 0); }, u"Character index out of bounds (2)"},
      {"chars negative index", [&](auto& e) { e.GetByteCount(ab, -1, 1); },
       u"Character index out of bounds (-1)"},
      {"chars count past end", [&](auto& e) { e.GetByteCount(ab, 1, 2); }, u"Invalid count (2)"},
      // Byte arrays.
      {"bytes index at end", [&](auto& e) { e.GetCharCount(three, 3, 0); }, u"Invalid destination index (3)"},
      {"bytes empty", [&](auto& e) { e.GetString(TIdBytes(), 0, 0); }, u"Invalid destination index (0)"},
      {"bytes count past end", [&](auto& e) { e.GetChars(three, 1, 3); }, u"Invalid destination array"},
      // Writing into a byte array, checks in their order.
      {"encode no source", [&](auto& e) { e.GetBytes(noChars, 3, out, 0); }, u"Invalid source array"},
      {"encode empty destination", [&](auto& e) { e.GetBytes(abc, 1, 3, none, 0); },
       u"Invalid destination array"},
      {"encode negative count", [&](auto& e) { e.GetBytes(abc.data(), -2, out, 0); }, u"Invalid count (-2)"},
      {"encode index at end", [&](auto& e) { e.GetBytes(abc, 1, 3, out, 4); },
       u"Invalid destination index (4)"},
      {"encode negative index", [&](auto& e) { e.GetBytes(ab, 0, 1, out, -1); },
       u"Invalid destination index (-1)"},
      {"encode too little room", [&](auto& e) { e.GetBytes(abc, 1, 3, out, 2); },
       u"Invalid destination array"},
      // Writing into a character array.
      {"decode no source", [&](auto& e) { e.GetChars(noBytes, 2, outChars, 0); }, u"Invalid source array"},
      {"decode negative count", [&](auto& e) { e.GetChars(three, 0, -1, outChars, 0); },
       u"Invalid count (-1)"},
      {"decode index past end", [&](auto& e) { e.GetChars(three, 0, 3, outChars, 4); },
       u"Invalid destination index (4)"},
      {"decode too little room", [&](auto& e) { e.GetChars(three, 0, 3, outChars, 1); },
       u"Invalid destination array"},
      // The primitive forms.
      {"count no source", [&](auto& e) { e.GetByteCount(noChars, 1); }, u"Invalid source array"},
      {"count negative", [&](auto& e) { e.GetCharCount(three.data(), -5); }, u"Invalid count (-5)"},
      {"encode no destination",
       [&](auto& e) { e.GetBytes(abc.data(), 3, static_cast<uint8_t*>(nullptr), 3); },
       u"Invalid destination array"},
      {"decode negative room", [&](auto& e) { e.GetChars(three.data(), 3, outChars.data(), -1); },
       u"Invalid count (-1)"},
      {"max bytes negative", [&](auto& e) { e.GetMaxByteCount(-1); }, u"Invalid count (-1)"},
      {"max chars negative", [&](auto& e) { e.GetMaxCharCount(-3); }, u"Invalid count (-3)"},
  };
  // ASCII and UTF-8 both map "abc" to three bytes and "xyz" to three characters.
  for (IIdTextEncodingPtr encoding : {SharedASCIIEncoding(), SharedUTF8Encoding()}) {
    // Both encodings must give the same message for every case, so the checks run before any
    // kind-specific work.
    for (const CheckCase& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(ArgumentError([&] { c.Call(*encoding); }), c.Message);
    }
  }
  // For UTF-8 the bound (INT32_MAX + 1) * 3 cannot be held in 32 bits, so the call raises with the
  // count it was given.
  EXPECT_EQ(ArgumentError([] { SharedUTF8Encoding()->GetMaxByteCount(INT32_MAX); }),
            u"Invalid count (2147483647)");
}

TEST(IdTextEncoding, RangesAtTheEdgesAreEmptyNotErrors) {
  IIdTextEncodingPtr e = SharedASCIIEncoding();
  const String abc = u"abc";
  // Index 4 on a three-character text, one past the end, with count 0 is an empty range, not an
  // error.
  EXPECT_EQ(e->GetByteCount(abc, 4, 0), 0);
  EXPECT_TRUE(e->GetBytes(abc, 4, 0).empty());
  EXPECT_EQ(e->GetBytes(abc, 2, 2), Bytes("bc"));
  EXPECT_EQ(e->GetBytes(TIdWideChars{u'a', u'b', u'c'}, 1, 0), TIdBytes());
  // For the forms that return a new result from a byte array, a negative count gives an empty
  // result. GetChars into a given array raises on the same count.
  EXPECT_EQ(e->GetCharCount(Bytes("xyz"), 1, -4), 0);
  EXPECT_EQ(e->GetString(Bytes("xyz"), 2, -1), u"");
  EXPECT_EQ(e->GetString(Bytes("xyz"), 1, 2), u"yz");
  EXPECT_EQ(e->GetByteCount(String()), 0);
  EXPECT_TRUE(e->GetChars(TIdBytes()).empty());
  EXPECT_EQ(e->GetString(static_cast<const uint8_t*>(nullptr), 0), u"");

  TIdBytes out(5, 0);
  // The three bytes go to indexes 2 to 4 of the 5-byte array, and the zeros before them stay.
  EXPECT_EQ(e->GetBytes(abc, 1, 3, out, 2), 3);
  EXPECT_EQ(out, Bytes({0, 0, 'a', 'b', 'c'}));
  TIdBytes none;
  // An empty destination is accepted when nothing is to be written. With count 3 the same
  // destination raises "Invalid destination array".
  EXPECT_EQ(e->GetBytes(abc, 4, 0, none, 0), 0); // nothing to write
  TIdWideChars chars(2);
  EXPECT_EQ(e->GetChars(Bytes("xyz"), 1, 2, chars, 0), 2);
  EXPECT_EQ(chars, (TIdWideChars{u'y', u'z'}));
  // A destination index equal to the array length is accepted only when count is 0; index 4 into
  // three elements raises.
  EXPECT_EQ(e->GetChars(Bytes("xyz"), 0, 0, chars, 2), 0); // index at the end, nothing to write
}

// Every index and count at and around the edges, through every form that
// takes them: each call either works or raises the argument error, and never
// touches memory outside the arrays (the sanitizer build checks that).
TEST(IdTextEncoding, EdgeArgumentsNeverReachOutside) {
  // The é makes the text one byte longer in UTF-8, and the byte array holds its two-byte UTF-8
  // form, so counts and sizes differ between the encodings.
  const String text = u"ab\u00e9";
  const TIdWideChars chars(text.begin(), text.end());
  const TIdBytes bytes = Bytes("xy\xC3\xA9");
  const int32_t values[] = {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, INT32_MAX};
  int calls = 0;
  // Only EArgumentException is swallowed. Any other exception leaves the lambda and fails the
  // test.
  auto attempt = [&](const std::function<void()>& ACall) {
    ++calls;
    try {
      ACall();
    } catch (const EArgumentException&) {
    }
  };
  // The three kinds cover one byte per character, two bytes per unit and a variable length.
  for (IIdTextEncodingPtr e : {SharedASCIIEncoding(), SharedUTF16BEEncoding(), SharedUTF8Encoding()}) {
    for (int32_t index : values) {
      for (int32_t count : values) {
        attempt([&] { e->GetByteCount(chars, index, count); });
        attempt([&] { e->GetByteCount(text, index, count); });
        attempt([&] { e->GetBytes(chars, index, count); });
        attempt([&] { e->GetBytes(text, index, count); });
        attempt([&] { e->GetCharCount(bytes, index, count); });
        attempt([&] { e->GetChars(bytes, index, count); });
        attempt([&] { e->GetString(bytes, index, count); });
        attempt([&] { e->GetMaxByteCount(count); });
        attempt([&] { e->GetMaxCharCount(count); });
        for (int32_t target : values) {
          // Fresh destinations for each target, of 4 bytes and 3 characters, so any write beyond
          // them lands outside an array the sanitizer build watches.
          TIdBytes out(4);
          TIdWideChars outChars(3);
          attempt([&] { e->GetBytes(chars, index, count, out, target); });
          attempt([&] { e->GetBytes(text, index, count, out, target); });
          // A pointer form cannot know its array: only counts that fit it.
          if (count <= static_cast<int32_t>(text.size())) {
            attempt([&] { e->GetBytes(text.data(), count, out, target); });
          }
          attempt([&] { e->GetChars(bytes, index, count, outChars, target); });
          if (count <= static_cast<int32_t>(bytes.size())) {
            attempt([&] { e->GetChars(bytes.data(), count, outChars, target); });
          }
        }
      }
    }
  }
  // Confirms the loops ran, so the test cannot pass with no calls made.
  EXPECT_GT(calls, 0);
}

TEST(IdTextEncoding, PrimitivesStopAtTheRoomGiven) {
  uint8_t bytes[8] = {};
  // ASCII fits two of the three characters in 2 bytes. UTF-16BE fits two characters, 4 bytes, in a
  // room of 5, leaving the odd byte unused.
  EXPECT_EQ(SharedASCIIEncoding()->GetBytes(u"abc", 3, bytes, 2), 2);
  EXPECT_EQ(SharedUTF16BEEncoding()->GetBytes(u"abc", 3, bytes, 5), 4);
  // A character is written whole or not at all.
  EXPECT_EQ(SharedUTF8Encoding()->GetBytes(u"a\u00e9", 2, bytes, 2), 1);
  EXPECT_EQ(TIdMBCSEncoding(932).GetBytes(u"a\u65e5", 2, bytes, 2), 1);
  Char chars[1] = {};
  // The four-byte sequence decodes to a surrogate pair. With room for one character nothing is
  // written, and the same holds for the GB18030 four-byte form under 54936.
  EXPECT_EQ(SharedUTF8Encoding()->GetChars(Bytes("\xF0\x9F\x98\x80").data(), 4, chars, 1), 0);
  EXPECT_EQ(TIdMBCSEncoding(54936).GetChars(Bytes({0x94, 0x39, 0xFC, 0x36}).data(), 4, chars, 1), 0);
}

// --- UTF-8 ---------------------------------------------------------------------

TEST(IdTextEncoding, Utf8RoundTripsNonBmpText) {
  const String text = u"ASCII \u00e9\u00df \u20ac \u65e5\u672c \U0001F600\U00010348 end";
  // The system code page is UTF-8, so the OS default kind must match UTF-8 byte for byte, pairs
  // included.
  for (IIdTextEncodingPtr encoding : {SharedUTF8Encoding(), SharedOSDefaultEncoding()}) {
    TIdBytes bytes = encoding->GetBytes(text);
    EXPECT_EQ(bytes, Bytes(Utf8(text)));
    EXPECT_EQ(encoding->GetByteCount(text), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(encoding->GetString(bytes), text);
    EXPECT_EQ(encoding->GetCharCount(bytes), static_cast<int32_t>(text.size()));
    EXPECT_EQ(encoding->GetBytes(encoding->GetString(bytes)), bytes);
  }
  // An unpaired surrogate cannot be written and becomes U+FFFD.
  EXPECT_EQ(SharedUTF8Encoding()->GetBytes(String(u"a") + Char(0xD800) + u"b"), Bytes("a\xEF\xBF\xBD"
                                                                                      "b"));
}

// Overlong forms, encoded surrogates, values above U+10FFFF and an F5 lead give one U+FFFD per
// byte. A sequence cut short gives a single U+FFFD, and the ASCII byte after it is kept.
// GetCharCount must agree with the decoded length in every case.
TEST(IdTextEncoding, Utf8InvalidSequencesDecodeToReplacements) {
  struct Case {
    const char* Name;
    std::string_view Bytes;
    const char16_t* Text;
  } cases[] = {
      {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       u"\uFFFD"
       "A"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"stray continuation", "\x80x", u"\uFFFDx"},
  };
  IIdTextEncodingPtr encoding = SharedUTF8Encoding();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdBytes bytes = Bytes(c.Bytes);
    EXPECT_EQ(encoding->GetString(bytes), c.Text);
    EXPECT_EQ(encoding->GetCharCount(bytes), static_cast<int32_t>(String(c.Text).size()));
  }
}

TEST(IdTextEncoding, Utf8AgreesWithTheRunTimeDecoder) {
  // Random bytes drawn mostly from lead and continuation bytes, so that most
  // strings hold broken sequences of every kind.
  std::mt19937 random(12345);
  const uint8_t pool[] = {0x41, 0x80, 0xBF, 0xA0, 0x9F, 0x90, 0x8F, 0xC2, 0xDF, 0xE0,
                          0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xC0, 0xFF, 0x00, 0x7F, 0xE2};
  IIdTextEncodingPtr encoding = SharedUTF8Encoding();
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 23 bytes.
    std::string bytes(random() % 24, '\0');
    for (char& b : bytes) b = static_cast<char>(pool[random() % std::size(pool)]);
    // UTF8Decode from the run-time library serves as the reference, both for the decoded text and
    // for re-encoding it.
    String expected = UTF8Decode(bytes);
    ASSERT_EQ(encoding->GetString(Bytes(bytes)), expected) << round;
    ASSERT_EQ(encoding->GetCharCount(Bytes(bytes)), static_cast<int32_t>(expected.size())) << round;
    ASSERT_EQ(encoding->GetBytes(expected), Bytes(Utf8(expected))) << round;
  }
}

// --- Code pages ----------------------------------------------------------------

TEST(IdTextEncoding, CodePagesConvertBothWays) {
  struct Case {
    int32_t CodePage;
    const char16_t* Text;
    TIdBytes Bytes;
  } cases[] = {
      {1252, u"\u20ac\u00e9", Bytes({0x80, 0xE9})},
      {1251, u"\u041f\u0440\u0438\u0432\u0435\u0442", Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})},
      {20866, u"\u041f\u0440\u0438\u0432\u0435\u0442", Bytes({0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4})},
      {932, u"\u65e5\u672c", Bytes({0x93, 0xFA, 0x96, 0x7B})},
      {950, u"\u4e2d\u6587", Bytes({0xA4, 0xA4, 0xA4, 0xE5})},
      {54936, u"\u4e2d\u6587\U0001F600", Bytes({0xD6, 0xD0, 0xCE, 0xC4, 0x94, 0x39, 0xFC, 0x36})},
      // A stateful code page: the text ends with the shift back to ASCII.
      {50220, u"\u65e5\u672c", Bytes({0x1B, 0x24, 0x42, 0x46, 0x7C, 0x4B, 0x5C, 0x1B, 0x28, 0x42})},
      {65000, u"A\u2262\u0391.", Bytes("A+ImIDkQ.")},
      {1200, u"A\U0001F600", Bytes({0x41, 0, 0x3D, 0xD8, 0x00, 0xDE})},
  };
  // Each case is checked in both directions, along with the two counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CodePage);
    TIdMBCSEncoding encoding(c.CodePage);
    const String text = c.Text;
    EXPECT_EQ(encoding.GetBytes(text), c.Bytes);
    EXPECT_EQ(encoding.GetByteCount(text), static_cast<int32_t>(c.Bytes.size()));
    EXPECT_EQ(encoding.GetString(c.Bytes), text);
    EXPECT_EQ(encoding.GetCharCount(c.Bytes), static_cast<int32_t>(text.size()));
  }
}

// Characters without a mapping become the code page's default character: '?' for most, 0x6F under
// EBCDIC 37, and U+FFFD for the Unicode forms. A surrogate pair is one character and yields one
// '?'. Under 50220 the shift back to ASCII comes before the '?' and the shift out again after it.
TEST(IdTextEncoding, CodePagesReplaceWhatTheyCannotConvert) {
  struct Case {
    const char* Name;
    int32_t CodePage;
    String Text;
    TIdBytes Bytes;
  } encodeCases[] = {
      {"not in 1252", 1252, u"a\u4e2db", Bytes("a?b")},
      {"pair is one character", 1252, u"a\U0001F600b", Bytes("a?b")},
      {"unpaired surrogate", 1252, String(u"a") + Char(0xDC00) + u"b", Bytes("a?b")},
      {"surrogate at the end", 1251, String(u"a") + Char(0xD800), Bytes("a?")},
      {"not in 932", 932, u"a\u0100", Bytes("a?")},
      {"shifts around the default", 50220, u"\u65e5\u20ac\u672c",
       Bytes({0x1B, 0x24, 0x42, 0x46, 0x7C, 0x1B, 0x28, 0x42, '?', 0x1B, 0x24, 0x42, 0x4B, 0x5C, 0x1B, 0x28,
              0x42})},
      {"EBCDIC default", 37, u"A\u4e2d", Bytes({0xC1, 0x6F})},
      {"Unicode forms use U+FFFD", 1201, String(u"A") + Char(0xDC00), Bytes({0, 0x41, 0xFF, 0xFD})},
  };
  for (const Case& c : encodeCases) {
    SCOPED_TRACE(c.Name);
    TIdMBCSEncoding encoding(c.CodePage);
    EXPECT_EQ(encoding.GetBytes(c.Text), c.Bytes);
    EXPECT_EQ(encoding.GetByteCount(c.Text), static_cast<int32_t>(c.Bytes.size()));
  }
  // An undefined byte, a cut-off lead byte or an incomplete GB18030 form each decode to one
  // U+FFFD. A bad trail byte in 932 replaces only the lead, and the 0x20 after it stays a space.
  struct DecodeCase {
    const char* Name;
    int32_t CodePage;
    TIdBytes Bytes;
    const char16_t* Text;
  } decodeCases[] = {
      {"undefined in 1252", 1252, Bytes({'a', 0x81, 'b'}), u"a\uFFFDb"},
      {"bad trail byte", 932, Bytes({0x82, 0x20, 'x'}), u"\uFFFD x"},
      {"lead byte at the end", 932, Bytes({'x', 0x93}), u"x\uFFFD"},
      {"incomplete four-byte form", 54936, Bytes({'x', 0x94, 0x39}), u"x\uFFFD"},
      {"lone surrogate keeps UTF-16 aligned", 1200, Bytes({0x00, 0xDC, 'A', 0, 'B', 0}), u"\uFFFDAB"},
      {"bad UTF-32 unit keeps the rest aligned", 12000, Bytes({0, 0, 0x11, 0, 'A', 0, 0, 0, 'B', 0, 0, 0}),
       u"\uFFFDAB"},
  };
  for (const DecodeCase& c : decodeCases) {
    SCOPED_TRACE(c.Name);
    TIdMBCSEncoding encoding(c.CodePage);
    EXPECT_EQ(encoding.GetString(c.Bytes), c.Text);
    EXPECT_EQ(encoding.GetCharCount(c.Bytes), static_cast<int32_t>(String(c.Text).size()));
  }
}

// Every code page in the table opens here, keeps ASCII letters, counts exactly
// and stays within its bound for a text full of shifts and unmappable characters.
TEST(IdTextEncoding, EveryTableCodePageWorks) {
  const String letters = u"HELLO, WORLD 0123456789"; // IBM290 has no lower case
  const String hard = u"a\u65e5b\u00e9\U0001F600\u0416\u4e2d" + String(1, Char(0xD800)) + u"z\uac00\n\u3042";
  // For every code page in the table: it must be available, keep upper-case ASCII through a round
  // trip and report exactly the bytes GetBytes produces. It must also stay within both maximum
  // counts.
  for (const TIdCodePageInfo& info : KnownCodePages()) {
    SCOPED_TRACE(info.CodePage);
    ASSERT_TRUE(IsCodePageAvailable(info.CodePage));
    TIdMBCSEncoding encoding(info.CodePage);
    EXPECT_EQ(encoding.CodePage(), info.CodePage);
    EXPECT_EQ(encoding.GetString(encoding.GetBytes(letters)), letters);
    TIdBytes bytes = encoding.GetBytes(hard);
    EXPECT_EQ(encoding.GetByteCount(hard), static_cast<int32_t>(bytes.size()));
    EXPECT_LE(static_cast<int32_t>(bytes.size()),
              encoding.GetMaxByteCount(static_cast<int32_t>(hard.size())));
    EXPECT_LE(encoding.GetCharCount(bytes), encoding.GetMaxCharCount(static_cast<int32_t>(bytes.size())));
  }
}

// Encoding into any room that holds the whole result gives the same bytes as
// GetBytes, and a smaller room a prefix of them. Some system converters refuse
// a character when the room left is below their longest form, before they look
// at the character; a last character without a mapping, whose default takes
// one byte, then stood at the edge of a buffer of exactly the counted size.
TEST(IdTextEncoding, EncodingGivesTheSameBytesWhateverTheRoom) {
  const String texts[] = {
      u"a\uFFFF", // no mapping outside the Unicode forms and GB18030
      String(u"a") + Char(0xDC00),
      String(u"\u65e5\u672c") + Char(0xD800),
      u"\u65e5\u672c\uFFFF",
      u"\uac00\u00e9\u3042\uFFFF\uFFFF",
      u"ab\u00e9\u65e5", // every character mapped somewhere
  };
  for (const TIdCodePageInfo& info : KnownCodePages()) {
    // A fresh TIdMBCSEncoding and the factory's object are both checked, since for the Unicode
    // code pages the factory hands out the shared kinds instead.
    const IIdTextEncodingPtr encodings[] = {std::make_shared<TIdMBCSEncoding>(info.CodePage),
                                            EncodingOfCodePage(info.CodePage)};
    for (const IIdTextEncodingPtr& encoding : encodings) {
      for (const String& text : texts) {
        SCOPED_TRACE(testing::Message() << info.CodePage << " " << Utf8(text));
        const int32_t length = static_cast<int32_t>(text.size());
        const TIdBytes bytes = encoding->GetBytes(text);
        const int32_t count = encoding->GetByteCount(text);
        ASSERT_EQ(static_cast<int32_t>(bytes.size()), count);
        // Room runs from 0 to count + 8. The destination has one spare byte, set to 0xCC at index
        // room, which must still be 0xCC afterwards.
        for (int32_t room = 0; room <= count + 8; ++room) {
          TIdBytes out(static_cast<size_t>(room) + 1, 0xCC);
          const int32_t written = encoding->GetBytes(text.data(), length, out.data(), room);
          // Once the room holds the whole result, the count must be exact. Below that it may be
          // smaller, but what was written must still match the start of GetBytes.
          if (room >= count) {
            ASSERT_EQ(written, count) << "room " << room;
          } else {
            ASSERT_LE(written, room) << "room " << room;
          }
          ASSERT_TRUE(std::equal(out.begin(), out.begin() + written, bytes.begin())) << "room " << room;
          ASSERT_EQ(out[static_cast<size_t>(room)], 0xCC) << "room " << room;
        }
      }
    }
  }
  // In 20932 and 51932 the unmapped U+FFFF at the end still becomes its one-byte default.
  EXPECT_EQ(TIdMBCSEncoding(20932).GetBytes(String(u"a\uFFFF")), Bytes("a?"));
  EXPECT_EQ(TIdMBCSEncoding(51932).GetBytes(String(u"\u65e5\uFFFF")), Bytes({0xC6, 0xFC, '?'}));
}

// GetMaxByteCount bounds what any text of that length encodes to. The worst
// text repeats the character that costs a code page the most bytes, alone or
// between ASCII letters where a code page shifts in and out around it; some
// converters write one precomposed letter as a base letter and a combining
// mark (Vietnamese in 1258, pointed Hebrew in 1255).
TEST(IdTextEncoding, MaxByteCountBoundsTheWorstText) {
  // The costliest characters over the code pages of the table, found by
  // encoding every code unit alone in each.
  const String candidates[] = {
      u"\u00c3", u"\u1ea0", u"\ufb2c",     u"\ufb4b",
      u"\u0080", u"\u00a1", u"\u00a2",     u"\u00a4",
      u"\u00a7", u"\u65e5", u"\uac00",     u"\uff61",
      u"\u3042", u"\uFFFF", u"\U0001F600", String(1, Char(0xD800)),
      u"+",      u"\u00e9", u"~",
  };
  // Each candidate is tried alone, followed by 'a' and preceded by 'a', repeated one to eight
  // times. The bound is checked at every length along the way.
  for (const TIdCodePageInfo& info : KnownCodePages()) {
    const IIdTextEncodingPtr encodings[] = {std::make_shared<TIdMBCSEncoding>(info.CodePage),
                                            EncodingOfCodePage(info.CodePage)};
    for (const IIdTextEncodingPtr& encoding : encodings) {
      for (const String& unit : candidates) {
        for (const String& step : {unit, unit + u"a", u"a" + unit}) {
          String text;
          for (int32_t repeat = 1; repeat <= 8; ++repeat) {
            text += step;
            const int32_t length = static_cast<int32_t>(text.size());
            ASSERT_LE(encoding->GetByteCount(text), encoding->GetMaxByteCount(length))
                << info.CodePage << " " << Utf8(text);
          }
        }
      }
    }
  }
  // 1258 writes Ã as 'A' plus a combining-mark byte, 2 bytes for one character, which the bound
  // has to allow for.
  EXPECT_EQ(TIdMBCSEncoding(1258).GetBytes(String(u"\u00c3")), Bytes({'A', 0xDE}));
}

// Each unknown number raises exactly EIdException, not a subclass, with the number in the message.
// The factory raises the same way.
TEST(IdTextEncoding, UnknownCodePageRaises) {
  for (int32_t codePage : {12345, 0, 1, 70000}) {
    try {
      TIdMBCSEncoding encoding(codePage);
      ADD_FAILURE() << codePage;
    } catch (const Exception& e) {
      EXPECT_EQ(typeid(e), typeid(EIdException));
      EXPECT_EQ(e.Message(), Format(u"Invalid codepage (%d)", {codePage}));
    }
  }
  EXPECT_THROW(EncodingOfCodePage(12345), EIdException);
}

TEST(IdTextEncoding, UsAsciiFallsBackTo1252Then437) {
  // Builds an availability check that knows only the given code pages, so the fallback choice can
  // be tested without the system.
  auto only = [](std::set<int32_t> AKnown) {
    return [AKnown](int32_t ACodePage) { return AKnown.count(ACodePage) > 0; };
  };
  struct Case {
    int32_t Asked;
    std::set<int32_t> Known;
    int32_t Used;
    bool Available;
  } cases[] = {
      {20127, {20127, 1252, 437}, 20127, true},
      {20127, {1252, 437}, 1252, true},
      {20127, {437}, 437, true},
      {20127, {}, 437, false},
      {1250, {1252, 437}, 1250, false}, // only US-ASCII has a fallback
  };
  // 20127 falls back to 1252 and then to 437. When none is known, 437 is chosen but reported
  // unavailable. Other code pages keep their own number and get no fallback.
  for (const Case& c : cases) {
    TIdCodePageChoice choice = ChooseCodePage(c.Asked, only(c.Known));
    EXPECT_EQ(choice.CodePage, c.Used) << c.Asked;
    EXPECT_EQ(choice.Available, c.Available) << c.Asked;
  }
  // This system knows US-ASCII itself.
  EXPECT_EQ(TIdMBCSEncoding(20127).CodePage(), 20127);
  EXPECT_EQ(TIdMBCSEncoding(20127).GetBytes(String(u"A\u00e9")), Bytes("A?"));
}

// The two flag values are kept as given and reported back. The default constructor uses
// kSystemAnsiCodePage.
TEST(IdTextEncoding, MbcsKeepsItsFlags) {
  TIdMBCSEncoding encoding(1252, 8, 0x80);
  EXPECT_EQ(encoding.CodePage(), 1252);
  EXPECT_EQ(encoding.MBToWCharFlags(), 8);
  EXPECT_EQ(encoding.WCharToMBFlags(), 0x80);
  EXPECT_EQ(TIdMBCSEncoding().CodePage(), kSystemAnsiCodePage);
}

// --- Shared instances and factories --------------------------------------------

// Eight threads ask for each kind at the same moment; all must get one object.
bool AllThreadsSeeOneInstancePerKind() {
  bool ok = true;
  for (IdTextEncodingType kind :
       {tekOSDefault, tek8Bit, tekASCII, tekUTF16BE, tekUTF16LE, tekUTF7, tekUTF8}) {
    constexpr int kThreads = 8;
    // The latch holds all eight threads until each has arrived, so their first requests happen as
    // close together as possible.
    std::latch start(kThreads);
    std::vector<IIdTextEncoding*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = EncodingOfKind(kind).get();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (IIdTextEncoding* encoding : seen) ok = ok && encoding == seen[0];
    // A later request from this thread must return the same object as well.
    ok = ok && EncodingOfKind(kind).get() == seen[0];
  }
  return ok;
}

// In a fresh process, where no instance exists yet and the threads' first
// requests race on the publication.
TEST(IdTextEncodingDeathTest, SharedInstancesAreOneAcrossThreads) {
  // The threadsafe style runs the body in a freshly started process, where no shared instance
  // exists yet. The exit code carries the result, and the second call repeats the check in this
  // process, where the instances already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(AllThreadsSeeOneInstancePerKind() ? 0 : 1), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(AllThreadsSeeOneInstancePerKind());
}

TEST(IdTextEncoding, FactoriesPickTheSharedInstances) {
  EXPECT_EQ(EncodingOfKind(tekDefault), SharedASCIIEncoding());
  EXPECT_EQ(EncodingOfKind(tekOSDefault), SharedOSDefaultEncoding());
  // An out-of-range kind such as 42 falls back to the OS default.
  EXPECT_EQ(EncodingOfKind(static_cast<IdTextEncodingType>(42)), SharedOSDefaultEncoding());
  EXPECT_EQ(DefaultTextEncodingKind(), tekASCII);

  // Unicode code pages and US-ASCII map to the shared kind objects, the same each time. Any other
  // code page, such as 1252, gets a new object on each call.
  EXPECT_EQ(EncodingOfCodePage(1200), SharedUTF16LEEncoding());
  EXPECT_EQ(EncodingOfCodePage(1201), SharedUTF16BEEncoding());
  EXPECT_EQ(EncodingOfCodePage(20127), SharedASCIIEncoding());
  EXPECT_EQ(EncodingOfCodePage(65000), SharedUTF7Encoding());
  EXPECT_EQ(EncodingOfCodePage(65001), SharedUTF8Encoding());
  EXPECT_EQ(EncodingOfCodePage(65001), EncodingOfCodePage(65001));
  IIdTextEncodingPtr first = EncodingOfCodePage(1252);
  IIdTextEncodingPtr second = EncodingOfCodePage(1252);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetBytes(String(u"\u20ac")), Bytes({0x80}));

  // EnsureEncodingSet fills only an empty pointer, with the default kind ASCII unless another kind
  // is given. An already set pointer is left as it is.
  IIdTextEncodingPtr empty;
  EnsureEncodingSet(empty);
  EXPECT_EQ(empty, SharedASCIIEncoding());
  IIdTextEncodingPtr set = first;
  EnsureEncodingSet(set, tekUTF8);
  EXPECT_EQ(set, first);
  IIdTextEncodingPtr utf8;
  EnsureEncodingSet(utf8, tekUTF8);
  EXPECT_EQ(utf8, SharedUTF8Encoding());
}

// 50220 shifts state inside each conversion. Eight threads converting through one object for 200
// rounds each must all get the single-thread result, and the atomic counter collects any mismatch.
TEST(IdTextEncoding, OneObjectConvertsOnManyThreads) {
  IIdTextEncodingPtr encoding = EncodingOfCodePage(50220);
  const String text = u"abc \u65e5\u672c\u8a9e xyz";
  const TIdBytes expected = encoding->GetBytes(text);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        if (encoding->GetBytes(text) != expected || encoding->GetString(expected) != text) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

} // namespace
