// Fuzz target: the TLS handler reading records that arrive cut anywhere. An
// in-process server (OpenSSL with a memory BIO pair, so every byte it sends
// passes through our hands) writes application data records, session
// tickets and key updates; the bytes go to the handler's socket in pieces
// the input chooses, while the handler looks for data without waiting and
// reads what has wholly arrived. Every byte read must be the byte sent, in
// order; nothing may be lost in the records read ahead, and a look without
// waiting must never block.
//
//   byte 0  bit 0  TLS 1.2 instead of TLS 1.3 (one connection of each per
//                  process, kept across inputs)
// Then operations, one byte each plus a byte for a record's size:
//   bits 0-2 of the operation
//     0, 1  the server sends a record of (next byte * 64 + bits 3-7) bytes
//     2, 3  the next (bits 3-7 + 1) * (1 or 37 for 3) bytes sent go to the socket
//     4     the handler looks without waiting (Readable(0), then CheckForDataOnSource(0))
//     5     the handler reads (bits 3-7 + 1) bytes, at most what has arrived whole
//     6     the server sends a session ticket (TLS 1.3) or nothing
//     7     the server updates its keys (TLS 1.3) or nothing
// At the end the rest goes to the socket and the handler reads the rest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "MemoryTlsServer.h"
#include "core/IdException.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "tls/IdSSLOpenSSL.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "TlsReadAhead: %s\n", AWhat);
  std::abort();
}

// The byte at offset AAt of a connection's plaintext.
uint8_t PlainByte(uint64_t AAt) { return static_cast<uint8_t>((AAt * 131u + 7u) ^ (AAt >> 9)); }

// One connection: the handler on one end, the server in memory on the
// other, and the bytes the server sent that the socket has not been given
// yet.
class TConnection {
public:
  explicit TConnection(bool ATls12) : FServer(ATls12) {
    static TIdStackUser* stack = new TIdStackUser();
    (void)stack;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    Require(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
                ::listen(listener, 1) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0,
            "no listener");

    // The handshake needs both sides at once: the server's half runs in a
    // thread of its own while the handler connects.
    std::thread server([&] {
      FSocket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      Require(FSocket >= 0, "no connection");
      uint8_t buffer[16384];
      size_t got = 0;
      while (!FServer.Handshake(buffer, got)) {
        SendNow(FServer.TakeOutput());
        const ssize_t n = ::recv(FSocket, buffer, sizeof(buffer), 0);
        Require(n > 0, "client went during the handshake");
        got = static_cast<size_t>(n);
      }
      SendNow(FServer.TakeOutput());
    });
    FHandler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
    FHandler->SetHost(u"127.0.0.1");
    FHandler->SetPort(ntohs(addr.sin_port));
    FHandler->SetReadTimeout(5000);
    // The server says which version: it speaks only one.
    FHandler->SSLOptions()->SetVerifyMode({});
    try {
      FHandler->Open();
    } catch (const Exception& e) {
      std::fprintf(stderr, "TlsReadAhead: handshake: %s\n", UTF8Encode(e.Message()).c_str());
      std::abort();
    }
    server.join();
    ::close(listener);
  }

  void Run(const uint8_t* AData, size_t ASize) {
    const uint64_t start = FSent;
    size_t at = 0;
    while (at < ASize && FSent - start < 48 * 1024) {
      const uint8_t operation = AData[at++];
      const uint32_t arg = operation >> 3;
      switch (operation & 7) {
      case 0:
      case 1: {
        const uint32_t high = at < ASize ? AData[at++] : 0;
        SendRecord(std::min<uint32_t>(high * 64 + arg, 16384));
        break;
      }
      case 2:
      case 3:
        Deliver((arg + 1) * ((operation & 7) == 3 ? 37 : 1));
        break;
      case 4:
        if (FHandler->Readable(0)) FHandler->CheckForDataOnSource(0);
        break;
      case 5:
        Read(std::min<uint64_t>(arg + 1, FWhole - FRead));
        break;
      case 6:
        if (FServer.SendTicket()) Queue(false);
        break;
      case 7:
        if (FServer.UpdateKeys()) Queue(false);
        break;
      }
    }
    Deliver(FQueued.size());
    Read(FWhole - FRead);
    Require(FHandler->InputBufferIsEmpty(), "bytes left over");
    Require(!FHandler->Readable(0), "readable with nothing sent");
  }

private:
  void SendNow(const std::vector<uint8_t>& ABytes) {
    for (size_t sent = 0; sent < ABytes.size();) {
      const ssize_t n = ::send(FSocket, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL);
      Require(n > 0, "send failed");
      sent += static_cast<size_t>(n);
    }
  }

  // What the server wrote joins the queue; with AData, it ends a record
  // whose plaintext ends at FSent.
  void Queue(bool AData) {
    const std::vector<uint8_t> bytes = FServer.TakeOutput();
    FQueued.insert(FQueued.end(), bytes.begin(), bytes.end());
    if (AData) FRecordEnds.push_back({FDelivered + FQueued.size(), FSent});
  }

  void SendRecord(uint32_t ASize) {
    if (ASize == 0) return;
    std::vector<uint8_t> plain(ASize);
    for (uint32_t i = 0; i < ASize; ++i) plain[i] = PlainByte(FSent + i);
    FServer.WriteRecord(plain.data(), plain.size());
    FSent += ASize;
    Queue(true);
  }

  // The next ACount queued bytes go to the socket; the records they complete
  // can be read without waiting.
  void Deliver(size_t ACount) {
    ACount = std::min(ACount, FQueued.size());
    if (ACount == 0) return;
    const auto end = FQueued.begin() + static_cast<std::ptrdiff_t>(ACount);
    SendNow(std::vector<uint8_t>(FQueued.begin(), end));
    FQueued.erase(FQueued.begin(), end);
    FDelivered += ACount;
    while (!FRecordEnds.empty() && FRecordEnds.front().first <= FDelivered) {
      FWhole = FRecordEnds.front().second;
      FRecordEnds.pop_front();
    }
  }

  void Read(uint64_t ACount) {
    if (ACount == 0) return;
    TIdBytes got;
    try {
      FHandler->ReadBytes(got, static_cast<int32_t>(ACount), false);
    } catch (const Exception& e) {
      std::fprintf(stderr, "TlsReadAhead: read of %llu whole bytes: %s\n",
                   static_cast<unsigned long long>(ACount), UTF8Encode(e.Message()).c_str());
      std::abort();
    }
    Require(got.size() == ACount, "short read");
    for (uint64_t i = 0; i < ACount; ++i)
      Require(got[i] == PlainByte(FRead + i), "a byte read is not the byte sent");
    FRead += ACount;
  }

  fuzzio::TMemoryTlsServer FServer;
  int FSocket = -1;
  std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> FHandler;
  std::vector<uint8_t> FQueued;
  // Per record sent and not yet wholly delivered: where its bytes end in the
  // connection, and where its plaintext ends.
  std::deque<std::pair<uint64_t, uint64_t>> FRecordEnds;
  uint64_t FDelivered = 0;
  uint64_t FSent = 0;
  uint64_t FWhole = 0;
  uint64_t FRead = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  // One connection of each version for the whole process: a handshake per
  // input would cost more than the reads it leads to. They live as long as
  // the process.
  static TConnection* tls13 = new TConnection(false);
  static TConnection* tls12 = new TConnection(true);
  ((AData[0] & 1) ? tls12 : tls13)->Run(AData + 1, ASize - 1);
  return 0;
}
