#include <gtest/gtest.h>

#include <string>

#include "core/IdTextEncoding.h"
#include "mime/IdCoderMIME.h"
#include "platform/StringList.h"

using namespace bw;

namespace {

TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

String Text(std::string_view AText) { return String(AText.begin(), AText.end()); }

struct Vector {
  const char* Plain;
  const char* Encoded;
};

// RFC 4648, section 10.
constexpr Vector kRfc4648[] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};

TEST(IdCoderMIME, Rfc4648VectorsBothWays) {
  for (const Vector& v : kRfc4648) {
    SCOPED_TRACE(v.Plain);
    EXPECT_EQ(TIdEncoderMIME::EncodeBytes(Bytes(v.Plain)), Text(v.Encoded));
    EXPECT_EQ(TIdEncoderMIME::EncodeString(Text(v.Plain)), Text(v.Encoded));
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes(Text(v.Encoded)), Bytes(v.Plain));
    EXPECT_EQ(TIdDecoderMIME::DecodeString(Text(v.Encoded)), Text(v.Plain));
  }
}

// Every byte value, at every length around the piece size of the coders, so
// that groups cut by a piece boundary and the three kinds of last group all
// come through unchanged.
TEST(IdCoderMIME, RoundTripsAllBytesAcrossPieceBoundaries) {
  for (size_t size :
       {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t(IdCoderChunkSize) - 1,
        size_t(IdCoderChunkSize), size_t(IdCoderChunkSize) + 1, size_t(3 * IdCoderChunkSize) + 2}) {
    SCOPED_TRACE(size);
    TIdBytes plain(size);
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i * 131 + i / 256);
    const String encoded = TIdEncoderMIME::EncodeBytes(plain);
    EXPECT_EQ(encoded.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of(u"\r\n"), String::npos);
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes(encoded), plain);
  }
}

TEST(IdCoderMIME, DecodeIgnoresBytesAfterTheLastFullGroup) {
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u"Zm9vYm"), u"foo");
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u"Zg="), u"");
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u"Zg==Zm"), u"f");
}

// Characters outside the alphabet count as the value 63; nothing is skipped
// and nothing is raised, whatever the input. Bytes 0 and 128..255 and
// characters above 255 are outside the alphabet as well.
TEST(IdCoderMIME, CharactersOutsideTheAlphabetActAs63) {
  EXPECT_EQ(TIdDecoderMIME::DecodeBytes(u"////"), (TIdBytes{0xFF, 0xFF, 0xFF}));
  for (const String& garbage :
       {String(u"\r\n\t "), String(u"\u0000\u0080\u00FF*", 4), String(u"\u20AC\u20AC\u20AC\u20AC")}) {
    EXPECT_EQ(TIdDecoderMIME::DecodeBytes(garbage), (TIdBytes{0xFF, 0xFF, 0xFF}));
  }
  // A fill character inside the text is decoded as 63 too, and only the last
  // two characters shorten the output.
  EXPECT_EQ(TIdDecoderMIME::DecodeBytes(u"Zg==Zg=="), (TIdBytes{'f', 0x0F, 0xFF, 'f'}));
  // Line breaks are not skipped.
  EXPECT_NE(TIdDecoderMIME::DecodeString(u"Zm9v\r\nYmFy"), u"foobar");
}

TEST(IdCoderMIME, DecodeReadsOnlyTheCountGivenAndWritesAtThePosition) {
  TBytesStream source(Bytes("Zm9vYmFyZm9v"));
  source.SetPosition(4);
  TBytesStream dest(Bytes("**"));
  dest.SetPosition(2);
  TIdDecoderMIME decoder;
  decoder.DecodeBegin(&dest);
  decoder.Decode(&source, 4);
  decoder.DecodeEnd();
  EXPECT_EQ(dest.Bytes(), Bytes("**bar"));
  EXPECT_EQ(source.Position(), 8);
}

TEST(IdCoderMIME, EncodeFormsOverStreamsListsAndTexts) {
  TBytesStream source(Bytes("foobar"));
  source.SetPosition(3);
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(&source), u"YmFy");
  source.SetPosition(0);
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(&source, 2), u"Zm8=");
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(static_cast<TStream*>(nullptr)), u"");

  TStringList lines;
  lines.Add(u"old");
  TIdEncoderMIME::EncodeBytes(Bytes("foo"), &lines);
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], u"Zm9v");

  TBytesStream dest;
  TIdEncoderMIME::EncodeBytes(TIdBytes{}, &dest);
  TIdEncoderMIME::EncodeString(u"", &dest);
  EXPECT_EQ(dest.Size(), 0);
  TIdEncoderMIME::EncodeString(u"\u00E9", &dest, SharedUTF8Encoding());
  EXPECT_EQ(dest.Bytes(), Bytes("w6k="));

  // Characters are taken as 8-bit bytes unless an encoding is given.
  EXPECT_EQ(TIdEncoderMIME::EncodeString(u"\u00E9"), u"6Q==");
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u"w6k=", SharedUTF8Encoding()), u"\u00E9");
}

TEST(IdCoderMIME, MissingStreamsRaise) {
  TIdDecoderMIME decoder;
  EXPECT_THROW(decoder.Decode(u"Zm9v"), EArgumentException);
  TIdEncoderMIME encoder;
  TBytesStream source(Bytes("foo"));
  EXPECT_THROW(encoder.Encode(&source, static_cast<TStream*>(nullptr)), EArgumentException);
  EXPECT_THROW(TIdDecoderMIME::DecodeStream(u"Zm9v", nullptr), EArgumentException);
}

TEST(IdCoderMIME, DecodeTableFromTheAlphabet) {
  TIdDecoderMIME decoder;
  const TIdDecodeTable& table = decoder.DecodeTable();
  EXPECT_EQ(table['A' - 1], 0);
  EXPECT_EQ(table['z' - 1], 51);
  EXPECT_EQ(table['/' - 1], 63);
  EXPECT_EQ(table['=' - 1], 255);
  EXPECT_EQ(table[127 - 1], 255);

  // Characters the table has no place for are left out.
  TIdDecodeTable custom;
  TIdDecoder4to3::ConstructDecodeTable(TIdBytes{0, 'b', 200, 'a'}, custom);
  EXPECT_EQ(custom['b' - 1], 1);
  EXPECT_EQ(custom['a' - 1], 3);
  EXPECT_EQ(std::count(custom.begin(), custom.end(), 255), 125);
}

} // namespace
