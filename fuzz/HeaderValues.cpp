// Fuzz target: header values from the wire read for their main item and
// parameters, with every quoting type, and parameters written back.
//
// The first byte picks the quoting type (low two bits); the rest is decoded
// as 8-bit text, one character per byte, as header lines arrive. Nothing may
// raise. Parsed names are never empty, a parameter written with
// PutHeaderSubItem reads back as written (trimmed) under the same quoting
// type whenever the value has a main item to hang it on, and removing a
// parameter that occurs once leaves none of that name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "protocol/IdGlobalProtocols.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "HeaderValues: check failed: %s\n", AWhat);
  std::abort();
}

void CheckValue(const String& AValue, TIdHeaderQuotingType AQuote) {
  TIdHeaderSubItems items;
  ParseSubItemList(AValue, items, AQuote);
  for (const TIdHeaderSubItem& item : items) {
    Require(!item.Name.empty(), "a parameter has a name");
    Require(item.Quoted || !item.Value.empty(), "a bare parameter has a value");
  }
  const String main = HeaderItemOf(AValue);
  Require(main.find(u';') == String::npos, "the main item holds no ';'");
  MatchesMediaType(AValue, u"text");
  MediaSubtypeOf(AValue);

  // The first parameter name (or a fixed one) gets a value cut from the input.
  const String name = items.empty() ? String(u"p") : items.front().Name;
  const String value = Trim(AValue.substr(AValue.size() / 2));
  const String put = PutHeaderSubItem(AValue, name, value, AQuote);
  if (main.empty()) {
    Require(put.empty() || value.empty(), "without a main item nothing is written");
    return;
  }
  // A name that holds '=' or a special character cannot be read back as it
  // was written; the check is for well-formed names.
  bool plainName = true;
  for (Char c : name) plainName = plainName && c > 32 && c < 127 && c != u'=' && c != u';' && c != u'"';
  if (plainName && !value.empty()) {
    Require(HeaderSubItemOf(put, name, AQuote) == value, "a written parameter reads back");
  }
  // Only the first parameter of a name is removed; a repeated one stays.
  TIdHeaderSubItems written;
  ParseSubItemList(put, written, AQuote);
  size_t occurrences = 0;
  for (const TIdHeaderSubItem& item : written) occurrences += SameText(item.Name, name) ? 1 : 0;
  String old;
  const String removed = RemoveHeaderSubItem(put, name, old, AQuote);
  if (plainName && occurrences == 1) {
    Require(HeaderSubItemOf(removed, name, AQuote).empty(), "a removed parameter is gone");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > (1u << 16)) return 0;
  const auto quote = static_cast<TIdHeaderQuotingType>(AData[0] & 3);
  String value;
  value.reserve(ASize - 1);
  for (size_t i = 1; i < ASize; ++i) value += static_cast<Char>(AData[i]);
  try {
    CheckValue(value, quote);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "HeaderValues: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
