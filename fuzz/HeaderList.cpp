// Fuzz target: a header block from the wire, read line by line into a header
// list, and read back by name with unfolding, extraction and conversion.
//
// The input is 8-bit text split at CR LF, LF or CR, as the client's line
// reader ends response lines. Nothing may raise. For every name in the block:
// Values gives the first of what Extract gives, no value holds a line break,
// and a value written back into an HTTP list reads back unchanged. Folding at
// a small column in a MIME list keeps every non-blank character that is not a
// break character.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "protocol/IdHeaderList.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "HeaderList: check failed: %s\n", AWhat);
  std::abort();
}

String WithoutBlanksAndBreakChars(const String& AText) {
  String out;
  for (Char c : AText) {
    if (c > 32 && c != u',') out += c;
  }
  return out;
}

void CheckBlock(const String& ABlock, bool AUnfold) {
  TIdHeaderList list(QuoteHTTP);
  list.SetUnfoldLines(AUnfold);
  size_t start = 0;
  while (start <= ABlock.size()) {
    size_t end = ABlock.find_first_of(u"\r\n", start);
    if (end == String::npos) end = ABlock.size();
    list.Add(ABlock.substr(start, end - start));
    start = end + (ABlock.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
  }

  TStringList std;
  list.ConvertToStdValues(&std);
  Require(std.Count() <= list.Count(), "no more logical headers than lines");
  for (int32_t i = 0; i < list.Count(); ++i) {
    const String name = list.Names(i);
    // A continuation line may hold the separator too; its "name" begins with
    // a blank and belongs to the header it continues.
    if (name.empty() || name[0] == u' ' || name[0] == u'\t') continue;
    TStringList values;
    list.Extract(name, &values);
    Require(values.Count() >= 1, "a name in the list is found");
    const String first = list.Values(name);
    Require(values[0] == first, "Values gives the first extracted value");
    Require(first.find_first_of(u"\r\n") == String::npos, "a value holds no line break");
    list.Params(name, u"charset");
    list.AllParams(name);

    TIdHeaderList copy(QuoteHTTP);
    copy.SetValues(u"X", first);
    Require(copy.Values(u"X") == first, "a value written into an HTTP list reads back");

    TIdHeaderList mime(QuoteMIME);
    mime.SetFoldLength(1 + static_cast<int32_t>(first.size() % 23));
    mime.SetValues(u"X", first);
    Require(WithoutBlanksAndBreakChars(mime.Values(u"X")) == WithoutBlanksAndBreakChars(first),
            "folding loses only blanks and break characters");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > (1u << 14)) return 0;
  String block;
  block.reserve(ASize - 1);
  for (size_t i = 1; i < ASize; ++i) block += static_cast<Char>(AData[i]);
  try {
    CheckBlock(block, (AData[0] & 1) == 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "HeaderList: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
