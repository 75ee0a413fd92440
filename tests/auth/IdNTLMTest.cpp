// NTLM: the published examples of the NTLM protocol document (section 4.2:
// the v1 and v2 responses, NTOWFv2 and the session key), the negotiate and
// authenticate messages byte by byte, the challenge parser's bounds, and the
// scheme's steps with its v1 option.
#include <gtest/gtest.h>

#include <memory>

#include "auth/IdAuthenticationNTLM.h"
#include "auth/IdNTLM.h"
#include "core/IdTextEncoding.h"
#include "protocol/IdGlobalProtocols.h"
#include "mime/IdCoderMIME.h"
#include "platform/SysUtils.h"
#include "tls/IdFIPS.h"

using namespace bw;

namespace {

std::string Hex(const TIdBytes& ABytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : ABytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TIdBytes Utf16(const String& AText) { return SharedUTF16LEEncoding()->GetBytes(AText); }

void Put16(TIdBytes& AData, size_t AAt, uint32_t AValue) {
  AData[AAt] = static_cast<uint8_t>(AValue);
  AData[AAt + 1] = static_cast<uint8_t>(AValue >> 8);
}
void Put32(TIdBytes& AData, size_t AAt, uint32_t AValue) {
  Put16(AData, AAt, AValue & 0xFFFF);
  Put16(AData, AAt + 2, AValue >> 16);
}
uint32_t Get16(const TIdBytes& AData, size_t AAt) { return AData[AAt] | (AData[AAt + 1] << 8); }
uint32_t Get32(const TIdBytes& AData, size_t AAt) {
  return Get16(AData, AAt) | (Get16(AData, AAt + 2) << 16);
}
// The bytes a security buffer at AAt names.
TIdBytes Field(const TIdBytes& AMessage, size_t AAt) {
  const uint32_t length = Get16(AMessage, AAt);
  const uint32_t offset = Get32(AMessage, AAt + 4);
  EXPECT_EQ(Get16(AMessage, AAt + 2), length);
  EXPECT_LE(offset + length, AMessage.size());
  return TIdBytes(AMessage.begin() + offset, AMessage.begin() + offset + length);
}

const TIdNTLMChallengeBytes ServerChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const TIdNTLMChallengeBytes ClientChallenge = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

// The AV pairs of the examples: domain "Domain", computer "Server", the end.
TIdBytes ExampleTargetInfo() {
  TIdBytes info = {0x02, 0x00, 0x0c, 0x00};
  const TIdBytes domain = Utf16(u"Domain");
  info.insert(info.end(), domain.begin(), domain.end());
  info.insert(info.end(), {0x01, 0x00, 0x0c, 0x00});
  const TIdBytes server = Utf16(u"Server");
  info.insert(info.end(), server.begin(), server.end());
  info.insert(info.end(), {0x00, 0x00, 0x00, 0x00});
  return info;
}

// A challenge message: 48-byte header, target name "Domain", target info.
TIdBytes ChallengeMessage(const TIdBytes& ATargetInfo) {
  TIdBytes message = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  message.resize(48, 0);
  Put32(message, 8, 2);
  const TIdBytes name = Utf16(u"Domain");
  Put16(message, 12, static_cast<uint32_t>(name.size()));
  Put16(message, 14, static_cast<uint32_t>(name.size()));
  Put32(message, 16, 48);
  Put32(message, 20, 0x00828201 | NTLMSSP_NEGOTIATE_TARGET_INFO);
  std::copy(ServerChallenge.begin(), ServerChallenge.end(), message.begin() + 24);
  Put16(message, 40, static_cast<uint32_t>(ATargetInfo.size()));
  Put16(message, 42, static_cast<uint32_t>(ATargetInfo.size()));
  Put32(message, 44, static_cast<uint32_t>(48 + name.size()));
  message.insert(message.end(), name.begin(), name.end());
  message.insert(message.end(), ATargetInfo.begin(), ATargetInfo.end());
  return message;
}

std::unique_ptr<TIdNTLMAuthentication> Scheme(const String& AUser, const String& APassword) {
  auto ntlm = std::make_unique<TIdNTLMAuthentication>();
  ntlm->SetUsername(AUser);
  ntlm->SetPassword(APassword);
  ntlm->SetClientChallengeSource([] { return ClientChallenge; });
  ntlm->SetClock([] { return uint64_t{0}; });
  return ntlm;
}

// Runs the scheme to its authenticate message for the given challenge.
TIdBytes AuthenticateFor(TIdNTLMAuthentication& ANtlm, const TIdBytes& AChallenge) {
  EXPECT_EQ(ANtlm.Next(), wnDoRequest);
  EXPECT_EQ(ANtlm.Authentication().substr(0, 5), u"NTLM ");
  ANtlm.AuthParams()->Add(u"NTLM " + TIdEncoderMIME::EncodeBytes(AChallenge));
  EXPECT_EQ(ANtlm.Next(), wnDoRequest);
  const String value = ANtlm.Authentication();
  EXPECT_EQ(value.substr(0, 5), u"NTLM ");
  return TIdDecoderMIME::DecodeBytes(value.substr(5));
}

} // namespace

// Section 4.2.2 (NTLM v1): password "Password", server challenge 0123456789abcdef.
TEST(NTLM, PublishedV1Values) {
  EXPECT_EQ(Hex(NTOWFv1(u"Password")), "a4f49c406510bdcab6824ee7c30fd852");
  EXPECT_EQ(Hex(NtResponse(u"Password", ServerChallenge)),
            "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(LmResponse(u"Password", ServerChallenge)),
            "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  // Empty passwords still give 24 bytes; only the first 14 characters count for LM.
  EXPECT_EQ(NtResponse(u"", ServerChallenge).size(), 24u);
  EXPECT_EQ(LmResponse(u"", ServerChallenge).size(), 24u);
  EXPECT_EQ(LmResponse(u"Password123456XYZ", ServerChallenge),
            LmResponse(u"Password123456", ServerChallenge));
  EXPECT_NE(NtResponse(u"Password123456XYZ", ServerChallenge),
            NtResponse(u"Password123456", ServerChallenge));
}

// Section 4.2.4 (NTLM v2): user "User", domain "Domain", time 0, client
// challenge aa..aa, target info with "Domain" and "Server".
TEST(NTLM, PublishedV2Values) {
  const TIdBytes owf = NTOWFv2(u"Password", u"User", u"Domain");
  EXPECT_EQ(Hex(owf), "0c868a403bfd7a93a3001ef22ef02e3f");
  const TIdNTLMv2Responses r = NTLMv2Responses(owf, ServerChallenge, ClientChallenge, 0, ExampleTargetInfo());
  EXPECT_EQ(Hex(r.Lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(Hex(r.NTProofStr), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(r.SessionKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
  // The response is the proof and then the blob: 28 fixed bytes, the target
  // info, 4 zero bytes.
  ASSERT_EQ(r.Nt.size(), 16u + 28u + ExampleTargetInfo().size() + 4u);
  EXPECT_EQ(Hex(TIdBytes(r.Nt.begin() + 16, r.Nt.begin() + 44)), "0101000000000000"
                                                                 "0000000000000000"
                                                                 "aaaaaaaaaaaaaaaa"
                                                                 "00000000");
}

TEST(NTLM, NegotiateMessage) {
  const TIdBytes message = BuildNegotiateMessageBytes(u"dom", u"host1");
  EXPECT_EQ(Hex(TIdBytes(message.begin(), message.begin() + 16)), "4e544c4d5353500001000000"
                                                                  "07b20000");
  // The payload starts after the zero version field, where servers look for it.
  EXPECT_EQ(Get32(message, 20), 40u);
  EXPECT_EQ(Hex(TIdBytes(message.begin() + 32, message.begin() + 40)), "0000000000000000");
  EXPECT_EQ(Field(message, 16), (TIdBytes{'D', 'O', 'M'}));
  EXPECT_EQ(Field(message, 24), (TIdBytes{'H', 'O', 'S', 'T', '1'}));
  EXPECT_EQ(message.size(), 48u);
  const TIdBytes empty = BuildNegotiateMessageBytes(u"", u"h");
  EXPECT_EQ(Get16(empty, 16), 0u);
  EXPECT_EQ(Get32(empty, 20), 40u);
}

// The scheme end to end with the v2 default: the fields of the authenticate
// message, the example's responses inside it, and the session key.
TEST(NTLM, SchemeSendsV2ByDefault) {
  auto ntlm = Scheme(u"Domain\\User", u"Password");
  EXPECT_EQ(ntlm->Domain(), u"Domain");
  EXPECT_EQ(ntlm->User(), u"User");
  EXPECT_TRUE(ntlm->KeepAlive());
  EXPECT_EQ(ntlm->Steps(), 3);
  const TIdBytes message = AuthenticateFor(*ntlm, ChallengeMessage(ExampleTargetInfo()));
  ASSERT_GE(message.size(), NTLMAuthenticateHeader);
  EXPECT_EQ(Get32(message, 8), 3u);
  EXPECT_EQ(Get32(message, 16), 64u); // the LM response opens the payload
  EXPECT_EQ(Get32(message, 60), NTLMAuthenticateFlags);
  EXPECT_EQ(Hex(Field(message, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(Hex(Field(message, 20)).substr(0, 32), "68cd0ab851e51c96aabc927bebef6a1c");
  // The domain and user as typed, as in the published example message.
  EXPECT_EQ(Field(message, 28), Utf16(u"Domain"));
  EXPECT_EQ(Field(message, 36), Utf16(u"User"));
  EXPECT_EQ(Field(message, 44), Utf16(UpperCase(ntlm->Host())));
  EXPECT_EQ(Get16(message, 52), 0u);
  EXPECT_EQ(Get32(message, 56), message.size()); // the empty key points at the end
  EXPECT_EQ(Hex(ntlm->SessionKey()), "8de40ccadbc14a82f15cb0ad0de95ca3");
  EXPECT_EQ(ntlm->CurrentStep(), 2);
  // A further challenge: nothing more to send, then failure and a fresh start.
  EXPECT_EQ(ntlm->Next(), wnDoRequest);
  EXPECT_EQ(ntlm->Authentication(), u"");
  EXPECT_EQ(ntlm->Next(), wnFail);
  EXPECT_EQ(ntlm->CurrentStep(), 0);
}

// A server recomputes the proof from the user and domain the message
// carries (the user upper-cased, the domain as it reads it), so the message
// must carry the domain in the form that was hashed, whatever its case.
TEST(NTLM, ProofVerifiesWithTheDomainTheMessageCarries) {
  for (const Char* typed : {u"dom\\User", u"Dom\\user", u"DOM\\USER", u"User"}) {
    SCOPED_TRACE(UTF8Encode(typed));
    auto ntlm = Scheme(typed, u"Password");
    const TIdBytes message = AuthenticateFor(*ntlm, ChallengeMessage(ExampleTargetInfo()));
    const TIdBytes nt = Field(message, 20);
    ASSERT_GT(nt.size(), 16u);
    const IIdTextEncodingPtr utf16 = SharedUTF16LEEncoding();
    const String domain = utf16->GetString(Field(message, 28));
    EXPECT_EQ(domain, ntlm->Domain());
    TIdBytes signed_(ServerChallenge.begin(), ServerChallenge.end());
    signed_.insert(signed_.end(), nt.begin() + 16, nt.end());
    EXPECT_EQ(TIdBytes(nt.begin(), nt.begin() + 16),
              HmacMD5(NTOWFv2(u"Password", utf16->GetString(Field(message, 36)), domain), signed_));
  }
}

// A reset scheme (a new connection, a finished handshake) reads the next
// challenge message instead of answering the old one again.
TEST(NTLM, ResetForgetsTheChallenge) {
  TIdBytes first = {0x07, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  TIdBytes second = {0x07, 0x00, 0x08, 0x00, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0};
  auto ntlm = Scheme(u"u", u"p");
  const TIdBytes one = AuthenticateFor(*ntlm, ChallengeMessage(first));
  ntlm->Reset();
  ntlm->AuthParams()->Clear();
  const TIdBytes two = AuthenticateFor(*ntlm, ChallengeMessage(second));
  EXPECT_EQ(Hex(Field(two, 20)).substr(48, 16), "0909090909090909");
  EXPECT_NE(Field(one, 20), Field(two, 20));
}

// A server time stamp in the target info replaces the clock, and the LM
// response is then zeros.
TEST(NTLM, ServerTimestampIsUsed) {
  TIdBytes info = {0x07, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  auto ntlm = Scheme(u"u", u"p");
  const TIdBytes message = AuthenticateFor(*ntlm, ChallengeMessage(info));
  EXPECT_EQ(Hex(Field(message, 12)), std::string(48, '0'));
  EXPECT_EQ(Hex(Field(message, 20)).substr(48, 16), "0102030405060708");
}

TEST(NTLM, SchemeV1Option) {
  auto ntlm = Scheme(u"dom\\Someone", u"Password");
  ntlm->SetUseNTLMv2(false);
  const TIdBytes message = AuthenticateFor(*ntlm, ChallengeMessage({}));
  EXPECT_EQ(Hex(Field(message, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(Hex(Field(message, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Get32(message, 28 + 4), 112u);
  EXPECT_EQ(Field(message, 28), Utf16(u"dom"));
  EXPECT_EQ(Field(message, 36), Utf16(u"Someone"));
  EXPECT_TRUE(ntlm->SessionKey().empty());
}

TEST(NTLM, SchemeStepsAndMissingChallenge) {
  auto none = Scheme(u"", u"");
  EXPECT_EQ(none->Next(), wnAskTheProgram);

  auto ntlm = Scheme(u"u", u"p");
  EXPECT_EQ(ntlm->Authentication(), u""); // step 0
  EXPECT_EQ(ntlm->Next(), wnDoRequest);
  EXPECT_FALSE(ntlm->Authentication().empty());
  ntlm->AuthParams()->Add(u"NTLM");
  EXPECT_EQ(ntlm->Next(), wnDoRequest);
  EXPECT_THROW(ntlm->Authentication(), EAbort);
  EXPECT_EQ(ntlm->CurrentStep(), 0);
}

// Every length and offset is checked against the message.
TEST(NTLM, ChallengeBounds) {
  const TIdBytes good = ChallengeMessage(ExampleTargetInfo());
  const TIdNTLMChallenge parsed = ParseNTLMChallenge(good);
  EXPECT_EQ(parsed.ServerChallenge, ServerChallenge);
  EXPECT_EQ(parsed.TargetName, Utf16(u"Domain"));
  EXPECT_EQ(parsed.TargetInfo, ExampleTargetInfo());
  EXPECT_FALSE(parsed.HasTimestamp);

  // The old 32-byte form without target information is still read.
  const TIdBytes old(good.begin(), good.begin() + 32);
  TIdBytes oldNoName = old;
  Put16(oldNoName, 12, 0);
  EXPECT_EQ(ParseNTLMChallenge(oldNoName).ServerChallenge, ServerChallenge);

  struct TCase {
    const char* What;
    std::function<void(TIdBytes&)> Spoil;
  };
  const TCase cases[] = {
      {"too short", [](TIdBytes& m) { m.resize(31); }},
      {"signature", [](TIdBytes& m) { m[0] = 'X'; }},
      {"type", [](TIdBytes& m) { Put32(m, 8, 3); }},
      {"name offset past the end", [](TIdBytes& m) { Put32(m, 16, static_cast<uint32_t>(m.size())); }},
      {"name offset wraps", [](TIdBytes& m) { Put32(m, 16, 0xFFFFFFF0u); }},
      {"name too long", [](TIdBytes& m) { Put16(m, 12, 0xFFFF); }},
      {"info too long", [](TIdBytes& m) { Put16(m, 40, static_cast<uint32_t>(m.size())); }},
      {"info offset wraps", [](TIdBytes& m) { Put32(m, 44, 0xFFFFFFFFu); }},
      {"pair too long", [](TIdBytes& m) { Put16(m, 48 + 12 + 2, 0x100); }},
      {"pair cut short", [](TIdBytes& m) { Put16(m, 40, 2); }},
      {"cut message", [](TIdBytes& m) { m.resize(m.size() - 3); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TIdBytes message = good;
    c.Spoil(message);
    EXPECT_THROW(ParseNTLMChallenge(message), EIdNTLMChallengeError);
  }
}

TEST(NTLM, FipsModeRefusesMD4) {
  TIdDigestHooks saved = DigestHooks();
  DigestHooks().GetFIPSMode = [] { return true; };
  EXPECT_THROW(NTOWFv1(u"p"), EIdFIPSAlgorithmNotAllowed);
  DigestHooks() = saved;
}
