// An I/O handler over an in-memory transport, for testing the base's
// algorithms without sockets: the peer is a script of received chunks,
// orderly closes and errors, each after an optional delay, and every send is
// recorded. Time is a fake clock (installed as the tick source) that waits
// move forward, so time-out tests run instantly and exactly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdTime.h"
#include "io/IdIOHandler.h"
#include "stack/IdStack.h"

namespace iohtest {
using namespace bw;

inline TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }
inline std::string Text(const TIdBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// The fake clock, in milliseconds. Install() makes it the tick source;
// Restore() gives the system clock back.
struct TFakeClock {
  static uint64_t& Now() {
    static uint64_t now = 1'000'000;
    return now;
  }
  static void Install() {
    SetTickSource([] { return Now(); });
  }
  static void Restore() { SetTickSource({}); }
};

class TScriptedIOHandler : public TIdIOHandler {
public:
  BW_IOHANDLER_CLASS(TScriptedIOHandler, TIdIOHandler)

  struct TStep {
    enum TKind { Data, Close, Fail, Raise } Kind;
    TIdBytes Bytes;
    int32_t Delay = 0; // ms of silence before the step can be received
    int32_t Code = 0;  // the error of Fail and Raise
  };

  explicit TScriptedIOHandler(TComponent* AOwner = nullptr) : TIdIOHandler(AOwner) {}

  // --- The peer's script ------------------------------------------------------------
  TScriptedIOHandler& Data(std::string_view AText, int32_t ADelay = 0) {
    Script.push_back({TStep::Data, Bytes(AText), ADelay, 0});
    return *this;
  }
  TScriptedIOHandler& DataBytes(TIdBytes ABytes, int32_t ADelay = 0) {
    Script.push_back({TStep::Data, std::move(ABytes), ADelay, 0});
    return *this;
  }
  // One receive per byte.
  TScriptedIOHandler& Trickle(std::string_view AText, int32_t ADelay = 0) {
    for (char c : AText) Data(std::string_view(&c, 1), ADelay);
    return *this;
  }
  TScriptedIOHandler& PeerClose(int32_t ADelay = 0) {
    Script.push_back({TStep::Close, {}, ADelay, 0});
    return *this;
  }
  // The receive reports a failure by count (-1), CheckTransportResult maps it.
  TScriptedIOHandler& Fail(int32_t ACode, int32_t ADelay = 0) {
    Script.push_back({TStep::Fail, {}, ADelay, ACode});
    return *this;
  }
  // The receive raises EIdSocketError, as the socket transport does.
  TScriptedIOHandler& Raise(int32_t ACode, int32_t ADelay = 0) {
    Script.push_back({TStep::Raise, {}, ADelay, ACode});
    return *this;
  }

  // --- What was sent ----------------------------------------------------------------
  std::string SentText() const {
    std::string all;
    for (const TIdBytes& chunk : Sends) all += Text(chunk);
    return all;
  }

  // --- Transport --------------------------------------------------------------------
  void Open() override {
    FTransport = true;
    TIdIOHandler::Open();
  }
  void Close() override {
    TIdIOHandler::Close();
    FTransport = false;
  }
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override {
    ++DisconnectChecks;
    bool disconnected = !FTransport;
    if (FTransport && ClosedGracefully()) {
      FTransport = false; // the transport is released once the peer closed
      disconnected = true;
    }
    if (disconnected && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
      EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
    }
  }
  bool Readable(int32_t AMSec = IdTimeoutDefault) override {
    Waits.push_back(AMSec);
    if (Script.empty()) {
      if (AMSec < 0) {
        ADD_FAILURE() << "a wait without limit on a silent peer would hang";
        throw std::runtime_error("endless wait");
      }
      TFakeClock::Now() += static_cast<uint64_t>(AMSec);
      return false;
    }
    TStep& step = Script.front();
    if (AMSec >= 0 && step.Delay > AMSec) {
      step.Delay -= AMSec;
      TFakeClock::Now() += static_cast<uint64_t>(AMSec);
      return false;
    }
    TFakeClock::Now() += static_cast<uint64_t>(step.Delay);
    step.Delay = 0;
    return true;
  }

  bool TransportAvailable() override { return FTransport; }
  bool HasTransport() const { return FTransport; }

  // Results the next sends give instead of taking bytes (0: peer closed,
  // negative: a failure with SendErrorCode).
  std::deque<int32_t> SendResults;
  int32_t SendErrorCode = Id_WSAECONNRESET;
  // At most this many bytes per send (0: all).
  int32_t MaxSendChunk = 0;
  // Receive through ReceiveFromTransportRaw's own path (straight into the
  // input buffer's tail) rather than the base's array.
  bool Direct = false;

  std::deque<TStep> Script;
  std::vector<TIdBytes> Sends;
  std::vector<int32_t> Waits;
  int32_t Receives = 0;
  int32_t DisconnectChecks = 0;

protected:
  int32_t ReceiveFromTransport(TIdBytes& VBuffer) override {
    return Take(VBuffer.data(), static_cast<int32_t>(VBuffer.size()));
  }
  int32_t ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) override {
    if (!Direct) return TIdIOHandler::ReceiveFromTransportRaw(ABuffer, ALength);
    return Take(ABuffer, ALength);
  }
  int32_t SendToTransport(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) override {
    if (!SendResults.empty()) {
      const int32_t result = SendResults.front();
      SendResults.pop_front();
      if (result <= 0) {
        FLastError = SendErrorCode;
        return result;
      }
    }
    const int32_t count = MaxSendChunk > 0 ? std::min(ALength, MaxSendChunk) : ALength;
    Sends.emplace_back(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + count);
    return count;
  }
  int32_t CheckTransportResult(int32_t) override {
    switch (FLastError) {
    case Id_WSAETIMEDOUT:
    case Id_WSAECONNABORTED:
    case Id_WSAECONNRESET:
    case Id_WSAESHUTDOWN:
      return FLastError;
    default:
      RaiseTransportError(FLastError);
      return FLastError;
    }
  }
  void RaiseTransportError(int32_t AError) override {
    throw EIdSocketError(AError, u"Socket Error # " + IntToStr(AError));
  }

private:
  int32_t Take(uint8_t* ABuffer, int32_t ALength) {
    ++Receives;
    if (Script.empty()) return 0;
    TStep& step = Script.front();
    switch (step.Kind) {
    case TStep::Data: {
      const int32_t count = std::min(ALength, static_cast<int32_t>(step.Bytes.size()));
      std::memcpy(ABuffer, step.Bytes.data(), static_cast<size_t>(count));
      step.Bytes.erase(step.Bytes.begin(), step.Bytes.begin() + count);
      if (step.Bytes.empty()) Script.pop_front();
      return count;
    }
    case TStep::Close:
      return 0; // stays: a closed peer keeps reading as closed
    case TStep::Fail:
      FLastError = step.Code;
      Script.pop_front();
      return -1;
    case TStep::Raise: {
      const int32_t code = step.Code;
      Script.pop_front();
      throw EIdSocketError(code, u"Socket Error # " + IntToStr(code));
    }
    }
    return 0;
  }

  bool FTransport = false;
  int32_t FLastError = 0;
};

// Work events, recorded per direction.
struct TWorkLog {
  std::vector<int64_t> Begins[2];
  std::vector<int64_t> Counts[2]; // the running totals OnWork reported
  int32_t Ends[2] = {0, 0};

  void Attach(TIdIOHandler& AHandler) {
    AHandler.SetOnWorkBegin(
        [this](TObject*, TWorkMode AMode, int64_t AMax) { Begins[AMode].push_back(AMax); });
    AHandler.SetOnWork(
        [this](TObject*, TWorkMode AMode, int64_t ACount) { Counts[AMode].push_back(ACount); });
    AHandler.SetOnWorkEnd([this](TObject*, TWorkMode AMode) { ++Ends[AMode]; });
  }
  int64_t Total(TWorkMode AMode) const { return Counts[AMode].empty() ? 0 : Counts[AMode].back(); }
};

} // namespace iohtest
