// The buffered read and write layer over a transport's primitives, the class
// registry of I/O handlers and the work-progress accounting of every read and
// write.
#include "io/IdIOHandler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdStreamRoutines.h"
#include "core/IdTime.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"

namespace bw {

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;
const String EOL = u"\r\n";
const String LFText = u"\n";

// Runs ABody, then ACleanup whether ABody failed or not. When ABody failed,
// its exception is the one that leaves; a failure of the cleanup is dropped
// so that it cannot hide the cause.
template <class TBody, class TCleanup> void WithCleanup(TBody&& ABody, TCleanup&& ACleanup) {
  try {
    ABody();
  } catch (...) {
    try {
      ACleanup();
    } catch (...) {
    }
    throw;
  }
  ACleanup();
}

TIdStack& Stack() {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdException::Toss(RSSocketStackNotInUse);
  return *stack;
}

// A file that can be sent: it exists and is not a directory (which opens
// on this platform but cannot be read).
bool FileIsThere(const String& AFile) {
  if (AFile.empty()) return false;
  struct stat info {};
  return ::stat(Utf8(AFile).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

struct TRegistry {
  std::mutex Lock;
  std::vector<TIdIOHandlerClass> Classes;
  TIdIOHandlerClass Default = nullptr;
};

// Made on first use, so that handler units may register from their static
// initialisers whatever the order in which those run.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

void RegisterLocked(TRegistry& ARegistry, TIdIOHandlerClass AClass) {
  if (std::find(ARegistry.Classes.begin(), ARegistry.Classes.end(), AClass) == ARegistry.Classes.end()) {
    ARegistry.Classes.push_back(AClass);
  }
}

[[noreturn]] void RaiseNotInstalled(TIdIOHandlerClass AClass) {
  EIdException::Toss(Format(RSIOHandlerTypeNotInstalled, {AClass ? AClass->Name : String(u"TIdIOHandler")}));
}

} // namespace

// --- Class references and the registry ------------------------------------------------

bool TIdIOHandlerClassInfo::InheritsFrom(const TIdIOHandlerClassInfo* ABase) const {
  for (const TIdIOHandlerClassInfo* info = this; info; info = info->Parent) {
    if (info == ABase) return true;
  }
  return false;
}

TIdIOHandlerClass TIdIOHandler::ClassInfo() {
  static const TIdIOHandlerClassInfo info{u"TIdIOHandler", nullptr, nullptr};
  return &info;
}

void TIdIOHandler::RegisterIOHandler(TIdIOHandlerClass AClass) {
  if (!AClass) return;
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  RegisterLocked(registry, AClass);
}

void TIdIOHandler::SetDefaultClass(TIdIOHandlerClass AClass) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Default = AClass;
  if (AClass) RegisterLocked(registry, AClass);
}

TIdIOHandlerClass TIdIOHandler::DefaultClass() {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  return registry.Default;
}

TIdIOHandler* TIdIOHandler::MakeDefaultIOHandler(TComponent* AOwner) {
  const TIdIOHandlerClass cls = DefaultClass();
  // No default class, or an abstract one, leaves nothing to make: say so
  // rather than hand the caller a null handler.
  if (!cls || !cls->Make) RaiseNotInstalled(cls);
  return cls->Make(AOwner);
}

TIdIOHandler* TIdIOHandler::TryMakeIOHandler(TIdIOHandlerClass ABaseType, TComponent* AOwner) {
  if (!ABaseType) ABaseType = ClassInfo();
  TIdIOHandlerClass found = nullptr;
  {
    TRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // The last registered class wins: a unit registered later refines the
    // choice made by the ones before it.
    for (auto it = registry.Classes.rbegin(); it != registry.Classes.rend(); ++it) {
      if ((*it)->Make && (*it)->InheritsFrom(ABaseType)) {
        found = *it;
        break;
      }
    }
  }
  // Made outside the lock: a constructor may register classes of its own.
  return found ? found->Make(AOwner) : nullptr;
}

TIdIOHandler* TIdIOHandler::MakeIOHandler(TIdIOHandlerClass ABaseType, TComponent* AOwner) {
  if (!ABaseType) ABaseType = ClassInfo();
  TIdIOHandler* handler = TryMakeIOHandler(ABaseType, AOwner);
  if (!handler) RaiseNotInstalled(ABaseType);
  return handler;
}

// --- Construction -------------------------------------------------------------------------

TIdIOHandler::TIdIOHandler(TComponent* AOwner)
    : TIdComponent(AOwner), FInputBuffer(std::make_unique<TIdBuffer>(
                                [this](TObject*, int32_t ABytes) { InputBufferRemoved(ABytes); })),
      FDefStringEncoding(SharedASCIIEncoding()) {}

TIdIOHandler::~TIdIOHandler() {
  // A failing intercept must not end the program from a destructor.
  try {
    TIdIOHandler::Close();
  } catch (...) {
  }
  FWriteBuffer.reset();
  FInputBuffer.reset();
}

void TIdIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FIntercept) FIntercept = nullptr;
  TIdComponent::Notification(AComponent, AOperation);
}

void TIdIOHandler::InputBufferRemoved(int32_t ACount) { DoWork(wmRead, ACount); }

int32_t TIdIOHandler::RecvChunkSize() const {
  return FBulkRecvSize > 0 ? FBulkRecvSize : std::max(FRecvBufferSize, 1);
}

IIdTextEncodingPtr TIdIOHandler::EncodingFor(const IIdTextEncodingPtr& AByteEncoding) const {
  if (AByteEncoding) return AByteEncoding;
  if (FDefStringEncoding) return FDefStringEncoding;
  return SharedASCIIEncoding();
}

void TIdIOHandler::SetDefStringEncoding(IIdTextEncodingPtr AValue) {
  FDefStringEncoding = AValue ? std::move(AValue) : SharedASCIIEncoding();
}

// --- Properties with virtual accessors -------------------------------------------------------

String TIdIOHandler::Destination() const { return FDestination; }
void TIdIOHandler::SetDestination(const String& AValue) { FDestination = AValue; }
void TIdIOHandler::SetHost(const String& AValue) { FHost = AValue; }
void TIdIOHandler::SetPort(int32_t AValue) { FPort = AValue; }

void TIdIOHandler::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept) FIntercept->FreeNotification(this);
}

// --- Life cycle ---------------------------------------------------------------------------

void TIdIOHandler::AfterAccept() {}

bool TIdIOHandler::Connected() {
  CheckForDisconnect(false, false);
  if ((FClosedGracefully || !FInputBuffer) && InputBufferIsEmpty()) return false;
  return FOpened;
}

bool TIdIOHandler::CheckForDataOnSource(int32_t ATimeout) {
  const int32_t before = FInputBuffer ? FInputBuffer->Size() : 0;
  if (!Connected()) return false;
  // Connected may itself have read what was waiting.
  if (FInputBuffer && FInputBuffer->Size() > before) return true;
  return FillInputBuffer(false, ATimeout, false) > 0;
}

void TIdIOHandler::Close() {
  WithCleanup(
      [this] {
        if (FIntercept) FIntercept->Disconnect();
      },
      [this] {
        FOpened = false;
        // Emptied, not released: whoever opened write buffering closes it.
        // The input buffer keeps what arrived before the close.
        if (FWriteBuffer) FWriteBuffer->Clear();
      });
}

void TIdIOHandler::CloseGracefully() { FClosedGracefully = true; }

void TIdIOHandler::Open() {
  FOpened = false;
  FClosedGracefully = false;
  if (FWriteBuffer) FWriteBuffer->Clear();
  if (FInputBuffer) FInputBuffer->Clear();
  FOpened = true;
}

bool TIdIOHandler::Readable(int32_t) { return false; }

namespace {

// Runs ACall; a plain socket error it raises comes out as E.
template <class E, class TCall> int32_t Directed(const TCall& ACall) {
  try {
    return ACall();
  } catch (const EIdSocketError& e) {
    if (typeid(e) != typeid(EIdSocketError)) throw;
    throw E(e.LastError(), e.Message());
  }
}

} // namespace

template <class E> void TIdIOHandler::RaiseDirected(int32_t AError) {
  Directed<E>([&] {
    RaiseTransportError(AError);
    return 0;
  });
}

int64_t TIdIOHandler::DeadlineLeft() const {
  if (FDeadline == 0) return -1;
  const uint64_t now = MonotonicTicks();
  return FDeadline > now ? static_cast<int64_t>(FDeadline - now) : 0;
}

// --- Filling the input buffer ------------------------------------------------------------

int32_t TIdIOHandler::ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength) {
  FRecvArray.resize(static_cast<size_t>(ALength));
  const int32_t count = ReceiveFromTransport(FRecvArray);
  if (count > 0) std::memcpy(ABuffer, FRecvArray.data(), static_cast<size_t>(std::min(count, ALength)));
  return count;
}

int32_t TIdIOHandler::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                      bool ARaiseExceptionOnTimeout) {
  if (ATimeout == UseDefaultTimeout) {
    ATimeout = FReadTimeOut;
    if (ATimeout == 0) ATimeout = WaitForever;
  }
  // The transports know one way to say "no limit".
  if (ATimeout < 0) ATimeout = WaitForever;
  if (const int64_t left = DeadlineLeft(); left >= 0) {
    if (left == 0) {
      if (ARaiseExceptionOnTimeout) EIdReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    if (ATimeout == WaitForever || ATimeout > left)
      ATimeout = static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
  }

  FFillError = 0;
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!TransportAvailable()) {
    if (ARaiseExceptionIfDisconnected) EIdNotConnected::Toss(RSNotConnected);
    return 0;
  }

  for (;;) {
    if (!(ATimeout == WaitForever && ReceiveWaitsForData()) && !Readable(ATimeout)) {
      if (ARaiseExceptionOnTimeout) EIdReadTimeout::Toss(RSReadTimeout);
      return -1;
    }

    // What the transport delivered, and what reached the input buffer after
    // the intercepts (which may change the count, or keep all of it back).
    int32_t received = 0;
    int32_t count = 0;
    if (!FOpened) {
      if (ARaiseExceptionIfDisconnected) EIdNotConnected::Toss(RSNotConnected);
    } else if (!TransportAvailable()) {
      if (ARaiseExceptionIfDisconnected) EIdClosedSocket::Toss(RSClosedSocket);
    } else {
      const int32_t size = RecvChunkSize();
      if (FIntercept) {
        // Intercepts take the bytes as an array: receive into the kept one.
        FRecvArray.resize(static_cast<size_t>(size));
        received = Directed<EIdSocketReceiveError>([&] { return ReceiveFromTransport(FRecvArray); });
        if (received > 0) {
          FRecvArray.resize(static_cast<size_t>(std::min(received, size)));
          FIntercept->Receive(FRecvArray);
          count = static_cast<int32_t>(FRecvArray.size());
          if (count > 0) FInputBuffer->Write(FRecvArray);
        }
      } else {
        // Straight into the input buffer's tail: the bytes are copied once.
        uint8_t* tail = FInputBuffer->ReserveTail(size);
        try {
          received = Directed<EIdSocketReceiveError>([&] { return ReceiveFromTransportRaw(tail, size); });
        } catch (...) {
          FInputBuffer->CommitTail(0);
          throw;
        }
        count = std::clamp(received, 0, size);
        FInputBuffer->CommitTail(count);
      }
    }

    if (received < 0) {
      // A transport that reports failures by count.
      const int32_t error = CheckTransportResult(received);
      if (error == Id_WSAETIMEDOUT) {
        if (ARaiseExceptionOnTimeout) EIdReadTimeout::Toss(RSReadTimeout);
        return -1;
      }
      FClosedGracefully = true;
      Close();
      if (ARaiseExceptionIfDisconnected && InputBufferIsEmpty()) RaiseDirected<EIdSocketReceiveError>(error);
      FFillError = error;
      count = 0;
    }
    // Nothing from the transport means the peer closed (or there is no
    // transport to read). Bytes that an intercept kept back are not a close.
    if (received <= 0) FClosedGracefully = true;
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    if (count != 0 || received <= 0 || !TransportAvailable()) return count;
    // Every received byte was kept back by an intercept: wait for more.
  }
}

void TIdIOHandler::RaiseClosedAfterEmptyFill() {
  CheckForDisconnect(true, true);
  // A transport whose check did not see the close: the read still must not
  // wait for bytes that cannot come.
  EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
}

void TIdIOHandler::FillUntilBuffered(int32_t ACount) {
  while (FInputBuffer->Size() < ACount) {
    const int32_t count = FillInputBuffer(false, UseDefaultTimeout, true);
    if (count <= 0) {
      if (const int32_t error = std::exchange(FFillError, 0)) RaiseDirected<EIdSocketReceiveError>(error);
      RaiseClosedAfterEmptyFill();
    }
    if (FInputBuffer->Size() < ACount) CheckForDisconnect(true, true);
  }
}

// --- Reading -------------------------------------------------------------------------------

void TIdIOHandler::ReadBytes(TIdBytes& VBuffer, int32_t AByteCount, bool AAppend) {
  if (AByteCount > 0) {
    FillUntilBuffered(AByteCount);
    FInputBuffer->ExtractToBytes(VBuffer, AByteCount, AAppend);
  } else if (AByteCount < 0) {
    // ReadTimeout itself, not UseDefaultTimeout: a ReadTimeout of 0 polls.
    FillInputBuffer(false, FReadTimeOut, false);
    CheckForDisconnect(true, true);
    FInputBuffer->ExtractToBytes(VBuffer, -1, AAppend);
  }
}

uint8_t TIdIOHandler::ReadByte() {
  FillUntilBuffered(1);
  return FInputBuffer->ExtractToUInt8();
}

Char TIdIOHandler::ReadChar(IIdTextEncodingPtr AByteEncoding) {
  const IIdTextEncodingPtr encoding = EncodingFor(AByteEncoding);
  // Enough for two characters in any encoding here; the cap keeps the local
  // arrays fixed whatever an encoding claims.
  constexpr int32_t MaxBytes = 32;
  const int32_t limit = std::clamp(encoding->GetMaxByteCount(2), 1, MaxBytes);
  uint8_t bytes[MaxBytes];
  Char chars[MaxBytes + 2];
  Char first = 0xFFFD;
  for (int32_t count = 1; count <= limit; ++count) {
    bytes[count - 1] = ReadByte();
    const int32_t capacity = std::min(encoding->GetMaxCharCount(count), MaxBytes + 2);
    const int32_t decoded = encoding->GetChars(bytes, count, chars, capacity);
    if (decoded < 1) continue;
    first = chars[0];
    if (std::find(chars, chars + decoded, Char(0xFFFD)) == chars + decoded) return first;
  }
  return first;
}

String TIdIOHandler::ReadString(int32_t ABytes, IIdTextEncodingPtr AByteEncoding) {
  if (ABytes <= 0) return String();
  FillUntilBuffered(ABytes);
  return FInputBuffer->ExtractToString(ABytes, EncodingFor(AByteEncoding));
}

template <class T> T TIdIOHandler::ReadUnsigned(bool AConvert) {
  constexpr int32_t size = sizeof(T);
  FillUntilBuffered(size);
  T value;
  std::memcpy(&value, FInputBuffer->Data(), size);
  FInputBuffer->Remove(size);
  return AConvert ? Stack().NetworkToHost(value) : value;
}

int16_t TIdIOHandler::ReadInt16(bool AConvert) {
  return static_cast<int16_t>(ReadUnsigned<uint16_t>(AConvert));
}
uint16_t TIdIOHandler::ReadUInt16(bool AConvert) { return ReadUnsigned<uint16_t>(AConvert); }
int32_t TIdIOHandler::ReadInt32(bool AConvert) {
  return static_cast<int32_t>(ReadUnsigned<uint32_t>(AConvert));
}
uint32_t TIdIOHandler::ReadUInt32(bool AConvert) { return ReadUnsigned<uint32_t>(AConvert); }
int64_t TIdIOHandler::ReadInt64(bool AConvert) {
  return static_cast<int64_t>(ReadUnsigned<uint64_t>(AConvert));
}
uint64_t TIdIOHandler::ReadUInt64(bool AConvert) { return ReadUnsigned<uint64_t>(AConvert); }

const TIdBytes& TIdIOHandler::TerminatorBytes(const String& ATerminator,
                                              const IIdTextEncodingPtr& AEncoding) {
  if (FTerminatorBytes.empty() || AEncoding != FTerminatorEncoding || ATerminator != FTerminatorText) {
    FTerminatorBytes = AEncoding->GetBytes(ATerminator);
    FTerminatorText = ATerminator;
    FTerminatorEncoding = AEncoding;
  }
  return FTerminatorBytes;
}

String TIdIOHandler::ReadLn(IIdTextEncodingPtr AByteEncoding) {
  return ReadLn(LFText, UseDefaultTimeout, -1, std::move(AByteEncoding));
}

String TIdIOHandler::ReadLn(const String& ATerminator, IIdTextEncodingPtr AByteEncoding) {
  return ReadLn(ATerminator, UseDefaultTimeout, -1, std::move(AByteEncoding));
}

String TIdIOHandler::ReadLn(const String& ATerminator, int32_t ATimeout, int32_t AMaxLineLength,
                            IIdTextEncodingPtr AByteEncoding) {
  const IIdTextEncodingPtr encoding = EncodingFor(AByteEncoding);
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  const String& terminatorText = ATerminator.empty() ? LFText : ATerminator;
  const TIdBytes& terminator = TerminatorBytes(terminatorText, encoding);
  const int32_t termLength = static_cast<int32_t>(terminator.size());
  if (termLength == 0) EIdException::Toss(RSBufferMissingTerminator);
  const uint8_t termByte = terminator[0];
  // A CR before an LF terminator belongs to the line ending, in encodings
  // where the LF is one byte.
  const bool dropCR = termLength == 1 && termByte == LF && terminatorText == u"\n";

  FReadLnSplit = false;
  FReadLnTimedOut = false;
  const uint64_t start = MonotonicTicks();
  int32_t searchStart = 0;
  bool waited = false;
  for (;;) {
    int32_t found = -1;
    const int32_t size = FInputBuffer->Size();
    if (size > 0) {
      if (size > searchStart) {
        found = termLength == 1 ? FInputBuffer->IndexOf(termByte, searchStart)
                                : FInputBuffer->IndexOf(terminator, searchStart);
      }
      // A terminator cut between two receives starts at most termLength - 1
      // bytes before the end: only those bytes are searched again.
      searchStart = std::max(size - termLength + 1, 0);
    }

    if (AMaxLineLength > 0 && (found >= 0 ? found > AMaxLineLength : searchStart > AMaxLineLength)) {
      if (FMaxLineAction == maException) EIdReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
      FReadLnSplit = true;
      return FInputBuffer->ExtractToString(AMaxLineLength, encoding);
    }

    if (found >= 0) {
      int32_t lineLength = found;
      if (dropCR && found > 0 && FInputBuffer->PeekByte(found - 1) == CR) --lineLength;
      String line = lineLength > 0 ? encoding->GetString(FInputBuffer->Data(), lineLength) : String();
      FInputBuffer->Remove(found + termLength);
      return line;
    }

    // An explicit time-out bounds the whole call: it is checked once a wait
    // has been made (so 0 still polls once), and each wait gets what is left.
    int32_t wait = ATimeout;
    if (ATimeout >= 0) {
      const uint32_t elapsed = TicksSince(start);
      if (waited && elapsed >= static_cast<uint32_t>(ATimeout)) {
        FReadLnTimedOut = true;
        return String();
      }
      wait = ATimeout - static_cast<int32_t>(std::min<uint32_t>(elapsed, static_cast<uint32_t>(ATimeout)));
    }
    CheckForDisconnect(true, true);
    const int32_t count = FillInputBuffer(true, wait, false);
    waited = true;
    if (count == -1) {
      FReadLnTimedOut = true;
      return String();
    }
    if (count == 0) RaiseClosedAfterEmptyFill();
  }
}

String TIdIOHandler::ReadLnRFC(bool& VMsgEnd, IIdTextEncodingPtr AByteEncoding) {
  return ReadLnRFC(VMsgEnd, LFText, u".", std::move(AByteEncoding));
}

String TIdIOHandler::ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator, const String& ADelim,
                               IIdTextEncodingPtr AByteEncoding) {
  String line = ReadLn(ALineTerminator, std::move(AByteEncoding));
  if (line == ADelim) {
    VMsgEnd = true;
    return line;
  }
  VMsgEnd = false;
  if (line.size() >= 2 && line[0] == u'.' && line[1] == u'.') line.erase(0, 1);
  return line;
}

String TIdIOHandler::ReadLnSplit(bool& AWasSplit, const String& ATerminator, int32_t ATimeout,
                                 int32_t AMaxLineLength, IIdTextEncodingPtr AByteEncoding) {
  const TIdMaxLineAction saved = FMaxLineAction;
  FMaxLineAction = maSplit;
  String line;
  WithCleanup([&] { line = ReadLn(ATerminator, ATimeout, AMaxLineLength, std::move(AByteEncoding)); },
              [&] { FMaxLineAction = saved; });
  AWasSplit = FReadLnSplit;
  return line;
}

String TIdIOHandler::ReadLnWait(int32_t AFailCount, IIdTextEncodingPtr AByteEncoding) {
  for (int32_t attempt = 0; attempt < AFailCount; ++attempt) {
    String line = Trim(ReadLn(AByteEncoding));
    if (!line.empty()) return line;
    if (FReadLnTimedOut) EIdReadTimeout::Toss(RSReadTimeout);
  }
  EIdReadLnWaitMaxAttemptsExceeded::Toss(RSReadLnWaitMaxAttemptsExceeded);
}

void TIdIOHandler::ReadStrings(TStrings* ADest, int32_t AReadLinesCount, IIdTextEncodingPtr AByteEncoding) {
  if (!ADest) throw EArgumentException(RSListRequired);
  if (AReadLinesCount < 0) AReadLinesCount = ReadInt32(true);
  for (int32_t i = 0; i < AReadLinesCount; ++i) {
    String line = ReadLn(AByteEncoding);
    // A line that timed out is no line: with a count from the peer, adding
    // empty lines in its place could go on for two billion of them.
    if (FReadLnTimedOut) EIdReadTimeout::Toss(RSReadTimeout);
    ADest->Add(line);
  }
}

void TIdIOHandler::ReadStream(TStream* AStream, int64_t AByteCount, bool AReadUntilDisconnect) {
  int64_t size = AByteCount;
  if (AByteCount == -1 && !AReadUntilDisconnect) size = FLargeStream ? ReadInt64(true) : ReadInt32(true);
  const bool untilDisconnect = AReadUntilDisconnect || size < 0;
  if (untilDisconnect) size = 0;

  // The size is checked but never allocated in advance: it usually comes
  // from the peer (a prefix, a length header), and a few bytes announcing
  // gigabytes must not take gigabytes. The stream grows as the chunks arrive,
  // so a size with nothing behind it costs one chunk.
  if (AStream && !untilDisconnect && size > std::numeric_limits<int64_t>::max() - AStream->Position()) {
    EIdIOHandlerStreamDataTooLarge::Toss(RSDataTooLarge);
  }

  // Bytes go from the input buffer straight to the stream (or are dropped):
  // no chunk array between them.
  auto take = [this, AStream](int32_t ACount) {
    if (ACount <= 0) return;
    if (AStream) {
      FInputBuffer->ExtractToStream(AStream, ACount);
    } else {
      FInputBuffer->Remove(ACount);
    }
  };

  // A large body read with the default receive size goes in larger receives:
  // a tenth of the calls for the same bytes. A size the caller chose is kept.
  const bool bulk = FRecvBufferSize == IdDefaultBufferSize && (untilDisconnect || size > IdDefaultBufferSize);
  BeginWork(wmRead, size);
  WithCleanup(
      [&] {
        if (bulk) FBulkRecvSize = IdBulkRecvSize;
        int64_t remaining = size;
        const int32_t buffered =
            untilDisconnect ? FInputBuffer->Size()
                            : static_cast<int32_t>(std::min<int64_t>(FInputBuffer->Size(), remaining));
        take(buffered);
        remaining -= buffered;

        const int32_t chunkSize = RecvChunkSize();
        for (;;) {
          const int32_t chunk =
              untilDisconnect ? chunkSize : static_cast<int32_t>(std::min<int64_t>(chunkSize, remaining));
          if (chunk <= 0) break;
          // On a failure what did arrive (at most the chunk) is kept as the
          // last chunk; an end of the connection is the normal end of an
          // until-disconnect read.
          auto takeLast = [&] { take(std::min(FInputBuffer->Size(), chunk)); };
          try {
            FillUntilBuffered(chunk);
          } catch (const EIdConnClosedGracefully&) {
            takeLast();
            if (untilDisconnect) break;
            throw;
          } catch (const EIdSocketError& e) {
            takeLast();
            const int32_t error = e.LastError();
            if (untilDisconnect &&
                (error == Id_WSAECONNABORTED || error == Id_WSAECONNRESET || error == Id_WSAESHUTDOWN)) {
              break;
            }
            throw;
          } catch (...) {
            takeLast();
            throw;
          }
          TIdAntiFreezeBase::DoProcess(true);
          take(chunk);
          remaining -= chunk;
        }
      },
      [&] {
        FBulkRecvSize = 0;
        EndWork(wmRead);
        // The stream ends where the bytes read end, also when it held more
        // behind its position before the call.
        if (AStream && AStream->Size() > AStream->Position()) AStream->SetSize(AStream->Position());
      });
}

int32_t TIdIOHandler::ReadMore(bool ALarge) {
  const int32_t before = FInputBuffer->Size();
  const bool bulk = ALarge && FRecvBufferSize == IdDefaultBufferSize;
  WithCleanup(
      [&] {
        if (bulk) FBulkRecvSize = IdBulkRecvSize;
        FillUntilBuffered(before + 1);
      },
      [&] {
        if (bulk) FBulkRecvSize = 0;
      });
  return FInputBuffer->Size() - before;
}

void TIdIOHandler::Discard(int64_t AByteCount) {
  if (AByteCount <= 0) return;
  BeginWork(wmRead, AByteCount);
  WithCleanup(
      [&] {
        int64_t remaining = AByteCount;
        for (;;) {
          const int32_t count = static_cast<int32_t>(std::min<int64_t>(FInputBuffer->Size(), remaining));
          if (count > 0) {
            FInputBuffer->Remove(count);
            remaining -= count;
          }
          if (remaining <= 0) break;
          if (FillInputBuffer(false, UseDefaultTimeout, true) <= 0) RaiseClosedAfterEmptyFill();
        }
      },
      [this] { EndWork(wmRead); });
}

void TIdIOHandler::DiscardAll() {
  BeginWork(wmRead, 0);
  WithCleanup(
      [this] {
        try {
          FInputBuffer->Clear();
          for (;;) {
            if (FillInputBuffer(false, UseDefaultTimeout, true) <= 0) RaiseClosedAfterEmptyFill();
            FInputBuffer->Clear();
            TIdAntiFreezeBase::DoProcess(true);
          }
        } catch (const EIdConnClosedGracefully&) {
          // The end of the connection is the end of the data.
        }
      },
      [this] { EndWork(wmRead); });
}

String TIdIOHandler::AllData(IIdTextEncodingPtr AByteEncoding) {
  String result;
  BeginWork(wmRead, 0);
  WithCleanup(
      [&] {
        if (Connected()) {
          try {
            // Short waits, repeated until the peer closes: a time-out only
            // means nothing came in this slice.
            while (FillInputBuffer(false, 250, false) != 0) {
            }
          } catch (const std::exception&) {
            // Whatever arrived before the failure is the data.
          }
        }
        result = FInputBuffer->ExtractToString(-1, EncodingFor(AByteEncoding));
      },
      [this] { EndWork(wmRead); });
  return result;
}

String TIdIOHandler::WaitFor(const String& AString, bool ARemoveFromBuffer, bool AInclusive,
                             IIdTextEncodingPtr AByteEncoding, int32_t ATimeout) {
  const IIdTextEncodingPtr encoding = EncodingFor(AByteEncoding);
  const TIdBytes bytes = encoding->GetBytes(AString);
  const int32_t length = static_cast<int32_t>(bytes.size());
  if (length == 0) throw EArgumentException(RSWaitForEmptyText);
  int32_t searchStart = 0;
  int32_t found = -1;
  for (;;) {
    const int32_t size = FInputBuffer->Size();
    if (size > searchStart) found = FInputBuffer->IndexOf(bytes, searchStart);
    if (found >= 0) break;
    searchStart = std::max(size - length + 1, 0);
    if (FillInputBuffer(true, ATimeout, true) == 0) RaiseClosedAfterEmptyFill();
  }
  if (AInclusive && ARemoveFromBuffer) return FInputBuffer->ExtractToString(found + length, encoding);
  String result = FInputBuffer->ExtractToString(found, encoding);
  if (ARemoveFromBuffer) FInputBuffer->Remove(length);
  if (AInclusive) result += AString;
  return result;
}

void TIdIOHandler::Capture(TStream* ADest, IIdTextEncodingPtr AByteEncoding) {
  int32_t count = 0;
  CaptureLines(ADest, count, u".", true, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStream* ADest, int32_t& VLineCount, IIdTextEncodingPtr AByteEncoding) {
  CaptureLines(ADest, VLineCount, u".", true, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStream* ADest, const String& ADelim, bool AUsesDotTransparency,
                           IIdTextEncodingPtr AByteEncoding) {
  int32_t count = 0;
  CaptureLines(ADest, count, ADelim, AUsesDotTransparency, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStream* ADest, int32_t& VLineCount, const String& ADelim,
                           bool AUsesDotTransparency, IIdTextEncodingPtr AByteEncoding) {
  CaptureLines(ADest, VLineCount, ADelim, AUsesDotTransparency, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStrings* ADest, IIdTextEncodingPtr AByteEncoding) {
  int32_t count = 0;
  CaptureLines(ADest, count, u".", true, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStrings* ADest, int32_t& VLineCount, IIdTextEncodingPtr AByteEncoding) {
  CaptureLines(ADest, VLineCount, u".", true, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStrings* ADest, const String& ADelim, bool AUsesDotTransparency,
                           IIdTextEncodingPtr AByteEncoding) {
  int32_t count = 0;
  CaptureLines(ADest, count, ADelim, AUsesDotTransparency, std::move(AByteEncoding));
}

void TIdIOHandler::Capture(TStrings* ADest, int32_t& VLineCount, const String& ADelim,
                           bool AUsesDotTransparency, IIdTextEncodingPtr AByteEncoding) {
  CaptureLines(ADest, VLineCount, ADelim, AUsesDotTransparency, std::move(AByteEncoding));
}

void TIdIOHandler::CaptureLines(TObject* ADest, int32_t& VLineCount, const String& ADelim,
                                bool AUsesDotTransparency, IIdTextEncodingPtr AByteEncoding) {
  TStrings* list = dynamic_cast<TStrings*>(ADest);
  TStream* stream = list ? nullptr : dynamic_cast<TStream*>(ADest);
  if (!list && !stream) EIdObjectTypeNotSupported::Toss(RSObjectTypeNotSupported);
  VLineCount = 0;
  const IIdTextEncodingPtr encoding = EncodingFor(AByteEncoding);

  BeginWork(wmRead, 0);
  WithCleanup(
      [&] {
        for (;;) {
          String line = ReadLn(encoding);
          // A line that timed out is no line: storing empty lines until the
          // peer speaks again would never end.
          if (FReadLnTimedOut) EIdReadTimeout::Toss(RSReadTimeout);
          if (line == ADelim) break;
          // Checked before storing, against what is already stored: one line
          // more than MaxCapturedLines gets through.
          if (FMaxCapturedLines > 0 && VLineCount > FMaxCapturedLines) {
            EIdMaxCaptureLineExceeded::Toss(RSMaximumNumberOfCaptureLineExceeded);
          }
          if (AUsesDotTransparency && line.size() >= 2 && line[0] == u'.' && line[1] == u'.')
            line.erase(0, 1);
          ++VLineCount;
          if (list) {
            list->Add(line);
          } else {
            line += EOL;
            const TIdBytes bytes = encoding->GetBytes(line);
            if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
          }
        }
      },
      [this] { EndWork(wmRead); });
}

String TIdIOHandler::InputLn(const String& AMask, bool AEcho, int32_t ATabWidth, int32_t AMaxLineLength,
                             IIdTextEncodingPtr AByteEncoding) {
  const IIdTextEncodingPtr encoding = EncodingFor(AByteEncoding);
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  // Characters beyond the maximum are dropped (0: no maximum).
  const size_t limit = AMaxLineLength > 0 ? static_cast<size_t>(AMaxLineLength) : String().max_size();
  String result;
  Char ch;
  do {
    ch = ReadChar(encoding);
    switch (ch) {
    case 8: // backspace
      if (!result.empty()) {
        result.pop_back();
        if (AEcho) Write(String(u"\b \b"), encoding);
      }
      break;
    case 9: // tab
      if (ATabWidth > 0) {
        const size_t blanks = static_cast<size_t>(ATabWidth) - result.size() % static_cast<size_t>(ATabWidth);
        const size_t room = result.size() < limit ? limit - result.size() : 0;
        const String fill(std::min(blanks, room), u' ');
        result += fill;
        if (AEcho && !fill.empty()) Write(fill, encoding);
      } else if (result.size() < limit) {
        result += ch;
        if (AEcho) Write(ch, encoding);
      }
      break;
    case 10:
    case 13:
    case 27:
      break;
    default:
      if (result.size() < limit) {
        result += ch;
        if (AEcho) {
          if (AMask.empty()) {
            Write(ch, encoding);
          } else {
            Write(AMask, encoding);
          }
        }
      }
      break;
    }
  } while (ch != 10);
  while (!result.empty() && (result.back() == u'\r' || result.back() == u'\n')) result.pop_back();
  if (AEcho) WriteLn(String(), encoding);
  return result;
}

String TIdIOHandler::InputBufferAsString(IIdTextEncodingPtr AByteEncoding) {
  return FInputBuffer->ExtractToString(-1, EncodingFor(AByteEncoding));
}

void TIdIOHandler::InputBufferToStream(TStream* AStream, int32_t AByteCount) {
  FInputBuffer->ExtractToStream(AStream, AByteCount);
}

bool TIdIOHandler::InputBufferIsEmpty() const { return !FInputBuffer || FInputBuffer->Size() == 0; }

// --- Writing -----------------------------------------------------------------------------

void TIdIOHandler::Write(const TIdBytes& ABuffer, int32_t ALength, int32_t AOffset) {
  const int32_t length = ClampLength(ABuffer, ALength, AOffset);
  if (length < 1) return;
  if (!FWriteBuffer) {
    WriteDirect(ABuffer, length, AOffset);
    return;
  }
  FWriteBuffer->Write(ABuffer, length, AOffset);
  if (FWriteBufferThreshold > 0) {
    while (FWriteBuffer && FWriteBuffer->Size() >= FWriteBufferThreshold) {
      WriteBufferFlush(FWriteBufferThreshold);
    }
  }
}

void TIdIOHandler::Write(const String& AOut, IIdTextEncodingPtr AByteEncoding) {
  if (AOut.empty()) return;
  Write(EncodingFor(AByteEncoding)->GetBytes(AOut));
}

void TIdIOHandler::WriteLn(const String& AOut, IIdTextEncodingPtr AByteEncoding) {
  // One write, so that a line never leaves in two pieces.
  Write(AOut + EOL, std::move(AByteEncoding));
}

void TIdIOHandler::WriteLnRFC(const String& AOut, IIdTextEncodingPtr AByteEncoding) {
  if (!AOut.empty() && AOut[0] == u'.') {
    WriteLn(u"." + AOut, std::move(AByteEncoding));
  } else {
    WriteLn(AOut, std::move(AByteEncoding));
  }
}

void TIdIOHandler::Write(TStrings* AValue, bool AWriteLinesCount, IIdTextEncodingPtr AByteEncoding) {
  if (!AValue) throw EArgumentException(RSListRequired);
  // The lines leave together: buffering is opened for the call unless the
  // caller already buffers.
  const bool openedHere = !WriteBufferingActive();
  if (openedHere) WriteBufferOpen(-1);
  try {
    if (AWriteLinesCount) Write(static_cast<int32_t>(AValue->Count()), true);
    for (int32_t i = 0; i < AValue->Count(); ++i) WriteLn(AValue->Strings(i), AByteEncoding);
    if (openedHere) WriteBufferClose();
  } catch (...) {
    if (openedHere) {
      try {
        WriteBufferCancel();
      } catch (...) {
      }
    }
    throw;
  }
}

void TIdIOHandler::Write(TStream* AStream, int64_t ASize, bool AWriteByteCount) {
  if (!AStream) throw EArgumentException(RSStreamRequired);
  int64_t size = ASize;
  if (size < 0) {
    size = std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
  } else if (size == 0) {
    AStream->SetPosition(0);
    size = AStream->Size();
  }

  if (AWriteByteCount) {
    if (FLargeStream) {
      Write(size, true);
    } else {
      // Checked before anything is sent: a 32-bit prefix cannot announce it.
      if (size > std::numeric_limits<int32_t>::max()) {
        EIdIOHandlerRequiresLargeStream::Toss(RSRequiresLargeStream);
      }
      Write(static_cast<int32_t>(size), true);
    }
  }

  BeginWork(wmWrite, size);
  WithCleanup(
      [&] {
        if (size <= 0) return;
        const int32_t chunkSize = std::max(FSendBufferSize, 1);
        TIdBytes chunk(static_cast<size_t>(std::min<int64_t>(chunkSize, size)));
        int64_t remaining = size;
        while (remaining > 0) {
          const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(chunk.size()), remaining);
          const int64_t read = AStream->Read(chunk.data(), wanted);
          if (read <= 0) EIdNoDataToRead::Toss(RSNoDataToRead);
          Write(chunk, static_cast<int32_t>(read), 0);
          remaining -= read;
        }
      },
      [this] { EndWork(wmWrite); });
}

int64_t TIdIOHandler::WriteFile(const String& AFile, bool) {
  // This platform has no critical-error dialogs to suppress around the open.
  if (!FileIsThere(AFile)) EIdFileNotFound::Toss(Format(RSFileNotFound, {AFile}));
  TIdReadFileExclusiveStream stream(AFile);
  const int64_t size = stream.Size();
  Write(&stream, 0);
  return size;
}

void TIdIOHandler::Write(uint8_t AValue) { Write(TIdBytes{AValue}); }

void TIdIOHandler::Write(Char AValue, IIdTextEncodingPtr AByteEncoding) {
  Write(MakeBytes(AValue, EncodingFor(AByteEncoding)));
}

template <class T> void TIdIOHandler::WriteUnsigned(T AValue, bool AConvert) {
  if (AConvert) AValue = Stack().HostToNetwork(AValue);
  TIdBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &AValue, sizeof(T));
  Write(bytes);
}

void TIdIOHandler::Write(int16_t AValue, bool AConvert) {
  WriteUnsigned(static_cast<uint16_t>(AValue), AConvert);
}
void TIdIOHandler::Write(uint16_t AValue, bool AConvert) { WriteUnsigned(AValue, AConvert); }
void TIdIOHandler::Write(int32_t AValue, bool AConvert) {
  WriteUnsigned(static_cast<uint32_t>(AValue), AConvert);
}
void TIdIOHandler::Write(uint32_t AValue, bool AConvert) { WriteUnsigned(AValue, AConvert); }
void TIdIOHandler::Write(int64_t AValue, bool AConvert) {
  WriteUnsigned(static_cast<uint64_t>(AValue), AConvert);
}
void TIdIOHandler::Write(uint64_t AValue, bool AConvert) { WriteUnsigned(AValue, AConvert); }

void TIdIOHandler::WriteRFCStrings(TStrings* AStrings, bool AWriteTerminator,
                                   IIdTextEncodingPtr AByteEncoding) {
  if (!AStrings) throw EArgumentException(RSListRequired);
  for (int32_t i = 0; i < AStrings->Count(); ++i) WriteLnRFC(AStrings->Strings(i), AByteEncoding);
  if (AWriteTerminator) WriteLn(u".", AByteEncoding);
}

void TIdIOHandler::WriteDirect(const TIdBytes& ABuffer, int32_t ALength, int32_t AOffset) {
  CheckForDisconnect(true, true);

  TIdBytes copy;
  const TIdBytes* data = &ABuffer;
  int32_t position = 0;
  int32_t remaining = 0;
  if (FIntercept) {
    // The intercepts may rewrite the bytes: they get a copy of the run.
    copy = MakeBytes(ABuffer, ALength, AOffset);
    FIntercept->Send(copy);
    data = &copy;
    remaining = static_cast<int32_t>(copy.size());
  } else {
    remaining = ClampLength(ABuffer, ALength, AOffset);
    position = AOffset;
  }

  while (remaining > 0) {
    int32_t sent = Directed<EIdSocketSendError>([&] { return SendToTransport(*data, position, remaining); });
    if (sent < 0) {
      const int32_t error = CheckTransportResult(sent);
      if (error != Id_WSAETIMEDOUT) {
        FClosedGracefully = true;
        Close();
      }
      RaiseDirected<EIdSocketSendError>(error);
      // A transport whose raise returned: the bytes still did not go out.
      EIdClosedSocket::Toss(RSClosedSocket);
    }
    sent = std::min(sent, remaining);
    TIdAntiFreezeBase::DoProcess(false);
    if (sent == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    // The check keeps a connection with unread input: the write still cannot
    // go on, and trying again would spin.
    if (sent == 0) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
    DoWork(wmWrite, sent);
    position += sent;
    remaining -= sent;
  }
}

// --- Write buffering ---------------------------------------------------------------------

void TIdIOHandler::WriteBufferOpen(int32_t AThreshold) {
  if (FWriteBuffer) {
    FWriteBuffer->Clear();
  } else {
    FWriteBuffer = std::make_unique<TIdBuffer>();
  }
  FWriteBufferThreshold = AThreshold;
}

void TIdIOHandler::WriteBufferFlush(int32_t AByteCount) {
  if (!FWriteBuffer || FWriteBuffer->Size() == 0 || AByteCount == 0) return;
  const int32_t count = AByteCount < 0 ? FWriteBuffer->Size() : std::min(AByteCount, FWriteBuffer->Size());
  TIdBytes bytes;
  bytes.reserve(static_cast<size_t>(count));
  FWriteBuffer->ExtractToBytes(bytes, count);
  WriteDirect(bytes);
}

void TIdIOHandler::WriteBufferClose() {
  WithCleanup([this] { WriteBufferFlush(-1); }, [this] { FWriteBuffer.reset(); });
}

void TIdIOHandler::WriteBufferClear() {
  if (FWriteBuffer) FWriteBuffer->Clear();
}

void TIdIOHandler::WriteBufferCancel() {
  WriteBufferClear();
  WriteBufferClose();
}

} // namespace bw
