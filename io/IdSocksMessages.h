// The SOCKS 4, 4A and 5 messages as bytes: building the requests and reading
// the replies and the datagram header of the UDP relay. Nothing here does I/O:
// the proxy component sends what these build and feeds them what it reads,
// which keeps every parser testable and fuzzable on its own.
//
// Every builder checks its inputs before it makes anything: a host name, user
// name or password that does not fit its length byte is refused, never cut
// (a cut host name would lead somewhere else), and a SOCKS 4 user name or host
// that holds a 0 byte is refused (the 0 would end the field early and let the
// rest be read as another field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/IdBytes.h"
#include "core/IdException.h"
#include "platform/System.h"
#include "stack/IdStackConsts.h"

namespace bw {

// A reply that opens with another version than the one asked for.
BW_DECLARE_ID_EXCEPTION(EIdSocksReplyVersionError, EIdSocksError)

// --- Protocol numbers ----------------------------------------------------------------

inline constexpr uint8_t IdSocks4Version = 4;
inline constexpr uint8_t IdSocks5Version = 5;
// The version byte a SOCKS 4 reply opens with.
inline constexpr uint8_t IdSocks4ReplyVersion = 0;

inline constexpr uint8_t IdSocksCmdConnect = 1;
inline constexpr uint8_t IdSocksCmdBind = 2;
inline constexpr uint8_t IdSocksCmdUDPAssociate = 3;

// SOCKS 4 reply codes.
inline constexpr uint8_t IdSocks4Granted = 90;
inline constexpr uint8_t IdSocks4Rejected = 91;
inline constexpr uint8_t IdSocks4NoIdentd = 92;
inline constexpr uint8_t IdSocks4IdentMismatch = 93;

// SOCKS 5 methods and the version of the username/password sub-negotiation.
inline constexpr uint8_t IdSocks5MethodNone = 0;
inline constexpr uint8_t IdSocks5MethodUsernamePassword = 2;
inline constexpr uint8_t IdSocks5MethodNoneAcceptable = 0xFF;
inline constexpr uint8_t IdSocks5AuthVersion = 1;

// SOCKS 5 address types.
inline constexpr uint8_t IdSocks5AddrIPv4 = 1;
inline constexpr uint8_t IdSocks5AddrDomain = 3;
inline constexpr uint8_t IdSocks5AddrIPv6 = 4;

// The longest host name, user name or password a length byte can announce.
inline constexpr size_t IdSocksMaxFieldLength = 255;

// --- Requests --------------------------------------------------------------------------

// A SOCKS 4 request: version, command, port (network order), the four bytes of
// AIPv4, the user id and a 0 byte; with AHostName (SOCKS 4A, AIPv4 then being
// 0.0.0.1) the host name and a 0 byte follow. EIdSocksError when AIPv4 is not
// four bytes, the user id or host holds a 0 byte, or the host is empty or
// longer than 255 bytes.
TIdBytes Socks4Request(uint8_t ACommand, TIdPort APort, const TIdBytes& AIPv4, const TIdBytes& AUserId,
                       const TIdBytes* AHostName = nullptr);

// The method negotiation offering one method: 5, 1, AMethod.
TIdBytes Socks5Greeting(uint8_t AMethod);

// The username/password sub-negotiation: 1, the user name's length and bytes,
// the password's length and bytes. EIdSocksError when either is longer than
// 255 bytes.
TIdBytes Socks5UsernamePassword(const TIdBytes& AUsername, const TIdBytes& APassword);

// A host name as a SOCKS server gets it (SOCKS 4A and 5): in its ASCII form,
// an international name converted as the local resolver converts it
// (HostNameToAscii), since the server hands it to a resolver that knows no
// other form; a trailing dot is kept. EIdSocketError 11001 for an
// international name that has no ASCII form.
TIdBytes SocksHostNameBytes(const String& AHost);

// The address type and address of AHost: an IPv4 or IPv6 literal as its bytes
// in network order, any other host as a length byte and SocksHostNameBytes.
// EIdSocksError for an empty host or a name longer than 255 bytes.
TIdBytes Socks5Address(const String& AHost);

// A SOCKS 5 request: 5, command, 0, the address of AHost, the port.
TIdBytes Socks5Request(uint8_t ACommand, const String& AHost, TIdPort APort);

// A datagram for the UDP relay: 0, 0, fragment 0, the address of AHost, the
// port, then AData.
TIdBytes Socks5UDPDatagram(const String& AHost, TIdPort APort, const TIdBytes& AData);

// --- Replies ----------------------------------------------------------------------------

// An address and port as a SOCKS 5 reply or relay header carries them.
struct TIdSocksEndpoint {
  uint8_t AddressType = 0; // IdSocks5AddrIPv4, IdSocks5AddrDomain or IdSocks5AddrIPv6
  TIdBytes Address;        // 4 or 16 bytes in network order, or the name's bytes
  TIdPort Port = 0;

  // Dotted decimal for IPv4, eight four-digit upper-case hexadecimal groups
  // for IPv6, the name decoded with the default encoding for a domain name.
  String AddressText() const;
  // IPv4 or IPv6 for the literal types; AForName for a domain name.
  TIdIPVersion IPVersion(TIdIPVersion AForName = Id_IPv4) const;
};

struct TIdSocks5Reply {
  uint8_t Version = 0;
  uint8_t Code = 0;
  TIdSocksEndpoint Bound;
};

enum TIdSocksScan : uint8_t {
  ssNeedMore,       // VLength: the bytes the reply needs at least
  ssComplete,       // VLength: the bytes the reply took
  ssBadAddressType, // the address type is none of 1, 3, 4: the length is unknown
  ssBadVersion,     // the first byte is not 5: nothing after it can be read
};

// Reads a SOCKS 5 reply from the first ASize bytes of AData. Bytes after the
// reply are not looked at. The version is looked at as soon as its byte is
// there (VReply.Version).
TIdSocksScan ScanSocks5Reply(const uint8_t* AData, size_t ASize, TIdSocks5Reply& VReply, size_t& VLength);

// Reads the header of a datagram from the UDP relay. False when the datagram is
// too short for its header, announces an unknown address type, or is a
// fragment (fragments are not reassembled, so one is dropped); otherwise
// VFrom is the sender the relay names and VDataOffset where the data starts.
bool ParseSocks5UDPHeader(const uint8_t* AData, size_t ASize, TIdSocksEndpoint& VFrom, size_t& VDataOffset);

// Return when a reply opens with AExpected: IdSocks5Version for the method
// choice and the SOCKS 5 reply, IdSocks5AuthVersion for the username/password
// status, IdSocks4ReplyVersion for SOCKS 4. Otherwise EIdSocksReplyVersionError:
// the server speaks another protocol or its stream is out of step with the
// negotiation, so no byte after it can be trusted.
void CheckSocksReplyVersion(uint8_t AVersion, uint8_t AExpected);

// Return for a granted (90) or successful (0) reply; otherwise raise the
// exception the code stands for.
void CheckSocks4ReplyCode(uint8_t ACode);
void CheckSocks5ReplyCode(uint8_t ACode);

} // namespace bw
