// The compressor with the zlib engine: bodies from the gzip program and from
// zlib itself inflated back in every format the HTTP client meets, damaged
// bodies refused, the output bound, and compression over an I/O handler.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "mime/IdCompressorZLib.h"
#include "tests/io/ScriptedIOHandler.h"
#include "tests/peers/PeerProcess.h"

using namespace bw;

namespace {

// Copies the characters byte for byte, so the literals in this file name their exact bytes.
TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

// Text that compresses well, with a stretch of noise that does not.
TIdBytes Sample(size_t ASize) {
  // Blocks of 4096 bytes follow the pattern text, noise, text. For example, i = 5000 gives 5000 /
  // 4096 = 1, so it is noise, and i = 9000 gives 2, so it is text. Roughly a third of the sample
  // therefore does not compress.
  TIdBytes result(ASize);
  // The seed is fixed, so every run and every call with the same size yields the same bytes. Later
  // tests rely on this when they compare two Sample calls.
  uint32_t noise = 12345;
  for (size_t i = 0; i < ASize; ++i) {
    // Unsigned 32-bit arithmetic wraps around, which is well defined. The top byte is used because
    // it varies more than the low bits of such a recurrence.
    noise = noise * 1103515245 + 12345;
    result[i] = (i / 4096) % 3 == 1 ? static_cast<uint8_t>(noise >> 24)
                                    : static_cast<uint8_t>("lorem ipsum "[i % 12]);
  }
  return result;
}

// Runs the gzip program over AData with its arguments; the compressed bytes.
TIdBytes GzipCommand(const TIdBytes& AData, const std::string& AArguments,
                     const std::string& AName = "body") {
  // When gzip cannot be found, a runtime_error is thrown. This makes the calling test fail instead
  // of comparing against nothing.
  const std::string gzip = bwtest::FindProgram("gzip");
  if (gzip.empty()) throw std::runtime_error("the gzip program is not installed");
  bwtest::TScratchDir dir("bw-gzip");
  // The file carries AName so that the gzip header holds that name when -n is not given.
  const std::string input = dir.Write(AName, std::string(AData.begin(), AData.end()));
  const std::string output = dir.File("out.gz");
  // The -c option sends the compressed data to standard output, which the shell redirects to the
  // output file. The paths are single-quoted, so the scratch names must not contain a quote.
  const std::string command = gzip + " -c " + AArguments + " '" + input + "' > '" + output + "'";
  // A non-zero status from the shell means gzip did not finish, and the test is stopped before it
  // reads a partial file.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("gzip failed: " + command);
  const std::string result = bwtest::ReadWholeFile(output);
  return TIdBytes(result.begin(), result.end());
}

// zlib's own one-call compression, independent of the engine's streaming.
TIdBytes ZLibCompress(const TIdBytes& AData, int AWindowBits, gz_header* AHeader = nullptr) {
  // Zero-initialising the stream leaves zalloc, zfree and opaque null, so zlib uses its default
  // allocator.
  z_stream stream{};
  // In zlib, AWindowBits chooses the wrapper: 15 gives zlib, -15 gives raw deflate, and 31 gives
  // gzip. The 8 is the memory level. EXPECT is used instead of ASSERT because a fatal assertion
  // cannot be used in a function that returns a value.
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (AHeader) {
    // A header can only be set on a gzip stream, so callers pass AHeader only together with 31.
    EXPECT_EQ(deflateSetHeader(&stream, AHeader), Z_OK);
  }
  // The buffer is large enough for one deflate call with Z_FINISH to complete. If it were too
  // small, deflate would not return Z_STREAM_END and the next check would fail.
  TIdBytes out(deflateBound(&stream, AData.size()) + 64);
  stream.next_in = const_cast<uint8_t*>(AData.data());
  stream.avail_in = static_cast<uInt>(AData.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer is trimmed to the bytes actually produced, so callers can use its end as the end of
  // the body.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

using TDecompress = void (TIdZLibCompressorBase::*)(TStream*, TStream*);

// The operation is passed as a member pointer, so each test picks the format reader. A new
// compressor is built on every call, so neither the bound nor any stream state carries over from
// an earlier call.
TIdBytes Decompress(TDecompress AOperation, const TIdBytes& ABody,
                    int64_t AMax = TIdZLibCompressorBase::DefaultMaxDecompressedSize) {
  TIdCompressorZLib compressor;
  compressor.SetMaxDecompressedSize(AMax);
  TBytesStream in(ABody);
  TBytesStream out;
  (compressor.*AOperation)(&in, &out);
  // Everything written, including anything written before an exception, is dropped when an
  // exception escapes. Tests that check partial output therefore build their own streams.
  return out.Bytes();
}

// This reads the body strictly as gzip.
TIdBytes Gunzip(const TIdBytes& ABody) {
  return Decompress(&TIdZLibCompressorBase::DecompressGZipStream, ABody);
}
// This is the HTTP deflate reader, which accepts gzip, zlib and raw deflate bodies, as the tests
// below show.
TIdBytes Inflate(const TIdBytes& ABody) {
  return Decompress(&TIdZLibCompressorBase::DecompressDeflateStream, ABody);
}

// The sizes cover an empty input, a single byte, and inputs large enough to span many noise
// blocks. The compression levels are the fastest, the default and the strongest.
TEST(IdCompressorZLib, InflatesBodiesFromTheGzipProgram) {
  struct Case {
    size_t Size;
    std::string Arguments;
  };
  // -n leaves the file name out of the header; without it the name is there.
  for (const Case& c :
       {Case{0, "-n"}, Case{1, "-n"}, Case{5000, "-1"}, Case{300000, "-9 -n"}, Case{300000, ""}}) {
    SCOPED_TRACE(std::to_string(c.Size) + " " + c.Arguments);
    const TIdBytes plain = Sample(c.Size);
    // The long name fills the header's name field in the cases without -n, so the reader must skip
    // it.
    const TIdBytes body = GzipCommand(plain, c.Arguments, "a-rather-long-file-name.txt");
    EXPECT_EQ(Gunzip(body), plain);
    // An HTTP "deflate" body that is really gzip is found by its magic bytes.
    EXPECT_EQ(Inflate(body), plain);
  }
}

// The gzip format allows members to be concatenated. Their outputs must join in order, with no
// bytes between them.
TEST(IdCompressorZLib, InflatesMembersOneAfterAnother) {
  TIdBytes body = GzipCommand(Bytes("first "), "-n");
  const TIdBytes second = GzipCommand(Sample(70000), "-n");
  body.insert(body.end(), second.begin(), second.end());
  TIdBytes expected = Bytes("first ");
  const TIdBytes sample = Sample(70000);
  expected.insert(expected.end(), sample.begin(), sample.end());
  // The second member is larger than 64 KiB, so the reader must keep going after the end of the
  // first member rather than stop there.
  EXPECT_EQ(Gunzip(body), expected);
}

// Every optional header field, set through zlib, is skipped, and the header
// checksum is checked.
TEST(IdCompressorZLib, ReadsEveryGzipHeaderField) {
  // The extra field holds one well-formed subfield: two ID bytes, a little-endian length of 3,
  // then three data bytes.
  uint8_t extra[] = {'A', 'B', 3, 0, 'x', 'y', 'z'};
  uint8_t name[] = "name.txt";
  uint8_t comment[] = "a comment";
  gz_header header{};
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = name;
  header.comment = comment;
  // A non-zero hcrc asks zlib to write the header CRC-16 after the optional fields.
  header.hcrc = 1;
  const TIdBytes plain = Sample(20000);
  TIdBytes body = ZLibCompress(plain, 31, &header);
  // Offset 3 is the gzip flag byte. This check confirms that zlib actually wrote all four optional
  // parts before the reader is tested on them.
  EXPECT_EQ(body[3], 0x1E);
  EXPECT_EQ(Gunzip(body), plain);

  body[12] ^= 1; // inside the extra field: the header checksum fails
  EXPECT_THROW(Gunzip(body), EIdCompressedDataError);
}

// Same data, two wrappers.
TEST(IdCompressorZLib, InflatesZLibAndRawDeflateBodies) {
  const TIdBytes plain = Sample(200000);
  const TIdBytes zlib = ZLibCompress(plain, 15);
  const TIdBytes raw = ZLibCompress(plain, -15);
  EXPECT_EQ(Inflate(zlib), plain);
  EXPECT_EQ(Inflate(raw), plain);
  // Both of these also take a zlib body, so the HTTP deflate path with its header check and the
  // plain inflate path are each exercised.
  EXPECT_EQ(Decompress(&TIdZLibCompressorBase::InflateStream, zlib), plain);
  EXPECT_EQ(Decompress(&TIdZLibCompressorBase::DecompressHTTPDeflate, zlib), plain);
  // A small window in the header is still zlib.
  EXPECT_EQ(Inflate(ZLibCompress(plain, 9)), plain);
  // No body at all gives nothing.
  EXPECT_EQ(Inflate({}), TIdBytes{});
  // An empty gzip body is accepted and produces empty output rather than a truncation error.
  EXPECT_EQ(Gunzip({}), TIdBytes{});
}

// One compressor is reused for every format, so nothing from one compression may leak into the
// next.
TEST(IdCompressorZLib, CompressesInEveryFormat) {
  const TIdBytes plain = Sample(150000);
  TIdCompressorZLib compressor;
  struct Case {
    int32_t WindowBits;
    TDecompress Back;
  };
  for (const Case& c : {Case{15, &TIdZLibCompressorBase::InflateStream},
                        Case{-15, &TIdZLibCompressorBase::DecompressDeflateStream},
                        Case{31, &TIdZLibCompressorBase::DecompressGZipStream}}) {
    SCOPED_TRACE(c.WindowBits);
    TBytesStream in(plain);
    TBytesStream out;
    // The arguments are level 9, the case's window bits, memory level 9 and the default strategy.
    // The window bits alone decide the wrapper that the matching reader expects.
    compressor.CompressFTPDeflate(&in, &out, 9, c.WindowBits, 9, Z_DEFAULT_STRATEGY);
    // This holds because two thirds of the sample is repeated text.
    EXPECT_LT(out.Size(), static_cast<int64_t>(plain.size()));
    EXPECT_EQ(Decompress(c.Back, out.Bytes()), plain);
  }
  TBytesStream in(plain);
  TBytesStream out;
  // The body written here must pass the header check of DecompressHTTPDeflate.
  compressor.CompressHTTPDeflate(&in, &out, IdZLibDefaultCompression);
  EXPECT_EQ(Decompress(&TIdZLibCompressorBase::DecompressHTTPDeflate, out.Bytes()), plain);

  TBytesStream again(plain);
  // Argument values that zlib's setup refuses raise EIdCompressorError. They are not silently
  // replaced by defaults.
  EXPECT_THROW(compressor.CompressStream(&again, &out, 42, 15, 8, 0), EIdCompressorError);
  EXPECT_THROW(compressor.DecompressStream(&again, &out, 99), EIdCompressorError);
}

// With 15 the reader inspects the first bytes and accepts a zlib or a gzip wrapper. With -15 it
// reads raw deflate.
TEST(IdCompressorZLib, FTPWindowBitsFindTheHeaderByLooking) {
  const TIdBytes plain = Sample(30000);
  TIdCompressorZLib compressor;
  for (const TIdBytes& body : {ZLibCompress(plain, 15), GzipCommand(plain, "-n")}) {
    TBytesStream in(body);
    TBytesStream out;
    compressor.DecompressFTPDeflate(&in, &out, 15);
    EXPECT_EQ(out.Bytes(), plain);
  }
  TBytesStream in(ZLibCompress(plain, -15));
  TBytesStream out;
  compressor.DecompressFTPDeflate(&in, &out, -15);
  EXPECT_EQ(out.Bytes(), plain);
}

// Every cut of a body, in its header, its data or its trailer, is refused.
TEST(IdCompressorZLib, TruncatedBodiesAreRefused) {
  const TIdBytes plain = Sample(100000);
  const TIdBytes gzip = GzipCommand(plain, "");
  const TIdBytes zlib = ZLibCompress(plain, 15);
  const TIdBytes raw = ZLibCompress(plain, -15);
  for (const TIdBytes* body : {&gzip, &zlib, &raw}) {
    // Cuts of 1, 2, 5 and 11 bytes end inside or just after the header. The half cut ends in the
    // data. The last three cuts end near or inside the trailer: for gzip, size - 4 keeps the
    // CRC-32 but loses the length, and for zlib it removes the whole Adler-32.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{5}, size_t{11}, body->size() / 2, body->size() - 9,
                       body->size() - 4, body->size() - 1}) {
      SCOPED_TRACE(cut);
      const TIdBytes part(body->begin(), body->begin() + static_cast<ptrdiff_t>(cut));
      // The HTTP deflate reader must refuse every format when it is cut, not only gzip.
      EXPECT_THROW(Inflate(part), EIdCompressedDataError);
      // Only the gzip body is also given to the strict gzip reader, because the other bodies are
      // not gzip.
      if (body == &gzip) {
        EXPECT_THROW(Gunzip(part), EIdCompressedDataError);
      }
    }
  }
}

TEST(IdCompressorZLib, BadChecksumsAndDamagedDataAreRefused) {
  const TIdBytes plain = Sample(50000);
  const TIdBytes gzip = GzipCommand(plain, "-n");
  // The body is taken by value, so each damaged copy leaves the original intact for the next case.
  // Flipping 0x40 changes the byte whatever its value.
  auto damaged = [](TIdBytes ABody, size_t AIndex) {
    ABody[AIndex] ^= 0x40;
    return ABody;
  };
  // This returns the message so that each damage can be matched to the specific check that caught
  // it.
  auto message = [](const TIdBytes& ABody) -> String {
    try {
      Gunzip(ABody);
    } catch (const EIdCompressedDataError& e) {
      return e.Message();
    }
    return u"(nothing raised)";
  };
  // The gzip trailer is a CRC-32 followed by a 4-byte length. So size - 8 is the first CRC byte,
  // and size - 2 lies inside the length.
  EXPECT_EQ(message(damaged(gzip, gzip.size() - 8)), RSGZipChecksum);
  EXPECT_EQ(message(damaged(gzip, gzip.size() - 2)), RSGZipLength);
  // Bytes 0 and 2 are the first magic byte and the compression method. Damage to either means the
  // data is not a member at all.
  EXPECT_EQ(message(damaged(gzip, 0)), RSGZipNotAMember);
  EXPECT_EQ(message(damaged(gzip, 2)), RSGZipNotAMember);
  // The -n body has a flag byte with no optional fields, so flipping 0x40 sets only a reserved
  // flag bit.
  EXPECT_EQ(message(damaged(gzip, 3)), RSGZipReservedFlags);
  // Damage in the middle of the data may surface as any inflate error, so only the exception type
  // is checked.
  EXPECT_THROW(Gunzip(damaged(gzip, gzip.size() / 2)), EIdCompressedDataError);

  TIdBytes trailing = gzip;
  trailing.push_back(0);
  // A single byte after a complete member is too short to start a new member, and it is reported
  // as trailing data.
  EXPECT_EQ(message(trailing), RSGZipTrailingData);

  // The Adler-32 check of the zlib format.
  const TIdBytes zlib = ZLibCompress(plain, 15);
  // The last four bytes of a zlib body are its Adler-32, so both size - 1 and size - 3 damage the
  // checksum.
  EXPECT_THROW(Inflate(damaged(zlib, zlib.size() - 1)), EIdCompressedDataError);
  EXPECT_THROW(Decompress(&TIdZLibCompressorBase::InflateStream, damaged(zlib, zlib.size() - 3)),
               EIdCompressedDataError);
}

TEST(IdCompressorZLib, HTTPDeflateChecksTheHeaderAndKeepsThePosition) {
  TIdCompressorZLib compressor;
  // These two bytes fail the zlib header check. 0x789D is 30877, which leaves a remainder of 1
  // when divided by 31, while RFC 1950 requires a multiple of 31.
  TBytesStream bad(Bytes("\x78\x9d rest"));
  TBytesStream out;
  try {
    compressor.DecompressHTTPDeflate(&bad, &out);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), RSZLibInvalidHeader);
  }
  // One byte is too few to hold a zlib header at all.
  TBytesStream one(Bytes("\x78"));
  EXPECT_THROW(compressor.DecompressHTTPDeflate(&one, &out), EIdException);

  TIdBytes body = Bytes("ab");
  const TIdBytes zlib = ZLibCompress(Bytes("hello"), 15);
  body.insert(body.end(), zlib.begin(), zlib.end());
  TBytesStream in(body);
  // Reading starts at the current position, so the two leading bytes are never taken for a header.
  in.SetPosition(2);
  compressor.DecompressHTTPDeflate(&in, &out);
  EXPECT_EQ(out.Bytes(), Bytes("hello"));
  // After a successful decompression the input stream is back at the position it started from, not
  // behind the data.
  EXPECT_EQ(in.Position(), 2);
}

// This differs from HTTP deflate: InflateStream leaves the position just past the end of the
// deflate data.
TEST(IdCompressorZLib, InflatingLeavesTheInputBehindTheData) {
  TIdBytes body = ZLibCompress(Sample(100000), 15);
  body.insert(body.end(), {'n', 'e', 'x', 't'});
  TIdCompressorZLib compressor;
  TBytesStream in(body);
  TBytesStream out;
  compressor.InflateStream(&in, &out);
  // The four bytes after the zlib trailer are still unread, so they can be consumed by the next
  // reader.
  EXPECT_EQ(in.Position(), static_cast<int64_t>(body.size()) - 4);
}

TEST(IdCompressorZLib, OutputIsBounded) {
  // The default bound is 256 MiB, which is 256 shifted left by 20.
  EXPECT_EQ(TIdCompressorZLib().MaxDecompressedSize(), int64_t{256} << 20);
  // Ten MiB of zeros in about ten KiB.
  const TIdBytes zeros(10 << 20, 0);
  const TIdBytes gzip = ZLibCompress(zeros, 31);
  const TIdBytes zlib = ZLibCompress(zeros, 15);
  const TIdBytes raw = ZLibCompress(zeros, -15);
  // Under 20000 bytes of input expand to 10 MiB, a ratio of more than 500 to 1. Without a bound,
  // such a body could make the reader allocate far more than it received.
  EXPECT_LT(gzip.size(), 20000u);
  for (const TIdBytes* body : {&gzip, &zlib, &raw}) {
    for (TDecompress operation :
         {&TIdZLibCompressorBase::DecompressDeflateStream, &TIdZLibCompressorBase::DecompressGZipStream}) {
      // The strict gzip reader is only given the gzip body.
      if (operation == &TIdZLibCompressorBase::DecompressGZipStream && body != &gzip) continue;
      TIdCompressorZLib compressor;
      // This is a 1 MiB bound against 10 MiB of output.
      compressor.SetMaxDecompressedSize(1 << 20);
      TBytesStream in(*body);
      TBytesStream out;
      EXPECT_THROW((compressor.*operation)(&in, &out), EIdDecompressedSizeExceeded);
      // Even when the bound is hit, no more than the bound has reached the destination.
      EXPECT_LE(out.Size(), 1 << 20);
    }
    // A bound exactly equal to the output size, 10 << 20, is still allowed, so the limit is
    // inclusive.
    EXPECT_EQ(Decompress(&TIdZLibCompressorBase::DecompressDeflateStream, *body, 10 << 20).size(),
              zeros.size());
    // A bound of -1 switches the limit off.
    EXPECT_EQ(Decompress(&TIdZLibCompressorBase::DecompressDeflateStream, *body, -1).size(), zeros.size());
  }
  // The bound covers all members of a gzip body together.
  TIdBytes two = ZLibCompress(TIdBytes(600000, 'a'), 31);
  const TIdBytes copy = two;
  two.insert(two.end(), copy.begin(), copy.end());
  // Each member inflates to 600000 bytes. Together they are exactly 1200000, which passes. A bound
  // of 1000000 fails even though each member alone is under it, because the count is not reset
  // between members.
  EXPECT_EQ(Decompress(&TIdZLibCompressorBase::DecompressGZipStream, two, 1200000).size(), 1200000u);
  EXPECT_THROW(Decompress(&TIdZLibCompressorBase::DecompressGZipStream, two, 1000000),
               EIdDecompressedSizeExceeded);
}

// A stream that records the largest single read and write made on it.
class TPieceCountingStream : public TBytesStream {
public:
  using TBytesStream::Read;
  using TBytesStream::TBytesStream;
  using TBytesStream::Write;
  // Only the size asked for is recorded, not the size returned. So the test limits the reader's
  // buffer, not the data available.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    LargestRead = std::max(LargestRead, ACount);
    return TBytesStream::Read(ABuffer, ACount);
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    LargestWrite = std::max(LargestWrite, ACount);
    return TBytesStream::Write(ABuffer, ACount);
  }
  int64_t LargestRead = 0;
  int64_t LargestWrite = 0;
};

// The 3 MiB sample is well above the 64 KiB pieces checked below. If the reader buffered the whole
// body, or the whole output, in one call, the limits would fail.
TEST(IdCompressorZLib, StreamsInPieces) {
  const TIdBytes plain = Sample(3 << 20);
  TPieceCountingStream in(GzipCommand(plain, "-n"));
  TPieceCountingStream out;
  TIdCompressorZLib compressor;
  compressor.DecompressGZipStream(&in, &out);
  EXPECT_EQ(out.Bytes(), plain);
  EXPECT_LE(in.LargestRead, 64 * 1024);
  EXPECT_LE(out.LargestWrite, 64 * 1024);
}

// The body written to the decompressing stream in pieces of APiece bytes,
// as the HTTP client's framing hands it over.
TIdBytes Streamed(const TIdBytes& ABody, bool AGZip, size_t APiece,
                  int64_t AMax = TIdZLibCompressorBase::DefaultMaxDecompressedSize) {
  TIdCompressorZLib compressor;
  compressor.SetMaxDecompressedSize(AMax);
  TBytesStream out;
  // The returned sink owns no destination; it writes into out, which must outlive it. AGZip
  // chooses the strict gzip reader over the HTTP deflate detection.
  std::unique_ptr<TIdDecompressingStream> sink = compressor.MakeDecompressingStream(&out, AGZip);
  // The last piece is shortened to whatever remains, so a body of 10 bytes in pieces of 7 is
  // written as 7 and then 3.
  for (size_t at = 0; at < ABody.size(); at += APiece)
    sink->WriteBuffer(ABody.data() + at, static_cast<int64_t>(std::min(APiece, ABody.size() - at)));
  // The sink's position counts compressed bytes accepted, not bytes produced.
  EXPECT_EQ(sink->Position(), static_cast<int64_t>(ABody.size()));
  // Finish comes after the last write and marks the end of the body. A body cut at a piece
  // boundary is otherwise indistinguishable from one still arriving.
  sink->Finish();
  return out.Bytes();
}

TEST(IdCompressorZLib, InflatesWhileTheBodyIsWritten) {
  const TIdBytes plain = Sample(300000);
  TIdBytes members = GzipCommand(Bytes("first "), "-n");
  const TIdBytes second = GzipCommand(plain, "");
  members.insert(members.end(), second.begin(), second.end());
  TIdBytes both = Bytes("first ");
  both.insert(both.end(), plain.begin(), plain.end());
  gz_header header{};
  uint8_t name[] = "name.txt";
  header.name = name;
  header.hcrc = 1;
  struct Case {
    const char* What;
    TIdBytes Body;
    bool GZip;
    TIdBytes Plain;
  };
  const Case cases[] = {
      {"gzip program", GzipCommand(plain, "-9"), true, plain},
      {"two members", members, true, both},
      {"header fields", ZLibCompress(plain, 31, &header), true, plain},
      {"gzip as deflate", GzipCommand(plain, "-n"), false, plain},
      {"zlib", ZLibCompress(plain, 15), false, plain},
      {"raw deflate", ZLibCompress(plain, -15), false, plain},
      {"raw deflate of nothing", ZLibCompress({}, -15), false, {}},
      {"no body", {}, true, {}},
  };
  for (const Case& c : cases) {
    // Pieces of 1 byte split every header field, every member boundary and every trailer across
    // writes. Pieces of 70000 bytes are larger than the bodies of the small cases.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{70000}}) {
      SCOPED_TRACE(std::string(c.What) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(Streamed(c.Body, c.GZip, piece), c.Plain);
    }
  }
}

TEST(IdCompressorZLib, StreamingRefusesWhatTheWholeBodyOperationsRefuse) {
  const TIdBytes plain = Sample(100000);
  const TIdBytes gzip = GzipCommand(plain, "-n");
  const TIdBytes zlib = ZLibCompress(plain, 15);
  for (const TIdBytes* body : {&gzip, &zlib}) {
    for (size_t cut : {size_t{1}, size_t{5}, body->size() / 2, body->size() - 4, body->size() - 1}) {
      SCOPED_TRACE(cut);
      const TIdBytes part(body->begin(), body->begin() + static_cast<ptrdiff_t>(cut));
      // The body is cut at any of the listed points, including inside the header after 1 or 5
      // bytes, and must fail. It must not yield partial output as if complete.
      EXPECT_THROW(Streamed(part, body == &gzip, 1000), EIdCompressedDataError);
    }
  }
  auto message = [](const TIdBytes& ABody, bool AGZip) -> String {
    try {
      Streamed(ABody, AGZip, 333);
    } catch (const EIdCompressedDataError& e) {
      return e.Message();
    }
    return u"(nothing raised)";
  };
  TIdBytes damaged = gzip;
  damaged[damaged.size() - 8] ^= 0x40; // the CRC-32
  EXPECT_THROW(Streamed(damaged, true, 333), EIdCompressedDataError);
  damaged = gzip;
  damaged[0] ^= 0x40;
  EXPECT_EQ(message(damaged, true), RSGZipNotAMember);
  TIdBytes trailing = gzip;
  trailing.push_back(0);
  EXPECT_EQ(message(trailing, true), RSGZipTrailingData);
  trailing.push_back(0);
  // Two trailing zero bytes are still reported as trailing data, not as the start of a damaged
  // member.
  EXPECT_EQ(message(trailing, true), RSGZipTrailingData);

  // The bound covers all members together.
  TIdBytes two = ZLibCompress(TIdBytes(600000, 'a'), 31);
  const TIdBytes copy = two;
  two.insert(two.end(), copy.begin(), copy.end());
  EXPECT_EQ(Streamed(two, true, 4096, 1200000).size(), 1200000u);
  EXPECT_THROW(Streamed(two, true, 4096, 1000000), EIdDecompressedSizeExceeded);
  // 10 MiB of zeros against a 1 MiB bound. Here the deflate detection path hits the bound.
  EXPECT_THROW(Streamed(ZLibCompress(TIdBytes(10 << 20, 0), 15), false, 4096, 1 << 20),
               EIdDecompressedSizeExceeded);
}

// The fake clock is installed before the handler opens and restored in TearDown. This way the
// scripted timeouts do not leak into other tests.
class CompressorIOTest : public ::testing::Test {
protected:
  void SetUp() override {
    iohtest::TFakeClock::Install();
    H.Open();
  }
  void TearDown() override { iohtest::TFakeClock::Restore(); }
  iohtest::TScriptedIOHandler H;
  TIdCompressorZLib Compressor;
};

TEST_F(CompressorIOTest, CompressesToAndInflatesFromAnIOHandler) {
  const TIdBytes plain = Sample(200000);
  TBytesStream in(plain);
  // The arguments are level 6, window bits 15, memory level 8 and strategy 0, giving a
  // zlib-wrapped body sent through the handler.
  Compressor.CompressFTPToIO(&in, &H, 6, 15, 8, 0);
  // These are the bytes the compressor wrote to the handler. They are checked first with an
  // independent whole-body inflate.
  std::string sent = H.SentText();
  EXPECT_EQ(Decompress(&TIdZLibCompressorBase::InflateStream, Bytes(sent)), plain);

  // Back, in small receives, with bytes behind the data left in the buffer.
  for (size_t i = 0; i < sent.size(); i += 1000) H.Data(std::string_view(sent).substr(i, 1000));
  // These bytes follow the compressed data in the same receive queue.
  H.Data("NEXT");
  TBytesStream out;
  // Reading stops at the end of the deflate data, so NEXT stays in the handler's buffer.
  Compressor.DecompressFTPFromIO(&H, &out, 15);
  EXPECT_EQ(out.Bytes(), plain);
  EXPECT_EQ(H.ReadString(4), u"NEXT");
}

TEST_F(CompressorIOTest, APeerThatStopsEarlyOrFallsSilentIsAnError) {
  const std::string body = [] {
    const TIdBytes zlib = ZLibCompress(Sample(10000), 15);
    return std::string(zlib.begin(), zlib.end());
  }();
  TBytesStream out;
  // The peer closes after half the body. The reader must report truncation, not return the partial
  // output.
  H.Data(body.substr(0, body.size() / 2)).PeerClose();
  EXPECT_THROW(Compressor.DecompressFTPFromIO(&H, &out, 15), EIdCompressedDataError);

  iohtest::TScriptedIOHandler silent;
  silent.Open();
  // Only ten bytes arrive and the connection stays open. The read waits out the timeout, which
  // surfaces as EIdReadTimeout, not as a data error.
  silent.SetReadTimeout(100);
  silent.Data(body.substr(0, 10));
  EXPECT_THROW(Compressor.DecompressFTPFromIO(&silent, &out, 15), EIdReadTimeout);
}

} // namespace
