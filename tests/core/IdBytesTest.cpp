// Byte arrays: the length rule, placing and reading values, growing, hex, and
// conversion between bytes and text.
#include <gtest/gtest.h>

#include <climits>

#include "core/IdException.h"
#include "core/IdGlobal.h"

using namespace bw;

namespace {

// Values at and around the ends of a three-byte array and of int32_t, for probing start and length
// limits.
const int32_t kEdges[] = {INT32_MIN, -1, 0, 1, 4, 5, 6, INT32_MAX};

TEST(IdClampLength, TextFormCountsFromAOneBasedIndex) {
  struct Case {
    int32_t Length, Index, Expected;
  };
  const String text = u"abcde";
  // The index is 1-based and any negative length means the rest: {-1,5} leaves only 'e', {10,4} is
  // cut to "de", {INT32_MIN,2} gives the 4 characters from 'b', and index 0, 6 or below gives 0;
  // INT32_MAX lengths and indexes must not overflow.
  for (const Case& c :
       {Case{-1, 7, 0}, Case{-1, 5, 1}, Case{-1, 1, 5}, Case{2, 1, 2}, Case{10, 4, 2}, Case{0, 1, 0},
        Case{-1, 6, 0}, Case{-1, 0, 0}, Case{-1, -1, 0}, Case{-1, INT32_MIN, 0}, Case{INT32_MAX, 1, 5},
        Case{INT32_MIN, 2, 4}, Case{-1, INT32_MAX, 0}}) {
    EXPECT_EQ(ClampLength(text, c.Length, c.Index), c.Expected) << c.Length << " @ " << c.Index;
  }
}

TEST(IdClampLength, ByteFormCountsFromAZeroBasedIndex) {
  struct Case {
    int32_t Length, Index, Expected;
  };
  const TIdBytes bytes{1, 2, 3, 4, 5};
  // Zero-based: {-1,4} leaves one byte and {9,3} is cut to 2; {INT32_MAX,INT32_MAX} checks that
  // the index plus length does not wrap into a valid range.
  for (const Case& c :
       {Case{-1, 0, 5}, Case{-1, 4, 1}, Case{-1, 5, 0}, Case{3, 1, 3}, Case{9, 3, 2}, Case{-1, -1, 0},
        Case{-1, INT32_MIN, 0}, Case{INT32_MAX, INT32_MAX, 0}, Case{INT32_MAX, 0, 5}}) {
    EXPECT_EQ(ClampLength(bytes, c.Length, c.Index), c.Expected) << c.Length << " @ " << c.Index;
  }
}

TEST(IdClampLength, StreamFormIsWhatLiesBehindThePosition) {
  TMemoryStream s;
  const uint8_t data[10] = {};
  s.Write(data, 10);
  s.SetPosition(4);
  // At position 4 of 10 bytes, 6 remain, so -1 and INT64_MAX both clamp to 6; a position past the
  // end gives 0, not a negative count.
  EXPECT_EQ(ClampLength(&s, -1), 6);
  EXPECT_EQ(ClampLength(&s, 2), 2);
  EXPECT_EQ(ClampLength(&s, INT64_MAX), 6);
  s.SetPosition(20); // past the end
  EXPECT_EQ(ClampLength(&s, -1), 0);
}

// --- Placing and reading values ------------------------------------------------------

TEST(IdBytesPlacing, ValuesGoInAndComeOutInHostOrder) {
  TIdBytes b(16, 0);
  PutUInt16(0x0102, b, 0);
  PutUInt32(0x03040506, b, 2);
  PutUInt64(0x0708090A0B0C0D0Eull, b, 6);
  // Little-endian host: least significant byte first.
  EXPECT_EQ(b, (TIdBytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07,
                         0, 0}));
  EXPECT_EQ(ReadUInt16At(b, 0), 0x0102);
  EXPECT_EQ(ReadUInt32At(b, 2), 0x03040506u);
  EXPECT_EQ(ReadUInt64At(b, 6), 0x0708090A0B0C0D0Eull);

  // -2 as 64 bits is FE and then seven FF bytes, so the first four still read as -2 and bytes 2
  // and 3 read as -1.
  const TIdBytes neg = MakeBytesInt64(-2);
  EXPECT_EQ(ReadInt64At(neg), -2);
  EXPECT_EQ(ReadInt32At(neg), -2);
  EXPECT_EQ(ReadInt16At(neg, 2), -1);
}

TEST(IdBytesPlacing, RangesOutsideTheArrayAreRefused) {
  TIdBytes b(8, 0xAA);
  // A 16-bit value at index 7 would need byte 8, so 7 is out of range for eight bytes, like any
  // negative index.
  for (int32_t index : {INT32_MIN, -1, 7, 8, INT32_MAX}) {
    EXPECT_THROW(PutUInt16(1, b, index), EArgumentOutOfRangeException) << index;
    EXPECT_THROW(ReadUInt16At(b, index), EArgumentOutOfRangeException) << index;
  }
  EXPECT_THROW(PutUInt64(1, b, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(ReadInt64At(b, 1), EArgumentOutOfRangeException);
  // An IPv6 address takes eight 16-bit words, more than the eight bytes here; the next line asks
  // to fill 9 bytes of 8.
  EXPECT_THROW(PutIPv6Address({}, b, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(SetAllBytes(b, 9, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(CopyBytes(b, 4, b, 0, 5), EArgumentOutOfRangeException);
  // INT32_MAX as an index, and INT32_MIN plus INT32_MAX (-1), are refused without the sum
  // wrapping.
  EXPECT_THROW(CopyBytes(b, 0, b, INT32_MAX, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(CopyBytes(b, INT32_MIN, b, 0, INT32_MAX), EArgumentOutOfRangeException);
  uint8_t mem[9];
  EXPECT_THROW(CopyBytesToMemory(b, mem, 9), EArgumentOutOfRangeException);
  EXPECT_EQ(b, TIdBytes(8, 0xAA)); // nothing was touched
}

TEST(IdBytesPlacing, CopyBytesHandlesOverlapAndEmptyLengths) {
  TIdBytes b{1, 2, 3, 4, 5};
  // The copy moves the source before it is overwritten: shifting by one into the same array gives
  // 1,1,2,3,4, not a run of 1s.
  CopyBytes(b, 0, b, 1, 4);
  EXPECT_EQ(b, (TIdBytes{1, 1, 2, 3, 4}));
  // A zero or negative length raises nothing, even with both indexes far out of range.
  for (int32_t length : {0, -1, INT32_MIN}) CopyBytes(b, INT32_MAX, b, INT32_MIN, length); // copies nothing
  EXPECT_EQ(b, (TIdBytes{1, 1, 2, 3, 4}));
}

TEST(IdBytesPlacing, SetAllBytesAndIPv6AddressAndMemory) {
  TIdBytes b(20, 0);
  SetAllBytes(b, 3, 7);
  // The second argument is a count: 3 fills b[0..2], and a negative count changes nothing, so b[3]
  // stays 0.
  SetAllBytes(b, -5, 9);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(b[3], 0);

  const TIdIPv6Address addr{0x2001, 0x0db8, 0, 0, 0, 0, 0, 1};
  PutIPv6Address(addr, b, 4);
  EXPECT_EQ(ReadUInt16At(b, 4), 0x2001);
  // Written from index 4, the eighth word lands at 4 + 14 = 18.
  EXPECT_EQ(ReadUInt16At(b, 18), 1);

  uint8_t mem[3] = {0, 0, 0};
  CopyBytesToMemory(b, mem, 2);
  EXPECT_EQ(mem[1], 7);
  EXPECT_EQ(mem[2], 0);
  EXPECT_EQ(BytesFromMemory(mem, 2), (TIdBytes{7, 7}));
  // A null pointer is accepted only when nothing is read: a zero or negative length gives an empty
  // array, a positive one throws.
  EXPECT_TRUE(BytesFromMemory(nullptr, 0).empty());
  EXPECT_TRUE(BytesFromMemory(mem, -1).empty());
  EXPECT_THROW(BytesFromMemory(nullptr, 1), EArgumentException);
}

// --- Growing and shrinking -------------------------------------------------------------

TEST(IdBytesGrowing, AddBytesAppendsTheClampedRun) {
  struct Case {
    int32_t Index, Length;
    TIdBytes Expected;
  };
  const TIdBytes src{1, 2, 3, 4};
  // The appended run is clamped like the byte form: {3,10} adds only the 4, a negative index or
  // one at the end adds nothing, and any negative length takes the rest.
  for (const Case& c : {Case{0, -1, {9, 1, 2, 3, 4}}, Case{1, 2, {9, 2, 3}}, Case{3, 10, {9, 4}},
                        Case{4, -1, {9}}, Case{-1, 2, {9}}, Case{INT32_MIN, INT32_MAX, {9}},
                        Case{INT32_MAX, INT32_MAX, {9}}, Case{0, INT32_MIN, {9, 1, 2, 3, 4}}}) {
    TIdBytes dst{9};
    AddBytes(dst, src, c.Index, c.Length);
    EXPECT_EQ(dst, c.Expected) << c.Index << "/" << c.Length;
  }
}

TEST(IdBytesGrowing, AddBytesToItselfDoublesIt) {
  TIdBytes b{1, 2, 3};
  b.shrink_to_fit(); // the append must reallocate while reading from itself
  AddBytes(b, b);
  EXPECT_EQ(b, (TIdBytes{1, 2, 3, 1, 2, 3}));
  // Index 4 of the six-byte array appends its last two bytes, 2 and 3.
  AddBytes(b, b, 4);
  EXPECT_EQ(b, (TIdBytes{1, 2, 3, 1, 2, 3, 2, 3}));
}

TEST(IdBytesGrowing, DeleteBytesRemovesAtMostWhatIsBehindTheIndex) {
  struct Case {
    int32_t Count, Index;
    TIdBytes Expected;
  };
  // Count comes first: {10,3} removes only the two bytes behind index 3, {INT32_MAX,0} empties the
  // array, and a negative or past-end index removes nothing.
  for (const Case& c : {Case{10, 3, {1, 2, 3}}, Case{1, 0, {2, 3, 4, 5}}, Case{2, 1, {1, 4, 5}},
                        Case{0, 0, {1, 2, 3, 4, 5}}, Case{-1, 0, {1, 2, 3, 4, 5}},
                        Case{3, 5, {1, 2, 3, 4, 5}}, Case{3, -1, {1, 2, 3, 4, 5}}, Case{INT32_MAX, 0, {}},
                        Case{INT32_MAX, INT32_MIN, {1, 2, 3, 4, 5}}, Case{1, INT32_MAX, {1, 2, 3, 4, 5}}}) {
    TIdBytes b{1, 2, 3, 4, 5};
    DeleteBytes(b, c.Count, c.Index);
    EXPECT_EQ(b, c.Expected) << c.Count << " @ " << c.Index;
  }
}

// --- Looking at bytes ---------------------------------------------------------------------

TEST(IdBytesLooking, IndexOfByteSearchesFromTheStart) {
  const TIdBytes b{5, 6, 5, 7};
  struct Case {
    uint8_t Value;
    int32_t Start, Expected;
  };
  // A start past the last match, at or past the end, or negative finds nothing and gives -1 rather
  // than throwing.
  for (const Case& c : {Case{5, 0, 0}, Case{5, 1, 2}, Case{7, 0, 3}, Case{8, 0, -1}, Case{5, 3, -1},
                        Case{5, 4, -1}, Case{5, -1, -1}, Case{5, INT32_MIN, -1}, Case{5, INT32_MAX, -1}}) {
    EXPECT_EQ(IndexOfByte(c.Value, b, c.Start), c.Expected) << int(c.Value) << " from " << c.Start;
  }
  EXPECT_EQ(IndexOfByte(0, TIdBytes{}), -1);
}

TEST(IdBytesLooking, ByteAtIsOneOf) {
  const TIdBytes b{'a', 'b'};
  const TIdBytes set{'x', 'b'};
  EXPECT_FALSE(ByteAtIsOneOf(b, 0, set));
  EXPECT_TRUE(ByteAtIsOneOf(b, 1, set));
  // An index past the end is simply false, as is an empty set, but a negative index throws.
  EXPECT_FALSE(ByteAtIsOneOf(b, 2, set));
  EXPECT_FALSE(ByteAtIsOneOf(b, INT32_MAX, set));
  EXPECT_FALSE(ByteAtIsOneOf(b, 1, {}));
  for (int32_t index : {-1, INT32_MIN}) {
    try {
      ByteAtIsOneOf(b, index, set);
      ADD_FAILURE() << "no exception for " << index;
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), u"Invalid AIndex");
    }
  }
}

TEST(IdBytesLooking, HexOfBytesIsUpperCaseInArrayOrder) {
  EXPECT_EQ(HexOfBytes({0x0A, 0xFF}), u"0AFF");
  // Arguments are length then index: 2 bytes from index 1 give "12AB".
  EXPECT_EQ(HexOfBytes({0x00, 0x12, 0xab, 0xCD}, 2, 1), u"12AB");
  for (int32_t edge : kEdges) {
    // An INT32_MAX index gives nothing whatever the length; one byte gives two digits only from a
    // valid index 0 to 2.
    EXPECT_EQ(HexOfBytes({1, 2, 3}, edge, INT32_MAX), u"");
    EXPECT_EQ(HexOfBytes({1, 2, 3}, 1, edge).size(), edge >= 0 && edge < 3 ? 2u : 0u);
  }
  EXPECT_EQ(HexOfByte(0x0F), u"0F");
  EXPECT_EQ(HexOfByte(0xE1), u"E1");
}

// --- Making arrays ---------------------------------------------------------------------------

template <class T>
concept MakesBytesFrom = requires(T v) {
  // True when MakeBytes accepts a single value of type T.
  MakeBytes(v);
};
// Integers must go through the named forms; characters are text.
static_assert(!MakesBytesFrom<int>);
static_assert(!MakesBytesFrom<uint16_t>);
static_assert(!MakesBytesFrom<uint8_t>);
static_assert(!MakesBytesFrom<char>);
static_assert(MakesBytesFrom<Char>);
static_assert(MakesBytesFrom<const Char*>);

TEST(IdBytesMaking, IntegerFormsHaveTheirWidth) {
  // Each form writes exactly its width, least significant byte first: -2 in 16 bits is FE FF.
  EXPECT_EQ(MakeBytesInt16(-2), (TIdBytes{0xFE, 0xFF}));
  EXPECT_EQ(MakeBytesUInt16(0x0102), (TIdBytes{0x02, 0x01}));
  EXPECT_EQ(MakeBytesInt32(1), (TIdBytes{1, 0, 0, 0}));
  EXPECT_EQ(MakeBytesUInt32(0xFFFFFFFEu), (TIdBytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(MakeBytesInt64(-1), TIdBytes(8, 0xFF));
  EXPECT_EQ(MakeBytesUInt64(1).size(), 8u);
  EXPECT_EQ(MakeBytesByte(0x80), TIdBytes{0x80});
}

TEST(IdBytesMaking, TextFormsChooseCharactersByTheTextRule) {
  struct Case {
    int32_t Length, Index;
    const char* Expected;
  };
  for (const Case& c :
       {Case{-1, 1, "hello"}, Case{2, 2, "el"}, Case{99, 4, "lo"}, Case{-1, 5, "o"}, Case{-1, 6, ""},
        Case{0, 1, ""}, Case{-1, 0, ""}, Case{3, -1, ""}, Case{INT32_MAX, INT32_MIN, ""},
        Case{INT32_MIN, 1, "hello"}, Case{1, INT32_MAX, ""}}) {
    // Length then 1-based index, as in the text ClampLength: {99,4} is cut to "lo", and any
    // negative length means the rest.
    const TIdBytes b = MakeBytes(u"hello", c.Length, c.Index);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.Expected) << c.Length << " @ " << c.Index;
  }
  EXPECT_EQ(MakeBytes(u"abc"), (TIdBytes{'a', 'b', 'c'}));
  EXPECT_EQ(MakeBytes(u'\u00E9', SharedUTF8Encoding()), (TIdBytes{0xC3, 0xA9}));
  // Length and index count characters: the one character 'é' becomes its two UTF-8 bytes.
  EXPECT_EQ(MakeBytes(u"\u00E9x", 1, 1, SharedUTF8Encoding()), (TIdBytes{0xC3, 0xA9}));
  EXPECT_EQ(MakeBytes(u"x\u00E9", SharedUTF16LEEncoding()), (TIdBytes{'x', 0, 0xE9, 0}));
}

TEST(IdBytesMaking, ByteArrayFormCopiesTheClampedRun) {
  const TIdBytes src{1, 2, 3};
  // Length then zero-based index: 2 bytes from index 1.
  EXPECT_EQ(MakeBytes(src, 2, 1), (TIdBytes{2, 3}));
  EXPECT_EQ(MakeBytes(src, -1), src);
  for (int32_t edge : {INT32_MIN, -1, 3, INT32_MAX}) EXPECT_TRUE(MakeBytes(src, 1, edge).empty()) << edge;
}

TEST(IdBytesMaking, AddTextAppendsTheFirstCharacters) {
  TIdBytes b{'>'};
  // The count limits characters: 2 takes "ab", 99 takes all of "de", 0 adds nothing.
  AddText(b, u"abc", 2);
  AddText(b, u"de", 99);
  AddText(b, u"fg", -1);
  AddText(b, u"zz", 0);
  AddText(b, u"hi", INT32_MIN); // any negative length means all
  AddByte(b, '!');
  EXPECT_EQ(std::string(b.begin(), b.end()), ">abdefghi!");
  // The ten bytes before plus this character make 13, so its UTF-8 form is three bytes.
  AddText(b, u"\u20AC", -1, SharedUTF8Encoding());
  EXPECT_EQ(b.size(), 13u);
  EXPECT_EQ(b.back(), 0xAC);
}

// --- Bytes to text ------------------------------------------------------------------------------

TEST(IdBytesToText, DecodesTheClampedRun) {
  const TIdBytes b{'a', 'b', 0xC3, 0xA9};
  // Index then length: 0,2 is "ab", and from index 2 the two UTF-8 bytes decode to one character.
  EXPECT_EQ(BytesToText(b, 0, 2), u"ab");
  EXPECT_EQ(BytesToText(b, 2, -1, SharedUTF8Encoding()), u"\u00E9");
  EXPECT_EQ(BytesToText(b, SharedUTF8Encoding()), u"ab\u00E9");
  for (int32_t edge : {INT32_MIN, -1, 4, INT32_MAX}) {
    // A single number is the start index; one that is negative or not below the size gives empty
    // text.
    EXPECT_EQ(BytesToText(b, edge), u"") << edge;
    EXPECT_EQ(BytesToText8Bit(b, edge), u"") << edge;
  }
}

TEST(IdBytesToText, EightBitKeepsEveryByteValue) {
  TIdBytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // Each byte becomes the code unit of the same value, with none lost or changed for any of the
  // 256.
  const String text = BytesToText8Bit(all);
  ASSERT_EQ(text.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(text[static_cast<size_t>(i)], static_cast<Char>(i));
  // Index 0x41 with length 3 takes the bytes 41 to 43.
  EXPECT_EQ(BytesToText8Bit(all, 0x41, 3), u"ABC");
}

} // namespace
