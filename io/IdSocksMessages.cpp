// The SOCKS messages as bytes; no I/O.
#include "io/IdSocksMessages.h"

#include <algorithm>
#include <memory>

#include "core/IdTextEncoding.h"
#include "io/IdResourceStringsSocks.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStackLinux.h"

namespace bw {

namespace {

// Network byte order, high byte first: port 1080 (0x0438) appends 0x04 then 0x38.
void AppendPort(TIdBytes& VBytes, TIdPort APort) {
  VBytes.push_back(static_cast<uint8_t>(APort >> 8));
  VBytes.push_back(static_cast<uint8_t>(APort));
}

// Reads the two bytes big-endian, the inverse of AppendPort; AData must hold at least two bytes.
TIdPort PortAt(const uint8_t* AData) { return static_cast<TIdPort>((AData[0] << 8) | AData[1]); }

void Append(TIdBytes& VBytes, const TIdBytes& AMore) {
  VBytes.insert(VBytes.end(), AMore.begin(), AMore.end());
}

// SOCKS 4 ends its user id and host name fields with a zero byte, so a zero inside a field would
// cut it short at the server.
bool HasZeroByte(const TIdBytes& ABytes) {
  return std::find(ABytes.begin(), ABytes.end(), 0) != ABytes.end();
}

// The bytes the address of AType and the port take in AData; false for an
// unknown type. Before a domain name's length byte has come, the least the
// name can take.
bool EndpointLength(uint8_t AType, const uint8_t* AData, size_t ASize, size_t& VLength) {
  switch (AType) {
  case IdSocks5AddrIPv4:
    VLength = 4 + 2;
    return true;
  case IdSocks5AddrIPv6:
    VLength = 16 + 2;
    return true;
  case IdSocks5AddrDomain:
    // A domain name is a length byte, the name and the port: a length byte of 11 gives 1 + 11 + 2
    // = 14. With no byte after the type yet, this gives the minimum of 3, so the caller asks for
    // more and calls again.
    VLength = 1 + (ASize >= 1 ? AData[0] : 0) + 2;
    return true;
  default:
    return false;
  }
}

// Reads the address of AType and the port from AData; the caller made sure
// they are all there.
void ReadEndpoint(uint8_t AType, const uint8_t* AData, TIdSocksEndpoint& VEndpoint, size_t& VLength) {
  VEndpoint.AddressType = AType;
  const uint8_t* address = AData;
  size_t count = 0;
  switch (AType) {
  case IdSocks5AddrIPv4:
    count = 4;
    break;
  case IdSocks5AddrIPv6:
    count = 16;
    break;
  // Only types that EndpointLength accepted reach here, so anything that is neither IPv4 nor IPv6
  // is a domain name.
  default: // domain name: a length byte first
    count = AData[0];
    address = AData + 1;
    break;
  }
  VEndpoint.Address.assign(address, address + count);
  VEndpoint.Port = PortAt(address + count);
  // The offset of the address (0, or 1 for the length byte), plus the address and the 2 port
  // bytes: IPv4 gives 0 + 4 + 2 = 6, an 11-byte name 1 + 11 + 2 = 14.
  VLength = static_cast<size_t>(address - AData) + count + 2;
}

} // namespace

// --- Requests ----------------------------------------------------------------------------

TIdBytes Socks4Request(uint8_t ACommand, TIdPort APort, const TIdBytes& AIPv4, const TIdBytes& AUserId,
                       const TIdBytes* AHostName) {
  // All checks come before any byte is built, so bad input raises without producing a partial
  // request.
  if (AIPv4.size() != 4) EIdSocksError::Toss(RSSocksServerAddressError);
  if (HasZeroByte(AUserId)) EIdSocksError::Toss(RSSocksZeroByteInField);
  if (AHostName) {
    if (AHostName->empty()) EIdSocksError::Toss(RSSocksHostNameEmpty);
    if (AHostName->size() > IdSocksMaxFieldLength)
      EIdSocksError::Toss(Format(RSSocksHostNameTooLong, {static_cast<int32_t>(AHostName->size())}));
    if (HasZeroByte(*AHostName)) EIdSocksError::Toss(RSSocksZeroByteInField);
  }
  // Layout: version, command, port (2 bytes), IPv4 (4 bytes), user id, zero, then for 4A the host
  // name and a zero. An empty user id and no host name give 9 bytes.
  TIdBytes request{IdSocks4Version, ACommand};
  AppendPort(request, APort);
  Append(request, AIPv4);
  Append(request, AUserId);
  request.push_back(0);
  if (AHostName) {
    Append(request, *AHostName);
    request.push_back(0);
  }
  return request;
}

// Version, a method count of 1, then that single method.
TIdBytes Socks5Greeting(uint8_t AMethod) { return TIdBytes{IdSocks5Version, 1, AMethod}; }

TIdBytes Socks5UsernamePassword(const TIdBytes& AUsername, const TIdBytes& APassword) {
  if (AUsername.size() > IdSocksMaxFieldLength)
    EIdSocksError::Toss(Format(RSSocksUsernameTooLong, {static_cast<int32_t>(AUsername.size())}));
  if (APassword.size() > IdSocksMaxFieldLength)
    EIdSocksError::Toss(Format(RSSocksPasswordTooLong, {static_cast<int32_t>(APassword.size())}));
  // The size checks above keep each field within IdSocksMaxFieldLength before its length is stored
  // as a single byte.
  TIdBytes request{IdSocks5AuthVersion, static_cast<uint8_t>(AUsername.size())};
  Append(request, AUsername);
  request.push_back(static_cast<uint8_t>(APassword.size()));
  Append(request, APassword);
  return request;
}

TIdBytes SocksHostNameBytes(const String& AHost) {
  // The host name is sent in its ASCII form from HostNameToAscii, as the UTF-8 bytes of that text.
  const std::string ascii = Utf8(HostNameToAscii(AHost));
  return TIdBytes(ascii.begin(), ascii.end());
}

TIdBytes Socks5Address(const String& AHost) {
  if (AHost.empty()) EIdSocksError::Toss(RSSocksHostNameEmpty);
  // A literal IP address goes as binary in network order, tagged IPv6 or IPv4. Any other text is
  // sent as a domain name for the proxy to resolve.
  if (const std::unique_ptr<TIdIPAddress> ip = TIdIPAddress::MakeAddressObject(AHost)) {
    TIdBytes result{ip->AddrType() == Id_IPv6 ? IdSocks5AddrIPv6 : IdSocks5AddrIPv4};
    Append(result, ip->HToNBytes());
    return result;
  }
  const TIdBytes name = SocksHostNameBytes(AHost);
  if (name.size() > IdSocksMaxFieldLength)
    EIdSocksError::Toss(Format(RSSocksHostNameTooLong, {static_cast<int32_t>(name.size())}));
  TIdBytes result{IdSocks5AddrDomain, static_cast<uint8_t>(name.size())};
  Append(result, name);
  return result;
}

TIdBytes Socks5Request(uint8_t ACommand, const String& AHost, TIdPort APort) {
  // Version, command and a reserved zero, then the typed address and the port.
  TIdBytes request{IdSocks5Version, ACommand, 0};
  Append(request, Socks5Address(AHost));
  AppendPort(request, APort);
  return request;
}

TIdBytes Socks5UDPDatagram(const String& AHost, TIdPort APort, const TIdBytes& AData) {
  // Two reserved zero bytes and fragment number 0, so each datagram is sent whole. The address,
  // port and data follow.
  TIdBytes datagram{0, 0, 0};
  Append(datagram, Socks5Address(AHost));
  AppendPort(datagram, APort);
  Append(datagram, AData);
  return datagram;
}

// --- Replies -------------------------------------------------------------------------------

String TIdSocksEndpoint::AddressText() const {
  switch (AddressType) {
  case IdSocks5AddrIPv4:
    // An address of the wrong length for its type falls through to the empty result.
    if (Address.size() == 4) return IPv4BytesToText(Address);
    break;
  case IdSocks5AddrIPv6:
    if (Address.size() == 16) {
      TIdIPv6Address words{};
      for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>((Address[2 * i] << 8) | Address[2 * i + 1]);
      return IPv6WordsToText(words);
    }
    break;
  case IdSocks5AddrDomain:
    return SharedDefaultEncoding()->GetString(Address);
  default:
    break;
  }
  return String();
}

TIdIPVersion TIdSocksEndpoint::IPVersion(TIdIPVersion AForName) const {
  switch (AddressType) {
  case IdSocks5AddrIPv4:
    return Id_IPv4;
  case IdSocks5AddrIPv6:
    return Id_IPv6;
  default:
    // A domain name has no IP version of its own, so the version the caller will resolve it for is
    // returned.
    return AForName;
  }
}

TIdSocksScan ScanSocks5Reply(const uint8_t* AData, size_t ASize, TIdSocks5Reply& VReply, size_t& VLength) {
  // Version, code, reserved, address type.
  constexpr size_t Fixed = 4;
  VLength = Fixed;
  // The version is checked as soon as the first byte is there, so a non-SOCKS 5 server is caught
  // without waiting for a full reply.
  if (ASize >= 1) {
    VReply.Version = AData[0];
    if (VReply.Version != IdSocks5Version) return ssBadVersion;
  }
  // VLength always says how many bytes are needed so far. After the 4 fixed bytes with type IPv4
  // it becomes 10. With a domain type and no length byte yet it becomes 7, and it grows once the
  // length byte arrives.
  if (ASize < Fixed) return ssNeedMore;
  VReply.Code = AData[1];
  size_t endpoint = 0;
  if (!EndpointLength(AData[3], AData + Fixed, ASize - Fixed, endpoint)) {
    // Only the address type is kept, so the caller can report the unknown type.
    VReply.Bound = TIdSocksEndpoint{};
    VReply.Bound.AddressType = AData[3];
    return ssBadAddressType;
  }
  VLength = Fixed + endpoint;
  if (ASize < VLength) return ssNeedMore;
  ReadEndpoint(AData[3], AData + Fixed, VReply.Bound, endpoint);
  return ssComplete;
}

bool ParseSocks5UDPHeader(const uint8_t* AData, size_t ASize, TIdSocksEndpoint& VFrom, size_t& VDataOffset) {
  // Reserved (2), fragment, address type.
  constexpr size_t Fixed = 4;
  // At least one byte after the fixed part is required. A nonzero fragment byte is rejected
  // because fragments are not reassembled.
  if (ASize <= Fixed || AData[2] != 0) return false;
  size_t endpoint = 0;
  if (!EndpointLength(AData[3], AData + Fixed, ASize - Fixed, endpoint) || ASize < Fixed + endpoint)
    return false;
  ReadEndpoint(AData[3], AData + Fixed, VFrom, endpoint);
  // The data starts right after the endpoint: for IPv4 that is 4 + 6 = 10.
  VDataOffset = Fixed + endpoint;
  return true;
}

void CheckSocksReplyVersion(uint8_t AVersion, uint8_t AExpected) {
  if (AVersion != AExpected)
    EIdSocksReplyVersionError::Toss(
        Format(RSSocksReplyVersionError, {static_cast<int32_t>(AVersion), static_cast<int32_t>(AExpected)}));
}

void CheckSocks4ReplyCode(uint8_t ACode) {
  switch (ACode) {
  case IdSocks4Granted:
    return;
  case IdSocks4Rejected:
    EIdSocksRequestFailed::Toss(RSSocksRequestFailed);
  case IdSocks4NoIdentd:
    EIdSocksRequestServerFailed::Toss(RSSocksRequestServerFailed);
  case IdSocks4IdentMismatch:
    EIdSocksRequestIdentFailed::Toss(RSSocksRequestIdentFailed);
  default:
    EIdSocksUnknownError::Toss(RSSocksUnknownError);
  }
}

// Codes 1 to 8 each map to their own exception; 9 or more is treated as unknown.
void CheckSocks5ReplyCode(uint8_t ACode) {
  switch (ACode) {
  case 0:
    return;
  case 1:
    EIdSocksServerGeneralError::Toss(RSSocksServerGeneralError);
  case 2:
    EIdSocksServerPermissionError::Toss(RSSocksServerPermissionError);
  case 3:
    EIdSocksServerNetUnreachableError::Toss(RSSocksServerNetUnreachableError);
  case 4:
    EIdSocksServerHostUnreachableError::Toss(RSSocksServerHostUnreachableError);
  case 5:
    EIdSocksServerConnectionRefusedError::Toss(RSSocksServerConnectionRefusedError);
  case 6:
    EIdSocksServerTTLExpiredError::Toss(RSSocksServerTTLExpiredError);
  case 7:
    EIdSocksServerCommandError::Toss(RSSocksServerCommandError);
  case 8:
    EIdSocksServerAddressError::Toss(RSSocksServerAddressError);
  default:
    EIdSocksUnknownError::Toss(RSSocksUnknownError);
  }
}

} // namespace bw
