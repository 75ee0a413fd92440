// The BSD-style stack operations that are built from the primitives, and the
// address-text conversions.
#include "stack/IdStackBSDBase.h"

#include <cstring>

#include "core/IdTextRoutines.h"
#include "platform/Format.h"
#include "stack/IdIPAddress.h"
#include "stack/IdResourceStringsStack.h"

namespace bw {

// The version picks the address family; any other version raises before a socket is made, and an
// invalid handle raises the last socket error instead of being returned.
TIdStackSocketHandle TIdStackBSDBase::NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                                      TIdIPVersion AIPVersion, bool AOverlapped) {
  int32_t family;
  switch (AIPVersion) {
  case Id_IPv4:
    family = Id_PF_INET4;
    break;
  case Id_IPv6:
    family = Id_PF_INET6;
    break;
  default:
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
  }
  const TIdStackSocketHandle result = WSSocket(family, ASocketType, AProtocol, AOverlapped);
  if (result == Id_INVALID_SOCKET) RaiseLastSocketError();
  return result;
}

int32_t TIdStackBSDBase::GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName) {
  // Starting at 0 means an option that writes fewer than four bytes leaves the remaining bytes
  // zero.
  int32_t value = 0;
  int32_t length = sizeof(value);
  CheckForSocketError(GetSocketOption(ASocket, ALevel, AOptName, &value, length));
  return value;
}

void TIdStackBSDBase::SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                      int32_t AOptVal) {
  CheckForSocketError(SetSocketOption(ASocket, ALevel, AOptName, &AOptVal, sizeof(AOptVal)));
}

int32_t TIdStackBSDBase::Receive(TIdStackSocketHandle ASocket, TIdBytes& VBuffer) {
  // The buffer's size is the read length, capped at INT32_MAX so the cast to int32_t cannot wrap;
  // the raw read does not raise, so CheckForSocketError does.
  return CheckForSocketError(WSReadBytes(
      ASocket, VBuffer.data(), static_cast<int32_t>(std::min<size_t>(VBuffer.size(), INT32_MAX)), 0));
}

int32_t TIdStackBSDBase::Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset,
                              int32_t ASize) {
  const int32_t count = ClampLength(ABuffer, ASize, AOffset);
  // A count of nothing still reaches the system, with length 0.
  const void* data = count > 0 ? ABuffer.data() + AOffset : ABuffer.data();
  // WSWriteBytes raises on failure itself, so its count is returned unchecked.
  return WSWriteBytes(ASocket, data, count > 0 ? count : 0, 0);
}

int32_t TIdStackBSDBase::ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP,
                                     TIdPort& VPort, TIdIPVersion& VIPVersion) {
  // Same length cap as Receive; RecvFrom fills the sender's address, version and port.
  return CheckForSocketError(RecvFrom(ASocket, VBuffer.data(),
                                      static_cast<int32_t>(std::min<size_t>(VBuffer.size(), INT32_MAX)), 0,
                                      VIP, VPort, VIPVersion));
}

int32_t TIdStackBSDBase::SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset,
                                int32_t ASize, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  const int32_t count = ClampLength(ABuffer, ASize, AOffset);
  const void* data = count > 0 ? ABuffer.data() + AOffset : ABuffer.data();
  WSSendTo(ASocket, data, count > 0 ? count : 0, 0, AIP, APort, AIPVersion);
  // WSSendTo returns nothing, so the requested count is reported; the Linux WSSendTo raises when
  // fewer bytes go out.
  return count > 0 ? count : 0;
}

std::unique_ptr<TStrings> TIdStackBSDBase::WSGetServByPort(TIdPort APortNumber) {
  // The list is filled by AddServByPortToList; if that raises, the unique_ptr frees the list.
  auto result = std::make_unique<TStringList>();
  AddServByPortToList(APortNumber, *result);
  return result;
}

String TIdStackBSDBase::TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion) {
  const auto* bytes = static_cast<const uint8_t*>(AInAddr);
  switch (AIPVersion) {
  case Id_IPv4:
    return Format(u"%d.%d.%d.%d", {bytes[0], bytes[1], bytes[2], bytes[3]});
  case Id_IPv6: {
    String result;
    for (int i = 0; i < 8; ++i) {
      if (i > 0) result += u':';
      // Each group is two bytes, high byte first, with at least one digit: 0x0D,0xB8 gives "DB8"
      // and 0x00,0x00 gives "0".
      result += IntToHex((bytes[2 * i] << 8) | bytes[2 * i + 1], 1);
    }
    return result;
  }
  }
  // Reached only for a version outside the two handled above.
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

void TIdStackBSDBase::TranslateStringToTInAddr(const String& AIP, void* AInAddr, TIdIPVersion AIPVersion) {
  auto* bytes = static_cast<uint8_t*>(AInAddr);
  switch (AIPVersion) {
  case Id_IPv4: {
    // The reading IsIP and the address objects use: a text is the same
    // address to the checks and to the socket.
    bool err = true;
    const uint32_t value = ParseIPv4Text(AIP, err);
    // A failed parse raises before AInAddr is written.
    if (err) RaiseSocketError(Id_WSAEINVAL);
    // The first octet is held in the top byte of value, so 0xC0A80001 is written as C0, A8, 00,
    // 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return;
  }
  case Id_IPv6: {
    TIdIPv6Address address;
    IPv6TextToAddress(AIP, address);
    for (int i = 0; i < 8; ++i) {
      // Each 16-bit group is split high byte first, giving the 16 network-order bytes.
      bytes[2 * i] = static_cast<uint8_t>(address[i] >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(address[i]);
    }
    return;
  }
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

} // namespace bw
