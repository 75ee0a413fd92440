// The NTLM messages and responses: the negotiate (type 1) and authenticate
// (type 3) messages this program builds, the parser of the server's challenge
// (type 2), and the NTLM v1 (DES) and v2 (HMAC-MD5) responses. Pure functions
// over bytes; DES and HMAC-MD5 come from OpenSSL through the function and
// digest tables, MD4 from tls/IdHashMessageDigest.h.
#pragma once

#include <array>
#include <cstdint>

#include "core/IdBytes.h"
#include "core/IdException.h"
#include "platform/System.h"

namespace bw {

inline constexpr Char RSNTLMBadChallenge[] = u"Invalid NTLM challenge message: %s.";

// A challenge message that does not hold what it claims.
BW_DECLARE_ID_EXCEPTION(EIdNTLMChallengeError, EIdException)

inline constexpr uint32_t NTLMSSP_NEGOTIATE_UNICODE = 0x00000001;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_OEM = 0x00000002;
inline constexpr uint32_t NTLMSSP_REQUEST_TARGET = 0x00000004;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_NTLM = 0x00000200;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED = 0x00001000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED = 0x00002000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_ALWAYS_SIGN = 0x00008000;
inline constexpr uint32_t NTLMSSP_TARGET_TYPE_DOMAIN = 0x00010000;
inline constexpr uint32_t NTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000;

// The flags of the messages this program sends.
inline constexpr uint32_t NTLMNegotiateFlags = 0x0000B207;
inline constexpr uint32_t NTLMAuthenticateFlags = 0x00018205;

inline constexpr size_t NTLMChallengeHeaderMin = 32; // through the server challenge
inline constexpr size_t NTLMAuthenticateHeader = 64;
// The negotiate message's fixed part: through its (zero) version field.
inline constexpr size_t NTLMNegotiateHeader = 40;

using TIdNTLMChallengeBytes = std::array<uint8_t, 8>;

// What a challenge message says, every field bounds-checked.
struct TIdNTLMChallenge {
  uint32_t Flags = 0;
  TIdNTLMChallengeBytes ServerChallenge{};
  TIdBytes TargetName;
  // The AV pairs as received (up to and including the end pair); empty when
  // the message has none.
  TIdBytes TargetInfo;
  // MsvAvTimestamp of the target information, when there is one.
  bool HasTimestamp = false;
  uint64_t Timestamp = 0;
};

// Reads a type 2 message. Raises EIdNTLMChallengeError for a wrong signature
// or type, a message too short for its server challenge, a field whose length
// and offset reach outside the message, or target information whose pairs do
// not fit it. A message of 32 to 47 bytes (the old form without target
// information) is accepted.
TIdNTLMChallenge ParseNTLMChallenge(const TIdBytes& AMessage);

// The 8-byte DES key of 7 key bytes, odd parity set.
std::array<uint8_t, 8> DesKeyFrom7(const uint8_t* ASeven);
// DES-encrypts the challenge with each 7-byte third of the 21-byte hash.
TIdBytes NtlmResponse24(const TIdBytes& AHash21, const TIdNTLMChallengeBytes& AChallenge);

// MD4 of the password as UTF-16LE (NTOWFv1).
TIdBytes NTOWFv1(const String& APassword);
// The v1 responses (24 bytes each).
TIdBytes LmResponse(const String& APassword, const TIdNTLMChallengeBytes& AChallenge);
TIdBytes NtResponse(const String& APassword, const TIdNTLMChallengeBytes& AChallenge);

TIdBytes HmacMD5(const TIdBytes& AKey, const TIdBytes& AData);
// HMAC-MD5 keyed with NTOWFv1 over the upper-cased user and the domain as
// given, UTF-16LE.
TIdBytes NTOWFv2(const String& APassword, const String& AUser, const String& ADomain);

// The v2 responses and the session key they give.
struct TIdNTLMv2Responses {
  TIdBytes Lm;         // LMv2: 16-byte HMAC and the client challenge
  TIdBytes Nt;         // NTProofStr and the client's blob
  TIdBytes NTProofStr; // the first 16 bytes of Nt
  TIdBytes SessionKey; // the session base key, HMAC-MD5 of NTProofStr
};
// ATime is in 100-nanosecond units since 1601-01-01 UTC.
TIdNTLMv2Responses NTLMv2Responses(const TIdBytes& ANTOWFv2, const TIdNTLMChallengeBytes& AServerChallenge,
                                   const TIdNTLMChallengeBytes& AClientChallenge, uint64_t ATime,
                                   const TIdBytes& ATargetInfo);

// The negotiate message: the domain and host upper-cased as ASCII, after
// the 40-byte fixed part.
TIdBytes BuildNegotiateMessageBytes(const String& ADomain, const String& AHost);
String BuildNegotiateMessage(const String& ADomain, const String& AHost);
// The authenticate message with the given responses, all UTF-16LE: the
// domain and the user as given (the form NTOWFv2 hashed), the host
// upper-cased.
TIdBytes BuildAuthenticateMessageBytes(const String& ADomain, const String& AHost, const String& AUser,
                                       const TIdBytes& ALm, const TIdBytes& ANt);
// With the v1 responses, as Base64.
String BuildAuthenticateMessage(const String& ADomain, const String& AHost, const String& AUser,
                                const TIdNTLMChallengeBytes& AChallenge, const String& APassword);

} // namespace bw
