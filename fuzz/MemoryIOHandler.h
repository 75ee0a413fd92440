// An I/O handler over bytes in memory, for the fuzz targets of the handler's
// reads: the peer's bytes arrive in the pieces given, and after the last one
// the peer either closes or falls silent (every wait then runs out at once, so
// a read that would wait reports a time-out instead of hanging). Nothing is
// sent anywhere; sends are counted and dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "io/IdIOHandler.h"
#include "stack/IdStack.h"

namespace fuzzio {

using namespace bw;

class TMemoryIOHandler : public TIdIOHandler {
public:
  BW_IOHANDLER_CLASS(TMemoryIOHandler, TIdIOHandler)

  explicit TMemoryIOHandler(TComponent* AOwner = nullptr) : TIdIOHandler(AOwner) {}

  // The peer's bytes: a first piece of AFirst bytes (0: none of its own),
  // the rest in pieces of APiece (0: one), then a close or, with ASilent,
  // silence. ADirect receives straight into the input buffer's tail instead of
  // through the base's array.
  void Load(const uint8_t* AData, size_t ASize, size_t AFirst, size_t APiece, bool ASilent, bool ADirect) {
    FPieces.clear();
    size_t at = 0;
    if (AFirst > 0) {
      at = std::min(AFirst, ASize);
      if (at > 0) FPieces.emplace_back(AData, AData + at);
    }
    const size_t step = APiece == 0 ? std::max<size_t>(ASize - at, 1) : APiece;
    for (; at < ASize; at += step) FPieces.emplace_back(AData + at, AData + std::min(ASize, at + step));
    FSilent = ASilent;
    FDirect = ADirect;
  }

  void Open() override {
    FTransport = true;
    TIdIOHandler::Open();
  }
  void Close() override {
    TIdIOHandler::Close();
    FTransport = false;
  }
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override {
    bool disconnected = !FTransport;
    if (FTransport && ClosedGracefully()) {
      FTransport = false;
      disconnected = true;
    }
    if (disconnected && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
      EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
    }
  }
  bool Readable(int32_t) override { return !FPieces.empty() || !FSilent; }
  bool TransportAvailable() override { return FTransport; }

  // Every piece has been received.
  bool Drained() const { return FPieces.empty(); }

protected:
  int32_t ReceiveFromTransport(TIdBytes& VBuffer) override {
    return Take(VBuffer.data(), static_cast<int32_t>(VBuffer.size()));
  }
  int32_t ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) override {
    if (!FDirect) return TIdIOHandler::ReceiveFromTransportRaw(ABuffer, ALength);
    return Take(ABuffer, ALength);
  }
  int32_t SendToTransport(const TIdBytes&, int32_t, int32_t ALength) override { return ALength; }
  int32_t CheckTransportResult(int32_t AResult) override { return AResult; }
  void RaiseTransportError(int32_t AError) override {
    throw EIdSocketError(AError, u"Socket Error # " + IntToStr(AError));
  }

private:
  int32_t Take(uint8_t* ABuffer, int32_t ALength) {
    if (FPieces.empty()) return 0; // the peer closed
    TIdBytes& piece = FPieces.front();
    const int32_t count = std::min(ALength, static_cast<int32_t>(piece.size()));
    std::memcpy(ABuffer, piece.data(), static_cast<size_t>(count));
    piece.erase(piece.begin(), piece.begin() + count);
    if (piece.empty()) FPieces.pop_front();
    return count;
  }

  std::deque<TIdBytes> FPieces;
  bool FSilent = false;
  bool FDirect = false;
  bool FTransport = false;
};

// Keeps the socket stack alive between inputs, so that it is not made and
// released again for every handler.
inline void KeepStack() {
  static TIdStackUser* user = new TIdStackUser();
  (void)user;
}

} // namespace fuzzio
