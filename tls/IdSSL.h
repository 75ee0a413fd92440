// The base of the TLS I/O handlers and the process-wide registry of TLS
// implementations.
//
// TIdSSLIOHandlerSocketBase is a socket I/O handler that either passes bytes
// through in the clear or runs them through a TLS layer of the subclass. It
// holds the pass-through switch and the URL the connection is for, routes the
// transport reads and writes, and never sends a whole file past the TLS layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "io/IdIOHandlerStack.h"

namespace bw {

class TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack {
public:
  BW_IOHANDLER_ABSTRACT_CLASS(TIdSSLIOHandlerSocketBase, TIdIOHandlerStack)

  explicit TIdSSLIOHandlerSocketBase(TComponent* AOwner = nullptr) : TIdIOHandlerStack(AOwner) {}

  bool PassThrough() const { return FPassThrough; }
  virtual void SetPassThrough(bool AValue) { FPassThrough = AValue; }
  // A handler a server made for an accepted connection: it does not own the
  // context and the options it holds.
  bool IsPeer() const { return FIsPeer; }
  void SetIsPeer(bool AValue) { FIsPeer = AValue; }
  const String& URIToCheck() const { return FURIToCheck; }
  virtual void SetURIToCheck(const String& AValue) { FURIToCheck = AValue; }

  // A new handler with this one's settings, owned by the caller.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() = 0;
  // Prepares the TLS layer on the open connection and, unless passing
  // through, runs the handshake.
  virtual void StartSSL() = 0;

  // In the clear as its base does; under TLS every byte goes through the TLS
  // layer (the system's whole-file send would bypass it).
  int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false) override;

protected:
  virtual int32_t ReceiveEncrypted(TIdBytes& VBuffer) = 0;
  // The same into raw memory; the base goes through ReceiveEncrypted.
  virtual int32_t ReceiveEncryptedRaw(uint8_t* ABuffer, int32_t ALength);
  virtual int32_t SendEncrypted(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) = 0;

  int32_t ReceiveFromTransport(TIdBytes& VBuffer) override;
  int32_t ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) override;
  int32_t SendToTransport(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) override;
  // Only in the clear: a TLS session decides for itself when data is there.
  bool ReceiveWaitsForData() override { return FPassThrough && TIdIOHandlerStack::ReceiveWaitsForData(); }

  bool FPassThrough = false;
  bool FIsPeer = false;
  String FURIToCheck;

private:
  TIdBytes FRawArray;
};

// --- Registry -----------------------------------------------------------------------------------

using TIdClientSSLClass = TIdIOHandlerClass;
// The server handler class of an implementation: its name and how to make one.
struct TIdServerSSLClassInfo {
  String Name;
  std::function<TComponent*(TComponent* AOwner)> Make;
};
using TIdServerSSLClass = const TIdServerSSLClassInfo*;

struct TIdSSLRegEntry {
  String ProductName;
  String Vendor;
  String Copyright;
  String Description;
  String URL;
  TIdClientSSLClass ClientClass = nullptr;
  TIdServerSSLClass ServerClass = nullptr;
};

class TIdSSLRegistry {
public:
  void Add(TIdSSLRegEntry AEntry);
  int32_t Count() const;
  // A copy of entry AIndex (0-based); std::out_of_range outside the list.
  TIdSSLRegEntry Items(int32_t AIndex) const;
  // The entry of that product (compared without regard to case), if any.
  bool Find(const String& AProductName, TIdSSLRegEntry& VEntry) const;
  // Fills the server class of a registered product: the server handlers live
  // in a layer above the client ones and register when they are linked in.
  // False when no such product is registered yet; the product then gets the
  // class when it registers (start-up order between units is not fixed).
  bool SetServerClass(const String& AProductName, TIdServerSSLClass AServerClass);

private:
  mutable std::mutex FLock;
  std::vector<TIdSSLRegEntry> FEntries;
  std::vector<std::pair<String, TIdServerSSLClass>> FPendingServerClasses;
};

// The process-wide registry.
TIdSSLRegistry& TlsRegistry();
void RegisterTlsImplementation(const String& AProductName, const String& AVendor, const String& ACopyright,
                               const String& ADescription, const String& AURL, TIdClientSSLClass AClientClass,
                               TIdServerSSLClass AServerClass);

} // namespace bw
