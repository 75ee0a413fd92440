// SOCKS 4, 4A and 5: the negotiations over an I/O handler, BIND and the UDP
// relay.
//
// Every read of a reply is an exact-length read of the handler, each wait
// bounded by its ReadTimeout. Each negotiation is bounded as a whole as well
// (see NegotiationTimeout), so that a proxy that falls silent or trickles its
// replies cannot hold a client for ever, even one given no limits. A read
// that fails (the server closed, went silent or reset the connection) raises
// EIdSocksServerRespondError with the read's failure as its inner exception.
// Every request is sent whole, straight past any write buffer: a request left
// in the buffer would never reach the server whose reply is awaited.
#include "io/IdSocks.h"

#include <algorithm>
#include <cstring>

#include "core/IdResourceStrings.h"
#include "core/IdTextEncoding.h"
#include "core/IdTime.h"
#include "io/IdIOHandlerStack.h"
#include "io/IdResourceStringsSocks.h"
#include "platform/Format.h"
#include "stack/IdIPAddress.h"
#include "stack/IdResourceStringsStack.h"
#include "stack/IdStack.h"

namespace bw {

// Registered at start-up as the class of a socket I/O handler's implicit
// proxy. The socket handler's unit refers to this flag, which links this unit
// into every program that has a socket handler.
extern const bool IdSocksRegistered;
const bool IdSocksRegistered = [] {
  SetImplicitTransparentProxyMaker(
      [](TComponent* AOwner) -> TIdCustomTransparentProxy* { return new TIdSocksInfo(AOwner); });
  return true;
}();

namespace {

// The longest header the relay puts before a datagram's data: the fixed part,
// a domain name of 255 bytes with its length byte, the port.
constexpr size_t MaxUDPHeader = 4 + 1 + 255 + 2;

TIdStack& Stack() {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdStackError::Toss(RSSocketStackNotInUse);
  return *stack;
}

// Bounds a negotiation as a whole with a deadline on the handler: its
// ConnectTimeout when it has one (the negotiation is part of connecting),
// else ADefault when it has no ReadTimeout either. A deadline the handler
// already has is kept when it comes first, and given back afterwards.
class TNegotiationTimeout {
public:
  TNegotiationTimeout(TIdIOHandler* AIOHandler, int32_t ADefault)
      : FIOHandler(AIOHandler), FSaved(AIOHandler->Deadline()) {
    int32_t bound = 0;
    if (AIOHandler->ConnectTimeout() > 0) {
      bound = AIOHandler->ConnectTimeout();
    } else if (AIOHandler->ReadTimeout() <= 0) {
      bound = ADefault;
    }
    if (bound <= 0) return;
    const uint64_t deadline = MonotonicTicks() + static_cast<uint64_t>(bound);
    if (FSaved == 0 || deadline < FSaved) AIOHandler->SetDeadline(deadline);
  }
  ~TNegotiationTimeout() { FIOHandler->SetDeadline(FSaved); }
  TNegotiationTimeout(const TNegotiationTimeout&) = delete;
  TNegotiationTimeout& operator=(const TNegotiationTimeout&) = delete;

private:
  TIdIOHandler* FIOHandler;
  uint64_t FSaved;
};

// Appends exactly ACount bytes of the proxy's answer to VBytes.
void ReadFromProxy(TIdIOHandler* AIOHandler, TIdBytes& VBytes, int32_t ACount) {
  try {
    AIOHandler->ReadBytes(VBytes, ACount, true);
  } catch (const EIdSocksError&) {
    throw;
  } catch (const EIdException&) {
    RaiseNested(EIdSocksServerRespondError(RSSocksServerRespondError));
  }
}

TIdBytes ReadFromProxy(TIdIOHandler* AIOHandler, int32_t ACount) {
  TIdBytes bytes;
  ReadFromProxy(AIOHandler, bytes, ACount);
  return bytes;
}

// User names and passwords are bytes on the wire with no encoding named;
// UTF-8 carries every character (the default encoding would send '?' for
// each one outside ASCII, and so another user's credentials).
TIdBytes CredentialBytes(const String& AText) { return SharedUTF8Encoding()->GetBytes(AText); }

TIdIOHandlerSocket* SocketHandler(TIdIOHandler* AIOHandler) {
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(AIOHandler);
  if (!socket) EIdTransparentProxyCantBind::Toss(RSSocksNeedsSocketHandler);
  return socket;
}

} // namespace

// --- The component ---------------------------------------------------------------------

TIdSocksInfo::TIdSocksInfo(TComponent* AOwner) : TIdCustomTransparentProxy(AOwner) { SetPort(IdPORT_SOCKS); }

TIdSocksInfo::~TIdSocksInfo() {
  if (FUDPSocksAssociation) FUDPSocksAssociation->Close();
}

void TIdSocksInfo::Assign(TPersistent* ASource) {
  TIdCustomTransparentProxy::Assign(ASource);
  if (auto* source = dynamic_cast<TIdSocksInfo*>(ASource)) {
    FAuthentication = source->FAuthentication;
    FVersion = source->FVersion;
    FNegotiationTimeout = source->FNegotiationTimeout;
  }
}

TIdCustomTransparentProxy* TIdSocksInfo::NewOfSameClass(TComponent* AOwner) const {
  return new TIdSocksInfo(AOwner);
}

bool TIdSocksInfo::QueryEnabled() {
  return FStraightConnects == 0 && (FVersion == svSocks4 || FVersion == svSocks4A || FVersion == svSocks5);
}

TIdIOHandlerSocket* TIdSocksInfo::UDPSocksAssociation() {
  if (!FUDPSocksAssociation) FUDPSocksAssociation = std::make_unique<TIdIOHandlerStack>();
  return FUDPSocksAssociation.get();
}

void TIdSocksInfo::NegotiateConnect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                                    TIdIPVersion) {
  TNegotiationTimeout timeout(AIOHandler, FNegotiationTimeout);
  switch (FVersion) {
  case svSocks4:
  case svSocks4A:
    Socks4Connect(AIOHandler, AHost, APort);
    break;
  case svSocks5:
    Socks5Connect(AIOHandler, AHost, APort);
    break;
  case svNoSocks:
    break;
  }
}

void TIdSocksInfo::Bind(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort, TIdIPVersion) {
  if (FVersion == svNoSocks) return;
  TIdIOHandlerSocket* socket = SocketHandler(AIOHandler);
  TNegotiationTimeout timeout(socket, FNegotiationTimeout);
  if (FVersion == svSocks5) {
    Socks5Bind(socket, AHost, APort);
  } else {
    Socks4Bind(socket, AHost, APort);
  }
}

bool TIdSocksInfo::Listen(TIdIOHandler* AIOHandler, int32_t ATimeOut) {
  if (FVersion == svNoSocks) return false;
  TIdIOHandlerSocket* socket = SocketHandler(AIOHandler);
  return FVersion == svSocks5 ? Socks5Listen(socket, ATimeOut) : Socks4Listen(socket, ATimeOut);
}

// --- SOCKS 4 and 4A --------------------------------------------------------------------------

void TIdSocksInfo::Socks4SendRequest(TIdIOHandler* AIOHandler, uint8_t ACommand, const String& AHost,
                                     TIdPort APort) {
  const TIdBytes userId = CredentialBytes(Username());
  TIdBytes request;
  if (FVersion == svSocks4A) {
    // The server resolves the name; 0.0.0.1 marks the request as one that
    // carries a name.
    const TIdBytes host = SocksHostNameBytes(AHost);
    request = Socks4Request(ACommand, APort, TIdBytes{0, 0, 0, 1}, userId, &host);
  } else {
    // Refused here rather than left to the resolver, which would only say
    // that no IPv4 host has that name.
    const std::unique_ptr<TIdIPAddress> literal = TIdIPAddress::MakeAddressObject(AHost);
    if (literal && literal->AddrType() == Id_IPv6)
      EIdSocksIPv6NotSupportedBySOCKSVersion::Toss(Format(RSSocksIPv6NotSupported, {AHost}));
    const String ip = Stack().ResolveHost(AHost, Id_IPv4);
    const std::unique_ptr<TIdIPAddress> address = TIdIPAddress::MakeAddressObject(ip, Id_IPv4);
    if (!address) EIdSocksServerAddressError::Toss(RSSocksServerAddressError);
    request = Socks4Request(ACommand, APort, address->HToNBytes(), userId);
  }
  AIOHandler->WriteDirect(request);
}

void TIdSocksInfo::Socks4ReadCode(TIdIOHandler* AIOHandler) {
  const TIdBytes reply = ReadFromProxy(AIOHandler, 2);
  CheckSocksReplyVersion(reply[0], IdSocks4ReplyVersion);
  CheckSocks4ReplyCode(reply[1]);
}

TIdSocksEndpoint TIdSocksInfo::Socks4ReadEndpoint(TIdIOHandler* AIOHandler) {
  const TIdBytes bytes = ReadFromProxy(AIOHandler, 6);
  TIdSocksEndpoint endpoint;
  endpoint.AddressType = IdSocks5AddrIPv4;
  endpoint.Port = static_cast<TIdPort>((bytes[0] << 8) | bytes[1]);
  endpoint.Address.assign(bytes.begin() + 2, bytes.end());
  return endpoint;
}

void TIdSocksInfo::Socks4Connect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort) {
  Socks4SendRequest(AIOHandler, IdSocksCmdConnect, AHost, APort);
  // Version, code, and a port and address that a connect does not use.
  const TIdBytes reply = ReadFromProxy(AIOHandler, 8);
  CheckSocksReplyVersion(reply[0], IdSocks4ReplyVersion);
  CheckSocks4ReplyCode(reply[1]);
}

void TIdSocksInfo::Socks4Bind(TIdIOHandlerSocket* AIOHandler, const String& AHost, TIdPort APort) {
  ConnectStraight(AIOHandler, Id_IPv4);
  Socks4SendRequest(AIOHandler, IdSocksCmdBind, AHost, APort);
  Socks4ReadCode(AIOHandler);
  // Where the server listens for the peer.
  const TIdSocksEndpoint listening = Socks4ReadEndpoint(AIOHandler);
  AIOHandler->Binding()->SetBinding(listening.AddressText(), listening.Port, Id_IPv4);
}

bool TIdSocksInfo::Socks4Listen(TIdIOHandlerSocket* AIOHandler, int32_t ATimeOut) {
  if (!ReplyWaiting(AIOHandler, ATimeOut)) return false;
  // Bounded from here: the wait for the peer has its own time-out.
  TNegotiationTimeout timeout(AIOHandler, FNegotiationTimeout);
  Socks4ReadCode(AIOHandler);
  // The peer that connected.
  const TIdSocksEndpoint peer = Socks4ReadEndpoint(AIOHandler);
  AIOHandler->Binding()->SetPeer(peer.AddressText(), peer.Port, Id_IPv4);
  return true;
}

// --- SOCKS 5 -----------------------------------------------------------------------------------

uint8_t TIdSocksInfo::Socks5Method() const {
  return FAuthentication == saUsernamePassword ? IdSocks5MethodUsernamePassword : IdSocks5MethodNone;
}

void TIdSocksInfo::Socks5OfferMethod(TIdIOHandler* AIOHandler) {
  AIOHandler->WriteDirect(Socks5Greeting(Socks5Method()));
}

void TIdSocksInfo::Socks5ReadMethodChoice(TIdIOHandler* AIOHandler) {
  const TIdBytes choice = ReadFromProxy(AIOHandler, 2);
  CheckSocksReplyVersion(choice[0], IdSocks5Version);
  // 255 says that the server accepts none of the methods offered.
  if (choice[1] != Socks5Method()) EIdSocksAuthMethodError::Toss(RSSocksAuthMethodError);
}

void TIdSocksInfo::Socks5Authenticate(TIdIOHandler* AIOHandler, const TIdBytes& ARequest) {
  AIOHandler->WriteDirect(ARequest);
  const TIdBytes status = ReadFromProxy(AIOHandler, 2);
  CheckSocksReplyVersion(status[0], IdSocks5AuthVersion);
  if (status[1] != 0) EIdSocksAuthError::Toss(RSSocksAuthError);
}

void TIdSocksInfo::Socks5Negotiate(TIdIOHandler* AIOHandler) {
  // A name or password that does not fit is refused before anything is sent.
  TIdBytes credentials;
  if (FAuthentication == saUsernamePassword)
    credentials = Socks5UsernamePassword(CredentialBytes(Username()), CredentialBytes(Password()));
  Socks5OfferMethod(AIOHandler);
  Socks5ReadMethodChoice(AIOHandler);
  if (FAuthentication == saUsernamePassword) Socks5Authenticate(AIOHandler, credentials);
}

void TIdSocksInfo::Socks5SendRequest(TIdIOHandler* AIOHandler, uint8_t ACommand, const String& AHost,
                                     TIdPort APort) {
  AIOHandler->WriteDirect(Socks5Request(ACommand, AHost, APort));
}

TIdSocks5Reply TIdSocksInfo::ReadSocks5Reply(TIdIOHandler* AIOHandler) {
  TIdSocks5Reply reply;
  TIdBytes bytes;
  size_t needed = 0;
  // Each round learns more of the reply's length (the fixed part, then the
  // address type, then a name's length), so it takes at most three reads and
  // never reads past the reply's last port byte.
  for (;;) {
    const TIdSocksScan scan = ScanSocks5Reply(bytes.data(), bytes.size(), reply, needed);
    if (scan == ssComplete) break;
    if (scan == ssBadVersion) CheckSocksReplyVersion(reply.Version, IdSocks5Version);
    if (scan == ssBadAddressType) {
      // A failure says so; a success with an address of unknown length
      // cannot be read to its end, so the connection is of no use.
      CheckSocks5ReplyCode(reply.Code);
      EIdSocksServerAddressError::Toss(RSSocksServerAddressError);
    }
    ReadFromProxy(AIOHandler, bytes, static_cast<int32_t>(needed - bytes.size()));
  }
  CheckSocks5ReplyCode(reply.Code);
  return reply;
}

void TIdSocksInfo::Socks5BoundAddress(const TIdSocksEndpoint& ABound, TIdIPVersion AIPVersion, String& VIP,
                                      TIdIPVersion& VIPVersion) {
  if (ABound.AddressType == IdSocks5AddrDomain) {
    VIP = Stack().ResolveHost(ABound.AddressText(), AIPVersion);
    VIPVersion = AIPVersion;
  } else {
    VIP = ABound.AddressText();
    VIPVersion = ABound.IPVersion();
  }
}

void TIdSocksInfo::Socks5Connect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort) {
  // Built first: a host that cannot be sent is refused before the server is
  // spoken to.
  const TIdBytes request = Socks5Request(IdSocksCmdConnect, AHost, APort);
  Socks5Negotiate(AIOHandler);
  AIOHandler->WriteDirect(request);
  // The bound address of a connect is of no use to the client; the reply is
  // read to its end so that the next byte is the target's.
  ReadSocks5Reply(AIOHandler);
}

void TIdSocksInfo::Socks5Bind(TIdIOHandlerSocket* AIOHandler, const String& AHost, TIdPort APort) {
  const TIdBytes request = Socks5Request(IdSocksCmdBind, AHost, APort);
  ConnectStraight(AIOHandler, IPVersion());
  Socks5Negotiate(AIOHandler);
  AIOHandler->WriteDirect(request);
  const TIdSocks5Reply reply = ReadSocks5Reply(AIOHandler);
  // Where the server listens for the peer, kept where SOCKS 4 keeps it.
  String ip;
  TIdIPVersion version = Id_IPv4;
  Socks5BoundAddress(reply.Bound, AIOHandler->IPVersion(), ip, version);
  AIOHandler->Binding()->SetBinding(ip, reply.Bound.Port, version);
}

bool TIdSocksInfo::Socks5Listen(TIdIOHandlerSocket* AIOHandler, int32_t ATimeOut) {
  if (!ReplyWaiting(AIOHandler, ATimeOut)) return false;
  TNegotiationTimeout timeout(AIOHandler, FNegotiationTimeout);
  // The second reply of a BIND names the peer that connected.
  const TIdSocks5Reply reply = ReadSocks5Reply(AIOHandler);
  String ip;
  TIdIPVersion version = Id_IPv4;
  Socks5BoundAddress(reply.Bound, AIOHandler->IPVersion(), ip, version);
  AIOHandler->Binding()->SetPeer(ip, reply.Bound.Port, version);
  return true;
}

// --- UDP relay -----------------------------------------------------------------------------------

void TIdSocksInfo::RaiseUDPNotSupported() const {
  EIdSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported);
}

void TIdSocksInfo::OpenUDP(TIdSocketHandle* AHandle, const String&, TIdPort, TIdIPVersion) {
  switch (FVersion) {
  case svNoSocks:
    return;
  case svSocks4:
  case svSocks4A:
    RaiseUDPNotSupported();
  case svSocks5:
    Socks5OpenUDP(AHandle);
    return;
  }
}

void TIdSocksInfo::Socks5OpenUDP(TIdSocketHandle* AHandle) {
  TIdIOHandlerSocket* control = UDPSocksAssociation();
  control->SetHost(Host());
  control->SetPort(Port());
  control->SetIPVersion(IPVersion());
  // A failure to reach the server passes on as it is.
  control->Open();
  try {
    TNegotiationTimeout timeout(control, FNegotiationTimeout);
    // The client does not know yet where its datagrams will come from.
    const String anyAddress = IPVersion() == Id_IPv6 ? u"::0" : u"0.0.0.0";
    const TIdBytes request = Socks5Request(IdSocksCmdUDPAssociate, anyAddress, 0);
    Socks5Negotiate(control);
    control->WriteDirect(request);
    const TIdSocks5Reply reply = ReadSocks5Reply(control);
    // The relay runs on the server the control connection reached, at the
    // port the reply names.
    TIdSocketHandle* server = control->Binding();
    AHandle->SetPeer(server->PeerIP(), reply.Bound.Port, server->IPVersion());
    AHandle->Connect();
  } catch (...) {
    control->Close();
    throw;
  }
}

void TIdSocksInfo::CloseUDP(TIdSocketHandle*) {
  switch (FVersion) {
  case svNoSocks:
    return;
  case svSocks4:
  case svSocks4A:
    RaiseUDPNotSupported();
  case svSocks5:
    if (FUDPSocksAssociation) FUDPSocksAssociation->Close();
    return;
  }
}

void TIdSocksInfo::SendToUDP(TIdSocketHandle* AHandle, const String& AHost, TIdPort APort,
                             TIdIPVersion AIPVersion, const TIdBytes& ABuffer) {
  switch (FVersion) {
  case svNoSocks:
    AHandle->SendTo(AHost, APort, ABuffer, AIPVersion);
    return;
  case svSocks4:
  case svSocks4A:
    RaiseUDPNotSupported();
  case svSocks5: {
    const TIdBytes datagram = Socks5UDPDatagram(AHost, APort, ABuffer);
    AHandle->Send(datagram);
    return;
  }
  }
}

int32_t TIdSocksInfo::RecvFromUDP(TIdSocketHandle* AHandle, TIdBytes& ABuffer, String& VPeerIP,
                                  TIdPort& VPeerPort, TIdIPVersion& VIPVersion, int32_t AMSec) {
  if (FVersion == svSocks4 || FVersion == svSocks4A) RaiseUDPNotSupported();
  auto nothing = [&] {
    VPeerIP.clear();
    VPeerPort = 0;
    VIPVersion = Id_IPv4;
    return 0;
  };
  if (!AHandle->Readable(AMSec)) return nothing();

  // Room for the longest header and one byte more than ABuffer takes, so that
  // a datagram too long for ABuffer is always seen as such.
  const size_t header = FVersion == svSocks5 ? MaxUDPHeader : 0;
  FUDPReceiveBuffer.resize(ABuffer.size() + header + 1);
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = Id_IPv4;
  const int32_t received = AHandle->RecvFrom(FUDPReceiveBuffer, ip, port, version);
  const size_t count = static_cast<size_t>(std::max(received, 0));

  size_t offset = 0;
  if (FVersion == svSocks5) {
    TIdSocksEndpoint from;
    if (!ParseSocks5UDPHeader(FUDPReceiveBuffer.data(), count, from, offset)) return nothing();
    ip = from.AddressText();
    port = from.Port;
    version = from.IPVersion(version);
  }
  const size_t length = count - offset;
  if (length > ABuffer.size()) EIdPackageSizeTooBig::Toss(RSPackageSizeTooBig);
  if (length > 0) std::memcpy(ABuffer.data(), FUDPReceiveBuffer.data() + offset, length);
  VPeerIP = ip;
  VPeerPort = port;
  VIPVersion = version;
  return static_cast<int32_t>(length);
}

// --- Shared ----------------------------------------------------------------------------------------

void TIdSocksInfo::ConnectStraight(TIdIOHandlerSocket* AIOHandler, TIdIPVersion AIPVersion) {
  if (AIOHandler->Connected()) EIdAlreadyConnected::Toss(RSTCPAlreadyConnected);
  // The handler's own proxy (this one, as a rule) is passed by while the
  // handler connects to this proxy server itself.
  TIdCustomTransparentProxy* own = AIOHandler->TransparentProxy();
  auto* ownSocks = dynamic_cast<TIdSocksInfo*>(own);
  const bool reenable = !ownSocks && own && own->Enabled();
  if (ownSocks) ++ownSocks->FStraightConnects;
  if (reenable) own->SetEnabled(false);
  auto restore = [&] {
    if (ownSocks) --ownSocks->FStraightConnects;
    if (reenable) own->SetEnabled(true);
  };
  try {
    AIOHandler->SetHost(Host());
    AIOHandler->SetPort(Port());
    AIOHandler->SetIPVersion(AIPVersion);
    AIOHandler->Open();
  } catch (...) {
    AIOHandler->Close();
    restore();
    throw;
  }
  restore();
}

bool TIdSocksInfo::ReplyWaiting(TIdIOHandlerSocket* AIOHandler, int32_t ATimeOut) {
  // The reply may have come with the one before it and wait in the buffer.
  return !AIOHandler->InputBufferIsEmpty() || AIOHandler->Readable(ATimeOut);
}

} // namespace bw
