// Fuzz target: bytes from a SOCKS server read as a SOCKS 5 reply, and bytes
// from the UDP relay read as a datagram header.
//
// The reply is fed the way the proxy reads it: only as many bytes as the
// scanner asks for. The scanner must ask for more each round, never past the
// input's end before it says what it needs, and a complete reply must take
// exactly the bytes it says it took; a reply of another version is refused
// before its length is looked at. A header the datagram parser accepts must
// lie inside the datagram. The reply codes may only raise SOCKS errors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "io/IdSocksMessages.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "SocksReply: check failed: %s\n", AWhat);
  std::abort();
}

void ScanReply(const uint8_t* AData, size_t ASize) {
  TIdSocks5Reply reply;
  size_t have = 0;
  size_t needed = 0;
  for (int round = 0;; ++round) {
    Require(round < 4, "the reply's length is known within three rounds");
    const TIdSocksScan scan = ScanSocks5Reply(AData, have, reply, needed);
    if (scan == ssBadVersion) {
      Require(have >= 1 && AData[0] != IdSocks5Version && reply.Version == AData[0], "the version was read");
      return;
    }
    if (scan == ssBadAddressType) {
      Require(have >= 4, "the address type was read");
      return;
    }
    if (scan == ssComplete) {
      Require(needed <= have, "a complete reply lies inside the bytes read");
      Require(reply.Version == IdSocks5Version, "a complete reply is of version 5");
      Require(needed >= 10 || reply.Bound.AddressType == IdSocks5AddrDomain, "a literal address is whole");
      Require(reply.Bound.Port == ((AData[needed - 2] << 8) | AData[needed - 1]),
              "the port is the last two bytes");
      (void)reply.Bound.AddressText();
      break;
    }
    Require(needed > have, "more is asked for");
    Require(needed <= 4 + 1 + 255 + 2, "no reply is longer than the longest name allows");
    if (needed > ASize) return; // the server has said no more
    have = needed;
  }
  try {
    CheckSocks5ReplyCode(reply.Code);
    Require(reply.Code == 0, "only code 0 is a success");
  } catch (const EIdSocksError&) {
    Require(reply.Code != 0, "code 0 raises nothing");
  }
}

void ParseDatagram(const uint8_t* AData, size_t ASize) {
  TIdSocksEndpoint from;
  size_t offset = 0;
  if (!ParseSocks5UDPHeader(AData, ASize, from, offset)) return;
  Require(offset <= ASize, "the data starts inside the datagram");
  Require(offset > 4 + from.Address.size(), "the header holds the address and the port");
  (void)from.AddressText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  ScanReply(AData, ASize);
  ParseDatagram(AData, ASize);
  try {
    if (ASize > 0) CheckSocks4ReplyCode(AData[0]);
  } catch (const EIdSocksError&) {
  }
  return 0;
}
