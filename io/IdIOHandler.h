// The buffered read and write layer every connection uses.
//
// TIdIOHandler knows nothing of sockets: a transport subclass supplies the
// primitives (receive, send, is there a transport, map and raise an error)
// and the disconnect check; this class turns them into reads of bytes, text,
// lines, network-order integers and streams, with an input buffer, time-outs,
// a maximum line length, optional write buffering, a chain of intercepts that
// see every byte array sent and received, and work-progress events.
//
// Time-outs are milliseconds: IdTimeoutDefault (-1) takes the handler's
// ReadTimeout, IdTimeoutInfinite (-2) waits without limit. ReadTimeout itself
// takes -1 and 0 both as "no limit"; the library never adds a limit of its own
// (the program that uses it sets ReadTimeout when it wants one).
//
// A handler belongs to one thread at a time; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/IdComponent.h"
#include "core/IdTextEncoding.h"
#include "io/IdBuffer.h"
#include "io/IdIntercept.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "stack/IdStack.h"
#include "stack/IdStackConsts.h"

namespace bw {

inline constexpr int32_t IdMaxLineLengthDefault = 16384;

// The stack's plain socket error, told apart by the direction of the call
// that failed, so that a caller can say whether receiving or sending broke
// (the command-line tool's exit codes do). A more particular socket error
// keeps its own class.
class EIdSocketReceiveError : public EIdSocketError {
public:
  using EIdSocketError::EIdSocketError;
};
class EIdSocketSendError : public EIdSocketError {
public:
  using EIdSocketError::EIdSocketError;
};
inline constexpr int32_t IdDefaultBufferSize = 32768;
// The receive size of a large body read with the default buffer size.
inline constexpr int32_t IdBulkRecvSize = 262144;
inline constexpr int32_t IdMaxLineAttemptsDefault = 2147483647;

enum TIdMaxLineAction : uint8_t { maException, maSplit };

class TIdIOHandler;

// A class reference for I/O handlers: the class's name, its parent class and
// how to make one (empty for abstract classes). Every handler class declares
// its own with BW_IOHANDLER_CLASS / BW_IOHANDLER_ABSTRACT_CLASS.
struct TIdIOHandlerClassInfo {
  String Name;
  const TIdIOHandlerClassInfo* Parent;
  std::function<TIdIOHandler*(TComponent* AOwner)> Make;
  // This class or one of its ancestors is ABase.
  bool InheritsFrom(const TIdIOHandlerClassInfo* ABase) const;
};
using TIdIOHandlerClass = const TIdIOHandlerClassInfo*;

#define BW_IOHANDLER_ABSTRACT_CLASS(Name, ParentClass)                                                       \
  static TIdIOHandlerClass ClassInfo() {                                                                     \
    static const TIdIOHandlerClassInfo info{u## #Name, ParentClass::ClassInfo(), nullptr};                   \
    return &info;                                                                                            \
  }

#define BW_IOHANDLER_CLASS(Name, ParentClass)                                                                \
  static TIdIOHandlerClass ClassInfo() {                                                                     \
    static const TIdIOHandlerClassInfo info{                                                                 \
        u## #Name, ParentClass::ClassInfo(),                                                                 \
        [](TComponent* AOwner) -> TIdIOHandler* { return new Name(AOwner); }};                               \
    return &info;                                                                                            \
  }

class TIdIOHandler : public TIdComponent {
public:
  static constexpr int32_t UseDefaultTimeout = IdTimeoutDefault;
  static constexpr int32_t WaitForever = IdTimeoutInfinite;

  static TIdIOHandlerClass ClassInfo();

  explicit TIdIOHandler(TComponent* AOwner = nullptr);
  // Closes the handler and releases both buffers. A C++ destructor cannot
  // reach the overrides of a derived class: a transport subclass closes its
  // transport in its own destructor.
  ~TIdIOHandler() override;

  // --- Class registry -----------------------------------------------------------
  // A class is registered once; later registrations of the same class are
  // ignored. The default class is registered too.
  static void RegisterIOHandler(TIdIOHandlerClass AClass);
  static void SetDefaultClass(TIdIOHandlerClass AClass);
  static TIdIOHandlerClass DefaultClass();
  // A new handler of the default class, owned by AOwner (the caller owns it
  // when AOwner is null).
  static TIdIOHandler* MakeDefaultIOHandler(TComponent* AOwner = nullptr);
  // The most recently registered class that is ABaseType or derives from it,
  // made and owned by AOwner; null when none.
  static TIdIOHandler* TryMakeIOHandler(TIdIOHandlerClass ABaseType, TComponent* AOwner = nullptr);
  // As TryMakeIOHandler; EIdException "No IOHandler of type %s is installed."
  // when none.
  static TIdIOHandler* MakeIOHandler(TIdIOHandlerClass ABaseType, TComponent* AOwner = nullptr);

  // --- Life cycle ---------------------------------------------------------------
  virtual void AfterAccept();
  virtual bool Connected();
  // Decides whether the connection is gone and raises EIdConnClosedGracefully
  // when ARaiseExceptionIfDisconnected and (AIgnoreBuffer or the input buffer
  // is empty).
  virtual void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) = 0;
  virtual bool CheckForDataOnSource(int32_t ATimeout = 0);
  virtual void Close();
  virtual void CloseGracefully();
  virtual void Open();
  virtual bool Readable(int32_t AMSec = IdTimeoutDefault);

  // --- Writing ------------------------------------------------------------------
  // The run chosen by the byte-array length rule.
  virtual void Write(const TIdBytes& ABuffer, int32_t ALength = -1, int32_t AOffset = 0);
  virtual void Write(const String& AOut, IIdTextEncodingPtr AByteEncoding = {});
  // The text and CR LF in one write; no text writes CR LF alone.
  virtual void WriteLn(const String& AOut = String(), IIdTextEncodingPtr AByteEncoding = {});
  virtual void WriteLnRFC(const String& AOut, IIdTextEncodingPtr AByteEncoding = {});
  virtual void Write(TStrings* AValue, bool AWriteLinesCount = false, IIdTextEncodingPtr AByteEncoding = {});
  // ASize < 0: from the position to the end; 0: the whole stream, rewound.
  virtual void Write(TStream* AStream, int64_t ASize = 0, bool AWriteByteCount = false);
  virtual int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false);
  void Write(uint8_t AValue);
  void Write(Char AValue, IIdTextEncodingPtr AByteEncoding = {});
  void Write(int16_t AValue, bool AConvert = true);
  void Write(uint16_t AValue, bool AConvert = true);
  void Write(int32_t AValue, bool AConvert = true);
  void Write(uint32_t AValue, bool AConvert = true);
  void Write(int64_t AValue, bool AConvert = true);
  void Write(uint64_t AValue, bool AConvert = true);
  void WriteRFCStrings(TStrings* AStrings, bool AWriteTerminator = true,
                       IIdTextEncodingPtr AByteEncoding = {});
  // Bypasses the write buffer.
  void WriteDirect(const TIdBytes& ABuffer, int32_t ALength = -1, int32_t AOffset = 0);

  // --- Write buffering ----------------------------------------------------------
  virtual void WriteBufferCancel();
  virtual void WriteBufferClear();
  virtual void WriteBufferClose();
  // Sends AByteCount buffered bytes (-1, or more than are buffered: all).
  virtual void WriteBufferFlush(int32_t AByteCount = -1);
  // AThreshold > 0: whenever that many bytes are buffered, they go out in
  // chunks of exactly that size.
  virtual void WriteBufferOpen(int32_t AThreshold = -1);
  bool WriteBufferingActive() const { return FWriteBuffer != nullptr; }

  // --- Reading ------------------------------------------------------------------
  virtual String AllData(IIdTextEncodingPtr AByteEncoding = {});
  virtual String InputLn(const String& AMask = String(), bool AEcho = true, int32_t ATabWidth = 8,
                         int32_t AMaxLineLength = -1, IIdTextEncodingPtr AByteEncoding = {});
  // AByteCount > 0: exactly that many; < 0: whatever arrives in one fill.
  virtual void ReadBytes(TIdBytes& VBuffer, int32_t AByteCount, bool AAppend = true);
  // One line; LF, or CR LF, ends it unless another terminator is given.
  // With IdTimeoutDefault every wait is bounded by ReadTimeout on its own, so
  // a peer that keeps sending keeps the call going until the line ends or
  // passes the maximum; an explicit ATimeout bounds the whole call (each wait
  // gets what is left of it). A time-out gives an empty text and sets
  // ReadLnTimedout; a line longer than the maximum (AMaxLineLength < 0:
  // MaxLineLength; 0: none) raises EIdReadLnMaxLineLengthExceeded, or with
  // maSplit returns its first part and sets ReadLnSplit.
  String ReadLn(IIdTextEncodingPtr AByteEncoding = {});
  String ReadLn(const String& ATerminator, IIdTextEncodingPtr AByteEncoding);
  virtual String ReadLn(const String& ATerminator, int32_t ATimeout = IdTimeoutDefault,
                        int32_t AMaxLineLength = -1, IIdTextEncodingPtr AByteEncoding = {});
  String ReadLnRFC(bool& VMsgEnd, IIdTextEncodingPtr AByteEncoding = {});
  String ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator, const String& ADelim = u".",
                   IIdTextEncodingPtr AByteEncoding = {});
  String ReadLnSplit(bool& AWasSplit, const String& ATerminator = u"\n", int32_t ATimeout = IdTimeoutDefault,
                     int32_t AMaxLineLength = -1, IIdTextEncodingPtr AByteEncoding = {});
  virtual String ReadLnWait(int32_t AFailCount = IdMaxLineAttemptsDefault,
                            IIdTextEncodingPtr AByteEncoding = {});
  // AReadLinesCount lines (a negative count: the count comes first, as a
  // 32-bit integer in network order). A line that does not come within the
  // time-out raises EIdReadTimeout; the lines read before it stay added.
  void ReadStrings(TStrings* ADest, int32_t AReadLinesCount = -1, IIdTextEncodingPtr AByteEncoding = {});
  // AByteCount -1 (and not until-disconnect): the size comes first on the
  // connection. A null stream discards the bytes. The bytes go to the stream
  // in chunks of RecvBufferSize as they arrive: nothing is allocated for the
  // size before its bytes are there. The stream ends where the bytes read end
  // (also after a failure).
  virtual void ReadStream(TStream* AStream, int64_t AByteCount = -1, bool AReadUntilDisconnect = false);
  void Discard(int64_t AByteCount);
  // Waits for the next bytes from the transport and adds them to the input
  // buffer, for a reader that parses what the buffer holds in place: the
  // count added. The wait is bounded as every read's (ReadTimeout, the
  // deadline: EIdReadTimeout); a close raises EIdConnClosedGracefully, a
  // reset its socket error. With ALarge, a handler at the default receive
  // size takes IdBulkRecvSize bytes at a time, as a large ReadStream does.
  int32_t ReadMore(bool ALarge = false);
  void DiscardAll();
  // Reads until AString arrives (EArgumentException when it encodes to no
  // bytes); each wait is bounded by ATimeout and raises EIdReadTimeout.
  String WaitFor(const String& AString, bool ARemoveFromBuffer = true, bool AInclusive = false,
                 IIdTextEncodingPtr AByteEncoding = {}, int32_t ATimeout = IdTimeoutDefault);
  uint8_t ReadByte();
  Char ReadChar(IIdTextEncodingPtr AByteEncoding = {});
  String ReadString(int32_t ABytes, IIdTextEncodingPtr AByteEncoding = {});
  int16_t ReadInt16(bool AConvert = true);
  uint16_t ReadUInt16(bool AConvert = true);
  int32_t ReadInt32(bool AConvert = true);
  uint32_t ReadUInt32(bool AConvert = true);
  int64_t ReadInt64(bool AConvert = true);
  uint64_t ReadUInt64(bool AConvert = true);
  int16_t ReadSmallInt(bool AConvert = true) { return ReadInt16(AConvert); }
  uint16_t ReadWord(bool AConvert = true) { return ReadUInt16(AConvert); }
  int32_t ReadLongInt(bool AConvert = true) { return ReadInt32(AConvert); }
  uint32_t ReadLongWord(bool AConvert = true) { return ReadUInt32(AConvert); }

  // Lines up to a line equal to ADelim (not stored), into a list or, each
  // followed by CR LF, into a stream. The forms without a delimiter use "."
  // with dot transparency. A line that does not come within the time-out
  // raises EIdReadTimeout (an empty line is not stored in its place).
  void Capture(TStream* ADest, IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStream* ADest, int32_t& VLineCount, IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStream* ADest, const String& ADelim, bool AUsesDotTransparency = true,
               IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStream* ADest, int32_t& VLineCount, const String& ADelim, bool AUsesDotTransparency = true,
               IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStrings* ADest, IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStrings* ADest, int32_t& VLineCount, IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStrings* ADest, const String& ADelim, bool AUsesDotTransparency = true,
               IIdTextEncodingPtr AByteEncoding = {});
  void Capture(TStrings* ADest, int32_t& VLineCount, const String& ADelim, bool AUsesDotTransparency = true,
               IIdTextEncodingPtr AByteEncoding = {});

  String InputBufferAsString(IIdTextEncodingPtr AByteEncoding = {});
  void InputBufferToStream(TStream* AStream, int32_t AByteCount = -1);
  bool InputBufferIsEmpty() const;

  // --- Properties -----------------------------------------------------------------
  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool AValue) { FLargeStream = AValue; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t AValue) { FConnectTimeout = AValue; }
  virtual String Destination() const;
  virtual void SetDestination(const String& AValue);
  const String& Host() const { return FHost; }
  virtual void SetHost(const String& AValue);
  TIdBuffer* InputBuffer() const { return FInputBuffer.get(); }
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue);
  int32_t MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int32_t AValue) { FMaxCapturedLines = AValue; }
  TIdMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(TIdMaxLineAction AValue) { FMaxLineAction = AValue; }
  int32_t MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int32_t AValue) { FMaxLineLength = AValue; }
  bool Opened() const { return FOpened; }
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t AValue);
  // The last ReadLn returned a part of a longer line.
  bool ReadLnSplit() const { return FReadLnSplit; }
  // The last ReadLn ran out of time and returned an empty text.
  bool ReadLnTimedout() const { return FReadLnTimedOut; }
  int32_t ReadTimeout() const { return FReadTimeOut; }
  void SetReadTimeout(int32_t AValue) { FReadTimeOut = AValue; }
  // A point on the MonotonicTicks clock by which every read must be done,
  // however the data trickles in: no wait goes past it, and a read that
  // would need one raises EIdReadTimeout. 0 (the default) sets none. It
  // bounds a whole exchange where ReadTimeout bounds one wait.
  uint64_t Deadline() const { return FDeadline; }
  void SetDeadline(uint64_t ATicks) { FDeadline = ATicks; }
  // Milliseconds left until the deadline (0 when it has passed); -1 without
  // a deadline.
  int64_t DeadlineLeft() const;
  int32_t RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int32_t AValue) { FRecvBufferSize = AValue; }
  int32_t SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int32_t AValue) { FSendBufferSize = AValue; }
  int32_t WriteBufferThreshold() const { return FWriteBufferThreshold; }
  const IIdTextEncodingPtr& DefStringEncoding() const { return FDefStringEncoding; }
  // An empty value stores the default encoding (ASCII).
  void SetDefStringEncoding(IIdTextEncodingPtr AValue);

  const TWorkEvent& OnWork() const { return FOnWork; }
  void SetOnWork(TWorkEvent AValue) { FOnWork = std::move(AValue); }
  const TWorkBeginEvent& OnWorkBegin() const { return FOnWorkBegin; }
  void SetOnWorkBegin(TWorkBeginEvent AValue) { FOnWorkBegin = std::move(AValue); }
  const TWorkEndEvent& OnWorkEnd() const { return FOnWorkEnd; }
  void SetOnWorkEnd(TWorkEndEvent AValue) { FOnWorkEnd = std::move(AValue); }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  virtual void CaptureLines(TObject* ADest, int32_t& VLineCount, const String& ADelim,
                            bool AUsesDotTransparency, IIdTextEncodingPtr AByteEncoding);

  // --- Transport primitives -----------------------------------------------------
  // Fills VBuffer (sized RecvBufferSize by the caller) from its start: the
  // count read, 0 for an orderly close, negative on an error.
  virtual int32_t ReceiveFromTransport(TIdBytes& VBuffer) = 0;
  // The same into ALength bytes of raw memory (the input buffer's reserved
  // tail, so that received bytes are copied once, not twice). The base
  // receives into a kept array with ReceiveFromTransport and copies; a
  // transport that can receive into memory overrides this.
  virtual int32_t ReceiveFromTransportRaw(uint8_t* ABuffer, int32_t ALength);
  // True when a read that may wait for ever can go straight to the
  // transport, whose receive then waits for the first byte itself: a
  // readiness test before it would cost a system call per read and tell
  // nothing. The base tests first.
  virtual bool ReceiveWaitsForData() { return false; }
  // Sends up to ALength bytes from AOffset: the count sent (may be less), 0
  // for a closed peer, negative on an error.
  virtual int32_t SendToTransport(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) = 0;
  virtual bool TransportAvailable() = 0;
  // For a negative result: the error code when the base handles it (time-out,
  // reset, abort, shutdown); any other error raises.
  virtual int32_t CheckTransportResult(int32_t AResult) = 0;
  virtual void RaiseTransportError(int32_t AError) = 0;
  // RaiseTransportError, with a plain socket error raised as E instead.
  template <class E> void RaiseDirected(int32_t AError);

  // Reads from the transport into the input buffer: the count read, 0 when
  // the peer closed (or there is no transport and nothing is raised), -1 when
  // the wait ran out and nothing is raised.
  int32_t FillInputBuffer(bool ARaiseExceptionIfDisconnected = true, int32_t ATimeout = IdTimeoutDefault,
                          bool ARaiseExceptionOnTimeout = true);
  // The encoding an operation uses: the given one, else DefStringEncoding,
  // else ASCII.
  IIdTextEncodingPtr EncodingFor(const IIdTextEncodingPtr& AByteEncoding) const;

  bool FClosedGracefully = false;
  // The failure a transport reported by count in the latest fill that did
  // not raise it (0: none), for FillUntilBuffered.
  int32_t FFillError = 0;
  bool FOpened = false;
  String FHost;
  String FDestination;
  int32_t FPort = 0;

private:
  void InputBufferRemoved(int32_t ACount);
  // RecvBufferSize, at least 1.
  int32_t RecvChunkSize() const;
  // Fills until ACount bytes are buffered, as ReadBytes does. A transport
  // that failed on the way raises its failure, not a close: the bytes asked
  // for cannot come either way, and the cause is the failure.
  void FillUntilBuffered(int32_t ACount);
  // After a fill that brought nothing: the peer is gone, so the read fails.
  [[noreturn]] void RaiseClosedAfterEmptyFill();
  // The bytes of ATerminator in AEncoding, kept for the next line.
  const TIdBytes& TerminatorBytes(const String& ATerminator, const IIdTextEncodingPtr& AEncoding);
  template <class T> T ReadUnsigned(bool AConvert);
  template <class T> void WriteUnsigned(T AValue, bool AConvert);

  bool FLargeStream = false;
  int32_t FConnectTimeout = 0;
  std::unique_ptr<TIdBuffer> FInputBuffer;
  TIdConnectionIntercept* FIntercept = nullptr;
  int32_t FMaxCapturedLines = -1;
  TIdMaxLineAction FMaxLineAction = maException;
  int32_t FMaxLineLength = IdMaxLineLengthDefault;
  bool FReadLnSplit = false;
  bool FReadLnTimedOut = false;
  int32_t FReadTimeOut = IdTimeoutDefault;
  uint64_t FDeadline = 0;
  int32_t FRecvBufferSize = IdDefaultBufferSize;
  // Set while ReadStream reads a large body; 0 otherwise.
  int32_t FBulkRecvSize = 0;
  int32_t FSendBufferSize = IdDefaultBufferSize;
  std::unique_ptr<TIdBuffer> FWriteBuffer;
  int32_t FWriteBufferThreshold = 0;
  IIdTextEncodingPtr FDefStringEncoding;
  // The receive array (intercepts get the bytes as an array) and the last
  // line terminator in bytes; both kept so that reading allocates nothing
  // per fill or per line.
  TIdBytes FRecvArray;
  String FTerminatorText;
  IIdTextEncodingPtr FTerminatorEncoding;
  TIdBytes FTerminatorBytes;
};

} // namespace bw
