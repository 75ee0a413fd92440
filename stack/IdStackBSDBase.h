// The BSD-style socket primitives under the stack's operations, and the
// conversions between address text and the raw address bytes of the system's
// socket addresses (in_addr / in6_addr).
#pragma once

#include <memory>

#include "stack/IdStack.h"

namespace bw {

class TIdStackBSDBase : public TIdStack {
public:
  TIdStackSocketHandle NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                       TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION,
                                       bool AOverlapped = false) override;
  int32_t GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName) override;
  void SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                       int32_t AOptVal) override;
  int32_t Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) override;
  int32_t Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset = 0,
               int32_t ASize = -1) override;
  int32_t ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP, TIdPort& VPort,
                      TIdIPVersion& VIPVersion) override;
  int32_t SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset, int32_t ASize,
                 const String& AIP, TIdPort APort, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;

  // Closes the socket.
  virtual void WSReleaseSocket(TIdStackSocketHandle ASocket) = 0;
  // recv; the result is returned without raising.
  virtual int32_t WSReadBytes(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ABufferLength,
                              int32_t AFlags) = 0;
  // send; raises on failure and returns the count sent.
  virtual int32_t WSWriteBytes(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                               int32_t AFlags) = 0;
  // shutdown; the result is returned without raising.
  virtual int32_t WSStopTraffic(TIdStackSocketHandle ASocket, int32_t AHow) = 0;
  // Whether a stream socket of that version can be made.
  virtual bool CheckIPVersionSupport(TIdIPVersion AIPVersion) = 0;
  virtual int32_t GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                  void* VOptVal, int32_t& VOptLen) = 0;
  virtual int32_t SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                  const void* AOptVal, int32_t AOptLen) = 0;
  // The port of a service name, or the name read as a number;
  // EIdInvalidServiceName when it is neither.
  virtual TIdPort WSGetServByName(const String& AServiceName) = 0;
  // The names of the service on a port: official name first, then aliases.
  virtual std::unique_ptr<TStrings> WSGetServByPort(TIdPort APortNumber);
  virtual void AddServByPortToList(TIdPort APortNumber, TStrings& AAddresses) = 0;
  // recvfrom; the raw result, without raising.
  virtual int32_t RecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int32_t ALength, int32_t AFlags,
                           String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) = 0;
  virtual void WSSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int32_t ABufferLength,
                        int32_t AFlags, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) = 0;
  virtual TIdStackSocketHandle WSSocket(int32_t AFamily, int32_t AStruct, int32_t AProtocol,
                                        bool AOverlapped = false) = 0;
  virtual void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) = 0;
  // True for a result that says "would block" and for any result other than
  // 0; other failures raise.
  virtual bool WouldBlock(int32_t AResult) = 0;

  using TIdStack::GetSocketOption;
  using TIdStack::SetSocketOption;

  // Address bytes (4 for IPv4, 16 for IPv6, network order) as text: dotted
  // decimal, or eight upper-case hexadecimal groups without shortening.
  String TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion);
  // The reverse; AInAddr receives 4 or 16 bytes. The text is read by
  // ParseIPv4Text or the IPv6 reading of IdIPAddress; a text that is no
  // address raises socket error 10022 (IPv4) or EIdInvalidIPv6Address.
  void TranslateStringToTInAddr(const String& AIP, void* AInAddr, TIdIPVersion AIPVersion);

protected:
  TIdStackBSDBase() = default;
};

} // namespace bw
