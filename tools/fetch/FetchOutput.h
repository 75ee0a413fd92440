// Where brackwater-fetch writes bodies: a file descriptor behind one large
// buffer, so that the many pieces a body arrives in become few large writes,
// and a stream face for the HTTP client that counts the body bytes it is
// given and passes them straight on (a body is never held whole).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace bw::fetch {

// The output could not be written (exit code 23).
class EFetchWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TFetchOutput {
public:
  static constexpr size_t DefaultBufferSize = 1 << 20;

  // Writes to AFd, which it does not own; AName names it in messages.
  TFetchOutput(int AFd, std::string AName, size_t ABufferSize = DefaultBufferSize);
  // Creates or truncates AFileName; EFetchWriteError when that fails.
  static std::unique_ptr<TFetchOutput> CreateFile(const std::string& AFileName);
  // Flushes (errors are swallowed here: call Flush first to see them) and
  // closes the descriptor when the object opened it.
  ~TFetchOutput();
  TFetchOutput(const TFetchOutput&) = delete;
  TFetchOutput& operator=(const TFetchOutput&) = delete;

  void Write(const void* AData, size_t ALength);
  void Write(const std::string& AText) { Write(AText.data(), AText.size()); }
  // Everything buffered goes out; EFetchWriteError on failure.
  void Flush();
  // The end of the output: flush, then close an owned descriptor (so that a
  // failing close, as on a full disk with delayed allocation, is seen too).
  void Close();

private:
  void WriteAll(const uint8_t* AData, size_t ALength);

  int FFd;
  bool FOwned = false;
  std::string FName;
  std::vector<uint8_t> FBuffer;
  size_t FUsed = 0;
};

// Puts AContent in the file AFileName whole or not at all: it is written to
// a new file beside it, put on the disk and renamed over the name, so the name
// never shows a part of it (a reader sees the old file or the new one). The
// new file keeps the mode of the old one. EFetchWriteError when any step
// fails; the old file is then as it was and the new one is gone.
void ReplaceFile(const std::string& AFileName, const std::string& AContent);

// The body stream handed to the HTTP client. Position is the count of body
// bytes written; seeking cannot go back (bytes already written stay written),
// so a seek only reports that count. With --compressed the client inflates
// before it writes here, so the count is of decoded bytes.
class TFetchBodyStream : public bw::TStream {
public:
  explicit TFetchBodyStream(TFetchOutput* AOutput) : FOutput(AOutput) {}

  using bw::TStream::Read;
  using bw::TStream::Write;
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, bw::TSeekOrigin AOrigin) override;
  int64_t Size() override { return FCount; }

  int64_t Count() const { return FCount; }
  TFetchOutput* Output() const { return FOutput; }
  void SetOutput(TFetchOutput* AOutput) { FOutput = AOutput; }

private:
  TFetchOutput* FOutput;
  int64_t FCount = 0;
};

} // namespace bw::fetch
