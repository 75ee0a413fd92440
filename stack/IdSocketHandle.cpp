// The socket handle: the bookkeeping around one socket of the process-wide
// stack.
#include "stack/IdSocketHandle.h"

#include <algorithm>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Format.h"
#include "stack/IdResourceStringsStack.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"

namespace bw {

namespace {

TIdStack& Stack() {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdStackError::Toss(RSSocketStackNotInUse);
  return *stack;
}

// The slice length of the active anti-freeze; 0 when slicing does not apply
// (none is in use any more, or its slice could never use up a time-out).
int32_t AntiFreezeSlice() {
  if (!TIdAntiFreezeBase::ShouldUse()) return 0;
  TIdAntiFreezeBase* antiFreeze = ActiveAntiFreeze();
  const int32_t slice = antiFreeze ? antiFreeze->IdleTimeOut() : 0;
  return slice > 0 ? slice : 0;
}

} // namespace

TIdSocketHandle::TIdSocketHandle(TCollection* ACollection)
    : TCollectionItem(ACollection), FReadSocketList(TIdSocketList::CreateSocketList()) {}

TIdSocketHandle::~TIdSocketHandle() {
  try {
    CloseSocket();
  } catch (...) {
    // The descriptor is released by the close even when it reports an error;
    // a destructor has nobody to tell.
  }
}

void TIdSocketHandle::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TIdSocketHandle*>(ASource)) {
    FIP = source->FIP;
    FPort = source->FPort;
    FPeerIP = source->FPeerIP;
    FPeerPort = source->FPeerPort;
    SetIPVersion(source->FIPVersion);
  } else {
    TCollectionItem::Assign(ASource);
  }
}

// --- Opening, binding, connecting, closing ------------------------------------

void TIdSocketHandle::AllocateSocket(int32_t ASocketType, int32_t AProtocol) {
  CloseSocket();
  AdoptHandle(Stack().NewSocketHandle(ASocketType, AProtocol, FIPVersion, FOverLapped));
}

void TIdSocketHandle::AdoptHandle(TIdStackSocketHandle AHandle) {
  const TIdStackSocketHandle old = FHandle.load();
  if (old != Id_INVALID_SOCKET) FReadSocketList->Remove(old);
  FHandle = AHandle;
  FHandleAllocated = AHandle != Id_INVALID_SOCKET;
  if (AHandle == Id_INVALID_SOCKET) {
    FSocketType = 0;
    return;
  }
  FReadSocketList->Add(AHandle);
  GetSockOpt(Id_SOL_SOCKET, Id_SO_TYPE, FSocketType);
  if (FSocketType == Id_SOCK_STREAM) {
    int32_t noDelay = 0;
    GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, noDelay);
    FUseNagle = noDelay == 0;
  }
}

void TIdSocketHandle::Bind() {
  SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, FReuseSocket == rsTrue ? 1 : 0);
  if (FPort == 0 && FClientPortMin != 0 && FClientPortMax != 0) {
    if (FClientPortMin > FClientPortMax) {
      EIdInvalidPortRange::Toss(Format(RSInvalidPortRange, {FClientPortMin, FClientPortMax}));
    }
    if (!BindPortReserved()) {
      EIdCanNotBindPortInRange::Toss(Format(RSCannotBindRange, {FClientPortMin, FClientPortMax}));
    }
  } else if (!TryBind()) {
    EIdCouldNotBindSocket::Toss(RSCouldNotBindSocket);
  }
}

bool TIdSocketHandle::TryBind() {
  try {
    Stack().Bind(Handle(), FIP, FPort, FIPVersion);
    UpdateBindingLocal();
    return true;
  } catch (...) {
    // Whatever the system said, the caller gets the bind texts.
    return false;
  }
}

bool TIdSocketHandle::BindPortReserved() {
  // From the top: a range is usually chosen so that the first try is free.
  for (int32_t port = FClientPortMax; port >= FClientPortMin; --port) {
    FPort = static_cast<TIdPort>(port);
    if (TryBind()) return true;
  }
  // Not left at the last port tried: a later Bind would try only that one.
  FPort = 0;
  return false;
}

void TIdSocketHandle::Connect() {
  TIdStackSocketHandle handle;
  {
    TCriticalSectionLock guard(FConnectionHandle);
    handle = Handle();
    // From here on CloseSocket leaves the close of this socket to us, so the
    // number cannot be reused while the system call may still be given it.
    if (HandleAllocated()) FConnectingHandles.push_back(handle);
  }
  try {
    Stack().Connect(handle, FPeerIP, FPeerPort, FIPVersion);
  } catch (...) {
    TCriticalSectionLock guard(FConnectionHandle);
    FinishConnect(handle);
    throw;
  }
  TCriticalSectionLock guard(FConnectionHandle);
  if (FinishConnect(handle)) {
    // Bind may have left the local address at "any"; now it is a real one.
    UpdateBindingLocal();
    UpdateBindingPeer();
  }
}

bool TIdSocketHandle::FinishConnect(TIdStackSocketHandle AHandle) {
  auto connecting = std::find(FConnectingHandles.begin(), FConnectingHandles.end(), AHandle);
  if (connecting == FConnectingHandles.end()) return false;
  FConnectingHandles.erase(connecting);
  auto deferred = std::find(FCloseAfterConnect.begin(), FCloseAfterConnect.end(), AHandle);
  if (deferred != FCloseAfterConnect.end()) {
    // The last Connect on the socket closes it.
    if (std::find(FConnectingHandles.begin(), FConnectingHandles.end(), AHandle) !=
        FConnectingHandles.end()) {
      return false;
    }
    FCloseAfterConnect.erase(deferred);
    // CloseSocket has shut the socket down already; this only closes it.
    try {
      TIdStack& stack = Stack();
      if (auto* bsd = dynamic_cast<TIdStackBSDBase*>(&stack)) {
        bsd->WSReleaseSocket(AHandle);
      } else {
        stack.Disconnect(AHandle);
      }
    } catch (...) {
      // The connect's own outcome is what the caller needs to hear; the close
      // releases the descriptor even when it reports an error.
    }
    return false;
  }
  return HandleAllocated() && Handle() == AHandle;
}

void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  TCriticalSectionLock guard(FConnectionHandle);
  if (!HandleAllocated()) return;
  // First: whoever looks at the handle from now on sees it closed.
  FHandleAllocated = false;
  const TIdStackSocketHandle handle = Handle();
  try {
    if (std::find(FConnectingHandles.begin(), FConnectingHandles.end(), handle) != FConnectingHandles.end()) {
      FCloseAfterConnect.push_back(handle);
      // Wakes a connect that waits for the peer. It fails when the connect
      // has not reached the system yet, which changes nothing.
      if (auto* bsd = dynamic_cast<TIdStackBSDBase*>(&Stack())) bsd->WSStopTraffic(handle, Id_SD_Both);
    } else {
      ShutdownAndClose();
    }
  } catch (...) {
    AdoptHandle(Id_INVALID_SOCKET);
    throw;
  }
  AdoptHandle(Id_INVALID_SOCKET);
}

void TIdSocketHandle::ShutdownAndClose() { Stack().Disconnect(Handle()); }

void TIdSocketHandle::Listen(int32_t AQueueCount) { Stack().Listen(Handle(), AQueueCount); }

bool TIdSocketHandle::Accept(TIdStackSocketHandle ASocket) {
  Reset();
  String ip;
  TIdPort port = 0;
  TIdIPVersion ipVersion = Id_IPv4;
  const TIdStackSocketHandle accepted = Stack().Accept(ASocket, ip, port, ipVersion);
  if (accepted == Id_INVALID_SOCKET) return false;
  AdoptHandle(accepted);
  UpdateBindingLocal();
  UpdateBindingPeer();
  return true;
}

void TIdSocketHandle::Reset(bool AResetLocal) {
  AdoptHandle(Id_INVALID_SOCKET);
  FPeerIP.clear();
  FPeerPort = 0;
  if (AResetLocal) {
    FIP.clear();
    FPort = 0;
  }
  FIPVersion = Id_IPv4;
}

void TIdSocketHandle::SetPeer(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  FPeerIP = AIP;
  FPeerPort = APort;
  FIPVersion = AIPVersion;
}

void TIdSocketHandle::SetBinding(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  FIP = AIP;
  FPort = APort;
  FIPVersion = AIPVersion;
}

void TIdSocketHandle::UpdateBindingLocal() { Stack().GetSocketName(Handle(), FIP, FPort, FIPVersion); }

void TIdSocketHandle::UpdateBindingPeer() { Stack().GetPeerName(Handle(), FPeerIP, FPeerPort, FIPVersion); }

// --- Waiting --------------------------------------------------------------------

bool TIdSocketHandle::Readable(int32_t AMSec) {
  if (AMSec == UseDefaultTimeout) AMSec = WaitForever;
  if (TIdAntiFreezeBase::ShouldUse()) {
    // The slice is read again every time: the processing after a slice may
    // change it or end the anti-freeze.
    for (int32_t slice = AntiFreezeSlice(); slice > 0 && (AMSec == WaitForever || AMSec > slice);
         slice = AntiFreezeSlice()) {
      if (CheckIsReadable(slice)) return true;
      if (AMSec != WaitForever) AMSec -= slice;
    }
  }
  return CheckIsReadable(AMSec);
}

bool TIdSocketHandle::CheckIsReadable(int32_t AMSec) {
  // A read loop notices this way that its own side closed the socket.
  if (!HandleAllocated()) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  return Select(AMSec);
}

bool TIdSocketHandle::Select(int32_t ATimeout) {
  const bool result = FReadSocketList->SelectRead(ATimeout);
  TIdAntiFreezeBase::DoProcess(!result);
  return result;
}

// --- Data -------------------------------------------------------------------------

int32_t TIdSocketHandle::Receive(TIdBytes& VBuffer) { return Stack().Receive(Handle(), VBuffer); }

int32_t TIdSocketHandle::Send(const TIdBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  return Stack().Send(Handle(), ABuffer, AOffset, ASize);
}

int32_t TIdSocketHandle::Send(const String& AData, IIdTextEncodingPtr AByteEncoding) {
  return Send(MakeBytes(AData, std::move(AByteEncoding)));
}

int32_t TIdSocketHandle::RecvFrom(TIdBytes& ABuffer, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  return Stack().ReceiveFrom(Handle(), ABuffer, VIP, VPort, VIPVersion);
}

void TIdSocketHandle::SendTo(const String& AIP, TIdPort APort, const TIdBytes& ABuffer,
                             TIdIPVersion AIPVersion) {
  Stack().SendTo(Handle(), ABuffer, 0, -1, AIP, APort, AIPVersion);
}

void TIdSocketHandle::SendTo(const String& AIP, TIdPort APort, const String& AData,
                             IIdTextEncodingPtr AByteEncoding, TIdIPVersion AIPVersion) {
  SendTo(AIP, APort, MakeBytes(AData, std::move(AByteEncoding)), AIPVersion);
}

void TIdSocketHandle::Broadcast(const String& AData, TIdPort APort, const String& AIP,
                                IIdTextEncodingPtr AByteEncoding) {
  Broadcast(MakeBytes(AData, std::move(AByteEncoding)), APort, AIP);
}

void TIdSocketHandle::Broadcast(const TIdBytes& AData, TIdPort APort, const String& AIP) {
  String ip = Trim(AIP);
  if (!ip.empty()) {
    ip = Stack().ResolveHost(ip, FIPVersion);
  } else if (FIPVersion == Id_IPv6) {
    // IPv6 has no broadcast address; multicast takes its place.
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
  } else {
    ip = u"255.255.255.255";
  }
  SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, 1);
  try {
    SendTo(ip, APort, AData, FIPVersion);
  } catch (...) {
    SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, FBroadcastEnabled ? 1 : 0);
    throw;
  }
  SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, FBroadcastEnabled ? 1 : 0);
}

// --- Options ----------------------------------------------------------------------

void TIdSocketHandle::SetSockOpt(int32_t ALevel, int32_t AOptName, int32_t AOptVal) {
  Stack().SetSocketOption(Handle(), ALevel, AOptName, AOptVal);
}

void TIdSocketHandle::GetSockOpt(int32_t ALevel, int32_t AOptName, int32_t& VOptVal) {
  VOptVal = Stack().GetSocketOption(Handle(), ALevel, AOptName);
}

void TIdSocketHandle::SetKeepAliveValues(bool AEnabled, int32_t ATimeMS, int32_t AInterval) {
  Stack().SetKeepAliveValues(Handle(), AEnabled, ATimeMS, AInterval);
}

void TIdSocketHandle::SetLoopBack(bool AValue) { Stack().SetLoopBack(Handle(), AValue, FIPVersion); }

void TIdSocketHandle::SetMulticastTTL(uint8_t AValue) {
  Stack().SetMulticastTTL(Handle(), AValue, FIPVersion);
}

void TIdSocketHandle::SetTTL(int32_t AValue) {
  if (FIPVersion == Id_IPv6) {
    SetSockOpt(Id_IPPROTO_IPV6, Id_IPV6_UNICAST_HOPS, AValue);
  } else {
    SetSockOpt(Id_IPPROTO_IP, Id_IP_TTL, AValue);
  }
}

void TIdSocketHandle::AddMulticastMembership(const String& AGroupIP) {
  Stack().AddMulticastMembership(Handle(), AGroupIP, FIP, FIPVersion);
}

void TIdSocketHandle::DropMulticastMembership(const String& AGroupIP) {
  Stack().DropMulticastMembership(Handle(), AGroupIP, FIP, FIPVersion);
}

void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  if (HandleAllocated()) EIdCannotSetIPVersionWhenConnected::Toss(RSCannotSetIPVersionWhenConnected);
  FIPVersion = AValue;
}

void TIdSocketHandle::SetBroadcastEnabled(bool AValue) {
  if (AValue == FBroadcastEnabled) return;
  FBroadcastEnabled = AValue;
  if (HandleAllocated()) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, AValue ? 1 : 0);
}

void TIdSocketHandle::SetUseNagle(bool AValue) {
  if (AValue == FUseNagle) return;
  FUseNagle = AValue;
  if (HandleAllocated() && FSocketType == Id_SOCK_STREAM) {
    SetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, AValue ? 0 : 1);
  }
}

} // namespace bw
