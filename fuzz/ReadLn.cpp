// Fuzz target: reading lines from a stream, as the protocol code reads
// headers and status lines from the wire.
//
// The first two bytes (high byte first) choose how to read the rest:
//   bit 15      decode lines as 8-bit instead of the default (ASCII)
//   bits 12-14  0: a plain memory stream; else one that hands out at most
//               1, 2, 3, 7, 64, 1000 or 2047 bytes per read, as a socket does
//   bits 0-11   the maximum line length, 0..4094; 4095 means no limit
// The rest is the stream's content. Lines are read until the reader says the
// stream has ended, and each call is compared with a plain model of the line
// rules: the line, and where the stream is left behind it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/IdException.h"
#include "core/IdStreamRoutines.h"
#include "core/IdTextEncoding.h"
#include "platform/Streams.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "ReadLn: check failed: %s\n", AWhat);
  std::abort();
}

// A memory stream whose reads come in small pieces, the way a socket's do.
class TTrickleStream : public TMemoryStream {
public:
  explicit TTrickleStream(int64_t AStep) : FStep(AStep) {}

  using TMemoryStream::Read;
  using TMemoryStream::Write;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    return TMemoryStream::Read(ABuffer, std::min(ACount, FStep));
  }

private:
  int64_t FStep;
};

constexpr int64_t kSteps[8] = {0, 1, 2, 3, 7, 64, 1000, 2047};

bool IsTerminator(uint8_t AByte) { return AByte == '\n' || AByte == '\r'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2 || ASize > (1u << 20)) return 0;
  const unsigned choice = (unsigned{AData[0]} << 8) | AData[1];
  const bool eightBit = (choice & 0x8000) != 0;
  const int64_t step = kSteps[(choice >> 12) & 7];
  const int32_t maxLength = (choice & 0xFFF) == 0xFFF ? -1 : static_cast<int32_t>(choice & 0xFFF);
  const uint8_t* content = AData + 2;
  const auto size = static_cast<int64_t>(ASize - 2);
  const IIdTextEncodingPtr encoding = eightBit ? Shared8BitEncoding() : nullptr;

  const std::unique_ptr<TMemoryStream> stream =
      step == 0 ? std::make_unique<TMemoryStream>() : std::make_unique<TTrickleStream>(step);
  if (size > 0) stream->WriteBuffer(content, size);
  stream->SetPosition(0);

  int64_t accounted = 0; // line bytes plus terminators seen so far
  // Every call that reports a line moves on by a byte at least, except with a
  // maximum of 0 before anything but a terminator; so size + 1 calls end it.
  for (int64_t calls = 0;; ++calls) {
    Require(calls <= size + 1, "ReadLnFromStream ends within one call per byte");
    const int64_t before = stream->Position();
    String line = u"not cleared";
    const bool got = ReadLnFromStream(stream.get(), line, maxLength, encoding);
    const int64_t after = stream->Position();

    if (!got) {
      Require(before == size, "false only at the end of the stream");
      Require(line.empty(), "no line at the end of the stream");
      Require(after == before, "nothing consumed at the end of the stream");
      break;
    }
    Require(before < size, "true only before the end of the stream");

    // The model: take bytes up to a terminator or the maximum, then consume
    // the terminator that stopped it (CR LF as one), if any.
    int64_t end = before;
    while (end < size && !IsTerminator(content[end]) && (maxLength < 0 || end - before < maxLength)) ++end;
    int64_t next = end;
    if (end < size && IsTerminator(content[end])) {
      next = end + 1;
      if (content[end] == '\r' && next < size && content[next] == '\n') ++next;
    }

    Require(after >= before, "the position only moves forward");
    Require(after == next, "the stream is left behind the line and its terminator");
    Require(maxLength < 0 || line.size() <= static_cast<size_t>(maxLength), "a line is at most the maximum");
    Require(line.size() == static_cast<size_t>(end - before),
            "the line holds every byte before the terminator");
    for (size_t i = 0; i < line.size(); ++i) {
      const uint8_t byte = content[before + static_cast<int64_t>(i)];
      const Char expected = eightBit || byte < 0x80 ? Char(byte) : Char(0xFFFD);
      Require(line[i] == expected, "the line decodes the bytes it took");
    }
    accounted += static_cast<int64_t>(line.size()) + (next - end);

    // A maximum of 0 takes nothing but a leading terminator: from here every
    // call would give the same empty line.
    if (after == before) {
      Require(maxLength == 0, "only a maximum of 0 leaves the stream where it was");
      return 0;
    }
  }

  Require(stream->Position() == size, "the lines end at the end of the stream");
  if (maxLength < 0) Require(accounted == size, "lines and terminators account for every byte");

  // At the end the other form raises on request, and only then.
  Require(ReadLnFromStream(stream.get(), maxLength, false, encoding).empty(), "an empty line at the end");
  try {
    ReadLnFromStream(stream.get(), maxLength, true, encoding);
    Require(false, "EIdEndOfStream at the end when asked for");
  } catch (const EIdEndOfStream&) {
  }
  return 0;
}
