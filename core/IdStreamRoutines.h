// Streams and byte arrays: reading and writing runs of bytes and text, reading
// one line, and the stream classes built on byte arrays (the abstract base
// stream, a stream that only counts, and a file stream that keeps writers out).
#pragma once

#include <cstdint>

#include "core/IdBytes.h"
#include "platform/Streams.h"
#include "platform/System.h"

namespace bw {

// The size of the pieces ReadLnFromStream reads.
constexpr int32_t ReadLnChunkSize = 2048;

// Reads up to ACount bytes (a negative count: everything to the end) into VBytes
// at AIndex, lengthening VBytes as needed but never shortening it. Returns the
// count read. A negative index reads nothing; a count beyond what a byte array
// can hold is cut to that.
int64_t ReadBytesFromStream(TStream* AStream, TIdBytes& VBytes, int64_t ACount, int32_t AIndex = 0);
// Reads up to ASize bytes (negative: to the end) and decodes what was read.
String ReadTextFromStream(TStream* AStream, int64_t ASize = -1, IIdTextEncodingPtr AEncoding = {});
// Writes the run of ABytes chosen by the length rule.
void WriteBytesToStream(TStream* AStream, const TIdBytes& ABytes, int32_t ASize = -1, int32_t AIndex = 0);
// Encodes the characters chosen by the text length rule and writes the bytes.
void WriteTextToStream(TStream* AStream, const String& AText, int32_t ALength = -1, int32_t AIndex = 1,
                       IIdTextEncodingPtr AEncoding = {});

// Reads one line from the stream's position. Returns false, with VLine empty,
// when the stream is already at its end (or yields no byte although its size
// says there are more).
//
// A line ends at the first LF, CR, or CR LF (also when the CR ends one chunk
// and the LF starts the next); the terminator is consumed and not part of the
// line. A negative AMaxLineLength means no limit. A line longer than the
// maximum is cut there: the stream is left just behind the last byte taken and
// the next call returns the rest. (A maximum of 0 takes no bytes, so it only
// ever consumes a terminator that comes first.) The stream ends up directly
// behind what was consumed.
bool ReadLnFromStream(TStream* AStream, String& VLine, int32_t AMaxLineLength = -1,
                      IIdTextEncodingPtr AEncoding = {});
// The same returning the line: empty at the end of the stream, or, with
// AExceptionIfEOF, EIdEndOfStream "End of stream: Class ReadLnFromStream at <position>".
String ReadLnFromStream(TStream* AStream, int32_t AMaxLineLength = -1, bool AExceptionIfEOF = false,
                        IIdTextEncodingPtr AEncoding = {});

// A stream whose four operations take byte arrays. Read allocates an array of
// the requested count, calls DoRead at offset 0 and copies what came back;
// Write copies the caller's memory into an array and calls DoWrite at offset 0
// (nothing for a count of 0 or less). A single call moves at most INT32_MAX
// bytes, the most a byte array is indexed for; it is then a short read or write.
class TIdBaseStream : public TStream {
public:
  using TStream::Read;
  using TStream::Write;
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ANewSize) override;

protected:
  // Fill VBuffer from AOffset on with up to ACount bytes; return the count.
  virtual int32_t DoRead(TIdBytes& VBuffer, int32_t AOffset, int32_t ACount) = 0;
  virtual int32_t DoWrite(const TIdBytes& ABuffer, int32_t AOffset, int32_t ACount) = 0;
  virtual int64_t DoSeek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual void DoSetSize(int64_t ANewSize) = 0;
};

// Stores nothing and counts: writes move the position and raise the size as a
// real stream would, reads find nothing. Used to compute the size of a
// stream's content before producing it.
class TIdCalculateSizeStream : public TIdBaseStream {
public:
  int64_t Size() override { return FSize; }

protected:
  int32_t DoRead(TIdBytes& VBuffer, int32_t AOffset, int32_t ACount) override;
  // Counts the bytes the request covers by the byte-array length rule.
  int32_t DoWrite(const TIdBytes& ABuffer, int32_t AOffset, int32_t ACount) override;
  // A target before the start becomes 0; one beyond INT64_MAX stays there.
  int64_t DoSeek(int64_t AOffset, TSeekOrigin AOrigin) override;
  // A negative size becomes 0; the position is pulled back to the size.
  void DoSetSize(int64_t ANewSize) override;

private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// A named file opened for reading while other writers are kept out
// (fmOpenRead | fmShareDenyWrite).
class TIdReadFileExclusiveStream : public TFileStream {
public:
  explicit TIdReadFileExclusiveStream(const String& AFileName);
};

} // namespace bw
