#include "tools/fetch/FetchOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace bw::fetch {

TFetchOutput::TFetchOutput(int AFd, std::string AName, size_t ABufferSize)
    : FFd(AFd), FName(std::move(AName)), FBuffer(ABufferSize < 1 ? 1 : ABufferSize) {}

std::unique_ptr<TFetchOutput> TFetchOutput::CreateFile(const std::string& AFileName) {
  const int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFetchWriteError("cannot create '" + AFileName + "': " + std::strerror(errno));
  auto output = std::make_unique<TFetchOutput>(fd, AFileName);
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
  while (ALength > 0) {
    const ssize_t n = ::write(FFd, AData, ALength);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFetchWriteError("cannot write to " + FName + ": " + std::strerror(errno));
    }
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
}

void TFetchOutput::Write(const void* AData, size_t ALength) {
  if (FFd < 0) throw EFetchWriteError("cannot write to " + FName + ": closed");
  const auto* data = static_cast<const uint8_t*>(AData);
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
  FUsed = 0;
  WriteAll(FBuffer.data(), used);
}

void TFetchOutput::Close() {
  if (FFd < 0) return;
  try {
    Flush();
  } catch (...) {
    if (FOwned) ::close(FFd);
    FFd = -1;
    throw;
  }
  if (FOwned) {
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) throw EFetchWriteError("cannot write to " + FName + ": " + std::strerror(errno));
  }
}

int64_t TFetchBodyStream::Read(void*, int64_t) { return 0; }

int64_t TFetchBodyStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  FOutput->Write(ABuffer, static_cast<size_t>(ACount));
  FCount += ACount;
  return ACount;
}

int64_t TFetchBodyStream::Seek(int64_t, bw::TSeekOrigin) { return FCount; }

} // namespace bw::fetch
