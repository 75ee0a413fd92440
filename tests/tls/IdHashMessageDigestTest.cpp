// MD4 and MD5 with their own code (the digest table is at its start-up state
// here): the RFC test suites through every entry point, the padding
// boundaries, long and trickling streams, and stream ranges.
#include <gtest/gtest.h>

#include "tests/tls/DigestVectors.h"

#include <memory>
#include <string>

#include "tls/IdHashMessageDigest.h"

using namespace bw;

namespace {

TIdBytes Ascii(const std::string& AText) { return TIdBytes(AText.begin(), AText.end()); }

String Utf16(const std::string& AText) { return String(AText.begin(), AText.end()); }

std::unique_ptr<TIdHash> NewDigest(int ABits) {
  if (ABits == 4) return std::make_unique<TIdHashMessageDigest4>();
  return std::make_unique<TIdHashMessageDigest5>();
}

// Hands out at most 7 bytes per read, and may claim a larger size than it
// has, like a stream whose end comes before its announced length.
class TTrickleStream : public TMemoryStream {
public:
  explicit TTrickleStream(const TIdBytes& AData, int64_t AClaimedExtra = 0) {
    WriteBuffer(AData, static_cast<int64_t>(AData.size()));
    SetPosition(0);
    FExtra = AClaimedExtra; // only now: writing asks Size() too
  }
  using TMemoryStream::Read;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    return TMemoryStream::Read(ABuffer, std::min<int64_t>(ACount, 7));
  }
  int64_t Size() override { return TMemoryStream::Size() + FExtra; }

private:
  int64_t FExtra = 0;
};

// A fixed pattern that is not periodic in 64 bytes.
TIdBytes Pattern(size_t ACount) {
  TIdBytes LResult(ACount);
  for (size_t I = 0; I < ACount; ++I) LResult[I] = static_cast<uint8_t>(I * 31 + 7);
  return LResult;
}

TEST(IdHashMessageDigest, RfcSuitesThroughBytesTextAndStream) {
  for (const bwtest::TDigestVector& V : bwtest::RfcDigestSuites) {
    SCOPED_TRACE(std::to_string(V.Bits) + " \"" + V.Input + "\"");
    auto LHash = NewDigest(V.Bits);
    const TIdBytes LBytes = Ascii(V.Input);
    EXPECT_EQ(LHash->HashBytesAsHex(LBytes), V.Hex);
    EXPECT_EQ(LHash->HashStringAsHex(Utf16(V.Input)), V.Hex);
    EXPECT_EQ(LHash->HashStringAsHex(Utf16(V.Input), SharedUTF8Encoding()), V.Hex);
    TBytesStream LStream(LBytes);
    EXPECT_EQ(LHash->HashStreamAsHex(&LStream), V.Hex);
    EXPECT_EQ(LHash->HashBytes(LBytes).size(), 16u);
  }
}

// Expected values from an independent MD4/MD5 tool, over Pattern(Length).
struct TBoundary {
  size_t Length;
  const char16_t* MD4;
  const char16_t* MD5;
};

const TBoundary Boundaries[] = {
    {55, u"F110267076A681063D6517CDA2590DAB", u"C9E512626618C9980EF21A96597AF94C"},
    {56, u"F13DAB0F5AF3D2BDE59ABF4B49529AAD", u"ECDE7CAA08E9F5657C863DF107CAC60A"},
    {63, u"920F725BC9EC867558E6EEC29A325A17", u"2F0301069E1C40AF7F6C8F843B1B13F2"},
    {64, u"1163FE2C9C696DE2F357074D3D207AB6", u"B6BF87C24B1BC334E2541387A92B981B"},
    {65, u"143DCF7BF4B941BDCA71BE721C0FFB5F", u"F168246F08B6134D66BD2A10343FA9F1"},
    {119, u"B23C8269B46038EE9481AC0B479C4A8F", u"D5DC3D8264DE3AA24DEE105910EE27FE"},
    {120, u"D5EBB64135AFBB4E1F8BA2298491933E", u"BCC139B3848923904860D1EEFD6E5923"},
    {128, u"5A130227FBC229342C1AF419B2378060", u"3E85B70FFC8DF5C735ECF2A8F14F1BEE"},
    {10000, u"8AFBDA4C08850102E5021929317AA68E", u"7AA168C7CCB71034C84662C1F56456E1"},
};

TEST(IdHashMessageDigest, PaddingBoundariesAndLongInputsInOneCallAndInPieces) {
  TIdHashMessageDigest4 LMD4;
  TIdHashMessageDigest5 LMD5;
  for (const TBoundary& B : Boundaries) {
    SCOPED_TRACE(B.Length);
    const TIdBytes LData = Pattern(B.Length);
    EXPECT_EQ(LMD4.HashBytesAsHex(LData), B.MD4);
    EXPECT_EQ(LMD5.HashBytesAsHex(LData), B.MD5);

    // The same bytes in 7-byte reads, between other bytes that must not count.
    TIdBytes LFramed = Ascii("prefix");
    LFramed.insert(LFramed.end(), LData.begin(), LData.end());
    LFramed.push_back('!');
    TTrickleStream LStream(LFramed);
    EXPECT_EQ(LMD4.HashStreamAsHex(&LStream, 6, static_cast<int64_t>(B.Length)), B.MD4);
    EXPECT_EQ(LMD5.HashStreamAsHex(&LStream, 6, static_cast<int64_t>(B.Length)), B.MD5);
  }
}

TEST(IdHashMessageDigest, MillionLetterAStream) {
  TMemoryStream LStream;
  const TIdBytes LAs(1000, 'a');
  for (int I = 0; I < 1000; ++I) LStream.WriteBuffer(LAs, 1000);
  LStream.SetPosition(0);
  EXPECT_EQ(TIdHashMessageDigest4().HashStreamAsHex(&LStream), u"BBCE80CC6BB65E5C6745E30D4EECA9A4");
  LStream.SetPosition(0);
  EXPECT_EQ(TIdHashMessageDigest5().HashStreamAsHex(&LStream), u"7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(IdHashMessageDigest, StreamRanges) {
  TIdHashMessageDigest5 LMD5;
  TBytesStream LStream(Ascii("xxabc"));
  const String LAbc = u"900150983CD24FB0D6963F7D28E17F72";
  const String LEmpty = u"D41D8CD98F00B204E9800998ECF8427E";

  LStream.SetPosition(2);
  EXPECT_EQ(LMD5.HashStreamAsHex(&LStream, -1, -1), LAbc); // from the current position
  EXPECT_EQ(LStream.Position(), 5);
  EXPECT_EQ(LMD5.HashStreamAsHex(&LStream), LEmpty);        // nothing left
  EXPECT_EQ(LMD5.HashStreamAsHex(&LStream, 2, 1000), LAbc); // size beyond the rest
  EXPECT_EQ(LMD5.HashStreamAsHex(&LStream, 1, 0), LEmpty);
  EXPECT_EQ(LMD5.HashStreamAsHex(&LStream, 0, 3), LMD5.HashBytesAsHex(Ascii("xxa")));
  EXPECT_EQ(LMD5.HashStreamAsHex(&LStream, 99, -1), LEmpty); // start past the end

  // A stream whose end comes before the size it announced is digested as far as it goes.
  TTrickleStream LShort(Ascii("abc"), 100);
  EXPECT_EQ(LMD5.HashStreamAsHex(&LShort), LAbc);

  EXPECT_THROW(LMD5.HashStream(nullptr), EArgumentException);
  EXPECT_THROW(LMD5.HashStream(nullptr, 0, 10), EArgumentException);
}

TEST(IdHashMessageDigest, TextIsEncodedBeforeDigesting) {
  TIdHashMessageDigest5 LMD5;
  const String LText = u"\u00E9t\u00E9";
  // The default encoding is ASCII: what it cannot encode becomes '?'.
  EXPECT_EQ(LMD5.HashString(LText), LMD5.HashBytes(Ascii("?t?")));
  EXPECT_EQ(LMD5.HashString(LText, SharedUTF8Encoding()), LMD5.HashBytes({0xC3, 0xA9, 't', 0xC3, 0xA9}));
  EXPECT_EQ(LMD5.HashString(LText, SharedUTF16LEEncoding()),
            LMD5.HashBytes({0xE9, 0x00, 't', 0x00, 0xE9, 0x00}));
}

TEST(IdHashMessageDigest, HexIsUpperCaseOfTheDigestBytes) {
  TIdHashMessageDigest4 LMD4;
  EXPECT_EQ(LMD4.DigestToHex({0x0A, 0xBC, 0xDE, 0xF0}), u"0ABCDEF0");
  const TIdBytes LDigest = LMD4.HashBytes(Ascii("abc"));
  EXPECT_EQ(LMD4.DigestToHex(LDigest), u"A448017AAF21D8525FC10AE87AA6729D");
  // Own code needs nothing loaded.
  EXPECT_TRUE(LMD4.IsAvailable());
  EXPECT_TRUE(TIdHashMessageDigest5().IsAvailable());
}

} // namespace
