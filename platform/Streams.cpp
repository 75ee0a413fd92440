// Byte streams over descriptors, files and memory.
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bw {

namespace {

constexpr int64_t CopyChunkSize = 64 * 1024;
// One read or write call never asks the system for more than this.
constexpr int64_t MaxIOChunk = int64_t{1} << 30;

// The test compares ACount with size - AOffset instead of adding the two, so huge values cannot
// overflow. For a 10-byte buffer, offset 8 with count 3 throws (3 > 2), while offset 10 with count
// 0 passes as an empty range at the end.
void CheckRange(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) {
  const auto size = static_cast<int64_t>(ABuffer.size());
  if (AOffset < 0 || ACount < 0 || AOffset > size || ACount > size - AOffset) {
    throw EArgumentOutOfRangeException(
        u"Buffer range (offset %d, count %d) lies outside a buffer of %d bytes", {AOffset, ACount, size});
  }
}

// Base + AOffset for a seek, refusing overflow and targets before the start.
int64_t SeekTarget(int64_t ABase, int64_t AOffset) {
  int64_t target = 0;
  // __builtin_add_overflow reports a wrapped sum. A negative sum is still returned, and the caller
  // turns it into the before-start error.
  if (__builtin_add_overflow(ABase, AOffset, &target)) {
    throw EStreamError(u"Stream position out of range");
  }
  return target;
}

} // namespace

// --- TStream -----------------------------------------------------------------

int64_t TStream::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount) {
  CheckRange(ABuffer, AOffset, ACount);
  // A zero count returns before the pointer overload is called, so the data pointer of an empty
  // buffer is never passed on.
  return ACount == 0 ? 0 : Read(ABuffer.data() + AOffset, ACount);
}

int64_t TStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) {
  CheckRange(ABuffer, AOffset, ACount);
  return ACount == 0 ? 0 : Write(ABuffer.data() + AOffset, ACount);
}

// The size is found by seeking to the end and back, so the current position is restored. A stream
// whose Seek throws cannot report its size this way.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// Does nothing here; the handle and memory streams below give SetSize its real work.
void TStream::SetSize(int64_t) {}

// Loops because one Read may return fewer bytes than asked. Read returns 0 both at the end and on
// error, so on success exactly ACount bytes have arrived.
void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  if (ACount < 0) throw EReadError(u"Stream read error");
  auto* dest = static_cast<uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t got = Read(dest, ACount);
    if (got <= 0) throw EReadError(u"Stream read error");
    dest += got;
    ACount -= got;
  }
}

// Loops the same way: a Write that makes no progress throws, so on success every byte is out.
void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount < 0) throw EWriteError(u"Stream write error");
  const auto* src = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t put = Write(src, ACount);
    if (put <= 0) throw EWriteError(u"Stream write error");
    src += put;
    ACount -= put;
  }
}

void TStream::ReadBuffer(TBytes& ABuffer, int64_t ACount) {
  CheckRange(ABuffer, 0, ACount);
  ReadBuffer(ABuffer.data(), ACount);
}

void TStream::WriteBuffer(const TBytes& ABuffer, int64_t ACount) {
  CheckRange(ABuffer, 0, ACount);
  WriteBuffer(ABuffer.data(), ACount);
}

// A count of zero or less means the whole source from its start: it is rewound and its Size is
// taken. For example, 150000 bytes go as 65536, 65536 and 18928. The buffer is no larger than the
// copy, and a short source makes ReadBuffer throw.
int64_t TStream::CopyFrom(TStream* ASource, int64_t ACount) {
  if (!ASource) throw EArgumentException(u"CopyFrom needs a source stream");
  if (ACount <= 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
  }
  if (ACount == 0) return 0;
  TBytes buffer(static_cast<size_t>(std::min(ACount, CopyChunkSize)));
  for (int64_t left = ACount; left > 0;) {
    const int64_t n = std::min(left, CopyChunkSize);
    ASource->ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return ACount;
}

void TStream::RaiseSeekBeforeStart() {
  throw EStreamError(u"Cannot seek to a position before the start of the stream");
}

// --- THandleStream -----------------------------------------------------------

int64_t THandleStream::Read(void* ABuffer, int64_t ACount) {
  // EINTR is retried. Any other read error returns 0, the same as end of file, so ReadBuffer
  // reports both as a read error. One call reads at most MaxIOChunk bytes.
  if (ACount <= 0) return 0;
  ssize_t got;
  do {
    got = ::read(FHandle, ABuffer, static_cast<size_t>(std::min(ACount, MaxIOChunk)));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? 0 : got;
}

int64_t THandleStream::Write(const void* ABuffer, int64_t ACount) {
  // A descriptor may take less than asked (a pipe, a signal): keep writing
  // until it is all out or the system reports an error.
  const auto* src = static_cast<const uint8_t*>(ABuffer);
  // The result is the count actually written, which falls short of ACount only after an error or a
  // zero-byte write.
  int64_t done = 0;
  while (done < ACount) {
    const ssize_t put =
        ::write(FHandle, src + done, static_cast<size_t>(std::min(ACount - done, MaxIOChunk)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = SEEK_SET;
  switch (AOrigin) {
  case soBeginning:
    if (AOffset < 0) RaiseSeekBeforeStart();
    break;
  case soCurrent:
    whence = SEEK_CUR;
    break;
  case soEnd:
    whence = SEEK_END;
    break;
  default:
    throw EArgumentException(u"Invalid seek origin %d", {static_cast<int32_t>(AOrigin)});
  }
  const off_t pos = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  if (pos < 0) {
    const int error = errno;
    if (error == EINVAL && AOffset < 0) RaiseSeekBeforeStart();
    throw EStreamError(u"Cannot seek in the stream. %s", {SysErrorMessage(error)});
  }
  return pos;
}

// ftruncate either cuts the file or extends it, and the extended part reads as zeros. The position
// is taken first and pulled back to the new end if it lay beyond it.
void THandleStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(u"Invalid stream size %d", {ANewSize});
  const int64_t pos = Position();
  int rc;
  do {
    rc = ::ftruncate(FHandle, static_cast<off_t>(ANewSize));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) RaiseLastOSError();
  if (pos > ANewSize) Seek(ANewSize, soBeginning);
}

// --- TFileStream -------------------------------------------------------------

namespace {

// The flock operation that keeps AShare for a stream that writes or not;
// 0 for no lock, -1 for a share mode that does not exist.
int ShareLock(uint16_t AShare, bool AWrites) {
  // flock is advisory and binds only other flock users. A reader that denies write shares a
  // LOCK_SH with other such readers; a writer needs LOCK_EX.
  switch (AShare) {
  case fmShareCompat:
  case fmShareDenyNone:
    return 0;
  case fmShareExclusive:
  case fmShareDenyRead:
    return LOCK_EX;
  case fmShareDenyWrite:
    return AWrites ? LOCK_EX : LOCK_SH;
  default:
    return -1;
  }
}

// O_CLOEXEC keeps the descriptor out of programs started by exec. errno is stored at once because
// later calls may change it.
int OpenFile(const std::string& APath, int AFlags, uint32_t ARights, int& AError) {
  int fd;
  do {
    fd = ::open(APath.c_str(), AFlags | O_CLOEXEC, static_cast<mode_t>(ARights));
  } while (fd < 0 && errno == EINTR);
  AError = fd < 0 ? errno : 0;
  return fd;
}

} // namespace

// Bits 0x000F of AMode hold the access and bits 0x00F0 the share mode. fmCreate is tested as a
// whole mask.
TFileStream::TFileStream(const String& AFileName, uint16_t AMode, uint32_t ARights)
    : THandleStream(-1), FFileName(AFileName) {
  const bool create = (AMode & fmCreate) == fmCreate;
  const uint16_t access = AMode & 0x000F;
  const uint16_t share = AMode & 0x00F0;
  const bool writes = create || access == fmOpenWrite || access == fmOpenReadWrite;
  const int lock = ShareLock(share, writes);

  // Closes any descriptor already opened before throwing. The destructor does not run for a
  // constructor that throws, so without this the descriptor would leak.
  auto fail = [&](const String& AReason) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (create) throw EFCreateError(u"Cannot create file \"%s\". %s", {AFileName, AReason});
    throw EFOpenError(u"Cannot open file \"%s\". %s", {AFileName, AReason});
  };

  if (AFileName.empty()) fail(SysErrorMessage(ENOENT));
  // A NUL would cut the path short and open some other file.
  const bool badName = AFileName.find(u'\0') != String::npos;
  // Without fmCreate, only the three open modes are valid. An unknown share mode arrives here as
  // lock -1.
  if (badName || (!create && access > fmOpenReadWrite) || lock < 0) fail(SysErrorMessage(EINVAL));

  // A created file is truncated only after its lock is held, so a failed
  // create never destroys a file that another stream has locked.
  int flags = create                  ? O_RDWR | O_CREAT
              : access == fmOpenRead  ? O_RDONLY
              : access == fmOpenWrite ? O_WRONLY
                                      : O_RDWR;
  int error = 0;
  FHandle = OpenFile(Utf8(AFileName), flags, ARights, error);
  if (FHandle < 0) fail(SysErrorMessage(error));

  struct stat info {};
  if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) fail(SysErrorMessage(EISDIR));

  if (lock != 0) {
    int rc;
    do {
      // LOCK_NB fails at once instead of waiting for the other holder. EWOULDBLOCK then gets the
      // readable message.
      rc = ::flock(FHandle, lock | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      error = errno;
      fail(error == EWOULDBLOCK ? String(u"The file is locked by another stream or process.")
                                : SysErrorMessage(error));
    }
  }
  // Only regular files are truncated, so opening a device or FIFO with fmCreate leaves it as it
  // is.
  if (create && S_ISREG(info.st_mode) && ::ftruncate(FHandle, 0) < 0) fail(SysErrorMessage(errno));
}

TFileStream::~TFileStream() {
  // Closing the descriptor also drops its share lock.
  if (FHandle >= 0) ::close(FHandle);
}

// --- TCustomMemoryStream -----------------------------------------------------

int64_t TCustomMemoryStream::Read(void* ABuffer, int64_t ACount) {
  // The position may lie past FSize after a seek; reading there gives 0 bytes.
  if (ACount <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(ACount, FSize - FPosition);
  std::memmove(ABuffer, FMemory + FPosition, static_cast<size_t>(n)); // the target may be this block
  FPosition += n;
  return n;
}

// Targets past the end are allowed. With a size of 10, Seek(5, soEnd) gives 15, and a later Write
// fills the gap with zeros.
int64_t TCustomMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  switch (AOrigin) {
  case soBeginning:
    break;
  case soCurrent:
    base = FPosition;
    break;
  case soEnd:
    base = FSize;
    break;
  default:
    throw EArgumentException(u"Invalid seek origin %d", {static_cast<int32_t>(AOrigin)});
  }
  const int64_t target = SeekTarget(base, AOffset);
  if (target < 0) RaiseSeekBeforeStart();
  FPosition = target;
  return FPosition;
}

// Writes the whole content whatever the current position is, and leaves this stream's own position
// unchanged.
void TCustomMemoryStream::SaveToStream(TStream* AStream) {
  if (!AStream) throw EArgumentException(u"SaveToStream needs a stream");
  if (FSize > 0) AStream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const String& AFileName) {
  TFileStream file(AFileName, fmCreate);
  SaveToStream(&file);
}

// Sets only the block and the size. The position and FCapacity are left to the caller to keep in
// step.
void TCustomMemoryStream::SetPointer(void* APtr, int64_t ASize) {
  FMemory = static_cast<uint8_t*>(APtr);
  FSize = ASize;
}

// --- TMemoryStream -----------------------------------------------------------

TMemoryStream::~TMemoryStream() { std::free(Memory()); }

// A capacity of 0 frees the block and returns null. The SIZE_MAX test stops the value being cut
// short by the size_t cast. When realloc fails, the old block stays valid and the exception leaves
// the stream unchanged.
void* TMemoryStream::Realloc(int64_t& ANewCapacity) {
  if (ANewCapacity == 0) {
    std::free(Memory());
    return nullptr;
  }
  if (static_cast<uint64_t>(ANewCapacity) > SIZE_MAX)
    throw EStreamError(u"Out of memory while expanding memory stream");
  void* block = std::realloc(Memory(), static_cast<size_t>(ANewCapacity));
  if (!block) throw EStreamError(u"Out of memory while expanding memory stream");
  return block;
}

// Forgets the block without freeing it, so TMemoryStream's destructor then frees null.
void TMemoryStream::DetachMemory() {
  SetPointer(nullptr, 0);
  FCapacity = 0;
}

// The capacity never drops below the current size: with size 100, SetCapacity(0) asks for 100. An
// unchanged capacity skips Realloc.
void TMemoryStream::SetCapacity(int64_t ANewCapacity) {
  ANewCapacity = std::max(ANewCapacity, Size());
  if (ANewCapacity == FCapacity) return;
  void* block = Realloc(ANewCapacity);
  SetPointer(block, Size());
  FCapacity = ANewCapacity;
}

void TMemoryStream::Grow(int64_t AMinCapacity) {
  if (AMinCapacity <= FCapacity) return;
  // Half as much again each time: amortised linear cost for many small
  // writes without doubling the footprint of large streams.
  const int64_t geometric = FCapacity > INT64_MAX / 2 ? INT64_MAX : FCapacity + FCapacity / 2;
  SetCapacity(std::max({AMinCapacity, geometric, int64_t{256}}));
}

// New bytes are zeroed. Shrinking keeps the capacity, because Grow returns early, and clamps the
// position to the new end.
void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(u"Invalid stream size %d", {ANewSize});
  const int64_t oldSize = Size();
  Grow(ANewSize);
  auto* memory = static_cast<uint8_t*>(Memory());
  if (ANewSize > oldSize) std::memset(memory + oldSize, 0, static_cast<size_t>(ANewSize - oldSize));
  SetPointer(memory, ANewSize);
  if (RawPosition() > ANewSize) SetRawPosition(ANewSize);
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t pos = RawPosition();
  int64_t end = 0;
  // Refuses a write whose end would wrap past INT64_MAX.
  if (__builtin_add_overflow(pos, ACount, &end)) throw EStreamError(u"Stream position out of range");
  const auto* src = static_cast<const uint8_t*>(ABuffer);
  if (end > Size()) {
    // The source may lie in this very block (a stream saved into itself),
    // which moves when it grows.
    const auto from = reinterpret_cast<uintptr_t>(src);
    const auto block = reinterpret_cast<uintptr_t>(Memory());
    // The test uses the capacity rather than the size, because a source may lie in the allocated
    // but unused tail.
    const bool inside = block != 0 && from >= block && from - block < static_cast<uint64_t>(Capacity());
    const int64_t oldSize = Size();
    Grow(end);
    auto* memory = static_cast<uint8_t*>(Memory());
    if (inside) src = memory + (from - block);
    // A seek past the end left a gap: it reads as zeros.
    if (pos > oldSize) std::memset(memory + oldSize, 0, static_cast<size_t>(pos - oldSize));
    SetPointer(memory, end);
  }
  // memmove, since the source may overlap the target inside the same block.
  std::memmove(static_cast<uint8_t*>(Memory()) + pos, src, static_cast<size_t>(ACount));
  SetRawPosition(end);
  return ACount;
}

// The size goes to 0 first, because SetCapacity never drops below Size(); only then can the block
// be freed.
void TMemoryStream::Clear() {
  SetPointer(Memory(), 0);
  SetRawPosition(0);
  SetCapacity(0);
}

// The source is read whole from its start, and this stream's position ends at 0.
void TMemoryStream::LoadFromStream(TStream* AStream) {
  if (!AStream) throw EArgumentException(u"LoadFromStream needs a stream");
  AStream->SetPosition(0);
  const int64_t count = AStream->Size();
  SetSize(count);
  if (count > 0) AStream->ReadBuffer(Memory(), count);
  SetRawPosition(0);
}

void TMemoryStream::LoadFromFile(const String& AFileName) {
  // Read access with fmShareDenyWrite takes a LOCK_SH, so writers that lock are kept out while the
  // file loads.
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

// --- TBytesStream ------------------------------------------------------------

TBytesStream::TBytesStream(TBytes ABytes) : FBytes(std::move(ABytes)) {
  // The size is zero at this point, so SetCapacity takes the array's length as given. The size is
  // set back to the full length afterwards.
  int64_t capacity = static_cast<int64_t>(FBytes.size());
  SetPointer(FBytes.data(), 0);
  // Adopt the array as the block: Realloc with its own size changes nothing.
  SetCapacity(capacity);
  SetPointer(FBytes.data(), capacity);
}

TBytesStream::~TBytesStream() {
  // The array frees itself; the base must not free it.
  DetachMemory();
}

// Resizing the vector zero-fills any new bytes. Shrinking it to 0 leaves an empty vector whose
// data may be null.
void* TBytesStream::Realloc(int64_t& ANewCapacity) {
  if (static_cast<uint64_t>(ANewCapacity) > FBytes.max_size()) {
    throw EStreamError(u"Out of memory while expanding memory stream");
  }
  FBytes.resize(static_cast<size_t>(ANewCapacity));
  return FBytes.data();
}

// Trims the array to exactly the content. The reference stays tied to the stream, so later writes
// change what it shows.
const TBytes& TBytesStream::Bytes() {
  SetCapacity(Size());
  return FBytes;
}

// --- TStringStream -----------------------------------------------------------

namespace {

TBytes ToBytes(const String& S) {
  const std::string utf8 = Utf8(S);
  return TBytes(utf8.begin(), utf8.end());
}

} // namespace

TStringStream::TStringStream(const String& AString) : TBytesStream(ToBytes(AString)) {}

// Decodes every byte as UTF-8 whatever the position is. A null block, as in an empty stream,
// becomes an empty view.
String TStringStream::DataString() {
  const auto* data = static_cast<const char*>(Memory());
  return UTF8Decode(std::string_view(data ? data : "", static_cast<size_t>(Size())));
}

// Writes at the current position, overwriting or extending what is there.
void TStringStream::WriteString(const String& AString) {
  const std::string utf8 = Utf8(AString);
  WriteBuffer(utf8.data(), static_cast<int64_t>(utf8.size()));
}

} // namespace bw
