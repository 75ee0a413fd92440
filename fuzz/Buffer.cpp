// Fuzz target: the byte buffer under every connection, driven by a program of
// operations read from the input and compared after each one with a plain
// model (the unread bytes as an array).
//
// Each operation is one opcode byte and up to three argument bytes: appends
// (bytes, text, a stream, integers, straight into the tail), overwrites at a
// position, removals, every extraction (to bytes, text, a stream, another
// buffer or itself, integers; from the head or copied from a position),
// searches for a byte or a sequence, peeks, compaction, capacity and growth
// factor changes, saving and clearing. An operation that the rules reject must
// raise the documented exception and leave the buffer as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "MemoryIOHandler.h"
#include "core/IdException.h"
#include "core/IdTextEncoding.h"
#include "io/IdBuffer.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;
using TModel = std::vector<uint8_t>;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "Buffer: check failed: %s\n", AWhat);
  std::abort();
}

// The input, read as the program's opcodes and arguments; 0 past its end.
class TProgram {
public:
  TProgram(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  bool More() const { return FAt < FSize; }
  uint8_t Next() { return FAt < FSize ? FData[FAt++] : 0; }
  // Up to ACount bytes of the input as data.
  TIdBytes Take(size_t ACount) {
    const size_t count = std::min(ACount, FSize - FAt);
    TIdBytes result(FData + FAt, FData + FAt + count);
    FAt += count;
    return result;
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

bool Same(const TIdBuffer& ABuffer, const TModel& AModel) {
  if (static_cast<size_t>(ABuffer.Size()) != AModel.size()) return false;
  return AModel.empty() || std::memcmp(ABuffer.Data(), AModel.data(), AModel.size()) == 0;
}

// Runs AOperation, which the rules reject with exception E: the buffer must
// be left as it was.
template <class E, class F> void Rejected(TIdBuffer& ABuffer, const TModel& AModel, F&& AOperation) {
  try {
    AOperation();
  } catch (const E&) {
    Require(Same(ABuffer, AModel), "a rejected operation changes nothing");
    return;
  }
  Require(false, "the operation is rejected");
}

template <class T> T BigEndian(const uint8_t* ABytes) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | ABytes[i]);
  return value;
}

template <class T> void AppendBigEndian(TModel& VModel, T AValue) {
  for (size_t i = sizeof(T); i-- > 0;) VModel.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// A count argument: 255 means "all" (-1).
int32_t CountArg(uint8_t AByte) { return AByte == 255 ? -1 : AByte; }

// An index argument: 255 means "from the head" (-1); others land near the data.
int32_t IndexArg(uint8_t AByte, size_t ASize) {
  return AByte == 255 ? -1 : static_cast<int32_t>(AByte % (ASize + 3));
}

std::string StreamBytes(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// An extraction of ACount bytes at AIndex: where it starts and how many it
// takes, or false when the rules reject it.
bool ExtractRun(const TModel& AModel, int32_t ACount, int32_t AIndex, size_t& VFrom, size_t& VCount,
                bool& VIndexBad) {
  VIndexBad = AIndex >= 0 && static_cast<size_t>(AIndex) > AModel.size();
  if (VIndexBad) return false;
  VFrom = AIndex >= 0 ? static_cast<size_t>(AIndex) : 0;
  const size_t available = AModel.size() - VFrom;
  if (ACount < 0) {
    VCount = available;
    return true;
  }
  VCount = static_cast<size_t>(ACount);
  return VCount <= available;
}

void Step(TProgram& AP, TIdBuffer& ABuffer, TModel& AModel, int64_t& VRemovedReported,
          int64_t& VRemovedModel) {
  const uint8_t op = AP.Next() % 20;
  switch (op) {
  case 0: { // append bytes
    const TIdBytes bytes = AP.Take(AP.Next());
    ABuffer.Write(bytes);
    AModel.insert(AModel.end(), bytes.begin(), bytes.end());
    break;
  }
  case 1: { // overwrite at a position (at Size: append)
    const int32_t dest = static_cast<int32_t>(AP.Next() % (AModel.size() + 2));
    const TIdBytes bytes = AP.Take(AP.Next() % 16);
    if (static_cast<size_t>(dest) > AModel.size()) {
      Rejected<EArgumentOutOfRangeException>(ABuffer, AModel, [&] { ABuffer.Write(bytes, dest); });
      break;
    }
    ABuffer.Write(bytes, dest);
    if (AModel.size() < dest + bytes.size()) AModel.resize(dest + bytes.size());
    std::copy(bytes.begin(), bytes.end(), AModel.begin() + dest);
    break;
  }
  case 2: { // remove
    const int32_t count = AP.Next();
    ABuffer.Remove(count);
    AModel.erase(AModel.begin(),
                 AModel.begin() + static_cast<ptrdiff_t>(std::min<size_t>(count, AModel.size())));
    VRemovedModel += count;
    break;
  }
  case 3: { // to bytes, appended or copied to the start of an array
    const int32_t count = CountArg(AP.Next());
    const bool append = (AP.Next() & 1) != 0;
    const int32_t index = IndexArg(AP.Next(), AModel.size());
    TIdBytes bytes{'z', 'z', 'z'};
    size_t from = 0, n = 0;
    bool indexBad = false;
    if (!ExtractRun(AModel, count, index, from, n, indexBad)) {
      if (indexBad) {
        Rejected<EArgumentOutOfRangeException>(ABuffer, AModel,
                                               [&] { ABuffer.ExtractToBytes(bytes, count, append, index); });
      } else {
        Rejected<EIdNotEnoughDataInBuffer>(ABuffer, AModel,
                                           [&] { ABuffer.ExtractToBytes(bytes, count, append, index); });
      }
      break;
    }
    ABuffer.ExtractToBytes(bytes, count, append, index);
    TIdBytes expected{'z', 'z', 'z'};
    if (append) {
      expected.insert(expected.end(), AModel.begin() + from, AModel.begin() + from + n);
    } else if (n > 0) {
      if (expected.size() < n) expected.resize(n);
      std::copy(AModel.begin() + from, AModel.begin() + from + n, expected.begin());
    }
    Require(bytes == expected, "ExtractToBytes gives the run");
    if (index < 0 && n > 0) {
      AModel.erase(AModel.begin(), AModel.begin() + n);
      VRemovedModel += n;
    }
    break;
  }
  case 4: { // to text, 8-bit
    const int32_t count = CountArg(AP.Next());
    if (count > static_cast<int32_t>(AModel.size())) {
      Rejected<EIdNotEnoughDataInBuffer>(ABuffer, AModel,
                                         [&] { ABuffer.ExtractToString(count, Shared8BitEncoding()); });
      break;
    }
    const String text = ABuffer.ExtractToString(count, Shared8BitEncoding());
    const size_t n = count < 0 ? AModel.size() : static_cast<size_t>(count);
    Require(text.size() == n, "ExtractToString decodes every byte");
    for (size_t i = 0; i < n; ++i) Require(text[i] == Char(AModel[i]), "ExtractToString gives the bytes");
    if (n > 0) {
      AModel.erase(AModel.begin(), AModel.begin() + n);
      VRemovedModel += n;
    }
    break;
  }
  case 5: { // to a stream
    const int32_t count = CountArg(AP.Next());
    const int32_t index = IndexArg(AP.Next(), AModel.size());
    TMemoryStream stream;
    size_t from = 0, n = 0;
    bool indexBad = false;
    if (!ExtractRun(AModel, count, index, from, n, indexBad)) {
      if (indexBad) {
        Rejected<EArgumentOutOfRangeException>(ABuffer, AModel,
                                               [&] { ABuffer.ExtractToStream(&stream, count, index); });
      } else {
        Rejected<EIdNotEnoughDataInBuffer>(ABuffer, AModel,
                                           [&] { ABuffer.ExtractToStream(&stream, count, index); });
      }
      break;
    }
    ABuffer.ExtractToStream(&stream, count, index);
    Require(StreamBytes(stream) == std::string(AModel.begin() + from, AModel.begin() + from + n),
            "ExtractToStream writes the run");
    if (index < 0 && n > 0) {
      AModel.erase(AModel.begin(), AModel.begin() + n);
      VRemovedModel += n;
    }
    break;
  }
  case 6: { // to another buffer, or to the tail of this one
    const int32_t count = CountArg(AP.Next());
    const bool self = (AP.Next() & 1) != 0;
    TIdBuffer other;
    TIdBuffer& target = self ? ABuffer : other;
    if (count > static_cast<int32_t>(AModel.size())) {
      Rejected<EIdNotEnoughDataInBuffer>(ABuffer, AModel, [&] { ABuffer.ExtractToIdBuffer(target, count); });
      break;
    }
    ABuffer.ExtractToIdBuffer(target, count);
    const size_t n = count < 0 ? AModel.size() : static_cast<size_t>(count);
    const TModel run(AModel.begin(), AModel.begin() + n);
    AModel.erase(AModel.begin(), AModel.begin() + n);
    if (n > 0) VRemovedModel += n;
    if (self) {
      AModel.insert(AModel.end(), run.begin(), run.end());
    } else {
      Require(Same(other, run), "ExtractToIdBuffer appends the run");
    }
    break;
  }
  case 7: { // search for a sequence
    const TIdBytes seq = AP.Take(AP.Next() % 5);
    const int32_t start = static_cast<int32_t>(AP.Next() % (AModel.size() + 2)) - 1;
    if (AModel.empty()) {
      Require(ABuffer.IndexOf(seq, start) == -1, "an empty buffer finds nothing before any check");
    } else if (seq.empty() || start < 0 || static_cast<size_t>(start) >= AModel.size()) {
      Rejected<EIdException>(ABuffer, AModel, [&] { ABuffer.IndexOf(seq, start); });
    } else {
      const auto hit = std::search(AModel.begin() + start, AModel.end(), seq.begin(), seq.end());
      const int32_t expected = hit == AModel.end() ? -1 : static_cast<int32_t>(hit - AModel.begin());
      Require(ABuffer.IndexOf(seq, start) == expected, "IndexOf finds the first whole sequence");
    }
    break;
  }
  case 8: { // search for a byte
    const uint8_t byte = AP.Next();
    const int32_t start = static_cast<int32_t>(AP.Next() % (AModel.size() + 2)) - 1;
    if (AModel.empty()) {
      Require(ABuffer.IndexOf(byte, start) == -1, "an empty buffer finds nothing");
    } else if (start < 0 || static_cast<size_t>(start) >= AModel.size()) {
      Rejected<EIdException>(ABuffer, AModel, [&] { ABuffer.IndexOf(byte, start); });
    } else {
      const auto hit = std::find(AModel.begin() + start, AModel.end(), byte);
      const int32_t expected = hit == AModel.end() ? -1 : static_cast<int32_t>(hit - AModel.begin());
      Require(ABuffer.IndexOf(byte, start) == expected, "IndexOf finds the byte");
    }
    break;
  }
  case 9: { // peek
    const int32_t index = static_cast<int32_t>(AP.Next() % (AModel.size() + 2)) - 1;
    if (index < 0 || static_cast<size_t>(index) >= AModel.size()) {
      Rejected<EIdException>(ABuffer, AModel, [&] { ABuffer.PeekByte(index); });
    } else {
      Require(ABuffer.PeekByte(index) == AModel[index], "PeekByte gives the byte");
    }
    break;
  }
  case 10:
    ABuffer.CompactHead((AP.Next() & 1) != 0);
    break;
  case 11: { // capacity
    const int32_t value = static_cast<int32_t>(AModel.size()) + AP.Next() - 16;
    if (value < static_cast<int32_t>(AModel.size())) {
      Rejected<EIdException>(ABuffer, AModel, [&] { ABuffer.SetCapacity(value); });
    } else {
      ABuffer.SetCapacity(value);
      Require(ABuffer.Capacity() == value, "Capacity takes the value");
    }
    break;
  }
  case 12:
    ABuffer.SetGrowthFactor(AP.Next() * 16);
    break;
  case 13: { // straight into the tail
    const int32_t reserved = AP.Next() + 1;
    const int32_t committed = AP.Next() % (reserved + 1);
    uint8_t* tail = ABuffer.ReserveTail(reserved);
    for (int32_t i = 0; i < reserved; ++i) tail[i] = static_cast<uint8_t>(i * 7 + 1);
    ABuffer.CommitTail(committed);
    for (int32_t i = 0; i < committed; ++i) AModel.push_back(static_cast<uint8_t>(i * 7 + 1));
    break;
  }
  case 14: { // integers in network order
    const TIdBytes raw = AP.Take(8);
    uint8_t value[8] = {};
    std::copy(raw.begin(), raw.end(), value);
    switch (AP.Next() % 4) {
    case 0:
      ABuffer.WriteUInt8(value[0]);
      AModel.push_back(value[0]);
      break;
    case 1:
      ABuffer.WriteUInt16(BigEndian<uint16_t>(value));
      AppendBigEndian(AModel, BigEndian<uint16_t>(value));
      break;
    case 2:
      ABuffer.WriteUInt32(BigEndian<uint32_t>(value));
      AppendBigEndian(AModel, BigEndian<uint32_t>(value));
      break;
    default:
      ABuffer.WriteUInt64(BigEndian<uint64_t>(value));
      AppendBigEndian(AModel, BigEndian<uint64_t>(value));
      break;
    }
    break;
  }
  case 15: { // integers back
    const unsigned width = 1u << (AP.Next() % 4);
    if (AModel.size() < width) {
      Rejected<EIdNotEnoughDataInBuffer>(ABuffer, AModel, [&] {
        if (width == 1) ABuffer.ExtractToUInt8();
        if (width == 2) ABuffer.ExtractToUInt16();
        if (width == 4) ABuffer.ExtractToUInt32();
        if (width == 8) ABuffer.ExtractToUInt64();
      });
      break;
    }
    uint64_t got = 0;
    if (width == 1) got = ABuffer.ExtractToUInt8();
    if (width == 2) got = ABuffer.ExtractToUInt16();
    if (width == 4) got = ABuffer.ExtractToUInt32();
    if (width == 8) got = ABuffer.ExtractToUInt64();
    uint64_t expected = 0;
    for (unsigned i = 0; i < width; ++i) expected = (expected << 8) | AModel[i];
    Require(got == expected, "integers come back from network order");
    AModel.erase(AModel.begin(), AModel.begin() + width);
    VRemovedModel += width;
    break;
  }
  case 16: { // save; the bytes stay
    TMemoryStream stream;
    ABuffer.SaveToStream(&stream);
    Require(StreamBytes(stream) == std::string(AModel.begin(), AModel.end()),
            "SaveToStream writes every byte");
    break;
  }
  case 17:
    ABuffer.Clear();
    AModel.clear();
    break;
  case 18: { // text, 8-bit
    const TIdBytes bytes = AP.Take(AP.Next() % 32);
    String text;
    for (uint8_t b : bytes) text += Char(b);
    ABuffer.Write(text, Shared8BitEncoding());
    AModel.insert(AModel.end(), bytes.begin(), bytes.end());
    break;
  }
  default: { // from a stream: <0 from the position, 0 the whole stream, >0 at most that many
    const TIdBytes bytes = AP.Take(AP.Next() % 64);
    const int64_t position = bytes.empty() ? 0 : AP.Next() % (bytes.size() + 1);
    const int64_t count = static_cast<int8_t>(AP.Next());
    TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(position);
    ABuffer.Write(&stream, count);
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t from = count == 0 ? 0 : position;
    const int64_t n = count == 0 ? size : count < 0 ? size - position : std::min(count, size - position);
    if (n > 0) AModel.insert(AModel.end(), bytes.begin() + from, bytes.begin() + from + n);
    break;
  }
  }
  Require(Same(ABuffer, AModel), "the buffer holds what the model holds");
  Require(ABuffer.Capacity() >= ABuffer.Size(), "the storage holds the data");
  Require(VRemovedReported == VRemovedModel, "OnBytesRemoved reports every removal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 4096) return 0;
  fuzzio::KeepStack();
  TProgram program(AData, ASize);
  int64_t reported = 0;
  int64_t modelled = 0;
  TIdBuffer buffer([&reported](TObject*, int32_t ABytes) { reported += ABytes; });
  // A small growth factor now and then, so that compaction and trimming run
  // on short inputs too.
  if (program.More()) buffer.SetGrowthFactor(program.Next() % 2 ? 4 : TIdBuffer::DefaultGrowthFactor);
  TModel model;
  while (program.More()) Step(program, buffer, model, reported, modelled);
  return 0;
}
