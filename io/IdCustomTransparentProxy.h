// The base of the transparent proxies: a component that a socket I/O handler
// connects through. The handler opens its TCP connection to the proxy's Host
// and Port and then calls Connect, which negotiates with the proxy server
// (through a chain of proxies when ChainedProxy is set) until the stream leads
// to the real target.
//
// This unit owns the settings every proxy has, the chain with its circular
// link check, and the refusals of the base class: a plain transparent proxy
// cannot bind, listen or relay datagrams. A concrete proxy (SOCKS) supplies
// the negotiation and the Enabled rule.
//
// It also holds the registration of the class a socket I/O handler makes on
// its own when it is asked for its proxy and has none (the implicit proxy):
// the unit of that class registers a maker at start-up; until one does, there
// is no implicit proxy.
#pragma once

#include <cstdint>

#include "core/IdBytes.h"
#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "stack/IdStackConsts.h"

namespace bw {

class TIdIOHandler;
class TIdSocketHandle;

BW_DECLARE_ID_EXCEPTION(EIdTransparentProxyUDPNotSupported, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdTransparentProxyCircularLink, EIdException)

class TIdCustomTransparentProxy : public TIdComponent {
public:
  explicit TIdCustomTransparentProxy(TComponent* AOwner = nullptr);
  ~TIdCustomTransparentProxy() override;

  // From another transparent proxy: Host, Password, Port, IPVersion and
  // Username (not ChainedProxy). Anything else goes to the inherited rule.
  void Assign(TPersistent* ASource) override;

  // A new proxy of this object's own class, owned by AOwner, with its class
  // defaults (the handler copies settings into it with Assign).
  virtual TIdCustomTransparentProxy* NewOfSameClass(TComponent* AOwner) const = 0;

  // Called by the handler once its TCP connection to this proxy is up: asks
  // for the chained proxy first when one is set and enabled (and lets it
  // continue the chain), else for the target AHost:APort itself.
  void Connect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);

  // Listening through the proxy; the base raises EIdTransparentProxyCantBind.
  virtual void Bind(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                    TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  // Bind on "0.0.0.0" with IPv4.
  void Bind(TIdIOHandler* AIOHandler, TIdPort APort);
  virtual bool Listen(TIdIOHandler* AIOHandler, int32_t ATimeOut);

  // Datagram relaying; the base raises EIdTransparentProxyUDPNotSupported.
  virtual void OpenUDP(TIdSocketHandle* AHandle, const String& AHost = String(), TIdPort APort = 0,
                       TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  virtual void CloseUDP(TIdSocketHandle* AHandle);
  virtual int32_t RecvFromUDP(TIdSocketHandle* AHandle, TIdBytes& ABuffer, String& VPeerIP,
                              TIdPort& VPeerPort, TIdIPVersion& VIPVersion, int32_t AMSec = -1);
  virtual void SendToUDP(TIdSocketHandle* AHandle, const String& AHost, TIdPort APort,
                         TIdIPVersion AIPVersion, const TIdBytes& ABuffer);

  bool Enabled() { return QueryEnabled(); }
  void SetEnabled(bool AValue) { StoreEnabled(AValue); }
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  TIdPort Port() const { return FPort; }
  void SetPort(TIdPort AValue) { FPort = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  const String& Username() const { return FUsername; }
  void SetUsername(const String& AValue) { FUsername = AValue; }
  TIdCustomTransparentProxy* ChainedProxy() const { return FChainedProxy; }
  // Raises EIdTransparentProxyCircularLink ("<class>: Circular links are not
  // allowed") and changes nothing when the chain from AValue leads back here.
  void SetChainedProxy(TIdCustomTransparentProxy* AValue);

protected:
  virtual bool QueryEnabled() = 0;
  // The base ignores the value: whether a proxy is enabled follows from its
  // settings in the classes that implement one.
  virtual void StoreEnabled(bool AValue);
  // Negotiates with the proxy server, over AIOHandler's connection, a
  // connection onward to AHost:APort.
  virtual void NegotiateConnect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                                TIdIPVersion AIPVersion) = 0;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  String FHost;
  String FPassword;
  TIdPort FPort = 0;
  TIdIPVersion FIPVersion = ID_DEFAULT_IP_VERSION;
  String FUsername;
  TIdCustomTransparentProxy* FChainedProxy = nullptr;
};

// Makes the implicit proxy of a socket I/O handler, owned by AOwner.
using TIdTransparentProxyMaker = TIdCustomTransparentProxy* (*)(TComponent* AOwner);

// The maker of the implicit proxy class (the SOCKS unit registers its class at
// start-up); null when no such class is linked in.
void SetImplicitTransparentProxyMaker(TIdTransparentProxyMaker AMaker);
TIdTransparentProxyMaker ImplicitTransparentProxyMaker();

} // namespace bw
