// The message texts of the SOCKS proxies.
#pragma once

#include "platform/System.h"

namespace bw {

// The general SOCKS 4 refusal; the next two name the server's reason.
inline constexpr Char RSSocksRequestFailed[] = u"Request rejected or failed.";
inline constexpr Char RSSocksRequestServerFailed[] = u"Request rejected because SOCKS server cannot connect.";
inline constexpr Char RSSocksRequestIdentFailed[] =
    u"Request rejected because the client program and identd report different user-ids.";
inline constexpr Char RSSocksUnknownError[] = u"Unknown socks error.";
// Raised for a failed read of the proxy's reply, with that failure as its inner exception.
inline constexpr Char RSSocksServerRespondError[] = u"Socks server did not respond.";
// Raised when the server chooses a method other than the one offered.
inline constexpr Char RSSocksAuthMethodError[] = u"Invalid socks authentication method.";
// Raised when the user name and password status byte is not zero.
inline constexpr Char RSSocksAuthError[] = u"Authentication error to socks server.";
inline constexpr Char RSSocksServerGeneralError[] = u"General SOCKS server failure.";
inline constexpr Char RSSocksServerPermissionError[] = u"Connection not allowed by ruleset.";
inline constexpr Char RSSocksServerNetUnreachableError[] = u"Network unreachable.";
inline constexpr Char RSSocksServerHostUnreachableError[] = u"Host unreachable.";
inline constexpr Char RSSocksServerConnectionRefusedError[] = u"Connection refused.";
inline constexpr Char RSSocksServerTTLExpiredError[] = u"TTL expired.";
inline constexpr Char RSSocksServerCommandError[] = u"Command not supported.";
// Also raised when a SOCKS 4 host does not resolve to an IPv4 address, and for a SOCKS 5 reply
// whose address type has no known length.
inline constexpr Char RSSocksServerAddressError[] = u"Address type not supported.";
// The first argument is the version received, the second the one expected.
inline constexpr Char RSSocksReplyVersionError[] =
    u"The SOCKS server answered with version %d where %d was expected.";
inline constexpr Char RSSocksUDPNotSupported[] = u"UDP is not support in this SOCKS version.";

// Refusals of what a request cannot carry.
inline constexpr Char RSSocksHostNameTooLong[] =
    u"The host name is too long for a SOCKS request (%d bytes; at most 255).";
inline constexpr Char RSSocksHostNameEmpty[] = u"A SOCKS request needs a host name.";
// The limits count the UTF-8 bytes sent, not characters.
inline constexpr Char RSSocksUsernameTooLong[] = u"The SOCKS user name is too long (%d bytes; at most 255).";
inline constexpr Char RSSocksPasswordTooLong[] = u"The SOCKS password is too long (%d bytes; at most 255).";
// %s is the host as the caller gave it.
inline constexpr Char RSSocksIPv6NotSupported[] = u"SOCKS 4 cannot carry the IPv6 address %s (SOCKS 5 can).";
inline constexpr Char RSSocksZeroByteInField[] = u"A SOCKS 4 user id or host name cannot hold a 0 byte.";
// Raised when Bind or Listen is given a handler that is not a socket handler.
inline constexpr Char RSSocksNeedsSocketHandler[] =
    u"Listening through a SOCKS proxy needs a socket I/O handler.";

} // namespace bw
