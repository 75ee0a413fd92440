#include "tools/fetch/FetchOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <zlib.h>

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
  if (FCoding == fcIdentity) {
    FOutput->Write(ABuffer, static_cast<size_t>(ACount));
    FCount += ACount;
  } else {
    Inflate(static_cast<const uint8_t*>(ABuffer), static_cast<size_t>(ACount));
  }
  return ACount;
}

TFetchBodyStream::~TFetchBodyStream() { EndInflater(); }

void TFetchBodyStream::EndInflater() {
  if (!FInflater) return;
  auto* z = static_cast<z_stream*>(FInflater);
  inflateEnd(z);
  delete z;
  FInflater = nullptr;
}

// gzip: zlib reads the gzip wrapper (32 + 15). deflate: the zlib wrapper as
// the protocol says, or raw data (-15) as some servers send it.
void TFetchBodyStream::ResetInflater(bool ARaw) {
  EndInflater();
  auto* z = new z_stream{};
  const int bits = FCoding == fcGzip ? 32 + 15 : ARaw ? -15 : 15;
  if (inflateInit2(z, bits) != Z_OK) {
    delete z;
    throw EFetchBadEncoding("cannot start decoding the compressed body");
  }
  FInflater = z;
  FStreamEnded = false;
}

void TFetchBodyStream::StartBody(const std::string& AContentEncoding) {
  std::string coding;
  for (char c : AContentEncoding) {
    if (c != ' ' && c != '\t') coding += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  EndInflater();
  FCoding = coding == "gzip" || coding == "x-gzip" ? fcGzip : coding == "deflate" ? fcDeflate : fcIdentity;
  FSawInput = false;
  FRawTried = false;
  FStreamEnded = false;
  if (FCoding != fcIdentity) ResetInflater(false);
}

void TFetchBodyStream::Inflate(const uint8_t* AData, size_t ALength) {
  if (FInflated.empty()) FInflated.resize(256 * 1024);
  auto* z = static_cast<z_stream*>(FInflater);
  const bool first = !FSawInput;
  FSawInput = true;
  z->next_in = const_cast<Bytef*>(AData);
  z->avail_in = static_cast<uInt>(ALength);
  while (z->avail_in > 0) {
    if (FStreamEnded) {
      // Another gzip member after the first; anything else after the end is
      // not part of the data.
      if (FCoding != fcGzip) throw EFetchBadEncoding("data after the end of the compressed body");
      const Bytef* rest = z->next_in;
      const uInt left = z->avail_in;
      ResetInflater(false);
      z = static_cast<z_stream*>(FInflater);
      z->next_in = const_cast<Bytef*>(rest);
      z->avail_in = left;
    }
    z->next_out = FInflated.data();
    z->avail_out = static_cast<uInt>(FInflated.size());
    const int result = inflate(z, Z_NO_FLUSH);
    if (result == Z_DATA_ERROR && first && FCoding == fcDeflate && !FRawTried && z->total_out == 0) {
      FRawTried = true;
      ResetInflater(true);
      z = static_cast<z_stream*>(FInflater);
      z->next_in = const_cast<Bytef*>(AData);
      z->avail_in = static_cast<uInt>(ALength);
      continue;
    }
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      throw EFetchBadEncoding(std::string("the compressed body is corrupt: ") +
                              (z->msg ? z->msg : "bad data"));
    }
    const size_t produced = FInflated.size() - z->avail_out;
    if (produced > 0) {
      FOutput->Write(FInflated.data(), produced);
      FCount += static_cast<int64_t>(produced);
    }
    if (result == Z_STREAM_END) FStreamEnded = true;
    if (result == Z_BUF_ERROR && produced == 0) break;
  }
}

void TFetchBodyStream::FinishBody() {
  const bool incomplete = FCoding != fcIdentity && FSawInput && !FStreamEnded;
  EndInflater();
  FCoding = fcIdentity;
  if (incomplete) throw EFetchBadEncoding("the compressed body ends before its end mark");
}

int64_t TFetchBodyStream::Seek(int64_t, bw::TSeekOrigin) { return FCount; }

} // namespace bw::fetch
