// SOCKS proxies: TIdSocksInfo speaks SOCKS 4, SOCKS 4A (the proxy server
// resolves the target's name) and SOCKS 5 with username/password
// authentication, over the connection a socket I/O handler has opened to the
// proxy server. Besides the connect it can listen through the proxy (BIND,
// SOCKS 4 and 5) and relay datagrams (SOCKS 5 UDP association).
//
// Each negotiation is written as its steps in order: for SOCKS 5 the method
// offer, the method choice, the username/password sub-negotiation, the request
// and the reply. The bytes are built and read by IdSocksMessages; this unit
// does the I/O.
//
// A proxy owns the control connection of its UDP association. It is also the
// class a socket I/O handler makes as its implicit proxy: this unit registers
// itself for that at start-up.
#pragma once

#include <cstdint>
#include <memory>

#include "io/IdCustomTransparentProxy.h"
#include "io/IdSocksMessages.h"

namespace bw {

class TIdIOHandlerSocket;
class TIdIOHandlerStack;

BW_DECLARE_ID_EXCEPTION(EIdSocksUDPNotSupportedBySOCKSVersion, EIdException)
// A SOCKS 4 request has room for an IPv4 address only.
BW_DECLARE_ID_EXCEPTION(EIdSocksIPv6NotSupportedBySOCKSVersion, EIdSocksError)

enum TSocksVersion : uint8_t { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication : uint8_t { saNoAuthentication, saUsernamePassword };

inline constexpr TIdPort IdPORT_SOCKS = 1080;
// The bound of a negotiation on a handler that has no time-outs of its own.
inline constexpr int32_t IdSocksNegotiationTimeoutDefault = 30000;

class TIdSocksInfo : public TIdCustomTransparentProxy {
public:
  explicit TIdSocksInfo(TComponent* AOwner = nullptr);
  // Closes the UDP association's control connection when one is open.
  ~TIdSocksInfo() override;

  // Another transparent proxy's settings; from a SOCKS proxy also
  // Authentication, Version and NegotiationTimeout.
  void Assign(TPersistent* ASource) override;
  TIdCustomTransparentProxy* NewOfSameClass(TComponent* AOwner) const override;

  // BIND: connects AIOHandler (a socket I/O handler) straight to this proxy
  // and asks it to listen for a connection from AHost:APort. Afterwards the
  // handler's binding holds the address and port at which the proxy server
  // listens (its IP and Port). Nothing happens with svNoSocks.
  using TIdCustomTransparentProxy::Bind;
  void Bind(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
            TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  // After Bind: waits up to ATimeOut ms for the proxy's second reply, which
  // says that the peer has connected; the peer's address and port become the
  // binding's peer. False when nothing came in time (and with svNoSocks).
  bool Listen(TIdIOHandler* AIOHandler, int32_t ATimeOut) override;

  // SOCKS 5 UDP association: opens the control connection to this proxy,
  // asks for a relay and connects the datagram socket AHandle (already
  // allocated by the caller) to it. With svNoSocks nothing happens; SOCKS 4
  // raises EIdSocksUDPNotSupportedBySOCKSVersion.
  void OpenUDP(TIdSocketHandle* AHandle, const String& AHost = String(), TIdPort APort = 0,
               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void CloseUDP(TIdSocketHandle* AHandle) override;
  // One datagram to AHost:APort through the relay (with svNoSocks straight
  // to AHost:APort).
  void SendToUDP(TIdSocketHandle* AHandle, const String& AHost, TIdPort APort, TIdIPVersion AIPVersion,
                 const TIdBytes& ABuffer) override;
  // Waits up to AMSec ms for one datagram and copies its data to the start of
  // ABuffer; the result is the data's length, and the sender the relay names
  // is reported. Nothing in time: 0, an empty VPeerIP, port 0, IPv4. A
  // datagram whose header is cut short, unknown or a fragment gives 0 as
  // well. A datagram whose data is longer than ABuffer is dropped with
  // EIdPackageSizeTooBig, and nothing is written to ABuffer.
  int32_t RecvFromUDP(TIdSocketHandle* AHandle, TIdBytes& ABuffer, String& VPeerIP, TIdPort& VPeerPort,
                      TIdIPVersion& VIPVersion, int32_t AMSec = -1) override;

  TSocksAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TSocksAuthentication AValue) { FAuthentication = AValue; }
  TSocksVersion Version() const { return FVersion; }
  void SetVersion(TSocksVersion AValue) { FVersion = AValue; }
  // How long, in ms, a negotiation with the server (a connect's, a BIND's
  // and its second reply, a UDP association's) may take as a whole when the
  // handler has neither a ConnectTimeout nor a ReadTimeout: 30000 by default
  // (IdSocksNegotiationTimeoutDefault), so that a server that accepts the
  // connection and then falls silent, or trickles its replies, cannot hold a
  // client for ever. A handler's ConnectTimeout takes its place (the
  // negotiation is part of connecting); with only a ReadTimeout, that bounds
  // each wait as it does every read. 0 or less: no bound of its own.
  int32_t NegotiationTimeout() const { return FNegotiationTimeout; }
  void SetNegotiationTimeout(int32_t AValue) { FNegotiationTimeout = AValue; }
  // The control connection of the UDP association (made on first use), so
  // that its time-outs can be set.
  TIdIOHandlerSocket* UDPSocksAssociation();

protected:
  // True for SOCKS 4, 4A and 5 (and not while this proxy is being reached
  // straight for a BIND); setting Enabled changes nothing.
  bool QueryEnabled() override;
  void NegotiateConnect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                        TIdIPVersion AIPVersion) override;

private:
  // --- SOCKS 4 and 4A ---------------------------------------------------------------------
  void Socks4SendRequest(TIdIOHandler* AIOHandler, uint8_t ACommand, const String& AHost, TIdPort APort);
  // The version and code of a reply; raises unless granted.
  void Socks4ReadCode(TIdIOHandler* AIOHandler);
  // The port and IPv4 address after the code.
  TIdSocksEndpoint Socks4ReadEndpoint(TIdIOHandler* AIOHandler);
  void Socks4Connect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort);
  void Socks4Bind(TIdIOHandlerSocket* AIOHandler, const String& AHost, TIdPort APort);
  bool Socks4Listen(TIdIOHandlerSocket* AIOHandler, int32_t ATimeOut);

  // --- SOCKS 5 ----------------------------------------------------------------------------
  uint8_t Socks5Method() const;
  // The method offer and the server's choice.
  void Socks5OfferMethod(TIdIOHandler* AIOHandler);
  void Socks5ReadMethodChoice(TIdIOHandler* AIOHandler);
  // The username/password sub-negotiation with its request made.
  void Socks5Authenticate(TIdIOHandler* AIOHandler, const TIdBytes& ARequest);
  // Offer, choice and (when chosen) the sub-negotiation: before every command.
  void Socks5Negotiate(TIdIOHandler* AIOHandler);
  void Socks5SendRequest(TIdIOHandler* AIOHandler, uint8_t ACommand, const String& AHost, TIdPort APort);
  // Reads a whole reply (to its last port byte) and raises for a failure code.
  TIdSocks5Reply ReadSocks5Reply(TIdIOHandler* AIOHandler);
  // The bound address of a reply as an address text (a domain name resolved
  // for AIPVersion) and its version.
  void Socks5BoundAddress(const TIdSocksEndpoint& ABound, TIdIPVersion AIPVersion, String& VIP,
                          TIdIPVersion& VIPVersion);
  void Socks5Connect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort);
  void Socks5Bind(TIdIOHandlerSocket* AIOHandler, const String& AHost, TIdPort APort);
  bool Socks5Listen(TIdIOHandlerSocket* AIOHandler, int32_t ATimeOut);
  void Socks5OpenUDP(TIdSocketHandle* AHandle);

  // --- Shared -------------------------------------------------------------------------------
  // Connects AIOHandler straight to this proxy's Host and Port (its own proxy
  // passed by) with AIPVersion.
  void ConnectStraight(TIdIOHandlerSocket* AIOHandler, TIdIPVersion AIPVersion);
  // Waits for the proxy's next reply on a bound handler: true when it has come
  // (or is already buffered) within ATimeOut.
  static bool ReplyWaiting(TIdIOHandlerSocket* AIOHandler, int32_t ATimeOut);
  [[noreturn]] void RaiseUDPNotSupported() const;

  TSocksAuthentication FAuthentication = saNoAuthentication;
  TSocksVersion FVersion = svNoSocks;
  int32_t FNegotiationTimeout = IdSocksNegotiationTimeoutDefault;
  // Made on first use.
  std::unique_ptr<TIdIOHandlerStack> FUDPSocksAssociation;
  // The receive buffer of RecvFromUDP, kept between datagrams.
  TIdBytes FUDPReceiveBuffer;
  // Set while a BIND connects straight to this proxy.
  int32_t FStraightConnects = 0;
};

} // namespace bw
