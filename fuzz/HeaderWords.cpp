// Fuzz target: header text from the wire with encoded words decoded; and the
// text encoded in Q and B and decoded back.
//
// Decoding never raises and never reads or writes outside its buffers.
// Encoding gives encoded words that end within 76 characters of their line
// (the fold's space counted), and,
// for a text with no "=?" in it and no tab or line break, decoding the
// unfolded result gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "mime/IdCoderHeader.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "HeaderWords: check failed: %s\n", AWhat);
  std::abort();
}

// On every line, the encoded words end within 76 characters (the fold's
// space counted); plain words are the caller's text and are not split.
void CheckLine(const String& ALine) {
  // The texts checked hold no "=?", so every one on the line opens a word.
  const size_t start = ALine.rfind(u"=?UTF-8?");
  if (start == String::npos) return;
  const size_t end = ALine.find(u"?=", start + 10);
  Require(end != String::npos && end + 2 <= 76, "encoded line too long");
}

void CheckRoundTrip(const String& AText, Char AEncoding) {
  const String encoded = EncodeHeaderText(AText, String(), AEncoding, u"UTF-8");
  String unfolded;
  size_t lineStart = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == u'\r' && i + 2 < encoded.size() && encoded[i + 1] == u'\n' && encoded[i + 2] == u' ') {
      CheckLine(encoded.substr(lineStart, i - lineStart));
      lineStart = i + 2;
      ++i;
      continue;
    }
    unfolded += encoded[i];
  }
  CheckLine(encoded.substr(lineStart));
  Require(DecodeHeaderText(unfolded) == AText, "round trip");
}

void Check(const uint8_t* AData, size_t ASize) {
  const String text = UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  (void)DecodeHeaderText(text);
  (void)DecodeHeaderText(String(AData, AData + ASize));
  if (text.find(u"=?") != String::npos) return;
  for (Char c : text) {
    if (c == u'\t' || c == u'\r' || c == u'\n') return;
  }
  // Only words with something to encode go into encoded words, so the
  // texts with no such word come back as they are, spaces included.
  CheckRoundTrip(text, u'Q');
  CheckRoundTrip(text, u'B');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > (1u << 16)) return 0;
  try {
    Check(AData, ASize);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "HeaderWords: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
