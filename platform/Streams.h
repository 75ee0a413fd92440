// Byte streams: the abstract stream with its buffer and copy helpers, streams
// over POSIX file descriptors and named files (with share modes kept by
// advisory locks), and growable memory streams over raw memory, a byte array
// or UTF-8 text.
//
// Positions and sizes are signed 64-bit. Reads past the end are short reads:
// they return what is there, 0 at the end. A seek to a position before the
// start raises EStreamError on every stream here (nothing is clamped, so a bad
// offset shows up where it is made); a seek past the end is allowed and a
// later write there fills the gap with zero bytes.
#pragma once

#include <cstdint>

#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Open modes of a file stream: one access mode or'ed with one share mode, or
// fmCreate (which may be or'ed with a share mode too).
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to ACount bytes into ABuffer and returns how many were read
  // (0 at the end, or for a count of 0 or less). A class that overrides one
  // Read or Write should add `using Base::Read; using Base::Write;` (Base
  // being its direct base) so the byte-array overloads stay visible.
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  // Writes up to ACount bytes and returns how many were written.
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // Moves the position and returns the new one.
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

  // The same over the part [AOffset, AOffset + ACount) of a byte array; a part
  // outside the array raises EArgumentOutOfRangeException.
  int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount);
  int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount);

  // Found by seeking to the end and back unless a class knows better.
  virtual int64_t Size();
  // Does nothing here, as for any stream whose size cannot be set.
  virtual void SetSize(int64_t ANewSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t APosition) { Seek(APosition, soBeginning); }

  // Read or write exactly ACount bytes, calling Read/Write as often as it
  // takes; EReadError ("Stream read error") when the stream ends first, and
  // EWriteError ("Stream write error") when it takes no more.
  void ReadBuffer(void* ABuffer, int64_t ACount);
  void WriteBuffer(const void* ABuffer, int64_t ACount);
  void ReadBuffer(TBytes& ABuffer, int64_t ACount); // into the start of ABuffer
  void WriteBuffer(const TBytes& ABuffer, int64_t ACount);

  // Copies ACount bytes from the current position of ASource to this stream
  // in 64 KiB chunks and returns the count. A count of 0 (or less) copies the
  // whole of ASource from its start. EReadError if ASource ends early.
  int64_t CopyFrom(TStream* ASource, int64_t ACount);

protected:
  [[noreturn]] static void RaiseSeekBeforeStart();
};

// A stream over a POSIX file descriptor it does not own.
class THandleStream : public TStream {
public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}

  using TStream::Read;
  using TStream::Write;
  // A failing read or write returns 0 here; ReadBuffer/WriteBuffer turn that
  // into their exceptions.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // EStreamError when the descriptor cannot seek (a pipe) or the target lies
  // before the start.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  // Truncates or extends the file; EOSError when the system refuses. The
  // position stays unless it lay beyond the new end, then it moves there.
  void SetSize(int64_t ANewSize) override;

  int Handle() const { return FHandle; }

protected:
  int FHandle;
};

// A named file. The file name is converted to a UTF-8 path.
//
// Share modes are kept with advisory locks (flock), which bind every stream
// of this and other processes that use them: fmShareExclusive and
// fmShareDenyRead take an exclusive lock, fmShareDenyWrite a shared one when
// the stream only reads and an exclusive one when it writes (so two readers
// that deny writers may share the file, but not with a writer that denies
// them); fmShareDenyNone and fmShareCompat take none. A second opener whose
// lock conflicts fails with EFOpenError (EFCreateError for fmCreate). Programs
// that do not lock are not stopped by any of this, and an opener that takes
// no lock is not stopped by the locks of others.
class TFileStream : public THandleStream {
public:
  // AMode is fmCreate (creates or truncates, read and write access) or an
  // fmOpen* access mode, either or'ed with an fmShare* mode. ARights are the
  // permission bits of a created file (the umask applies).
  // Failures: EFOpenError "Cannot open file \"%s\". %s" or EFCreateError
  // "Cannot create file \"%s\". %s" with the file name and the system's text.
  TFileStream(const String& AFileName, uint16_t AMode, uint32_t ARights = 0666);
  ~TFileStream() override;

  const String& FileName() const { return FFileName; }

private:
  String FFileName;
};

// A stream over one block of memory; the classes below say who owns it.
class TCustomMemoryStream : public TStream {
public:
  using TStream::Read;
  using TStream::Write;
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }

  void* Memory() const { return FMemory; }

  void SaveToStream(TStream* AStream);
  void SaveToFile(const String& AFileName);

protected:
  void SetPointer(void* APtr, int64_t ASize);
  int64_t RawPosition() const { return FPosition; }
  void SetRawPosition(int64_t APosition) { FPosition = APosition; }

private:
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A growable stream in memory. The capacity grows geometrically, so writing
// N bytes in small pieces costs O(N).
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  using TCustomMemoryStream::Read;
  using TCustomMemoryStream::Write;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Keeps the capacity when shrinking; a position beyond the new end moves
  // to it. A negative size raises EStreamError.
  void SetSize(int64_t ANewSize) override;

  // Frees the memory: size, capacity and position go to 0.
  void Clear();
  // Replaces the content with the whole of AStream (read from its start) and
  // puts the position at 0.
  void LoadFromStream(TStream* AStream);
  void LoadFromFile(const String& AFileName);

  int64_t Capacity() const { return FCapacity; }
  // Never below the size.
  void SetCapacity(int64_t ANewCapacity);

protected:
  // Gives a block of at least ANewCapacity bytes holding the current content
  // (null for 0) and may raise ANewCapacity to what it really holds. The base
  // uses malloc/realloc; EStreamError when memory runs out.
  virtual void* Realloc(int64_t& ANewCapacity);
  // Forgets the block without freeing it, for a class whose Realloc keeps the
  // memory elsewhere and frees it itself.
  void DetachMemory();

private:
  void Grow(int64_t AMinCapacity);
  int64_t FCapacity = 0;
};

// A memory stream whose memory is a byte array.
class TBytesStream : public TMemoryStream {
public:
  explicit TBytesStream(TBytes ABytes = {});
  ~TBytesStream() override;

  // The content, exactly Size() bytes long. (Cutting the array to the size
  // keeps its allocation, so this costs nothing and the next write does not
  // reallocate.)
  const TBytes& Bytes();

protected:
  void* Realloc(int64_t& ANewCapacity) override;

private:
  TBytes FBytes;
};

// A stream of text. The text is kept as UTF-8 bytes, which is what goes on
// the wire: Size() and positions count bytes, and DataString() decodes them
// (a multi-byte character cut by a seek or a short write decodes as U+FFFD).
class TStringStream : public TBytesStream {
public:
  explicit TStringStream(const String& AString = String());

  String DataString();
  // Writes the UTF-8 form of AString at the position.
  void WriteString(const String& AString);
};

} // namespace bw
