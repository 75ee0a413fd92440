// Fuzz target: the I/O handler's reads whose size comes from the peer or from
// the caller: streams with a 32- or 64-bit size prefix, with a given size or
// until the peer closes; byte, text and line-list reads and discards of a
// given count (line lists with a count prefix).
//
// The first six bytes choose the read:
//   byte 0     bits 0-2  0 ReadStream with a 32-bit prefix, 1 with a 64-bit
//                        prefix (LargeStream), 2 ReadStream of the count,
//                        3 ReadStream until the peer closes, 4 ReadBytes,
//                        5 ReadString, 6 ReadStrings with a count prefix,
//                        7 Discard
//              bit 3     ReadStream into no stream (the bytes are dropped)
//              bit 4     after its bytes the peer falls silent instead of closing
//              bit 5     receive straight into the input buffer's tail
//   byte 1     bits 0-3  the peer's bytes come in pieces of this size (0: one)
//              bits 4-7  RecvBufferSize (0: the default)
//   bytes 2-5  the count, a 32-bit integer high byte first
// The rest are the peer's bytes. The read must end as a plain model over the
// whole input says, deliver exactly the bytes it promises, leave the rest for
// the next read, and never let a stream grow beyond the bytes that came.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "MemoryIOHandler.h"
#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace {

using namespace bw;
using fuzzio::TMemoryIOHandler;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "IOHandlerReadSized: check failed: %s\n", AWhat);
  std::abort();
}

// A memory stream that fails the run when it is sized beyond a bound.
class TBoundedStream : public TMemoryStream {
public:
  explicit TBoundedStream(int64_t ABound) : FBound(ABound) {}
  void SetSize(int64_t ANewSize) override {
    Require(ANewSize <= FBound, "a stream is never sized beyond the bytes that came");
    TMemoryStream::SetSize(ANewSize);
  }

private:
  int64_t FBound;
};

enum TOutcome { oDone, oClosed, oTimedOut };

int64_t BigEndian(const TIdBytes& AData, size_t AAt, size_t AWidth) {
  uint64_t value = 0;
  for (size_t i = 0; i < AWidth; ++i) value = (value << 8) | AData[AAt + i];
  if (AWidth == 4) return static_cast<int32_t>(static_cast<uint32_t>(value));
  return static_cast<int64_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 6 || ASize > (1u << 16)) return 0;
  fuzzio::KeepStack();
  const unsigned op = AData[0] & 7;
  const bool noStream = (AData[0] & 8) != 0;
  const bool silent = (AData[0] & 16) != 0;
  const bool direct = (AData[0] & 32) != 0;
  const size_t piece = AData[1] & 15;
  const int32_t recvSize = AData[1] >> 4;
  const int32_t count = static_cast<int32_t>((uint32_t{AData[2]} << 24) | (uint32_t{AData[3]} << 16) |
                                             (uint32_t{AData[4]} << 8) | AData[5]);
  const TIdBytes data(AData + 6, AData + ASize);
  const TOutcome ranOut = silent ? oTimedOut : oClosed;

  TMemoryIOHandler handler;
  if (recvSize > 0) handler.SetRecvBufferSize(recvSize);
  handler.SetLargeStream(op == 1);
  handler.SetMaxLineLength(0);
  handler.Load(data.data(), data.size(), 0, piece, silent, direct);
  handler.Open();

  // ReadStream reads a size prefix for a count of -1 (not for other negative
  // counts, which mean until the peer closes).
  const size_t prefixWidth = op == 0 || (op == 2 && count == -1) ? 4 : op == 1 ? 8 : 0;

  // The model: how the read ends, and how many of the peer's bytes it takes.
  TOutcome expected = oDone;
  size_t taken = 0;
  std::vector<String> lines; // for ReadStrings
  const size_t n = data.size();
  switch (op) {
  case 0:
  case 1:
  case 2:
  case 3: {
    const size_t width = prefixWidth;
    int64_t size = op == 2 ? count : -1;
    if (width > 0) {
      if (n < width) {
        expected = ranOut;
        break;
      }
      size = BigEndian(data, 0, width);
      taken = width;
    }
    if (size < 0) { // until the peer closes
      taken = n;
      expected = silent ? oTimedOut : oDone;
    } else if (static_cast<uint64_t>(size) <= n - taken) {
      taken += static_cast<size_t>(size);
    } else {
      taken = n;
      expected = ranOut;
    }
    break;
  }
  case 4:
  case 5:
  case 7: {
    const size_t wanted = count < 0 ? 0 : static_cast<size_t>(count);
    if (wanted <= n) {
      taken = wanted;
    } else {
      expected = ranOut;
    }
    break;
  }
  default: { // lines after a count prefix
    if (n < 4) {
      expected = ranOut;
      break;
    }
    const int64_t wanted = BigEndian(data, 0, 4);
    taken = 4;
    while (static_cast<int64_t>(lines.size()) < wanted) {
      const auto lf = std::find(data.begin() + static_cast<ptrdiff_t>(taken), data.end(), uint8_t{'\n'});
      if (lf == data.end()) {
        expected = ranOut;
        break;
      }
      size_t end = static_cast<size_t>(lf - data.begin());
      const size_t next = end + 1;
      if (end > taken && data[end - 1] == '\r') --end;
      lines.push_back(
          SharedASCIIEncoding()->GetString(data.data() + taken, static_cast<int32_t>(end - taken)));
      taken = next;
    }
    break;
  }
  }

  TBoundedStream stream(static_cast<int64_t>(n));
  TIdBytes bytes{'z'};
  String text;
  TStringList list;
  TOutcome outcome = oDone;
  try {
    switch (op) {
    case 0:
    case 1:
      handler.ReadStream(noStream ? nullptr : &stream);
      break;
    case 2:
      handler.ReadStream(noStream ? nullptr : &stream, count);
      break;
    case 3:
      handler.ReadStream(noStream ? nullptr : &stream, -1, true);
      break;
    case 4:
      handler.ReadBytes(bytes, std::max(count, 0));
      break;
    case 5:
      text = handler.ReadString(count, Shared8BitEncoding());
      break;
    case 6:
      handler.ReadStrings(&list);
      break;
    default:
      handler.Discard(count);
      break;
    }
  } catch (const EIdConnClosedGracefully&) {
    outcome = oClosed;
  } catch (const EIdReadTimeout&) {
    outcome = oTimedOut;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "IOHandlerReadSized: unexpected exception: %s\n", e.what());
    std::abort();
  }
  Require(outcome == expected, "the read ends as the model says");

  // What the read delivered.
  const size_t bodyFrom = prefixWidth;
  switch (op) {
  case 0:
  case 1:
  case 2:
  case 3:
    if (!noStream) {
      // On a failure too, the stream holds every byte of the body that came.
      const size_t body = taken > bodyFrom ? taken - bodyFrom : 0;
      Require(stream.Size() == static_cast<int64_t>(body), "the stream holds the body");
      Require(stream.Position() == stream.Size(), "the stream ends where its bytes end");
      Require(body == 0 || std::equal(data.begin() + static_cast<ptrdiff_t>(bodyFrom),
                                      data.begin() + static_cast<ptrdiff_t>(taken),
                                      static_cast<const uint8_t*>(stream.Memory())),
              "the stream holds the body's bytes");
      Require(stream.Capacity() <= std::max<int64_t>(2 * static_cast<int64_t>(body), 256),
              "the stream grew with its bytes only");
    }
    break;
  case 4:
    if (outcome == oDone) {
      Require(bytes.size() == taken + 1 && bytes[0] == 'z', "ReadBytes appends the bytes");
      Require(std::equal(data.begin(), data.begin() + static_cast<ptrdiff_t>(taken), bytes.begin() + 1),
              "ReadBytes gives the bytes");
    }
    break;
  case 5:
    if (outcome == oDone) {
      Require(text.size() == taken, "ReadString decodes every byte");
      for (size_t i = 0; i < taken; ++i) Require(text[i] == Char(data[i]), "ReadString gives the bytes");
    }
    break;
  case 6:
    Require(list.Count() == static_cast<int32_t>(lines.size()), "ReadStrings adds every whole line");
    for (size_t i = 0; i < lines.size(); ++i) Require(list[static_cast<int32_t>(i)] == lines[i], "the lines");
    break;
  default:
    break;
  }

  // After a failure the bytes that came and were not taken stay buffered; after
  // a read that ended well the next bytes are the ones behind those it took.
  if (outcome != oDone) {
    if (op <= 3) return 0; // a stream read takes what came as its last chunk
    Require(handler.Drained(), "the read waited for every byte");
    // Discard drops the bytes as they come.
    const size_t left = op == 7 ? 0 : n - taken;
    Require(static_cast<size_t>(handler.InputBuffer()->Size()) == left, "the bytes not taken stay buffered");
    return 0;
  }
  const size_t rest = n - taken;
  if (rest > 0) {
    TIdBytes after;
    handler.ReadBytes(after, static_cast<int32_t>(rest));
    Require(std::equal(after.begin(), after.end(), data.begin() + static_cast<ptrdiff_t>(taken)),
            "the next read starts behind the bytes taken");
  }
  return 0;
}
