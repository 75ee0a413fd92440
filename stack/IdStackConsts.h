// Types and numbers shared by everything that talks to the socket stack.
//
// Sockets travel as plain handles (the system's file descriptors), addresses
// as text together with an IP version. Socket levels, options and types are
// the system's own values under stack-neutral names, so code above the stack
// never includes a system socket header. Socket error codes are the fixed
// numbers of the stack's message table (10061 for a refused connection,
// 11001 for a host that cannot be found ...), whatever the system's errno
// values are, so that messages read the same everywhere.
#pragma once

#include <cstdint>

namespace bw {

enum TIdIPVersion : uint8_t { Id_IPv4, Id_IPv6 };
inline constexpr TIdIPVersion ID_DEFAULT_IP_VERSION = Id_IPv4;

using TIdStackSocketHandle = int32_t;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
inline constexpr int32_t Id_SOCKET_ERROR = -1;

using TIdPort = uint16_t;

// Time-outs in milliseconds: the default of whoever waits (a handler's
// ReadTimeout), and waiting without limit.
inline constexpr int32_t IdTimeoutDefault = -1;
inline constexpr int32_t IdTimeoutInfinite = -2;

// Address families, socket types and protocols.
inline constexpr int32_t Id_PF_INET4 = 2;  // AF_INET
inline constexpr int32_t Id_PF_INET6 = 10; // AF_INET6
inline constexpr int32_t Id_SOCK_STREAM = 1;
inline constexpr int32_t Id_SOCK_DGRAM = 2;
inline constexpr int32_t Id_SOCK_RAW = 3;
inline constexpr int32_t Id_IPPROTO_IP = 0;
inline constexpr int32_t Id_IPPROTO_ICMP = 1;
inline constexpr int32_t Id_IPPROTO_TCP = 6;
inline constexpr int32_t Id_IPPROTO_UDP = 17;
inline constexpr int32_t Id_IPPROTO_IPV6 = 41;
inline constexpr int32_t Id_IPPROTO_ICMPV6 = 58;

// Socket-level options.
inline constexpr int32_t Id_SOL_SOCKET = 1;
inline constexpr int32_t Id_SO_REUSEADDR = 2;
inline constexpr int32_t Id_SO_TYPE = 3;
inline constexpr int32_t Id_SO_ERROR = 4;
inline constexpr int32_t Id_SO_BROADCAST = 6;
inline constexpr int32_t Id_SO_SNDBUF = 7;
inline constexpr int32_t Id_SO_RCVBUF = 8;
inline constexpr int32_t Id_SO_KEEPALIVE = 9;
inline constexpr int32_t Id_SO_LINGER = 13;
inline constexpr int32_t Id_SO_RCVTIMEO = 20;
inline constexpr int32_t Id_SO_SNDTIMEO = 21;

// TCP options.
inline constexpr int32_t Id_TCP_NODELAY = 1;
inline constexpr int32_t Id_TCP_KEEPIDLE = 4;
inline constexpr int32_t Id_TCP_KEEPINTVL = 5;

// IP options.
inline constexpr int32_t Id_IP_TTL = 2;
inline constexpr int32_t Id_IP_HDRINCL = 3;
inline constexpr int32_t Id_IP_PKTINFO = 8;
inline constexpr int32_t Id_IP_RECVTTL = 12;
inline constexpr int32_t Id_IP_MULTICAST_TTL = 33;
inline constexpr int32_t Id_IP_MULTICAST_LOOP = 34;
inline constexpr int32_t Id_IP_ADD_MEMBERSHIP = 35;
inline constexpr int32_t Id_IP_DROP_MEMBERSHIP = 36;
inline constexpr int32_t Id_IPV6_UNICAST_HOPS = 16;
inline constexpr int32_t Id_IPV6_MULTICAST_HOPS = 18;
inline constexpr int32_t Id_IPV6_MULTICAST_LOOP = 19;
inline constexpr int32_t Id_IPV6_ADD_MEMBERSHIP = 20;  // IPV6_JOIN_GROUP
inline constexpr int32_t Id_IPV6_DROP_MEMBERSHIP = 21; // IPV6_LEAVE_GROUP
inline constexpr int32_t Id_IPV6_V6ONLY = 26;
inline constexpr int32_t Id_IPV6_RECVPKTINFO = 49;
inline constexpr int32_t Id_IPV6_PKTINFO = 50;
inline constexpr int32_t Id_IPV6_RECVHOPLIMIT = 51;
inline constexpr int32_t Id_IPV6_HOPLIMIT = 52;

// shutdown()
inline constexpr int32_t Id_SD_Recv = 0;
inline constexpr int32_t Id_SD_Send = 1;
inline constexpr int32_t Id_SD_Both = 2;

// The socket error codes of the stack's message table.
inline constexpr int32_t Id_WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int32_t Id_WSAEINTR = 10004;
inline constexpr int32_t Id_WSAEBADF = 10009;
inline constexpr int32_t Id_WSAEACCES = 10013;
inline constexpr int32_t Id_WSAEFAULT = 10014;
inline constexpr int32_t Id_WSAEINVAL = 10022;
inline constexpr int32_t Id_WSAEMFILE = 10024;
inline constexpr int32_t Id_WSAEWOULDBLOCK = 10035;
inline constexpr int32_t Id_WSAEINPROGRESS = 10036;
inline constexpr int32_t Id_WSAEALREADY = 10037;
inline constexpr int32_t Id_WSAENOTSOCK = 10038;
inline constexpr int32_t Id_WSAEDESTADDRREQ = 10039;
inline constexpr int32_t Id_WSAEMSGSIZE = 10040;
inline constexpr int32_t Id_WSAEPROTOTYPE = 10041;
inline constexpr int32_t Id_WSAENOPROTOOPT = 10042;
inline constexpr int32_t Id_WSAEPROTONOSUPPORT = 10043;
inline constexpr int32_t Id_WSAESOCKTNOSUPPORT = 10044;
inline constexpr int32_t Id_WSAEOPNOTSUPP = 10045;
inline constexpr int32_t Id_WSAEPFNOSUPPORT = 10046;
inline constexpr int32_t Id_WSAEAFNOSUPPORT = 10047;
inline constexpr int32_t Id_WSAEADDRINUSE = 10048;
inline constexpr int32_t Id_WSAEADDRNOTAVAIL = 10049;
inline constexpr int32_t Id_WSAENETDOWN = 10050;
inline constexpr int32_t Id_WSAENETUNREACH = 10051;
inline constexpr int32_t Id_WSAENETRESET = 10052;
inline constexpr int32_t Id_WSAECONNABORTED = 10053;
inline constexpr int32_t Id_WSAECONNRESET = 10054;
inline constexpr int32_t Id_WSAENOBUFS = 10055;
inline constexpr int32_t Id_WSAEISCONN = 10056;
inline constexpr int32_t Id_WSAENOTCONN = 10057;
inline constexpr int32_t Id_WSAESHUTDOWN = 10058;
inline constexpr int32_t Id_WSAETOOMANYREFS = 10059;
inline constexpr int32_t Id_WSAETIMEDOUT = 10060;
inline constexpr int32_t Id_WSAECONNREFUSED = 10061;
inline constexpr int32_t Id_WSAELOOP = 10062;
inline constexpr int32_t Id_WSAENAMETOOLONG = 10063;
inline constexpr int32_t Id_WSAEHOSTDOWN = 10064;
inline constexpr int32_t Id_WSAEHOSTUNREACH = 10065;
inline constexpr int32_t Id_WSAENOTEMPTY = 10066;
inline constexpr int32_t Id_WSATYPE_NOT_FOUND = 10109;
inline constexpr int32_t Id_WSAHOST_NOT_FOUND = 11001;
inline constexpr int32_t Id_WSATRY_AGAIN = 11002;
inline constexpr int32_t Id_WSANO_RECOVERY = 11003;
inline constexpr int32_t Id_WSANO_DATA = 11004;

} // namespace bw
