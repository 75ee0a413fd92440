/*
 * Builds the NTLM negotiate and authenticate messages, reads the server's challenge message, and
 * computes the NTLM v1 and v2 responses, all as free functions over byte vectors with no shared
 * state. A login calls BuildNegotiateMessage first, then ParseNTLMChallenge on the server's
 * answer. The challenge's ServerChallenge goes into the response functions, and
 * BuildAuthenticateMessageBytes lays out their results. Multi-byte fields are little-endian
 * throughout, read and written by the Get and Put helpers. DES and HMAC-MD5 run through the loaded
 * OpenSSL and MD4 through the digest class.
 */
#include "auth/IdNTLM.h"

#include <algorithm>

#include "core/IdTextEncoding.h"
#include "mime/IdCoderMIME.h"
#include "platform/SysUtils.h"
#include "tls/IdFIPS.h"
#include "tls/IdHashMessageDigest.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSLHeaders.h"

namespace bw {

namespace {

// The eight bytes every message starts with: ParseNTLMChallenge compares them, and both builders
// copy them to offset 0.
constexpr uint8_t Signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// The AV pair ids ReadTargetInfo acts on: the end of the list and the server's time stamp. It
// skips every other id.
constexpr uint16_t MsvAvEOL = 0;
constexpr uint16_t MsvAvTimestamp = 7;

// Little-endian reads with no bounds check: callers must already know that AAt+1 (AAt+3 for Get32)
// lies inside AData.
uint16_t Get16(const TIdBytes& AData, size_t AAt) {
  return static_cast<uint16_t>(AData[AAt] | (AData[AAt + 1] << 8));
}

uint32_t Get32(const TIdBytes& AData, size_t AAt) {
  return static_cast<uint32_t>(Get16(AData, AAt)) | (static_cast<uint32_t>(Get16(AData, AAt + 2)) << 16);
}

// Writes the low 16 bits little-endian and drops any higher bits of AValue, so callers must keep
// values within 16 bits.
void Put16(TIdBytes& AData, size_t AAt, uint32_t AValue) {
  AData[AAt] = static_cast<uint8_t>(AValue);
  AData[AAt + 1] = static_cast<uint8_t>(AValue >> 8);
}

void Put32(TIdBytes& AData, size_t AAt, uint32_t AValue) {
  Put16(AData, AAt, AValue & 0xFFFF);
  Put16(AData, AAt + 2, AValue >> 16);
}

// Raises EIdNTLMChallengeError with AWhat placed in RSNTLMBadChallenge and never returns, so
// callers need no code after it.
[[noreturn]] void BadChallenge(const Char* AWhat) {
  EIdNTLMChallengeError::Toss(Format(RSNTLMBadChallenge, {String(AWhat)}));
}

// The bytes a security buffer (length, maximum length, offset) at AAt names,
// after checking that they lie inside the message.
TIdBytes SecurityBuffer(const TIdBytes& AMessage, size_t AAt, const Char* AWhat) {
  // Both are read as 64-bit, so offset + length cannot wrap. Offset is checked before size -
  // offset is taken, so that subtraction cannot underflow. Example: a 100-byte message with offset
  // 90 and length 20 fails (20 > 10); offset 90 with length 10 passes. A zero length gives an
  // empty field whatever the offset.
  const uint64_t length = Get16(AMessage, AAt);
  const uint64_t offset = Get32(AMessage, AAt + 4);
  if (length == 0) return {};
  if (offset > AMessage.size() || length > AMessage.size() - offset) BadChallenge(AWhat);
  return TIdBytes(AMessage.begin() + static_cast<ptrdiff_t>(offset),
                  AMessage.begin() + static_cast<ptrdiff_t>(offset + length));
}

// Walks the AV pairs; every pair must fit. The list ends at the end pair or,
// leniently, at the end of the field.
void ReadTargetInfo(TIdNTLMChallenge& VChallenge) {
  const TIdBytes& info = VChallenge.TargetInfo;
  size_t at = 0;
  while (at < info.size()) {
    // Each pair needs 4 header bytes (id and length) before its value, so 1 to 3 leftover bytes
    // raise.
    if (info.size() - at < 4) BadChallenge(u"a target information pair is cut short");
    const uint16_t id = Get16(info, at);
    const size_t length = Get16(info, at + 2);
    at += 4;
    if (length > info.size() - at) BadChallenge(u"a target information pair reaches outside the message");
    // The end pair stops the walk even when bytes follow it; TargetInfo itself keeps those bytes.
    if (id == MsvAvEOL) return;
    // A time stamp of any length other than 8 is skipped like an unknown pair. The two 32-bit
    // halves join low then high: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
    if (id == MsvAvTimestamp && length == 8) {
      VChallenge.HasTimestamp = true;
      VChallenge.Timestamp = Get32(info, at) | (static_cast<uint64_t>(Get32(info, at + 4)) << 32);
    }
    at += length;
  }
}

// NTLM hashes and sends names and passwords in UTF-16LE form.
TIdBytes Bytes16LE(const String& AText) { return SharedUTF16LEEncoding()->GetBytes(AText); }

void Append(TIdBytes& VData, const TIdBytes& AMore) { VData.insert(VData.end(), AMore.begin(), AMore.end()); }

// DES-ECB of one block, through OpenSSL.
std::array<uint8_t, 8> DesEncrypt(const std::array<uint8_t, 8>& AKey, const uint8_t* ABlock) {
  // OpenSSL must be loaded before its DES functions are called through GOpenSsl.
  RequireOpenSsl();
  DES_key_schedule schedule{};
  uint8_t key[8];
  // The key and block are copied into plain arrays because the DES calls take pointers to 8-byte
  // arrays; the final 1 selects encryption.
  std::copy(AKey.begin(), AKey.end(), key);
  GOpenSsl.DES_set_key(&key, &schedule);
  uint8_t in[8];
  uint8_t out[8];
  std::copy(ABlock, ABlock + 8, in);
  GOpenSsl.DES_ecb_encrypt(&in, &out, &schedule, 1);
  std::array<uint8_t, 8> result;
  std::copy(out, out + 8, result.begin());
  return result;
}

} // namespace

// --- Challenge --------------------------------------------------------------------------------

TIdNTLMChallenge ParseNTLMChallenge(const TIdBytes& AMessage) {
  // 32 bytes cover the signature, type, target name buffer, flags and server challenge, so the
  // fixed reads below stay inside the message.
  if (AMessage.size() < NTLMChallengeHeaderMin) BadChallenge(u"the message is too short");
  if (!std::equal(std::begin(Signature), std::end(Signature), AMessage.begin()))
    BadChallenge(u"no signature");
  // Type 2 is the challenge; types 1 and 3 are the messages this program sends.
  if (Get32(AMessage, 8) != 2) BadChallenge(u"not a challenge message");
  TIdNTLMChallenge result;
  result.TargetName = SecurityBuffer(AMessage, 12, u"the target name reaches outside the message");
  result.Flags = Get32(AMessage, 20);
  // The challenge bytes sit at offsets 24 to 31, inside the 32 bytes checked above.
  std::copy_n(AMessage.begin() + 24, 8, result.ServerChallenge.begin());
  // The target information buffer sits at 40 to 47. A message shorter than 48 bytes is read as the
  // old form without it, which leaves TargetInfo empty and HasTimestamp false.
  if (AMessage.size() >= 48) {
    result.TargetInfo = SecurityBuffer(AMessage, 40, u"the target information reaches outside the message");
    ReadTargetInfo(result);
  }
  return result;
}

// --- Responses --------------------------------------------------------------------------------

std::array<uint8_t, 8> DesKeyFrom7(const uint8_t* ASeven) {
  const uint8_t* b = ASeven;
  // Spreads the 56 key bits over eight bytes, seven bits each in the high bits. For example, seven
  // 0xFF bytes give eight 0xFF bytes before parity.
  std::array<uint8_t, 8> key = {
      b[0],
      static_cast<uint8_t>(b[0] << 7 | b[1] >> 1),
      static_cast<uint8_t>(b[1] << 6 | b[2] >> 2),
      static_cast<uint8_t>(b[2] << 5 | b[3] >> 3),
      static_cast<uint8_t>(b[3] << 4 | b[4] >> 4),
      static_cast<uint8_t>(b[4] << 3 | b[5] >> 5),
      static_cast<uint8_t>(b[5] << 2 | b[6] >> 6),
      static_cast<uint8_t>(b[6] << 1),
  };
  // Odd parity in the low bit of each byte; DES ignores it, but keys are
  // written with it.
  for (uint8_t& k : key) {
    // Counts the seven key bits and sets the low bit so each byte has an odd number of ones. 0xFE
    // has seven ones and stays 0xFE; 0x00 has none and becomes 0x01.
    const int ones = __builtin_popcount(k & 0xFE);
    k = static_cast<uint8_t>((k & 0xFE) | (ones % 2 == 0 ? 1 : 0));
  }
  return key;
}

TIdBytes NtlmResponse24(const TIdBytes& AHash21, const TIdNTLMChallengeBytes& AChallenge) {
  TIdBytes hash = AHash21;
  // A 16-byte hash gets five zero bytes. The 21 bytes give three 7-byte keys, and their three
  // 8-byte blocks make the 24-byte response.
  hash.resize(21, 0);
  TIdBytes response;
  for (size_t third = 0; third < 3; ++third) {
    const auto block = DesEncrypt(DesKeyFrom7(hash.data() + third * 7), AChallenge.data());
    response.insert(response.end(), block.begin(), block.end());
  }
  return response;
}

TIdBytes NTOWFv1(const String& APassword) {
  RequireMD4Allowed();
  TIdHashMessageDigest4 md4;
  return md4.HashBytes(Bytes16LE(APassword));
}

TIdBytes LmResponse(const String& APassword, const TIdNTLMChallengeBytes& AChallenge) {
  static constexpr uint8_t magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  // The password is upper-cased, encoded in the OS default encoding, and cut or zero-padded to 14
  // bytes. Each 7-byte half keys DES over the fixed constant, and the two blocks form the 16-byte
  // hash the response is made from.
  TIdBytes password = SharedOSDefaultEncoding()->GetBytes(UpperCase(APassword));
  password.resize(14, 0);
  TIdBytes hash;
  for (size_t half = 0; half < 2; ++half) {
    const auto block = DesEncrypt(DesKeyFrom7(password.data() + half * 7), magic);
    hash.insert(hash.end(), block.begin(), block.end());
  }
  return NtlmResponse24(hash, AChallenge);
}

TIdBytes NtResponse(const String& APassword, const TIdNTLMChallengeBytes& AChallenge) {
  return NtlmResponse24(NTOWFv1(APassword), AChallenge);
}

TIdBytes HmacMD5(const TIdBytes& AKey, const TIdBytes& AData) {
  RequireMD5Allowed();
  RequireOpenSsl();
  // If the loaded library lacks HMAC-MD5, this raises the could-not-load error.
  if (!IsHMACAlgAvail(hmacMD5)) EIdOSSLCouldNotLoadSSLLibrary::Toss(RSOSSLCouldNotLoadSSLLibrary);
  TIdHMACIntCtx ctx = GetHMACInst(hmacMD5, AKey);
  try {
    UpdateHMACInst(ctx, AData.data(), AData.size());
  } catch (...) {
    FinalHMACInst(ctx);
    throw;
  }
  return FinalHMACInst(ctx);
}

TIdBytes NTOWFv2(const String& APassword, const String& AUser, const String& ADomain) {
  // Only the user is upper-cased. The domain goes as given, so BuildAuthenticateMessageBytes must
  // send it in the same form for the server's proof to match.
  return HmacMD5(NTOWFv1(APassword), Bytes16LE(UpperCase(AUser) + ADomain));
}

TIdNTLMv2Responses NTLMv2Responses(const TIdBytes& ANTOWFv2, const TIdNTLMChallengeBytes& AServerChallenge,
                                   const TIdNTLMChallengeBytes& AClientChallenge, uint64_t ATime,
                                   const TIdBytes& ATargetInfo) {
  // The client's blob: version 1.1, six reserved bytes, the time stamp, the
  // client challenge, four reserved bytes, the target information, four more.
  TIdBytes blob = {1, 1, 0, 0, 0, 0, 0, 0};
  // The time stamp goes little-endian, low byte first. The blob is 28 bytes plus the target
  // information plus 4; with 50 bytes of target information it is 82 bytes.
  for (int i = 0; i < 8; ++i) blob.push_back(static_cast<uint8_t>(ATime >> (8 * i)));
  blob.insert(blob.end(), AClientChallenge.begin(), AClientChallenge.end());
  blob.insert(blob.end(), 4, 0);
  Append(blob, ATargetInfo);
  blob.insert(blob.end(), 4, 0);

  TIdBytes data(AServerChallenge.begin(), AServerChallenge.end());
  Append(data, blob);
  TIdNTLMv2Responses result;
  // The proof is HMAC over the server challenge followed by the blob. Nt is that 16-byte proof
  // with the blob appended.
  result.NTProofStr = HmacMD5(ANTOWFv2, data);
  result.Nt = result.NTProofStr;
  Append(result.Nt, blob);

  TIdBytes lmData(AServerChallenge.begin(), AServerChallenge.end());
  lmData.insert(lmData.end(), AClientChallenge.begin(), AClientChallenge.end());
  // LMv2 is HMAC over both challenges followed by the client challenge: 16 + 8 = 24 bytes.
  result.Lm = HmacMD5(ANTOWFv2, lmData);
  result.Lm.insert(result.Lm.end(), AClientChallenge.begin(), AClientChallenge.end());
  // Also keyed with NTOWFv2, here over the 16-byte proof.
  result.SessionKey = HmacMD5(ANTOWFv2, result.NTProofStr);
  return result;
}

// --- Messages ---------------------------------------------------------------------------------

TIdBytes BuildNegotiateMessageBytes(const String& ADomain, const String& AHost) {
  const TIdBytes domain = SharedASCIIEncoding()->GetBytes(UpperCase(ADomain));
  const TIdBytes host = SharedASCIIEncoding()->GetBytes(UpperCase(AHost));
  // The 8-byte version field after the two fields stays zero (its flag is
  // not set), but it is there: servers read the payload only from offset 40
  // on and refuse a message whose fields point into it.
  TIdBytes message(NTLMNegotiateHeader, 0);
  std::copy(std::begin(Signature), std::end(Signature), message.begin());
  Put32(message, 8, 1);
  Put32(message, 12, NTLMNegotiateFlags);
  // Each buffer holds the length twice (length and maximum length) and then an offset. With domain
  // "CORP" and host "PC1", the domain sits at 40, the host at 44, and the message is 47 bytes.
  Put16(message, 16, static_cast<uint32_t>(domain.size()));
  Put16(message, 18, static_cast<uint32_t>(domain.size()));
  Put32(message, 20, static_cast<uint32_t>(NTLMNegotiateHeader));
  Put16(message, 24, static_cast<uint32_t>(host.size()));
  Put16(message, 26, static_cast<uint32_t>(host.size()));
  Put32(message, 28, static_cast<uint32_t>(NTLMNegotiateHeader + domain.size()));
  Append(message, domain);
  Append(message, host);
  return message;
}

String BuildNegotiateMessage(const String& ADomain, const String& AHost) {
  return TIdEncoderMIME::EncodeBytes(BuildNegotiateMessageBytes(ADomain, AHost));
}

TIdBytes BuildAuthenticateMessageBytes(const String& ADomain, const String& AHost, const String& AUser,
                                       const TIdBytes& ALm, const TIdBytes& ANt) {
  // The domain goes as given: the NTLMv2 proof hashes it in that form, and
  // the server recomputes the proof with the domain it reads here.
  const TIdBytes fields[] = {ALm, ANt, Bytes16LE(ADomain), Bytes16LE(AUser), Bytes16LE(UpperCase(AHost))};
  // The fixed part is 64 bytes. The five buffers go at 12, 20, 28, 36 and 44 (LM, NT, domain,
  // user, host), the session key buffer at 52, and the flags at 60.
  TIdBytes message(NTLMAuthenticateHeader, 0);
  std::copy(std::begin(Signature), std::end(Signature), message.begin());
  Put32(message, 8, 3);
  size_t offset = NTLMAuthenticateHeader;
  size_t at = 12;
  // Offsets follow the fields in order. With 24-byte LM and NT responses and one-character domain,
  // user and host (2 bytes each in UTF-16LE), they are 64, 88, 112, 114 and 116, and the message
  // ends at 118.
  for (const TIdBytes& field : fields) {
    // Security buffers hold 16-bit lengths: a longer field cannot be sent.
    if (field.size() > 0xFFFF) throw EArgumentOutOfRangeException(u"NTLM message field too long");
    Put16(message, at, static_cast<uint32_t>(field.size()));
    Put16(message, at + 2, static_cast<uint32_t>(field.size()));
    Put32(message, at + 4, static_cast<uint32_t>(offset));
    offset += field.size();
    at += 8;
  }
  // No session key: an empty field at the end of the message.
  Put32(message, 56, static_cast<uint32_t>(offset));
  Put32(message, 60, NTLMAuthenticateFlags);
  // The fields are appended in the same order as their buffers, so each offset points at its own
  // bytes.
  for (const TIdBytes& field : fields) Append(message, field);
  return message;
}

String BuildAuthenticateMessage(const String& ADomain, const String& AHost, const String& AUser,
                                const TIdNTLMChallengeBytes& AChallenge, const String& APassword) {
  // Only the v1 responses are used, made from the password and the server challenge, and the
  // message is then Base64-encoded.
  return TIdEncoderMIME::EncodeBytes(BuildAuthenticateMessageBytes(
      ADomain, AHost, AUser, LmResponse(APassword, AChallenge), NtResponse(APassword, AChallenge)));
}

} // namespace bw
