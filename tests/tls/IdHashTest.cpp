// The digest operation table: its start-up answers, the FIPS checks, and a
// fake table standing in for a crypto library to show when the digest
// classes hand their work to it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tls/IdHashMessageDigest.h"

using namespace bw;

namespace {

// Puts back the process-wide table whatever a test did to it.
class DigestHooksTest : public ::testing::Test {
protected:
  void TearDown() override { DigestHooks() = FSaved; }

private:
  TIdDigestHooks FSaved = DigestHooks();
};

TIdBytes Ascii(const std::string& AText) { return TIdBytes(AText.begin(), AText.end()); }

// A fake library: contexts record what they are fed, final answers with a
// digest of the slot's number repeated, so a test sees which slot was used.
struct TFakeLibrary {
  struct TContext {
    TIdHashAlgorithm Algorithm;
    TIdBytes Data;
    std::vector<size_t> Chunks;
  };
  int Live = 0;
  int Finals = 0;
  TIdBytes LastData;
  std::vector<size_t> LastChunks;

  // Fills the table: hashing works, and the given slots are available.
  void Install(std::vector<TIdHashAlgorithm> ASlots, bool AHashing = true) {
    TIdDigestHooks& LHooks = DigestHooks();
    LHooks.IsHashingIntfAvail = [AHashing] { return AHashing; };
    for (TIdHashAlgorithm LSlot : ASlots) {
      LHooks.IsHashAvail[LSlot] = [] { return true; };
      LHooks.GetHashInst[LSlot] = [this, LSlot] {
        ++Live;
        return TIdHashIntCtx{new TContext{LSlot, {}, {}}};
      };
    }
    LHooks.UpdateHashInst = [](TIdHashIntCtx& ACtx, const uint8_t* AData, size_t ACount) {
      auto* LCtx = static_cast<TContext*>(ACtx.Handle);
      LCtx->Data.insert(LCtx->Data.end(), AData, AData + ACount);
      LCtx->Chunks.push_back(ACount);
    };
    LHooks.FinalHashInst = [this](TIdHashIntCtx& ACtx) {
      std::unique_ptr<TContext> LCtx(static_cast<TContext*>(ACtx.Handle));
      ACtx.Handle = nullptr;
      --Live;
      ++Finals;
      LastData = LCtx->Data;
      LastChunks = LCtx->Chunks;
      return TIdBytes(LCtx->Algorithm == haSHA1 ? 20 : 16, static_cast<uint8_t>(LCtx->Algorithm));
    };
  }
};

// A digest with no code of its own, as a SHA-1 class over the table would be.
class TSha1OverHooks : public TIdHashIntF {
public:
  bool IsIntfAvailable() override { return IsHashingIntfAvail() && IsHashAvail(haSHA1); }

protected:
  TIdHashIntCtx NewHookContext() override { return GetHashInst(haSHA1); }
};

// Fails on its second read.
class TFailingStream : public TMemoryStream {
public:
  TFailingStream() {
    const TIdBytes LData(5000, 'x');
    WriteBuffer(LData, 5000);
    SetPosition(0);
  }
  using TMemoryStream::Read;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (++FReads == 2) throw EReadError(u"disk gone");
    return TMemoryStream::Read(ABuffer, ACount);
  }

private:
  int FReads = 0;
};

TEST_F(DigestHooksTest, StartUpTableAnswersNotAvailable) {
  DigestHooks() = TIdDigestHooks{};
  EXPECT_FALSE(GetFIPSMode());
  EXPECT_FALSE(SetFIPSMode(true));
  EXPECT_FALSE(IsHashingIntfAvail());
  EXPECT_FALSE(IsHMACAvail());
  for (size_t I = 0; I < HashAlgorithmCount + 1; ++I) {
    const auto LSlot = static_cast<TIdHashAlgorithm>(I);
    EXPECT_FALSE(IsHashAvail(LSlot));
    TIdHashIntCtx LCtx = GetHashInst(LSlot);
    EXPECT_EQ(LCtx.Handle, nullptr);
    UpdateHashInst(LCtx, reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_TRUE(FinalHashInst(LCtx).empty());
  }
  for (size_t I = 0; I < HMACAlgorithmCount + 1; ++I) {
    const auto LSlot = static_cast<TIdHMACAlgorithm>(I);
    EXPECT_FALSE(IsHMACAlgAvail(LSlot));
    TIdHMACIntCtx LCtx = GetHMACInst(LSlot, Ascii("key"));
    EXPECT_EQ(LCtx.Handle, nullptr);
    UpdateHMACInst(LCtx, reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_TRUE(FinalHMACInst(LCtx).empty());
  }
  EXPECT_NO_THROW(RequireMD4Allowed());
  EXPECT_NO_THROW(RequireMD5Allowed());
  EXPECT_FALSE(TIdHashMessageDigest5().IsIntfAvailable());
  // A digest with no code of its own gives an empty digest while nothing is loaded.
  TSha1OverHooks LSha1;
  EXPECT_FALSE(LSha1.IsAvailable());
  EXPECT_TRUE(LSha1.HashBytes(Ascii("abc")).empty());
}

TEST_F(DigestHooksTest, FipsModeForbidsMD4AndMD5WithTheExactText) {
  bool LFips = false;
  DigestHooks().GetFIPSMode = [&LFips] { return LFips; };
  DigestHooks().SetFIPSMode = [&LFips](bool AEnable) {
    LFips = AEnable;
    return true;
  };
  ASSERT_TRUE(SetFIPSMode(true));

  struct {
    void (*Require)();
    const char16_t* Message;
  } const Cases[] = {{RequireMD4Allowed, u"Algorithm MD4 not permitted in FIPS mode"},
                     {RequireMD5Allowed, u"Algorithm MD5 not permitted in FIPS mode"}};
  for (const auto& C : Cases) {
    try {
      C.Require();
      ADD_FAILURE() << "no exception";
    } catch (const EIdFIPSAlgorithmNotAllowed& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  EXPECT_THROW(RaiseFipsNotAllowed(u"SHA-1"), EIdException);

  // The digest classes leave the check to their users.
  EXPECT_EQ(TIdHashMessageDigest5().HashBytesAsHex(Ascii("abc")), u"900150983CD24FB0D6963F7D28E17F72");

  ASSERT_TRUE(SetFIPSMode(false));
  EXPECT_NO_THROW(RequireMD4Allowed());
  EXPECT_NO_THROW(RequireMD5Allowed());
}

TEST_F(DigestHooksTest, AvailableSlotIsUsedInChunksAndOthersKeepTheirOwnCode) {
  TFakeLibrary LLib;
  LLib.Install({haMD5});
  TIdHashMessageDigest5 LMD5;
  TIdHashMessageDigest4 LMD4;
  ASSERT_TRUE(LMD5.IsIntfAvailable());
  ASSERT_FALSE(LMD4.IsIntfAvailable());

  TIdBytes LData(5000);
  for (size_t I = 0; I < LData.size(); ++I) LData[I] = static_cast<uint8_t>(I);
  EXPECT_EQ(LMD5.HashBytesAsHex(LData), u"02020202020202020202020202020202");
  EXPECT_EQ(LLib.LastData, LData);
  EXPECT_EQ(LLib.LastChunks, (std::vector<size_t>{2048, 2048, 904}));

  // The empty input still opens and finishes a context, and feeds nothing.
  EXPECT_EQ(LMD5.HashBytes({}), TIdBytes(16, haMD5));
  EXPECT_TRUE(LLib.LastChunks.empty());
  EXPECT_EQ(LLib.Finals, 2);

  // MD4's slot says no: its own code runs and the table is not touched.
  EXPECT_EQ(LMD4.HashBytesAsHex(Ascii("abc")), u"A448017AAF21D8525FC10AE87AA6729D");
  EXPECT_EQ(LLib.Finals, 2);
  EXPECT_EQ(LLib.Live, 0);
}

TEST_F(DigestHooksTest, SlotWithoutHashingIsNotUsed) {
  TFakeLibrary LLib;
  LLib.Install({haMD4, haMD5}, /*AHashing=*/false);
  EXPECT_EQ(TIdHashMessageDigest4().HashBytesAsHex(Ascii("abc")), u"A448017AAF21D8525FC10AE87AA6729D");
  EXPECT_EQ(TIdHashMessageDigest5().HashBytesAsHex(Ascii("abc")), u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(LLib.Finals, 0);
}

TEST_F(DigestHooksTest, FailingReadStillFinishesTheContext) {
  TFakeLibrary LLib;
  LLib.Install({haMD4});
  TFailingStream LStream;
  EXPECT_THROW(TIdHashMessageDigest4().HashStream(&LStream), EReadError);
  EXPECT_EQ(LLib.Finals, 1);
  EXPECT_EQ(LLib.Live, 0);
  EXPECT_EQ(LLib.LastChunks, (std::vector<size_t>{2048}));
}

TEST_F(DigestHooksTest, TableOnlyDigestHexesAllItsBytes) {
  TFakeLibrary LLib;
  LLib.Install({haSHA1});
  TSha1OverHooks LSha1;
  EXPECT_TRUE(LSha1.IsAvailable());
  EXPECT_EQ(LSha1.HashStringAsHex(u"abc"), u"0303030303030303030303030303030303030303");
  EXPECT_EQ(LLib.LastData, Ascii("abc"));
}

} // namespace
