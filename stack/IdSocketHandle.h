// A socket handle: one socket together with its local binding (address and
// port), its peer, its IP version and its options.
//
// Every operation is a thin step over the process-wide stack (ProcessStack())
// plus the bookkeeping that keeps the fields true to the socket. The handle
// owns its socket: CloseSocket, AllocateSocket and the destructor close it,
// Reset only forgets it. It keeps a one-socket list of its own for the
// readability waits.
//
// Threads: a handle is used by one thread at a time, with one exception. A
// connect thread may run Connect while the owning thread calls CloseSocket
// (its connect time-out expired). That is safe:
//  - CloseSocket marks the handle closed and returns at once; when a connect
//    is running on the socket it only shuts the socket down (which makes a
//    connect that is waiting for the peer give up) and leaves the close to
//    Connect, which closes the socket when the system call returns. So the
//    descriptor number cannot be handed out again while Connect may still
//    pass it to the system, and the socket is closed exactly once.
//  - Connect updates the local and peer binding only while the handle is
//    still open, under the connection lock.
//  - The stack's connect waits for the handshake with poll, which a shutdown
//    ends whether it comes before or during that wait.
// The handle must outlive the running Connect: the owner waits for its
// connect thread before it destroys the handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/IdBytes.h"
#include "core/IdGlobal.h"
#include "platform/Collections.h"
#include "stack/IdSocketList.h"
#include "stack/IdStackConsts.h"

namespace bw {

// Whether Bind sets SO_REUSEADDR: only rsTrue does; rsOSDependent and rsFalse
// clear it.
enum TIdReuseSocket : uint8_t { rsOSDependent, rsTrue, rsFalse };

class TIdSocketHandle : public TCollectionItem {
public:
  // Time-outs of Readable: the default (which waits for ever) and no limit.
  static constexpr int32_t UseDefaultTimeout = IdTimeoutDefault;
  static constexpr int32_t WaitForever = TIdSocketList::WaitForever;

  // ACollection may be null: the socket I/O handler keeps its handle alone.
  explicit TIdSocketHandle(TCollection* ACollection = nullptr);
  // Closes the socket; a failure to close is not reported.
  ~TIdSocketHandle() override;

  // From another socket handle: IP, Port, PeerIP, PeerPort and IPVersion (not
  // the socket); IPVersion follows the rule of SetIPVersion. Any other source
  // goes to the inherited assignment.
  void Assign(TPersistent* ASource) override;

  // Closes the current socket and opens a new one of the handle's IPVersion.
  // The local and peer settings survive.
  void AllocateSocket(int32_t ASocketType = Id_SOCK_STREAM, int32_t AProtocol = 0);
  // Binds to IP and Port; with Port 0 and both ClientPortMin and
  // ClientPortMax set, to the first free port from ClientPortMax down to
  // ClientPortMin. Raises EIdInvalidPortRange, EIdCanNotBindPortInRange or
  // EIdCouldNotBindSocket; the system's reason is not passed on.
  void Bind();
  // Closes the socket when one is open (see the header comment for a
  // close during Connect).
  virtual void CloseSocket();
  // Connects to PeerIP:PeerPort, then reads both bindings back.
  virtual void Connect();
  void Listen(int32_t AQueueCount = 5);
  // Forgets the current socket (Reset), accepts on the listening ASocket and
  // adopts the new socket; true exactly when one came.
  bool Accept(TIdStackSocketHandle ASocket);
  // Whether data (or the end of the stream) can be read within AMSec
  // milliseconds; UseDefaultTimeout waits for ever. With an anti-freeze in
  // use the wait is cut into slices of its IdleTimeOut. A handle without a
  // socket raises EIdConnClosedGracefully.
  bool Readable(int32_t AMSec = UseDefaultTimeout);
  // One wait on the handle's own list (WaitForever or 0 or more), then one
  // round of anti-freeze processing.
  bool Select(int32_t ATimeout = WaitForever);

  // Reads up to VBuffer's length; the count read.
  int32_t Receive(TIdBytes& VBuffer);
  // ASize -1 sends everything from AOffset on; the count sent.
  int32_t Send(const TIdBytes& ABuffer, int32_t AOffset = 0, int32_t ASize = -1);
  // The text in AByteEncoding (the default encoding when empty), sent whole.
  int32_t Send(const String& AData, IIdTextEncodingPtr AByteEncoding = {});
  int32_t RecvFrom(TIdBytes& ABuffer, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion);
  void SendTo(const String& AIP, TIdPort APort, const TIdBytes& ABuffer,
              TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  void SendTo(const String& AIP, TIdPort APort, const String& AData, IIdTextEncodingPtr AByteEncoding = {},
              TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  // Sends one datagram with SO_BROADCAST switched on, then sets the option
  // back to BroadcastEnabled. AIP is resolved for IPVersion; an empty one is
  // 255.255.255.255 for IPv4 and raises EIdIPVersionUnsupported for IPv6.
  void Broadcast(const String& AData, TIdPort APort, const String& AIP = u"",
                 IIdTextEncodingPtr AByteEncoding = {});
  void Broadcast(const TIdBytes& AData, TIdPort APort, const String& AIP = u"");

  // Forgets the socket without closing it; clears the peer and, with
  // AResetLocal, the local binding; IPVersion becomes Id_IPv4.
  void Reset(bool AResetLocal = true);
  // Store the values without checks and without touching the socket.
  void SetPeer(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  void SetBinding(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  // IP, Port and IPVersion from the system's local name of the socket.
  void UpdateBindingLocal();
  // PeerIP, PeerPort and IPVersion from the system's peer name of the socket.
  void UpdateBindingPeer();

  void SetSockOpt(int32_t ALevel, int32_t AOptName, int32_t AOptVal);
  void GetSockOpt(int32_t ALevel, int32_t AOptName, int32_t& VOptVal);
  void SetKeepAliveValues(bool AEnabled, int32_t ATimeMS, int32_t AInterval);
  void SetLoopBack(bool AValue);
  void SetMulticastTTL(uint8_t AValue);
  // The unicast TTL (IPv4) or hop limit (IPv6).
  void SetTTL(int32_t AValue);
  // Join or leave a group on the local address IP.
  void AddMulticastMembership(const String& AGroupIP);
  void DropMulticastMembership(const String& AGroupIP);

  TIdStackSocketHandle Handle() const { return FHandle.load(); }
  bool HandleAllocated() const { return FHandleAllocated.load(); }
  // The system's type of the open socket (Id_SOCK_STREAM ...); 0 without one.
  int32_t SocketType() const { return FSocketType; }
  const String& IP() const { return FIP; }
  void SetIP(const String& AValue) { FIP = AValue; }
  TIdPort Port() const { return FPort; }
  void SetPort(TIdPort AValue) { FPort = AValue; }
  const String& PeerIP() const { return FPeerIP; }
  TIdPort PeerPort() const { return FPeerPort; }
  TIdPort ClientPortMin() const { return FClientPortMin; }
  void SetClientPortMin(TIdPort AValue) { FClientPortMin = AValue; }
  TIdPort ClientPortMax() const { return FClientPortMax; }
  void SetClientPortMax(TIdPort AValue) { FClientPortMax = AValue; }
  bool OverLapped() const { return FOverLapped; }
  void SetOverLapped(bool AValue) { FOverLapped = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  // A different version while a socket is open raises
  // EIdCannotSetIPVersionWhenConnected; the same one is always accepted.
  void SetIPVersion(TIdIPVersion AValue);
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  // Also sets SO_BROADCAST on an open socket.
  void SetBroadcastEnabled(bool AValue);
  bool UseNagle() const { return FUseNagle; }
  // A new value also sets TCP_NODELAY (to its opposite) on an open stream
  // socket. Adopting a stream socket reads the value back from the socket.
  void SetUseNagle(bool AValue);
  TIdReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket AValue) { FReuseSocket = AValue; }

protected:
  // Shuts the sending side down and closes the socket (the stack's
  // Disconnect).
  virtual void ShutdownAndClose();

private:
  // Makes AHandle (Id_INVALID_SOCKET: none) the handle's socket, in the
  // handle's list, and reads its type and Nagle setting.
  void AdoptHandle(TIdStackSocketHandle AHandle);
  bool TryBind();
  bool BindPortReserved();
  bool CheckIsReadable(int32_t AMSec);
  // Ends a Connect on AHandle under the connection lock: closes the socket
  // when CloseSocket left that to the Connect (false), or else tells whether
  // the handle is still open on it.
  bool FinishConnect(TIdStackSocketHandle AHandle);

  TIdPort FClientPortMin = 0;
  TIdPort FClientPortMax = 0;
  std::atomic<TIdStackSocketHandle> FHandle{Id_INVALID_SOCKET};
  std::atomic<bool> FHandleAllocated{false};
  String FIP;
  String FPeerIP;
  TIdPort FPort = 0;
  TIdPort FPeerPort = 0;
  std::unique_ptr<TIdSocketList> FReadSocketList;
  int32_t FSocketType = 0;
  bool FOverLapped = false;
  TIdIPVersion FIPVersion = Id_IPv4;
  TIdCriticalSection FConnectionHandle;
  bool FBroadcastEnabled = false;
  bool FUseNagle = true;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  // Under FConnectionHandle: the sockets a Connect is passing to the system
  // (one entry per running Connect; normally none or one), and those of them
  // whose close CloseSocket left to their Connect.
  std::vector<TIdStackSocketHandle> FConnectingHandles;
  std::vector<TIdStackSocketHandle> FCloseAfterConnect;
};

} // namespace bw
