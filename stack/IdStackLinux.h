// The socket stack over the system's BSD socket interface.
//
// errno values and resolver results are mapped to the stack's code numbers
// (ErrnoToSocketError, MapAddrInfoError), so a refused connection reads
// "Socket Error # 10061" CR LF "Connection refused." here as everywhere.
// International host names are converted to their ASCII form with libidn2
// before they reach the resolver; the local address list comes from the
// system's interface enumeration.
#pragma once

#include "stack/IdStackBSDBase.h"

namespace bw {

// errno -> the stack's code (a value without an entry passes unchanged).
int32_t ErrnoToSocketError(int AErrno);
// The reverse, for WSSetLastError.
int SocketErrorToErrno(int32_t AErr);
// A getaddrinfo/getnameinfo result -> the stack's code. EAI_SYSTEM raises
// the operating system's last error (EOSError) instead of returning.
int32_t MapAddrInfoError(int AResult);

// The ASCII form of an international host name (IDNA 2008, falling back to
// the older transitional rules); EIdSocketError 11001 when it has none.
String HostNameToPunycode(const String& AHostName);
// A host name as it is looked up: an ASCII name unchanged, any other through
// HostNameToPunycode. A trailing dot is kept either way. The resolver and
// the SOCKS requests that leave the lookup to the proxy share it, so that a
// name means the same host by either road.
String HostNameToAscii(const String& AHostName);

// Sends a whole file over a connected socket; the count sent, 0 when the file
// cannot be opened or sending fails. Never raises.
int64_t SendWholeFile(TIdStackSocketHandle ASocket, const String& AFileName);

class TIdStackLinux : public TIdStackBSDBase {
public:
  TIdStackLinux();

  TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                              TIdIPVersion& VIPVersion) override;
  void Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
            TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void Disconnect(TIdStackSocketHandle ASocket) override;
  int32_t IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) override;
  void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                   TIdIPVersion& VIPVersion) override;
  void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                     TIdIPVersion& VIPVersion) override;
  String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  uint16_t HostToNetwork(uint16_t AValue) override;
  uint32_t HostToNetwork(uint32_t AValue) override;
  uint64_t HostToNetwork(uint64_t AValue) override;
  uint16_t NetworkToHost(uint16_t AValue) override;
  uint32_t NetworkToHost(uint32_t AValue) override;
  uint64_t NetworkToHost(uint64_t AValue) override;
  using TIdStack::HostToNetwork;
  using TIdStack::NetworkToHost;
  void Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) override;
  int32_t WSGetLastError() override;
  void WSSetLastError(int32_t AErr) override;
  String WSTranslateSocketErrorMsg(int32_t AErr) override;
  // The destination address, interface and hop limit are filled only when
  // the socket asked for them beforehand (Id_IP_PKTINFO and Id_IP_RECVTTL,
  // or Id_IPV6_RECVPKTINFO and Id_IPV6_RECVHOPLIMIT).
  uint32_t ReceiveMsg(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) override;
  bool SupportsIPv6() override;
  void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS,
                          int32_t AInterval) override;
  void SetMulticastTTL(TIdStackSocketHandle AHandle, uint8_t AValue, TIdIPVersion AIPVersion) override;
  void SetLoopBack(TIdStackSocketHandle AHandle, bool AValue, TIdIPVersion AIPVersion) override;
  void DropMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP, const String& ALocalIP,
                               TIdIPVersion AIPVersion) override;
  void AddMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP, const String& ALocalIP,
                              TIdIPVersion AIPVersion) override;
  void WriteChecksum(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, int32_t AOffset, const String& AIP,
                     TIdPort APort, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void GetLocalAddressList(TIdStackLocalAddressList& AAddresses) override;

  void WSReleaseSocket(TIdStackSocketHandle ASocket) override;
  int32_t WSReadBytes(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength,
                      int32_t AFlags) override;
  int32_t WSWriteBytes(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                       int32_t AFlags) override;
  int32_t WSStopTraffic(TIdStackSocketHandle ASocket, int32_t AHow) override;
  bool CheckIPVersionSupport(TIdIPVersion AIPVersion) override;
  int32_t GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, void* VOptVal,
                          int32_t& VOptLen) override;
  int32_t SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName, const void* AOptVal,
                          int32_t AOptLen) override;
  using TIdStackBSDBase::GetSocketOption;
  using TIdStackBSDBase::SetSocketOption;
  TIdPort WSGetServByName(const String& AServiceName) override;
  void AddServByPortToList(TIdPort APortNumber, TStrings& AAddresses) override;
  int32_t RecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags, String& VIP,
                   TIdPort& VPort, TIdIPVersion& VIPVersion) override;
  void WSSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength, int32_t AFlags,
                const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) override;
  TIdStackSocketHandle WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol,
                                bool AOverlapped = false) override;
  void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) override;
  bool WouldBlock(int32_t AResult) override;

protected:
  String LookupHostAddress(const String& AHost, TIdIPVersion AIPVersion) override;
  String QueryLocalHostName() override;
};

} // namespace bw
