// The socket stack over the system's BSD socket interface.
#include "stack/IdStackLinux.h"

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/IdTextRoutines.h"
#include "platform/Format.h"
#include "stack/IdIPAddress.h"
#include "stack/IdResourceStringsStack.h"

namespace bw {

// The stack-neutral names of IdStackConsts.h are this system's own numbers.
static_assert(Id_PF_INET4 == AF_INET && Id_PF_INET6 == AF_INET6);
static_assert(Id_SOCK_STREAM == SOCK_STREAM && Id_SOCK_DGRAM == SOCK_DGRAM && Id_SOCK_RAW == SOCK_RAW);
static_assert(Id_IPPROTO_TCP == IPPROTO_TCP && Id_IPPROTO_UDP == IPPROTO_UDP &&
              Id_IPPROTO_IPV6 == IPPROTO_IPV6);
static_assert(Id_IPPROTO_ICMPV6 == IPPROTO_ICMPV6 && Id_IPPROTO_IP == IPPROTO_IP);
static_assert(Id_SOL_SOCKET == SOL_SOCKET && Id_SO_REUSEADDR == SO_REUSEADDR && Id_SO_TYPE == SO_TYPE);
static_assert(Id_SO_ERROR == SO_ERROR && Id_SO_BROADCAST == SO_BROADCAST && Id_SO_KEEPALIVE == SO_KEEPALIVE);
static_assert(Id_SO_SNDBUF == SO_SNDBUF && Id_SO_RCVBUF == SO_RCVBUF && Id_SO_LINGER == SO_LINGER);
static_assert(Id_SO_RCVTIMEO == SO_RCVTIMEO && Id_SO_SNDTIMEO == SO_SNDTIMEO);
static_assert(Id_TCP_NODELAY == TCP_NODELAY && Id_TCP_KEEPIDLE == TCP_KEEPIDLE &&
              Id_TCP_KEEPINTVL == TCP_KEEPINTVL);
static_assert(Id_IP_TTL == IP_TTL && Id_IP_HDRINCL == IP_HDRINCL && Id_IP_PKTINFO == IP_PKTINFO);
static_assert(Id_IP_RECVTTL == IP_RECVTTL && Id_IP_MULTICAST_TTL == IP_MULTICAST_TTL);
static_assert(Id_IP_MULTICAST_LOOP == IP_MULTICAST_LOOP && Id_IP_ADD_MEMBERSHIP == IP_ADD_MEMBERSHIP);
static_assert(Id_IP_DROP_MEMBERSHIP == IP_DROP_MEMBERSHIP && Id_IPV6_UNICAST_HOPS == IPV6_UNICAST_HOPS);
static_assert(Id_IPV6_MULTICAST_HOPS == IPV6_MULTICAST_HOPS && Id_IPV6_MULTICAST_LOOP == IPV6_MULTICAST_LOOP);
static_assert(Id_IPV6_ADD_MEMBERSHIP == IPV6_ADD_MEMBERSHIP &&
              Id_IPV6_DROP_MEMBERSHIP == IPV6_DROP_MEMBERSHIP);
static_assert(Id_IPV6_V6ONLY == IPV6_V6ONLY && Id_IPV6_RECVPKTINFO == IPV6_RECVPKTINFO);
static_assert(Id_IPV6_PKTINFO == IPV6_PKTINFO && Id_IPV6_RECVHOPLIMIT == IPV6_RECVHOPLIMIT);
static_assert(Id_IPV6_HOPLIMIT == IPV6_HOPLIMIT);
static_assert(Id_SD_Recv == SHUT_RD && Id_SD_Send == SHUT_WR && Id_SD_Both == SHUT_RDWR);

namespace {

struct TErrnoCode {
  int Errno;
  int32_t Code;
};

// The first entry for a code is the one WSSetLastError sets.
constexpr TErrnoCode GErrnoCodes[] = {
    {EINTR, Id_WSAEINTR},
    {EBADF, Id_WSAEBADF},
    {EACCES, Id_WSAEACCES},
    {EPERM, Id_WSAEACCES},
    {EFAULT, Id_WSAEFAULT},
    {EINVAL, Id_WSAEINVAL},
    {EMFILE, Id_WSAEMFILE},
    {ENFILE, Id_WSAEMFILE},
    {EWOULDBLOCK, Id_WSAEWOULDBLOCK},
    {EINPROGRESS, Id_WSAEINPROGRESS},
    {EALREADY, Id_WSAEALREADY},
    {ENOTSOCK, Id_WSAENOTSOCK},
    {EDESTADDRREQ, Id_WSAEDESTADDRREQ},
    {EMSGSIZE, Id_WSAEMSGSIZE},
    {EPROTOTYPE, Id_WSAEPROTOTYPE},
    {ENOPROTOOPT, Id_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, Id_WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, Id_WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, Id_WSAEOPNOTSUPP},
    {EPFNOSUPPORT, Id_WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, Id_WSAEAFNOSUPPORT},
    {EADDRINUSE, Id_WSAEADDRINUSE},
    {EADDRNOTAVAIL, Id_WSAEADDRNOTAVAIL},
    {ENETDOWN, Id_WSAENETDOWN},
    {ENETUNREACH, Id_WSAENETUNREACH},
    {ENETRESET, Id_WSAENETRESET},
    {ECONNABORTED, Id_WSAECONNABORTED},
    {ECONNRESET, Id_WSAECONNRESET},
    // Writing to a connection the peer has reset.
    {EPIPE, Id_WSAECONNRESET},
    {ENOBUFS, Id_WSAENOBUFS},
    {ENOMEM, Id_WSAENOBUFS},
    {EISCONN, Id_WSAEISCONN},
    {ENOTCONN, Id_WSAENOTCONN},
    {ESHUTDOWN, Id_WSAESHUTDOWN},
    {ETOOMANYREFS, Id_WSAETOOMANYREFS},
    {ETIMEDOUT, Id_WSAETIMEDOUT},
    {ECONNREFUSED, Id_WSAECONNREFUSED},
    {ELOOP, Id_WSAELOOP},
    {ENAMETOOLONG, Id_WSAENAMETOOLONG},
    {EHOSTDOWN, Id_WSAEHOSTDOWN},
    {EHOSTUNREACH, Id_WSAEHOSTUNREACH},
    {ENOTEMPTY, Id_WSAENOTEMPTY},
};

// Longest host name the resolver is given (a DNS name is at most 253
// characters; the rest is room for a trailing dot and the like).
constexpr size_t MaxHostNameLength = 255;

int FamilyOf(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
  case Id_IPv4:
    return AF_INET;
  case Id_IPv6:
    return AF_INET6;
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

// The names of the reserved ".invalid" domain never resolve; such a lookup is
// answered at once without asking any server.
bool IsReservedInvalidName(const std::string& AHost) {
  std::string name = AHost;
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr std::string_view suffix = "invalid";
  if (name.size() < suffix.size()) return false;
  const std::string_view tail(name.data() + name.size() - suffix.size(), suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return name.size() == suffix.size() || name[name.size() - suffix.size() - 1] == '.';
}

[[noreturn]] void RaiseHostNotFound() {
  EIdSocketError::CreateError(Id_WSAHOST_NOT_FOUND,
                              Format(RSStackError, {Id_WSAHOST_NOT_FOUND, String(RSStackHOST_NOT_FOUND)}));
}

bool IsAscii(const String& AText) {
  for (Char c : AText) {
    if (c > 0x7F) return false;
  }
  return true;
}

struct TAddrInfoList {
  addrinfo* List = nullptr;
  ~TAddrInfoList() {
    if (List) freeaddrinfo(List);
  }
};

// Whether the text is an address of the version by the one reading of address
// text that every check and every socket address uses.
bool IsAddressText(const String& AText, TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv6) return !CanonicalIPv6Text(AText).empty();
  bool err = true;
  ParseIPv4Text(AText, err);
  return !err;
}

// Whether the system's resolver would read the text as a numeric address of
// either version (it does so before any name lookup).
bool SystemReadsAsAddress(const std::string& AHost) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  TAddrInfoList list;
  return getaddrinfo(AHost.c_str(), nullptr, &hints, &list.List) == 0;
}

class TFileDescriptor {
public:
  explicit TFileDescriptor(int AFd) : FFd(AFd) {}
  ~TFileDescriptor() {
    if (FFd >= 0) close(FFd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

} // namespace

// --- Error codes -------------------------------------------------------------

int32_t ErrnoToSocketError(int AErrno) {
  for (const TErrnoCode& entry : GErrnoCodes) {
    if (entry.Errno == AErrno) return entry.Code;
  }
  return AErrno;
}

int SocketErrorToErrno(int32_t AErr) {
  for (const TErrnoCode& entry : GErrnoCodes) {
    if (entry.Code == AErr) return entry.Errno;
  }
  return AErr;
}

int32_t MapAddrInfoError(int AResult) {
  switch (AResult) {
  case 0:
    return 0;
  case EAI_AGAIN:
    return Id_WSATRY_AGAIN;
  case EAI_BADFLAGS:
    return Id_WSAEINVAL;
  case EAI_FAIL:
    return Id_WSANO_RECOVERY;
  case EAI_FAMILY:
    return Id_WSAEAFNOSUPPORT;
  case EAI_MEMORY:
    return Id_WSA_NOT_ENOUGH_MEMORY;
  case EAI_NODATA:
  // The host exists but has no address of the family asked for: "no data",
  // not success.
  case EAI_ADDRFAMILY:
    return Id_WSANO_DATA;
  case EAI_NONAME:
    return Id_WSAHOST_NOT_FOUND;
  case EAI_SERVICE:
    return Id_WSATYPE_NOT_FOUND;
  case EAI_SOCKTYPE:
    return Id_WSAESOCKTNOSUPPORT;
  case EAI_OVERFLOW:
    return Id_WSAENOBUFS;
  case EAI_SYSTEM:
    RaiseLastOSError();
  default:
    return AResult;
  }
}

// --- Socket addresses ----------------------------------------------------------

namespace {

struct TSockAddr {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  sockaddr* Addr() { return reinterpret_cast<sockaddr*>(&Storage); }
};

// An empty address text stays the any-address.
TSockAddr MakeSockAddr(TIdStackBSDBase& AStack, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  TSockAddr result;
  switch (AIPVersion) {
  case Id_IPv4: {
    auto* addr = reinterpret_cast<sockaddr_in*>(&result.Storage);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(APort);
    if (!AIP.empty()) AStack.TranslateStringToTInAddr(AIP, &addr->sin_addr, Id_IPv4);
    result.Length = sizeof(sockaddr_in);
    return result;
  }
  case Id_IPv6: {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&result.Storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_port = htons(APort);
    if (!AIP.empty()) AStack.TranslateStringToTInAddr(AIP, &addr->sin6_addr, Id_IPv6);
    result.Length = sizeof(sockaddr_in6);
    return result;
  }
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

// False for a family other than IPv4 and IPv6.
bool ReadSockAddr(TIdStackBSDBase& AStack, const sockaddr_storage& AStorage, String& VIP, TIdPort& VPort,
                  TIdIPVersion& VIPVersion) {
  switch (AStorage.ss_family) {
  case AF_INET: {
    const auto* addr = reinterpret_cast<const sockaddr_in*>(&AStorage);
    VIP = AStack.TranslateTInAddrToString(&addr->sin_addr, Id_IPv4);
    VPort = ntohs(addr->sin_port);
    VIPVersion = Id_IPv4;
    return true;
  }
  case AF_INET6: {
    const auto* addr = reinterpret_cast<const sockaddr_in6*>(&AStorage);
    VIP = AStack.TranslateTInAddrToString(&addr->sin6_addr, Id_IPv6);
    VPort = ntohs(addr->sin6_port);
    VIPVersion = Id_IPv6;
    return true;
  }
  default:
    return false;
  }
}

} // namespace

// --- The stack -----------------------------------------------------------------

TIdStackLinux::TIdStackLinux() {
  // Writing to a connection the peer has closed raises SIGPIPE, which ends
  // the process unless handled. Our own sends say MSG_NOSIGNAL, but whole-file
  // sends and the TLS library's writes cannot: ignore the signal unless the
  // program has chosen a handler of its own.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

TIdStackSocketHandle TIdStackLinux::Accept(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                                           TIdIPVersion& VIPVersion) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  int result;
  do {
    length = sizeof(storage);
    result = accept4(ASocket, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return Id_INVALID_SOCKET;
  if (!ReadSockAddr(*this, storage, VIP, VPort, VIPVersion)) {
    close(result);
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
  }
  return result;
}

void TIdStackLinux::Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                         TIdIPVersion AIPVersion) {
  TSockAddr addr = MakeSockAddr(*this, AIP, APort, AIPVersion);
  int result;
  do {
    result = bind(ASocket, addr.Addr(), addr.Length);
  } while (result < 0 && errno == EINTR);
  CheckForSocketError(result);
}

void TIdStackLinux::Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                            TIdIPVersion AIPVersion) {
  TSockAddr addr = MakeSockAddr(*this, AIP, APort, AIPVersion);
  // A blocking socket connects without blocking and then waits with poll:
  // another thread that shuts the socket down (to cancel the connect) ends
  // that wait whether it comes before or during the connect, and a signal
  // cannot start a second connect.
  const int flags = fcntl(ASocket, F_GETFL);
  if (flags < 0) RaiseLastSocketError();
  const bool blocking = (flags & O_NONBLOCK) == 0;
  if (blocking && fcntl(ASocket, F_SETFL, flags | O_NONBLOCK) < 0) RaiseLastSocketError();
  struct TRestoreBlocking {
    int Socket, Flags;
    bool Active;
    ~TRestoreBlocking() {
      if (Active) fcntl(Socket, F_SETFL, Flags);
    }
  } restore{ASocket, flags, blocking};

  if (connect(ASocket, addr.Addr(), addr.Length) == 0) return;
  const int started = errno;
  // A non-blocking socket of the caller's reports "in progress" as before.
  if (!blocking || (started != EINPROGRESS && started != EINTR))
    RaiseSocketError(ErrnoToSocketError(started));

  pollfd fd{ASocket, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&fd, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) RaiseLastSocketError();
  if ((fd.revents & POLLNVAL) != 0) RaiseSocketError(Id_WSAENOTSOCK);
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(ASocket, SOL_SOCKET, SO_ERROR, &error, &length) < 0) RaiseLastSocketError();
  if (error != 0) RaiseSocketError(ErrnoToSocketError(error));
  // Shut down under the connect: the socket is no longer one to use.
  if ((fd.revents & POLLHUP) != 0) RaiseSocketError(Id_WSAENOTSOCK);
}

void TIdStackLinux::Disconnect(TIdStackSocketHandle ASocket) {
  // Shutting down the sending side first also ends a connect that another
  // thread is blocked in; neither result matters.
  shutdown(ASocket, SHUT_WR);
  close(ASocket);
}

int32_t TIdStackLinux::IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) {
  int arg = static_cast<int>(VArg);
  const int result = ioctl(ASocket, ACmd, &arg);
  VArg = static_cast<uint32_t>(arg);
  return result;
}

void TIdStackLinux::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                                TIdIPVersion& VIPVersion) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  CheckForSocketError(getpeername(ASocket, reinterpret_cast<sockaddr*>(&storage), &length));
  if (!ReadSockAddr(*this, storage, VIP, VPort, VIPVersion))
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

void TIdStackLinux::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                                  TIdIPVersion& VIPVersion) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  CheckForSocketError(getsockname(ASocket, reinterpret_cast<sockaddr*>(&storage), &length));
  if (!ReadSockAddr(*this, storage, VIP, VPort, VIPVersion))
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

String TIdStackLinux::HostByAddress(const String& AAddress, TIdIPVersion AIPVersion) {
  addrinfo hints{};
  hints.ai_family = FamilyOf(AIPVersion);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  // The address as the checks read it, handed to the system in its plain form.
  if (!IsAddressText(AAddress, AIPVersion)) RaiseSocketError(Id_WSAHOST_NOT_FOUND);
  uint8_t bytes[16];
  TranslateStringToTInAddr(AAddress, bytes, AIPVersion);
  const std::string address = Utf8(TranslateTInAddrToString(bytes, AIPVersion));
  TAddrInfoList list;
  int result = getaddrinfo(address.c_str(), nullptr, &hints, &list.List);
  if (result != 0) RaiseSocketError(MapAddrInfoError(result));
  char host[NI_MAXHOST] = {};
  result =
      getnameinfo(list.List->ai_addr, list.List->ai_addrlen, host, sizeof(host), nullptr, 0, NI_NAMEREQD);
  if (result != 0) RaiseSocketError(MapAddrInfoError(result));
  return Str(host);
}

uint16_t TIdStackLinux::HostToNetwork(uint16_t AValue) { return htons(AValue); }
uint32_t TIdStackLinux::HostToNetwork(uint32_t AValue) { return htonl(AValue); }
uint64_t TIdStackLinux::HostToNetwork(uint64_t AValue) { return htobe64(AValue); }
uint16_t TIdStackLinux::NetworkToHost(uint16_t AValue) { return ntohs(AValue); }
uint32_t TIdStackLinux::NetworkToHost(uint32_t AValue) { return ntohl(AValue); }
uint64_t TIdStackLinux::NetworkToHost(uint64_t AValue) { return be64toh(AValue); }

void TIdStackLinux::Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) {
  CheckForSocketError(listen(ASocket, ABackLog));
}

int32_t TIdStackLinux::WSGetLastError() { return ErrnoToSocketError(errno); }

void TIdStackLinux::WSSetLastError(int32_t AErr) { errno = SocketErrorToErrno(AErr); }

String TIdStackLinux::WSTranslateSocketErrorMsg(int32_t AErr) {
  if (AErr == Id_WSAHOST_NOT_FOUND) return Format(RSStackError, {AErr, String(RSStackHOST_NOT_FOUND)});
  // An errno with no socket error code of its own (EIO, ENOSPC from a write
  // on the socket) keeps its number; the table's texts are for the socket
  // codes (from Id_WSAEINTR up), the system has one for it.
  if (AErr > 0 && AErr < Id_WSAEINTR) return Format(RSStackError, {AErr, SysErrorMessage(AErr)});
  return TIdStackBSDBase::WSTranslateSocketErrorMsg(AErr);
}

uint32_t TIdStackLinux::ReceiveMsg(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) {
  sockaddr_storage source{};
  iovec data{VBuffer.data(), VBuffer.size()};
  alignas(cmsghdr) uint8_t control[256];
  msghdr msg{};
  msg.msg_name = &source;
  msg.msg_namelen = sizeof(source);
  msg.msg_iov = &data;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t result;
  do {
    result = recvmsg(ASocket, &msg, 0);
  } while (result < 0 && errno == EINTR);
  CheckForSocketError(result < 0 ? Id_SOCKET_ERROR : 0);

  APkt.Reset();
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = Id_IPv4;
  if (ReadSockAddr(*this, source, ip, port, version)) {
    APkt.SourceIP = ip;
    APkt.SourcePort = port;
    APkt.SourceIPVersion = version;
    APkt.DestIPVersion = version;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      APkt.DestIP = TranslateTInAddrToString(&info.ipi_addr, Id_IPv4);
      APkt.DestIF = static_cast<uint32_t>(info.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      APkt.DestIP = TranslateTInAddrToString(&info.ipi6_addr, Id_IPv6);
      APkt.DestIF = info.ipi6_ifindex;
    } else if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
               (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
      int ttl;
      std::memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
      APkt.TTL = static_cast<uint8_t>(ttl);
    }
  }
  return static_cast<uint32_t>(result);
}

bool TIdStackLinux::SupportsIPv6() { return CheckIPVersionSupport(Id_IPv6); }

void TIdStackLinux::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS,
                                       int32_t AInterval) {
  // The system counts in whole seconds; round up so a short time still
  // probes. Results are not examined: tuning is a wish, never a failure.
  const int on = AEnabled ? 1 : 0;
  setsockopt(ASocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  if (!AEnabled) return;
  // The system takes 1 to 32767 seconds; longer times get the longest.
  const auto seconds = [](int32_t AMilliseconds) {
    const int64_t value = (std::max<int64_t>(0, AMilliseconds) + 999) / 1000;
    return static_cast<int>(std::clamp<int64_t>(value, 1, 32767));
  };
  const int idle = seconds(ATimeMS);
  const int interval = seconds(AInterval);
  setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
}

void TIdStackLinux::SetMulticastTTL(TIdStackSocketHandle AHandle, uint8_t AValue, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
  case Id_IPv4:
    SetSocketOption(AHandle, Id_IPPROTO_IP, Id_IP_MULTICAST_TTL, AValue);
    return;
  case Id_IPv6:
    SetSocketOption(AHandle, Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_HOPS, AValue);
    return;
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

void TIdStackLinux::SetLoopBack(TIdStackSocketHandle AHandle, bool AValue, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
  case Id_IPv4:
    SetSocketOption(AHandle, Id_IPPROTO_IP, Id_IP_MULTICAST_LOOP, AValue ? 1 : 0);
    return;
  case Id_IPv6:
    SetSocketOption(AHandle, Id_IPPROTO_IPV6, Id_IPV6_MULTICAST_LOOP, AValue ? 1 : 0);
    return;
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

namespace {

// Joins (AJoin) or leaves a group; a group that is not valid for its version
// is silently ignored.
void ChangeMembership(TIdStackLinux& AStack, TIdStackSocketHandle AHandle, const String& AGroupIP,
                      const String& ALocalIP, TIdIPVersion AIPVersion, bool AJoin) {
  switch (AIPVersion) {
  case Id_IPv4: {
    if (!AStack.IsValidIPv4MulticastGroup(AGroupIP)) return;
    ip_mreq request{};
    AStack.TranslateStringToTInAddr(AGroupIP, &request.imr_multiaddr, Id_IPv4);
    if (!ALocalIP.empty()) AStack.TranslateStringToTInAddr(ALocalIP, &request.imr_interface, Id_IPv4);
    AStack.CheckForSocketError(AStack.SetSocketOption(AHandle, Id_IPPROTO_IP,
                                                      AJoin ? Id_IP_ADD_MEMBERSHIP : Id_IP_DROP_MEMBERSHIP,
                                                      &request, sizeof(request)));
    return;
  }
  case Id_IPv6: {
    if (!AStack.IsValidIPv6MulticastGroup(AGroupIP)) return;
    ipv6_mreq request{};
    AStack.TranslateStringToTInAddr(AGroupIP, &request.ipv6mr_multiaddr, Id_IPv6);
    request.ipv6mr_interface = 0;
    AStack.CheckForSocketError(AStack.SetSocketOption(
        AHandle, Id_IPPROTO_IPV6, AJoin ? Id_IPV6_ADD_MEMBERSHIP : Id_IPV6_DROP_MEMBERSHIP, &request,
        sizeof(request)));
    return;
  }
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

} // namespace

void TIdStackLinux::DropMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                            const String& ALocalIP, TIdIPVersion AIPVersion) {
  ChangeMembership(*this, AHandle, AGroupIP, ALocalIP, AIPVersion, false);
}

void TIdStackLinux::AddMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                           const String& ALocalIP, TIdIPVersion AIPVersion) {
  ChangeMembership(*this, AHandle, AGroupIP, ALocalIP, AIPVersion, true);
}

void TIdStackLinux::WriteChecksum(TIdStackSocketHandle, TIdBytes& VBuffer, int32_t AOffset, const String& AIP,
                                  TIdPort APort, TIdIPVersion AIPVersion) {
  if (AOffset < 0 || static_cast<size_t>(AOffset) + 2 > VBuffer.size()) {
    throw EArgumentOutOfRangeException(Format(u"Invalid offset (%d)", {AOffset}));
  }
  uint16_t sum;
  switch (AIPVersion) {
  case Id_IPv4:
    sum = CalcCheckSum(VBuffer);
    break;
  case Id_IPv6: {
    // The source address is the one the system would send from towards the
    // destination: a datagram socket connected there tells it without
    // sending anything.
    TSockAddr destination = MakeSockAddr(*this, AIP, APort, Id_IPv6);
    TFileDescriptor probe(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.Get() < 0) RaiseLastSocketError();
    CheckForSocketError(connect(probe.Get(), destination.Addr(), destination.Length));
    sockaddr_in6 source{};
    socklen_t length = sizeof(source);
    CheckForSocketError(getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&source), &length));

    TIdBytes pseudo(40 + VBuffer.size(), 0);
    std::memcpy(pseudo.data(), &source.sin6_addr, 16);
    std::memcpy(pseudo.data() + 16, &reinterpret_cast<sockaddr_in6*>(destination.Addr())->sin6_addr, 16);
    const uint32_t length32 = htonl(static_cast<uint32_t>(VBuffer.size()));
    std::memcpy(pseudo.data() + 32, &length32, 4);
    pseudo[39] = IPPROTO_ICMPV6;
    std::memcpy(pseudo.data() + 40, VBuffer.data(), VBuffer.size());
    pseudo[40 + AOffset] = 0;
    pseudo[40 + AOffset + 1] = 0;
    sum = CalcCheckSum(pseudo);
    break;
  }
  default:
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
  }
  VBuffer[AOffset] = static_cast<uint8_t>(sum & 0xFF);
  VBuffer[AOffset + 1] = static_cast<uint8_t>(sum >> 8);
}

void TIdStackLinux::GetLocalAddressList(TIdStackLocalAddressList& AAddresses) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) RaiseLastOSError();
  struct TFree {
    ifaddrs* List;
    ~TFree() { freeifaddrs(List); }
  } guard{list};
  AAddresses.BeginUpdate();
  try {
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // Like the adapter list of other systems: interfaces that are up, not
      // the loopback.
      if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
          (entry->ifa_flags & IFF_LOOPBACK) != 0)
        continue;
      if (entry->ifa_addr->sa_family == AF_INET) {
        const auto* addr = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        String mask;
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
          mask = TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr,
                                          Id_IPv4);
        }
        new TIdStackLocalAddressIPv4(&AAddresses, TranslateTInAddrToString(&addr->sin_addr, Id_IPv4), mask);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto* addr = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        new TIdStackLocalAddressIPv6(&AAddresses, TranslateTInAddrToString(&addr->sin6_addr, Id_IPv6));
      }
    }
  } catch (...) {
    AAddresses.EndUpdate();
    throw;
  }
  AAddresses.EndUpdate();
}

void TIdStackLinux::WSReleaseSocket(TIdStackSocketHandle ASocket) { close(ASocket); }

int32_t TIdStackLinux::WSReadBytes(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength,
                                   int32_t AFlags) {
  ssize_t result;
  do {
    result = recv(ASocket, ABuffer, static_cast<size_t>(std::max(0, ABufferLength)), AFlags);
  } while (result < 0 && errno == EINTR);
  return static_cast<int32_t>(result);
}

int32_t TIdStackLinux::WSWriteBytes(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                                    int32_t AFlags) {
  // MSG_NOSIGNAL: a peer that went away is an error to report, not a signal
  // that ends the process.
  ssize_t result;
  do {
    result = send(ASocket, ABuffer, static_cast<size_t>(std::max(0, ABufferLength)), AFlags | MSG_NOSIGNAL);
  } while (result < 0 && errno == EINTR);
  return CheckForSocketError(static_cast<int32_t>(result));
}

int32_t TIdStackLinux::WSStopTraffic(TIdStackSocketHandle ASocket, int32_t AHow) {
  return shutdown(ASocket, AHow);
}

bool TIdStackLinux::CheckIPVersionSupport(TIdIPVersion AIPVersion) {
  const int fd = socket(FamilyOf(AIPVersion), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int32_t TIdStackLinux::GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                       void* VOptVal, int32_t& VOptLen) {
  socklen_t length = static_cast<socklen_t>(std::max(0, VOptLen));
  const int result = getsockopt(ASocket, ALevel, AOptName, VOptVal, &length);
  VOptLen = static_cast<int32_t>(length);
  return result;
}

int32_t TIdStackLinux::SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                       const void* AOptVal, int32_t AOptLen) {
  return setsockopt(ASocket, ALevel, AOptName, AOptVal, static_cast<socklen_t>(std::max(0, AOptLen)));
}

TIdPort TIdStackLinux::WSGetServByName(const String& AServiceName) {
  const std::string name = Utf8(AServiceName);
  if (name.find('\0') == std::string::npos) {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(name.c_str(), nullptr, &entry, buffer, sizeof(buffer), &found) == 0 && found) {
      return ntohs(static_cast<uint16_t>(found->s_port));
    }
  }
  int32_t port = -1;
  try {
    port = TextToInt(AServiceName);
  } catch (const EConvertError&) {
    port = -1;
  }
  // A number that is no port is no more a service than a word is.
  if (port < 0 || port > 65535) throw EIdInvalidServiceName(Format(RSInvalidServiceName, {AServiceName}));
  return static_cast<TIdPort>(port);
}

void TIdStackLinux::AddServByPortToList(TIdPort APortNumber, TStrings& AAddresses) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyport_r(htons(APortNumber), nullptr, &entry, buffer, sizeof(buffer), &found) != 0 || !found) {
    // The system leaves no reason for "no such service": it is "no data".
    RaiseSocketError(Id_WSANO_DATA);
  }
  AAddresses.Add(Str(found->s_name));
  for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
    AAddresses.Add(Str(*alias));
  }
}

int32_t TIdStackLinux::RecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                                String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  ssize_t result;
  do {
    result = recvfrom(ASocket, ABuffer, static_cast<size_t>(std::max(0, ALength)), AFlags,
                      reinterpret_cast<sockaddr*>(&storage), &length);
  } while (result < 0 && errno == EINTR);
  if (result >= 0 && !ReadSockAddr(*this, storage, VIP, VPort, VIPVersion)) {
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
  }
  return static_cast<int32_t>(result);
}

void TIdStackLinux::WSSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                             int32_t AFlags, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  TSockAddr addr = MakeSockAddr(*this, AIP, APort, AIPVersion);
  ssize_t result;
  do {
    result = sendto(ASocket, ABuffer, static_cast<size_t>(std::max(0, ABufferLength)), AFlags | MSG_NOSIGNAL,
                    addr.Addr(), addr.Length);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    if (errno == EMSGSIZE) EIdPackageSizeTooBig::Toss(RSPackageSizeTooBig);
    RaiseLastSocketError();
  }
  if (result != ABufferLength) EIdNotAllBytesSent::Toss(RSNotAllBytesSent);
}

TIdStackSocketHandle TIdStackLinux::WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol, bool) {
  // Every socket call here blocks or is waited on with poll, so "overlapped"
  // sockets need nothing of their own. Sockets are never inherited by
  // programs this process starts.
  return socket(AFamily, AStruct | SOCK_CLOEXEC, AProtocol);
}

void TIdStackLinux::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  const int flags = fcntl(ASocket, F_GETFL);
  CheckForSocketError(flags);
  CheckForSocketError(fcntl(ASocket, F_SETFL, ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)));
}

bool TIdStackLinux::WouldBlock(int32_t AResult) {
  return CheckForSocketError(AResult, {Id_WSAEWOULDBLOCK}) != 0;
}

String TIdStackLinux::LookupHostAddress(const String& AHost, TIdIPVersion AIPVersion) {
  addrinfo hints{};
  hints.ai_family = FamilyOf(AIPVersion);
  hints.ai_socktype = SOCK_STREAM;

  // An address of the version is its own answer, as the checks read it.
  if (IsAddressText(AHost, AIPVersion)) {
    uint8_t bytes[16];
    TranslateStringToTInAddr(AHost, bytes, AIPVersion);
    return TranslateTInAddrToString(bytes, AIPVersion);
  }

  std::string host = Utf8(AHost);
  // A name with a NUL in it would reach the resolver cut short, as another
  // name; an overlong one is no host name at all.
  if (host.empty() || host.size() > MaxHostNameLength || host.find('\0') != std::string::npos) {
    RaiseSocketError(Id_WSAHOST_NOT_FOUND);
  }
  host = Utf8(HostNameToAscii(AHost));
  if (IsReservedInvalidName(host)) RaiseSocketError(Id_WSAHOST_NOT_FOUND);
  // What the checks call a name must not reach a socket as an address: the
  // system reads some texts as addresses that the checks refuse (a zone id,
  // fe80::1%1), and the international-name mapping turns full-width digits and
  // dots into an address (U+FF11 U+FF12 U+FF17 ".0.0.1" becomes 127.0.0.1).
  const String ascii = Str(host);
  if (IsAddressText(ascii, Id_IPv4) || IsAddressText(ascii, Id_IPv6) || SystemReadsAsAddress(host)) {
    RaiseSocketError(Id_WSAHOST_NOT_FOUND);
  }

  TAddrInfoList list;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &list.List);
  if (result != 0) RaiseSocketError(MapAddrInfoError(result));
  if (list.List == nullptr || list.List->ai_addr == nullptr) RaiseSocketError(Id_WSANO_DATA);
  const sockaddr* addr = list.List->ai_addr;
  if (addr->sa_family == AF_INET) {
    return TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, Id_IPv4);
  }
  if (addr->sa_family == AF_INET6) {
    return TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, Id_IPv6);
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

String TIdStackLinux::QueryLocalHostName() {
  char name[250] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return String();
  return Str(name);
}

// --- International names -------------------------------------------------------

String HostNameToPunycode(const String& AHostName) {
  const std::string host = Utf8(AHostName);
  if (host.find('\0') != std::string::npos) {
    RaiseHostNotFound();
  }
  // The current rules first; names that only the older rules accept (such
  // as those with a sharp s mapped to "ss") still resolve.
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK &&
      idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_TRANSITIONAL) != IDN2_OK) {
    RaiseHostNotFound();
  }
  String result = Str(ascii);
  idn2_free(ascii);
  return result;
}

String HostNameToAscii(const String& AHostName) {
  return IsAscii(AHostName) ? AHostName : HostNameToPunycode(AHostName);
}

// --- Whole-file send -------------------------------------------------------------

int64_t SendWholeFile(TIdStackSocketHandle ASocket, const String& AFileName) {
  const std::string path = Utf8(AFileName);
  if (path.find('\0') != std::string::npos) return 0;
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return 0;
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  off_t offset = 0;
  while (offset < info.st_size) {
    const ssize_t sent = sendfile(ASocket, file.Get(), &offset, static_cast<size_t>(info.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return 0;
  }
  return static_cast<int64_t>(info.st_size);
}

} // namespace bw
