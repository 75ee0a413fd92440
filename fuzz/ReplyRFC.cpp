// Fuzz target: lines from the wire read as a numeric reply of a line protocol.
//
// The bytes are decoded as UTF-8 and cut into lines at LF (a CR before it is
// dropped); lines are collected until one ends the reply, as the connection
// does, and become the reply's formatted form. An invalid code may only raise
// EIdException; a reply with a code gives back its code and text when its
// formatted form is read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "io/IdReplyRFC.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "ReplyRFC: check failed: %s\n", AWhat);
  std::abort();
}

void ReadReply(const TStringList& ALines) {
  TIdReplyRFC reply;
  try {
    reply.SetFormattedReply(&ALines);
  } catch (const EIdException&) {
    return; // a code that is no reply code
  }
  // Without a code the formatted form is the bare text, which need not read
  // as a reply again.
  if (reply.NumericCode() < 1) return;
  TStringList again;
  again.Assign(reply.FormattedReply());
  TIdReplyRFC copy;
  copy.SetFormattedReply(&again);
  Require(copy.NumericCode() == reply.NumericCode(), "the code survives a round trip");
  Require(copy.Text()->Text() == reply.Text()->Text(), "the text survives");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const String text = UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  TStringList lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == String::npos) end = text.size();
    String line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.Add(line);
    if (TIdReplyRFC::IsEndMarker(line)) {
      ReadReply(lines);
      lines.Clear();
    }
    start = end + 1;
  }
  if (lines.Count() > 0) ReadReply(lines);
  return 0;
}
