/*
 * Keeps body bytes in a buffer in front of a file descriptor and sends them out in large writes,
 * and replaces a whole file through a temporary file and a rename. Write copies small pieces into
 * the buffer, Flush drains it through WriteAll, and Close flushes and then closes a descriptor the
 * object owns; after Close the descriptor is -1, so a later Write throws. The body stream hands
 * each piece to whichever output is set and keeps the running count it reports as both position
 * and size. The helpers retry open, write and fsync when a signal interrupts them.
 */
#include "tools/fetch/FetchOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace bw::fetch {

namespace {

// Any failure other than an interrupted call throws with the errno text; the 0666 mode is still
// reduced by the process umask.
int OpenRetrying(const std::string& AFileName, int AFlags) {
  int fd;
  do {
    fd = ::open(AFileName.c_str(), AFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFetchWriteError("cannot create '" + AFileName + "': " + std::strerror(errno));
  return fd;
}

// False with errno set when a write fails.
bool WriteWhole(int AFd, const uint8_t* AData, size_t ALength) {
  // write may take fewer bytes than asked, so the loop moves past what was taken until nothing is
  // left.
  while (ALength > 0) {
    const ssize_t n = ::write(AFd, AData, ALength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncRetrying(int AFd) {
  int result;
  do {
    result = ::fsync(AFd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

} // namespace

TFetchOutput::TFetchOutput(int AFd, std::string AName, size_t ABufferSize)
    : FFd(AFd), FName(std::move(AName)), FBuffer(ABufferSize < 1 ? 1 : ABufferSize) {}

std::unique_ptr<TFetchOutput> TFetchOutput::CreateFile(const std::string& AFileName) {
  const int fd = OpenRetrying(AFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  auto output = std::make_unique<TFetchOutput>(fd, AFileName);
  // Only objects made here own their descriptor, so only they close it.
  output->FOwned = true;
  return output;
}

TFetchOutput::~TFetchOutput() {
  try {
    Close();
  } catch (...) {
  }
}

void TFetchOutput::WriteAll(const uint8_t* AData, size_t ALength) {
  if (!WriteWhole(FFd, AData, ALength))
    throw EFetchWriteError("cannot write to " + FName + ": " + std::strerror(errno));
}

void TFetchOutput::Write(const void* AData, size_t ALength) {
  if (FFd < 0) throw EFetchWriteError("cannot write to " + FName + ": closed");
  const auto* data = static_cast<const uint8_t*>(AData);
  // With an 8-byte buffer holding 5 bytes, a 3-byte piece fills it to 8; a 4-byte piece instead
  // flushes those 8 and then starts the buffer again with its own 4 bytes.
  if (FUsed + ALength <= FBuffer.size()) {
    std::memcpy(FBuffer.data() + FUsed, data, ALength);
    FUsed += ALength;
    return;
  }
  Flush();
  // A piece as large as the buffer goes out as it is: no copy.
  if (ALength >= FBuffer.size()) {
    WriteAll(data, ALength);
    return;
  }
  std::memcpy(FBuffer.data(), data, ALength);
  FUsed = ALength;
}

void TFetchOutput::Flush() {
  if (FUsed == 0) return;
  const size_t used = FUsed;
  // Cleared before writing, so after a failed write the destructor's Close does not send the same
  // bytes again.
  FUsed = 0;
  WriteAll(FBuffer.data(), used);
}

void TFetchOutput::Close() {
  if (FFd < 0) return;
  try {
    Flush();
  } catch (...) {
    // The descriptor is marked closed even when the flush fails, so the destructor does nothing
    // more before the error goes on.
    if (FOwned) ::close(FFd);
    FFd = -1;
    throw;
  }
  if (FOwned) {
    const int fd = FFd;
    // Cleared before close, so a failing close is never tried a second time.
    FFd = -1;
    if (::close(fd) != 0) throw EFetchWriteError("cannot write to " + FName + ": " + std::strerror(errno));
  }
}

void ReplaceFile(const std::string& AFileName, const std::string& AContent) {
  // The process id keeps two programs saving the same file apart.
  const std::string temporary = AFileName + ".tmp" + std::to_string(::getpid());
  // O_EXCL makes the open fail on a leftover file of that name instead of writing into it.
  const int fd = OpenRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  int error = 0;
  struct stat old {};
  // Only the first error is kept; every later step except close is skipped once one is set.
  if (::stat(AFileName.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
  if (error == 0 && !WriteWhole(fd, reinterpret_cast<const uint8_t*>(AContent.data()), AContent.size()))
    error = errno;
  // On the disk before the rename: a crash must not leave the name on an
  // empty file.
  if (error == 0 && !SyncRetrying(fd)) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), AFileName.c_str()) != 0) error = errno;
  if (error == 0) return;
  ::unlink(temporary.c_str());
  throw EFetchWriteError("cannot write to " + AFileName + ": " + std::strerror(error));
}

// Nothing can be read back from the body.
int64_t TFetchBodyStream::Read(void*, int64_t) { return 0; }

int64_t TFetchBodyStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  FOutput->Write(ABuffer, static_cast<size_t>(ACount));
  FCount += ACount;
  return ACount;
}

int64_t TFetchBodyStream::Seek(int64_t, bw::TSeekOrigin) { return FCount; }

} // namespace bw::fetch
