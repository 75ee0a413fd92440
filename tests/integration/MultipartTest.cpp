// Form bodies read by an independent multipart parser: Python's email package
// (tests/peers/multipart_parse.py) reads the body our stream produces from a
// pipe and reports each part's names, types, charset and data digest. Text
// fields in every transfer encoding and without one (non-ASCII text arriving
// as its UTF-8 bytes), names with quotes and non-ASCII letters, files of
// 0 bytes, 1 byte and binary content full of CR LF and "--", a caller's
// stream, and a 64 MiB file sent with the process's memory staying flat.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mime/IdMultipartFormData.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/peers/PeerProcess.h"

using namespace bw;
using namespace bwtest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// True when either the GCC macro or the Clang feature test reports the address sanitizer; only the
// memory-growth check in LargeFileWithFlatMemory reads it.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// One "part" line of the parser's report, read as whitespace-separated words, so each field is a
// single token: names and file names are compared against Hex() of the expected text, and Size
// stays text so it compares with std::to_string.
struct ParsedPart {
  std::string Name, FileName, Type, Transfer, Size, Sha256, Hex, Charset;
};

struct Parsed {
  std::vector<ParsedPart> Parts;
  // Starts at -1 so that a report with no "defects" line fails the EXPECT_EQ against 0 instead of
  // passing.
  int Defects = -1;
  // Counts only bytes that fwrite accepted, so a parser that stops reading early shows up as a
  // total below form.Size().
  int64_t BytesSent = 0;
};

// Two lowercase digits per byte, high nibble first: "v" (0x76) gives "76". Empty text gives "-",
// the word the tests expect in a column that has no value, since a whitespace-split line cannot
// hold an empty word.
std::string Hex(const std::string& AText) {
  if (AText.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : AText) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs sha256sum on a single-quoted path and keeps the first 64 characters of its output, the hex
// digest. Any failure gives an empty string, which the field test treats as "do not compare the
// digest".
std::string Sha256OfFile(const std::string& AFile) {
  FILE* pipe = ::popen(("sha256sum '" + AFile + "'").c_str(), "r");
  if (!pipe) return {};
  // fgets stops after 199 characters, which still holds the leading 64-digit digest however long
  // the path is.
  char line[200] = {};
  const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return ok ? std::string(line).substr(0, 64) : std::string();
}

// Streams the form's body into the parser, in pieces of 64 KiB, and reads
// back what it reports.
Parsed ParseWithPeer(TIdMultiPartFormDataStream& AForm, const TScratchDir& ADir) {
  const std::string python = FindProgram("python3");
  if (python.empty()) throw std::runtime_error("python3 is not installed");
  const std::string report = ADir.File("report.txt");
  // The content type, which carries the boundary, is the script's only argument. Its stdout
  // replaces report.txt on each call, so a second parse reads a fresh report.
  const std::string command = python + " " + BW_PEERS_DIR + "/multipart_parse.py '" +
                              Utf8(AForm.RequestContentType()) + "' > '" + report + "'";
  // Opened for writing: the form's body becomes the script's stdin.
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) throw std::runtime_error("cannot start the parser");
  Parsed parsed;
  std::vector<char> buffer(64 * 1024);
  // Read returning 0 or less ends the body. The guard caps the loop at a million 64 KiB reads
  // (about 61 GiB), so a stream that never reports its end cannot spin forever.
  for (int64_t guard = 0; guard < 1'000'000; ++guard) {
    const int64_t got = AForm.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (got <= 0) break;
    // A short write means the script stopped reading; sending stops and the caller's BytesSent
    // comparison exposes it.
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), pipe) != static_cast<size_t>(got)) break;
    parsed.BytesSent += got;
  }
  // pclose waits for the script to exit, so the report is complete before it is read; a nonzero
  // status means the script failed.
  EXPECT_EQ(::pclose(pipe), 0);
  std::istringstream lines(ReadWholeFile(report));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "part") {
      ParsedPart part;
      // Column order of a part line: name, file name, type, transfer, size, digest, hex data,
      // charset. A line with fewer words leaves the remaining fields empty.
      words >> part.Name >> part.FileName >> part.Type >> part.Transfer >> part.Size >> part.Sha256 >>
          part.Hex >> part.Charset;
      parsed.Parts.push_back(part);
    } else if (kind == "defects") {
      words >> parsed.Defects;
    }
  }
  return parsed;
}

// Deterministic bytes from ASeed, so the same seed always gives the same content. When bits 24 to
// 27 of the state are all zero, about one step in 16, "\r\n--" is appended instead of a byte, so
// boundary-like sequences run all through the data. The final resize trims a 4-byte insert that
// overshoots ASize.
std::string BinaryContent(size_t ASize, uint32_t ASeed) {
  std::string out;
  out.reserve(ASize);
  uint32_t x = ASeed;
  while (out.size() < ASize) {
    x = x * 1103515245u + 12345u;
    if ((x >> 24) % 16 == 0) {
      out += "\r\n--";
    } else {
      // Keeps bits 16 to 23 of the state as the byte.
      out += static_cast<char>(x >> 16);
    }
  }
  out.resize(ASize);
  return out;
}

int64_t PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark that never falls, so the difference between two readings is how
  // far the peak rose in between.
  return usage.ru_maxrss;
}

} // namespace

TEST(Multipart, FieldsAndFilesAsAParserSeesThem) {
  TScratchDir dir("bw-multipart");
  const std::string empty = dir.Write("empty.bin", "");
  const std::string one = dir.Write("one.txt", "x");
  // 300 KiB of seed-7 content on disk. The 5000 bytes from seed 11 are sent through the caller's
  // stream instead.
  const std::string binary = dir.Write("bin.dat", BinaryContent(300 * 1024, 7));
  const std::string streamed = BinaryContent(5000, 11);
  // The form reads this stream through a pointer (see the "stream" part), so it must outlive every
  // read of the form, including the second send.
  TBytesStream caller(TIdBytes(streamed.begin(), streamed.end()));
  // Quoted-printable carries text: its line breaks are CR LF, and a final
  // one must survive.
  const std::string text = "first line\r\n--dashes\r\n=equals, caf\xC3\xA9 and trailing blanks  \r\n\r\n" +
                           std::string(100, '-') + "\r\n";
  TBytesStream callerText(TIdBytes(text.begin(), text.end()));

  TIdMultiPartFormDataStream form;
  form.AddFormField(u"plain", u"hello world");
  // A charset with no transfer encoding: the expected report has transfer "-" and charset "utf-8".
  form.AddFormField(u"na\u00efve \u65e5\u672c", u"caf\u00e9 \u2014 line1\r\nline2", u"utf-8");
  form.AddFormField(u"eight", u"\u00fcber", u"utf-8")->SetContentTransfer(u"8bit");
  form.AddFormField(u"b64", u"\u00e9t\u00e9 = summer", u"utf-8")->SetContentTransfer(u"base64");
  form.AddFormField(u"seven", u"ascii only")->SetContentTransfer(u"7bit");
  // The parser reports this name as "quote%22d", so the quote is percent-encoded in the header.
  form.AddFormField(u"quote\"d", u"v");
  form.AddFormField(u"breaks", u"ends with a break\r\n");
  form.AddFile(u"empty", Str(empty));
  form.AddFile(u"one", Str(one));
  form.AddFile(u"binary", Str(binary), u"application/x-test");
  // An empty value and charset, plus a stream and a file name, make a file part whose content is
  // read from the caller's stream; it is expected as application/octet-stream with binary
  // transfer.
  form.AddFormField(u"stream", u"", u"", &caller, u"caller.bin");
  form.AddFormField(u"qpfile", u"", u"", &callerText, u"caller.txt")->SetContentTransfer(u"quoted-printable");
  // Non-ASCII text by default and as the command-line tool adds it: its UTF-8
  // bytes with no transfer encoding, which a form reader takes as they are.
  form.AddFormField(u"city", u"Z\u00fcrich");
  form.AddFormField(u"tool", u"Z\u00fcrich \u65e5\u672c", u"UTF-8")->SetContentTransfer(String());

  // Taken before any read; the bytes actually streamed must match it exactly.
  const int64_t size = form.Size();
  const Parsed parsed = ParseWithPeer(form, dir);
  EXPECT_EQ(parsed.BytesSent, size);
  EXPECT_EQ(parsed.Defects, 0);
  // Fatal on a wrong count, because the comparison loop indexes the 14-entry expected table by the
  // parser's part index.
  ASSERT_EQ(parsed.Parts.size(), 14u);

  // Sha256OfFile needs a path, so the bytes sent from the caller's streams are written to files
  // just to get their digests.
  const std::string streamedFile = dir.Write("streamed.bin", streamed);
  const std::string textFile = dir.Write("caller.txt", text);
  // Entries follow the order in which the parts were added. Where Hex is "-", the content is
  // checked only by digest; where Sha256 is empty, only by hex.
  const struct {
    std::string Name, FileName, Type, Transfer, Charset, Hex, Sha256;
  } expected[] = {
      {"plain", "", "text/plain", "-", "-", Hex("hello world"), ""},
      {"na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC", "", "text/plain", "-", "utf-8",
       Hex("caf\xC3\xA9 \xE2\x80\x94 line1\r\nline2"), ""},
      {"eight", "", "text/plain", "8bit", "utf-8",
       Hex("\xC3\xBC"
           "ber"),
       ""},
      {"b64", "", "text/plain", "base64", "utf-8", Hex("\xC3\xA9t\xC3\xA9 = summer"), ""},
      {"seven", "", "text/plain", "7bit", "-", Hex("ascii only"), ""},
      {"quote%22d", "", "text/plain", "-", "-", Hex("v"), ""},
      {"breaks", "", "text/plain", "-", "-", Hex("ends with a break\r\n"), ""},
      {"empty", "empty.bin", "application/octet-stream", "binary", "-", "-", Sha256OfFile(empty)},
      {"one", "one.txt", "text/plain", "binary", "-", Hex("x"), ""},
      {"binary", "bin.dat", "application/x-test", "binary", "-", "-", Sha256OfFile(binary)},
      {"stream", "caller.bin", "application/octet-stream", "binary", "-", "-", Sha256OfFile(streamedFile)},
      {"qpfile", "caller.txt", "text/plain", "quoted-printable", "-", "-", Sha256OfFile(textFile)},
      {"city", "", "text/plain", "-", "utf-8", Hex("Z\xC3\xBCrich"), ""},
      {"tool", "", "text/plain", "-", "utf-8", Hex("Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC"), ""},
  };
  for (size_t i = 0; i < parsed.Parts.size(); ++i) {
    const ParsedPart& part = parsed.Parts[i];
    EXPECT_EQ(part.Name, Hex(expected[i].Name)) << i;
    EXPECT_EQ(part.FileName, Hex(expected[i].FileName)) << i;
    EXPECT_EQ(part.Type, expected[i].Type) << i;
    EXPECT_EQ(part.Transfer, expected[i].Transfer) << i;
    EXPECT_EQ(part.Charset, expected[i].Charset) << i;
    EXPECT_EQ(part.Hex, expected[i].Hex) << i;
    if (!expected[i].Sha256.empty()) {
      EXPECT_EQ(part.Sha256, expected[i].Sha256) << i;
    }
  }

  // Sent a second time, as after a redirect, the parser sees the same.
  form.Seek(0, soBeginning);
  // Seek(0) must rewind every part, including the caller's streams, or the second body would come
  // out shorter than the first.
  const Parsed again = ParseWithPeer(form, dir);
  EXPECT_EQ(again.BytesSent, size);
  ASSERT_EQ(again.Parts.size(), parsed.Parts.size());
  for (size_t i = 0; i < again.Parts.size(); ++i)
    EXPECT_EQ(again.Parts[i].Sha256, parsed.Parts[i].Sha256) << i;
}

TEST(Multipart, LargeFileWithFlatMemory) {
  TScratchDir dir("bw-multipart-large");
  const std::string name = dir.File("large.bin");
  // 64 MiB is an exact multiple of the 1 MiB block, so the loop below writes exactly kSize bytes.
  constexpr int64_t kSize = 64ll * 1024 * 1024;
  {
    std::ofstream out(name, std::ios::binary);
    const std::string block = BinaryContent(1024 * 1024, 3);
    for (int64_t written = 0; written < kSize; written += static_cast<int64_t>(block.size())) out << block;
  }
  TIdMultiPartFormDataStream form;
  form.AddFormField(u"before", u"a");
  form.AddFile(u"large", Str(name));
  form.AddFormField(u"after", u"z");
  const int64_t size = form.Size();
  // The body adds headers and the two small fields on top of the file.
  EXPECT_GT(size, kSize);

  // Sampled after the form is built, so only memory used while streaming counts as growth.
  const int64_t peakBefore = PeakRssKiB();
  const Parsed parsed = ParseWithPeer(form, dir);
  const int64_t growthKiB = PeakRssKiB() - peakBefore;
  EXPECT_EQ(parsed.BytesSent, size);
  EXPECT_EQ(parsed.Defects, 0);
  ASSERT_EQ(parsed.Parts.size(), 3u);
  // Parts are in the order added, so index 1 is the large file; Size is compared as decimal text.
  EXPECT_EQ(parsed.Parts[1].Size, std::to_string(kSize));
  EXPECT_EQ(parsed.Parts[1].Sha256, Sha256OfFile(name));
  EXPECT_EQ(parsed.Parts[2].Hex, Hex("z"));
  // Freed memory is held back by the address sanitizer, so only a plain
  // build measures.
  if (!kAddressSanitizer) {
    // 16 MiB is a quarter of the file, so holding the whole file in memory would exceed it.
    EXPECT_LT(growthKiB, 16 * 1024) << "peak memory grew by " << growthKiB << " KiB";
  }
}
