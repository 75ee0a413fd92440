// The socket stack: the one object through which the program touches the
// operating system's sockets.
//
// It creates, binds, connects, accepts, reads, writes and closes sockets,
// resolves host names to address text and back, reports the machine's own
// addresses, converts byte order, and turns every socket failure into an
// exception with a numbered, worded message. Addresses travel as text (dotted
// decimal for IPv4, eight hexadecimal groups for IPv6) with an IP version;
// sockets travel as plain handles.
//
// One instance serves the whole process: ProcessStack(). It exists while at
// least one user holds it (every component and byte buffer counts as one,
// through IncUsage/DecUsage); the first user makes it, the last frees it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>

#include "core/IdBytes.h"
#include "core/IdException.h"
#include "platform/Collections.h"
#include "platform/StringList.h"
#include "stack/IdStackConsts.h"

namespace bw {

// --- Exceptions -------------------------------------------------------------

// A failed socket call: "Socket Error # <code>" CR LF <text>.
//
// Like every class of the tree, each class here has its own Toss that raises
// exactly that class (a hand-written class does not get it from its base: the
// base's Toss raises the base, which a handler of the subclass misses).
class EIdSocketError : public EIdException {
public:
  EIdSocketError(int32_t AErr, const String& AMsg) : EIdException(AMsg), FLastError(AErr) {}
  [[noreturn]] static void CreateError(int32_t AErr, const String& AMsg) { throw EIdSocketError(AErr, AMsg); }
  // Raises with the message and no code (LastError 0).
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdSocketError(0, AMsg); }
  int32_t LastError() const { return FLastError; }

private:
  int32_t FLastError;
};

// Code 10038: the handle is not a socket.
class EIdNotASocket : public EIdSocketError {
public:
  using EIdSocketError::EIdSocketError;
  [[noreturn]] static void CreateError(int32_t AErr, const String& AMsg) { throw EIdNotASocket(AErr, AMsg); }
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdNotASocket(0, AMsg); }
};

BW_DECLARE_ID_EXCEPTION(EIdStackError, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdIPVersionUnsupported, EIdStackError)
BW_DECLARE_ID_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError)
BW_DECLARE_ID_EXCEPTION(EIdInvalidServiceName, EIdException)

// Making the stack failed; the exception that caused it is kept.
class EIdStackInitializationFailed : public EIdStackError {
public:
  EIdStackInitializationFailed(const String& AMsg, std::exception_ptr AInner)
      : EIdStackError(AMsg), FInner(std::move(AInner)) {}
  // Raises with the message and no inner exception.
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdStackInitializationFailed(AMsg, nullptr); }
  const std::exception_ptr& InnerException() const { return FInner; }

private:
  std::exception_ptr FInner;
};

// --- Local addresses and datagram facts ----------------------------------

class TIdStackLocalAddress : public TCollectionItem {
public:
  TIdStackLocalAddress(TCollection* ACollection, const String& AIPAddress, TIdIPVersion AIPVersion);
  TIdIPVersion IPVersion() const { return FIPVersion; }
  const String& IPAddress() const { return FIPAddress; }

private:
  TIdIPVersion FIPVersion;
  String FIPAddress;
};

class TIdStackLocalAddressIPv4 : public TIdStackLocalAddress {
public:
  TIdStackLocalAddressIPv4(TCollection* ACollection, const String& AIPAddress, const String& ASubNetMask);
  const String& SubNetMask() const { return FSubNetMask; }

private:
  String FSubNetMask;
};

class TIdStackLocalAddressIPv6 : public TIdStackLocalAddress {
public:
  TIdStackLocalAddressIPv6(TCollection* ACollection, const String& AIPAddress);
};

class TIdStackLocalAddressList : public TCollection {
public:
  TIdStackLocalAddressList();
  TIdStackLocalAddress* Addresses(int32_t AIndex) const;
  // The first entry whose address text equals AIP exactly; -1 when none.
  int32_t IndexOfIP(const String& AIP) const;
  int32_t IndexOfIP(const String& AIP, TIdIPVersion AIPVersion) const;
};

// The facts of one received datagram.
class TIdPacketInfo : public TObject {
public:
  TIdPacketInfo() { Reset(); }
  void Reset();

  String SourceIP;
  TIdPort SourcePort;
  uint32_t SourceIF;
  TIdIPVersion SourceIPVersion;
  String DestIP;
  TIdPort DestPort;
  uint32_t DestIF;
  TIdIPVersion DestIPVersion;
  uint8_t TTL;
};

// --- The stack --------------------------------------------------------------

class TIdStack;

// Makes the stack instance; stands for the stack class.
using TIdStackClass = std::function<std::unique_ptr<TIdStack>()>;

class TIdStack : public TObject {
public:
  ~TIdStack() override;
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // Usage counting, under the process-wide stack lock.
  static void IncUsage();
  static void DecUsage();
  static int32_t UsageCount();
  // The class IncUsage instantiates; the system stack unless replaced.
  static void SetStackClass(TIdStackClass AClass);

  virtual TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                                      TIdIPVersion& VIPVersion) = 0;
  virtual void Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                    TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual void Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                       TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual void Disconnect(TIdStackSocketHandle ASocket) = 0;
  virtual int32_t IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) = 0;
  virtual void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                           TIdIPVersion& VIPVersion) = 0;
  virtual void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                             TIdIPVersion& VIPVersion) = 0;
  virtual String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual uint16_t HostToNetwork(uint16_t AValue) = 0;
  virtual uint32_t HostToNetwork(uint32_t AValue) = 0;
  virtual uint64_t HostToNetwork(uint64_t AValue) = 0;
  virtual TIdIPv6Address HostToNetwork(const TIdIPv6Address& AValue);
  virtual void Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) = 0;
  virtual int32_t WSGetLastError() = 0;
  virtual void WSSetLastError(int32_t AErr) = 0;
  virtual String WSTranslateSocketErrorMsg(int32_t AErr);
  [[noreturn]] virtual void RaiseSocketError(int32_t AErr);
  virtual TIdStackSocketHandle NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION,
                                               bool AOverlapped = false) = 0;
  virtual uint16_t NetworkToHost(uint16_t AValue) = 0;
  virtual uint32_t NetworkToHost(uint32_t AValue) = 0;
  virtual uint64_t NetworkToHost(uint64_t AValue) = 0;
  virtual TIdIPv6Address NetworkToHost(const TIdIPv6Address& AValue);
  virtual int32_t GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName) = 0;
  virtual void SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                               int32_t AOptVal) = 0;
  // Reads up to VBuffer's length.
  virtual int32_t Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) = 0;
  // Sends ABuffer from AOffset, ASize bytes (-1: all that is there).
  virtual int32_t Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset = 0,
                       int32_t ASize = -1) = 0;
  virtual int32_t ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP, TIdPort& VPort,
                              TIdIPVersion& VIPVersion) = 0;
  virtual int32_t SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset,
                         int32_t ASize, const String& AIP, TIdPort APort,
                         TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual uint32_t ReceiveMsg(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) = 0;
  virtual bool SupportsIPv6() = 0;
  virtual void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS,
                                  int32_t AInterval);
  virtual void SetMulticastTTL(TIdStackSocketHandle AHandle, uint8_t AValue, TIdIPVersion AIPVersion) = 0;
  virtual void SetLoopBack(TIdStackSocketHandle AHandle, bool AValue, TIdIPVersion AIPVersion) = 0;
  virtual void DropMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                       const String& ALocalIP, TIdIPVersion AIPVersion) = 0;
  virtual void AddMulticastMembership(TIdStackSocketHandle AHandle, const String& AGroupIP,
                                      const String& ALocalIP, TIdIPVersion AIPVersion) = 0;
  virtual uint16_t CalcCheckSum(const TIdBytes& AData);
  virtual void WriteChecksum(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, int32_t AOffset,
                             const String& AIP, TIdPort APort,
                             TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) = 0;
  virtual void GetLocalAddressList(TIdStackLocalAddressList& AAddresses) = 0;

  // Whether AIP is an IPv4 address text, by the one IPv4 reading
  // (ParseIPv4Text): 1.2.3.4, 010.0.0.1 (8.0.0.1), 127.1, 0x7f.0.0.1.
  bool IsIP(const String& AIP);
  // The address text for a host: literal addresses and "localhost" without a
  // lookup, anything else through the system resolver.
  String ResolveHost(const String& AHost, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  int32_t CheckForSocketError(int32_t AResult);
  // As above, but a failure whose code is in AIgnore returns that code.
  int32_t CheckForSocketError(int32_t AResult, std::initializer_list<int32_t> AIgnore);
  [[noreturn]] void RaiseLastSocketError();
  bool IsValidIPv4MulticastGroup(const String& AValue);
  bool IsValidIPv6MulticastGroup(const String& AValue);
  // Appends the IPv4 local addresses to AAddresses inside one update.
  void AddLocalAddressesToList(TStrings& AAddresses);

  String HostName() { return QueryLocalHostName(); }
  // The first IPv4 local address; empty when there is none.
  String LocalAddress();
  // The IPv4 local addresses, refilled on every call (one shared list).
  TStrings* LocalAddresses();

protected:
  TIdStack();
  virtual String LookupHostAddress(const String& AHost, TIdIPVersion AIPVersion) = 0;
  virtual String QueryLocalHostName() = 0;

private:
  std::unique_ptr<TStrings> FLocalAddresses;
};

// The process-wide stack; null when nobody holds it.
TIdStack* ProcessStack();

// Holds the stack for its lifetime (one IncUsage, one DecUsage), for code
// that uses the stack without being a component.
class TIdStackUser {
public:
  TIdStackUser() { TIdStack::IncUsage(); }
  ~TIdStackUser() { TIdStack::DecUsage(); }
  TIdStackUser(const TIdStackUser&) = delete;
  TIdStackUser& operator=(const TIdStackUser&) = delete;
  TIdStack& Stack() const { return *ProcessStack(); }
};

} // namespace bw
