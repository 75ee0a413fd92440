#include <gtest/gtest.h>

#include <string>

#include "mime/IdCoderQuotedPrintable.h"

using namespace bw;
using namespace std::literals;

namespace {

TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

String Text(std::string_view AText) { return String(AText.begin(), AText.end()); }

String Encode(std::string_view AText) { return TIdEncoderQuotedPrintable::EncodeBytes(Bytes(AText)); }

struct Case {
  std::string_view Plain;
  std::string_view Encoded;
};

TEST(IdCoderQuotedPrintable, EncodesLineByLine) {
  const Case cases[] = {
      {".", "=2E\r\n"},
      {"a ", "a=20\r\n"},
      {"a\t", "a=09\r\n"},
      {"a b\tc", "a b\tc\r\n"},
      {"x=y", "x=3Dy\r\n"},
      {"a.b\r\n.c", "a.b\r\n=2Ec\r\n"},
      {"\x00\x7f\x80\xff"sv, "=00=7F=80=FF\r\n"},
      // Line breaks of every kind end a line and become CR LF; one at the very
      // end adds no empty line, and an empty line stays.
      {"a\nb\rc\r\n\r\nd\n", "a\r\nb\r\nc\r\n\r\nd\r\n"},
      {"trailing \r\n", "trailing=20\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Plain));
    EXPECT_EQ(Encode(c.Plain), Text(c.Encoded));
  }
}

TEST(IdCoderQuotedPrintable, SoftLineBreakAfterSeventyCharacters) {
  EXPECT_EQ(Encode(std::string(80, 'x')),
            Text(std::string(70, 'x') + "=\r\n" + std::string(10, 'x') + "\r\n"));
  // An escape may take the line past 70; a "." behind a soft break is escaped.
  EXPECT_EQ(Encode(std::string(69, 'x') + "=."), Text(std::string(69, 'x') + "=3D=\r\n=2E\r\n"));
  // Blanks in the middle of a long line stay, and none ends an output line.
  const String long_line = Encode(std::string(300, ' ') + "end");
  size_t start = 0;
  for (size_t end; (end = long_line.find(u"\r\n", start)) != String::npos; start = end + 2) {
    EXPECT_LE(end - start, 76u);
    EXPECT_NE(long_line[end - 1], u' ');
  }
  EXPECT_EQ(TIdDecoderQuotedPrintable::DecodeBytes(long_line), Bytes(std::string(300, ' ') + "end\r\n"));
}

TEST(IdCoderQuotedPrintable, EncodeReadsOnlyTheCountGiven) {
  TBytesStream source(Bytes("ab cd"));
  TIdEncoderQuotedPrintable encoder;
  EXPECT_EQ(encoder.Encode(&source, 3), u"ab=20\r\n");
  EXPECT_EQ(source.Position(), 3);
}

TEST(IdCoderQuotedPrintable, Decodes) {
  const Case cases[] = {
      {"a=3Db", "a=b"},
      {"=e9=E9", "\xe9\xe9"},
      // Soft line breaks, with every line break and padding blanks behind the "=".
      {"abc=\r\ndef", "abcdef"},
      {"abc=\ndef", "abcdef"},
      {"abc=\rdef", "abcdef"},
      {"abc= \t\r\ndef", "abcdef"},
      {"abc=", "abc"},
      {"abc=  ", "abc"},
      // Blanks at the end of a line or of the input are padding; inside stay.
      {"a b \t\r\nc\t", "a b\r\nc"},
      {"a\nb\r\n", "a\nb\r\n"},
      // A "=" that is no escape stays, with what follows it.
      {"=", ""},
      {"a=G1", "a=G1"},
      {"a=4", "a=4"},
      {"a=4x", "a=4x"},
      {"a= b", "a= b"},
      {"==41", "=A"},
      {"= =41", "= A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Plain));
    EXPECT_EQ(TIdDecoderQuotedPrintable::DecodeBytes(Text(c.Plain)), Bytes(c.Encoded));
  }
}

// The state carries from one piece to the next, wherever the input is cut.
TEST(IdCoderQuotedPrintable, DecodesInputCutAnywhere) {
  const std::string encoded = "caf=C3=A9 au lait  \r\nline two is long and soft=\r\n ends= \r\n=2E\r\n= x=4";
  const TIdBytes whole = TIdDecoderQuotedPrintable::DecodeBytes(Text(encoded));
  EXPECT_EQ(whole, Bytes("caf\xc3\xa9 au lait\r\nline two is long and soft ends.\r\n= x=4"));
  for (size_t cut = 0; cut <= encoded.size(); ++cut) {
    TBytesStream dest;
    TIdDecoderQuotedPrintable decoder;
    decoder.DecodeBegin(&dest);
    decoder.Decode(Text(encoded.substr(0, cut)));
    decoder.Decode(Text(encoded.substr(cut)));
    decoder.DecodeEnd();
    EXPECT_EQ(dest.Bytes(), whole) << "cut at " << cut;
  }
}

TEST(IdCoderQuotedPrintable, LongRunsOfBlanksAreKept) {
  const size_t n = TIdDecoderQuotedPrintable::MaxTrailingBlanks;
  EXPECT_EQ(TIdDecoderQuotedPrintable::DecodeBytes(Text("a" + std::string(n, ' ') + "\r\n")), Bytes("a\r\n"));
  EXPECT_EQ(TIdDecoderQuotedPrintable::DecodeBytes(Text("a" + std::string(n + 5, ' ') + "\r\n")),
            Bytes("a" + std::string(n + 5, ' ') + "\r\n"));
  EXPECT_EQ(TIdDecoderQuotedPrintable::DecodeBytes(Text("a=" + std::string(n + 1, '\t'))),
            Bytes("a=" + std::string(n + 1, '\t')));
}

TEST(IdCoderQuotedPrintable, RoundTripsEveryByte) {
  std::string plain;
  for (int round = 0; round < 200; ++round) {
    for (int b = 0; b < 256; ++b) {
      if (b != '\r' && b != '\n') plain += static_cast<char>(b);
    }
    plain += round % 3 == 0 ? " \r\n" : ". \t\r\n";
  }
  const String encoded = Encode(plain);
  for (Char c : encoded) EXPECT_LT(c, 128);
  EXPECT_EQ(TIdDecoderQuotedPrintable::DecodeBytes(encoded), Bytes(plain));
}

} // namespace
