// The TLS handler base: transport routing and the registry.
#include "tls/IdSSL.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/SysUtils.h"

namespace bw {

int32_t TIdSSLIOHandlerSocketBase::ReceiveFromTransport(TIdBytes& VBuffer) {
  // In pass-through the plain socket read is used; otherwise the subclass's TLS layer supplies the
  // bytes.
  if (FPassThrough) return TIdIOHandlerStack::ReceiveFromTransport(VBuffer);
  return ReceiveEncrypted(VBuffer);
}

int32_t TIdSSLIOHandlerSocketBase::ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) {
  if (FPassThrough) return TIdIOHandlerStack::ReceiveFromTransportRaw(ABuffer, ALength);
  return ReceiveEncryptedRaw(ABuffer, ALength);
}

int32_t TIdSSLIOHandlerSocketBase::ReceiveEncryptedRaw(uint8_t* ABuffer, int32_t ALength) {
  // A negative length becomes an empty buffer instead of a huge size from the size_t cast. The
  // member buffer is resized on every call.
  FRawArray.resize(static_cast<size_t>(std::max(ALength, 0)));
  const int32_t count = ReceiveEncrypted(FRawArray);
  // At most min(count, ALength) bytes are copied. A count of 0 or below copies nothing and is
  // returned as it is.
  if (count > 0) std::memcpy(ABuffer, FRawArray.data(), static_cast<size_t>(std::min(count, ALength)));
  return count;
}

int32_t TIdSSLIOHandlerSocketBase::SendToTransport(const TIdBytes& ABuffer, int32_t AOffset,
                                                   int32_t ALength) {
  if (FPassThrough) return TIdIOHandlerStack::SendToTransport(ABuffer, AOffset, ALength);
  return SendEncrypted(ABuffer, AOffset, ALength);
}

int64_t TIdSSLIOHandlerSocketBase::WriteFile(const String& AFile, bool AEnableTransferFile) {
  // The whole-file flag survives only in pass-through; under TLS it is forced off, whatever the
  // caller asked.
  return TIdIOHandlerStack::WriteFile(AFile, FPassThrough && AEnableTransferFile);
}

// --- Registry -------------------------------------------------------------------------------

void TIdSSLRegistry::Add(TIdSSLRegEntry AEntry) {
  // Every registry method locks the same mutex, so a registration running alongside a lookup never
  // exposes a half-changed list. Add appends without checking for a duplicate product.
  std::lock_guard<std::mutex> lock(FLock);
  FEntries.push_back(std::move(AEntry));
}

int32_t TIdSSLRegistry::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FEntries.size());
}

TIdSSLRegEntry TIdSSLRegistry::Items(int32_t AIndex) const {
  std::lock_guard<std::mutex> lock(FLock);
  // The index is checked under the lock, against the list size at that moment.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FEntries.size()) throw std::out_of_range("TIdSSLRegistry");
  return FEntries[static_cast<size_t>(AIndex)];
}

bool TIdSSLRegistry::Find(const String& AProductName, TIdSSLRegEntry& VEntry) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TIdSSLRegEntry& entry : FEntries) {
    // The first entry whose name matches without regard to case wins, so a product registered
    // twice resolves to its earlier entry.
    if (SameText(entry.ProductName, AProductName)) {
      VEntry = entry;
      return true;
    }
  }
  return false;
}

TIdSSLRegistry& TlsRegistry() {
  // Never destroyed: units register from their start-up in any order.
  static TIdSSLRegistry* registry = new TIdSSLRegistry();
  return *registry;
}

void RegisterTlsImplementation(const String& AProductName, const String& AVendor, const String& ACopyright,
                               const String& ADescription, const String& AURL, TIdClientSSLClass AClientClass,
                               TIdServerSSLClass AServerClass) {
  TlsRegistry().Add({AProductName, AVendor, ACopyright, ADescription, AURL, AClientClass, AServerClass});
}

} // namespace bw
