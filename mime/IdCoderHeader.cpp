// Encoded header words and the header coder registry.
#include "mime/IdCoderHeader.h"

#include <algorithm>
#include <mutex>

#include "core/IdTextEncoding.h"
#include "protocol/IdGlobalProtocols.h"
#include "mime/IdCoderMIME.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// Case-insensitive prefix test; a name shorter than the prefix never matches.
bool StartsText(const String& AName, const char16_t* APrefix) {
  const String prefix(APrefix);
  return AName.size() >= prefix.size() && SameText(AName.substr(0, prefix.size()), prefix);
}

// Shared state of the coder lookup and the two fallback hooks; each exported function below takes
// Lock to use it.
struct TCoderRegistry {
  std::mutex Lock;
  std::vector<const TIdHeaderCoder*> Coders;
  TIdHeaderEncodingNeeded EncodingNeeded;
  TIdHeaderDecodingNeeded DecodingNeeded;
};

// The local statics are built once, on the first call, with the two built-in coders placed first.
// The reverse search in CoderForCharset therefore tries the generic coder before the plain one,
// and any registered coder before both.
TCoderRegistry& Registry() {
  static TCoderRegistry registry;
  static const bool filled = [] {
    static const TIdHeaderCoderPlain plain;
    static const TIdHeaderCoderGeneric generic;
    registry.Coders = {&plain, &generic};
    return true;
  }();
  (void)filled;
  return registry;
}

bool IsWhite(uint8_t B) { return B == 9 || B == 10 || B == 13 || B == 32; }

int HexValue(Char C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// A character of encoded data as a byte; anything beyond one byte cannot be
// encoded data and reads as "?".
uint8_t DataByte(Char C) { return C <= 0xFF ? static_cast<uint8_t>(C) : static_cast<uint8_t>('?'); }

// Characters outside the Base64 alphabet, the padding '=' among them, count as 0.
int Base64Value(Char C) {
  if (C >= u'A' && C <= u'Z') return C - u'A';
  if (C >= u'a' && C <= u'z') return C - u'a' + 26;
  if (C >= u'0' && C <= u'9') return C - u'0' + 52;
  if (C == u'+') return 62;
  if (C == u'/') return 63;
  return 0;
}

bool DecodeWordData(const String& AEncoding, const String& AData, TIdBytes& VBytes) {
  VBytes.clear();
  // In Q, '_' is a space and =XX is a hex byte, so "=41" gives 0x41. A bad pair such as "=ZZ"
  // gives a space and is still skipped, and an '=' among the last two characters is kept as
  // itself.
  if (SameText(AEncoding, u"Q")) {
    for (size_t i = 0; i < AData.size(); ++i) {
      const Char c = AData[i];
      if (c == u'_') {
        VBytes.push_back(' ');
      } else if (c == u'=' && i + 2 < AData.size()) {
        const int hi = HexValue(AData[i + 1]);
        const int lo = HexValue(AData[i + 2]);
        VBytes.push_back(hi < 0 || lo < 0 ? ' ' : static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
      } else {
        VBytes.push_back(DataByte(c));
      }
    }
    return true;
  }
  if (SameText(AEncoding, u"B")) {
    if (AData.size() <= 3) return false;
    // Characters after the last full group of four are ignored.
    for (size_t i = 0; i + 4 <= AData.size(); i += 4) {
      const uint32_t group = (Base64Value(AData[i]) << 18) | (Base64Value(AData[i + 1]) << 12) |
                             (Base64Value(AData[i + 2]) << 6) | Base64Value(AData[i + 3]);
      VBytes.push_back(static_cast<uint8_t>(group >> 16));
      // Padding ends the data: "QUI=" gives two bytes and "QQ==" one, and groups after it are not
      // read.
      if (AData[i + 3] == u'=') {
        if (AData[i + 2] != u'=') VBytes.push_back(static_cast<uint8_t>(group >> 8));
        break;
      }
      VBytes.push_back(static_cast<uint8_t>(group >> 8));
      VBytes.push_back(static_cast<uint8_t>(group));
    }
    return true;
  }
  // Unlike "Q" and "B", the name "8" is compared exactly.
  if (AEncoding == u"8") {
    for (Char c : AData) VBytes.push_back(DataByte(c));
    return true;
  }
  return false;
}

// The length of the character that starts at AIndex: a UTF-8 sequence is
// kept whole, so that no encoded word ends inside a character (a receiver
// decodes each word on its own). Other charsets go byte by byte.
size_t CharLength(const TIdBytes& ABytes, size_t AIndex, size_t AEnd, bool AUtf8) {
  if (!AUtf8) return 1;
  const uint8_t lead = ABytes[AIndex];
  // Lead bytes C0..DF want 2, E0..EF 3 and F0..F7 4, and all others 1. Only following bytes of the
  // form 10xxxxxx inside the range are counted, so E2 82 AC gives 3 and a broken sequence stops
  // short.
  size_t want = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xF8) want = 1;
  size_t length = 1;
  while (length < want && AIndex + length < AEnd && (ABytes[AIndex + length] & 0xC0) == 0x80) ++length;
  return length;
}

// Writes the bytes [AStart, AEnd) as encoded words of at most 75 characters
// a line, folded with CR LF and a space.
void EncodeWordRun(const TIdBytes& ABytes, size_t AStart, size_t AEnd, Char AEncoding, const bool* AQSafe,
                   const bool* ASpecials, const String& AOpener, bool AUtf8, String& VOut) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  constexpr size_t kMaxLine = 75;
  // The longest piece that cannot be split: one character of four bytes in
  // Q (=XX four times), or in B (two groups), with room to spare.
  constexpr size_t kLongestPiece = 12;
  // The run may start behind text on the same line. When its first word
  // would not fit there, the line is folded at the white space before it.
  const size_t lineBreak = VOut.rfind(u"\r\n");
  size_t column = lineBreak == String::npos ? VOut.size() : VOut.size() - lineBreak - 2;
  // With a 10-character opener at column 70, 70 + 10 + 2 + 12 = 94 passes 75. The CR LF then goes
  // before the last white character, which starts the new line as its one column.
  if (column > 0 && column + AOpener.size() + 2 + kLongestPiece > kMaxLine &&
      (VOut.back() == u' ' || VOut.back() == u'\t')) {
    VOut.insert(VOut.size() - 1, u"\r\n");
    column = 1;
  }
  VOut += AOpener;
  // The 2 keeps room for the closing "?=" on every line.
  size_t lineLength = column + AOpener.size() + 2;
  bool wordEmpty = true;
  auto fold = [&] {
    VOut += u"?=\r\n ";
    VOut += AOpener;
    lineLength = AOpener.size() + 2;
  };
  auto put = [&](const String& APiece) {
    // A piece is never split, and is never folded away from a word that is still empty.
    if (!wordEmpty && lineLength + APiece.size() > kMaxLine) fold();
    VOut += APiece;
    lineLength += APiece.size();
    wordEmpty = false;
  };
  if (AEncoding == u'Q') {
    String piece;
    for (size_t i = AStart; i < AEnd;) {
      const size_t length = CharLength(ABytes, i, AEnd, AUtf8);
      piece.clear();
      for (size_t k = i; k < i + length; ++k) {
        const uint8_t b = ABytes[k];
        // A space becomes '_', and bytes that are not Q-safe or are listed as specials become =XX
        // in upper-case hex, so '?' gives "=3F".
        if (b == ' ') {
          piece += u'_';
        } else if (!AQSafe[b] || ASpecials[b]) {
          piece += String{u'=', kHex[b >> 4], kHex[b & 15]};
        } else {
          piece += static_cast<Char>(b);
        }
      }
      put(piece);
      i += length;
    }
  } else {
    // Whole groups of three bytes, as many as fit on the line, fewer where a
    // character would otherwise be cut.
    // Padding ends the data of a word: what follows a padded group starts a
    // new word.
    bool padded = false;
    for (size_t i = AStart; i < AEnd;) {
      // After a padded group the word is closed, since DecodeWordData stops reading a word's data
      // at its padding.
      if (!wordEmpty && (padded || lineLength + 4 > kMaxLine)) fold();
      const size_t room = kMaxLine > lineLength ? kMaxLine - lineLength : 0;
      // Takes whole groups that fit the rest of the line, and at least one: with lineLength 22,
      // room is 53 and up to 39 bytes are taken.
      const size_t maxBytes = std::max<size_t>(3, room / 4 * 3);
      size_t chunkEnd = i;
      while (chunkEnd < AEnd) {
        const size_t length = CharLength(ABytes, chunkEnd, AEnd, AUtf8);
        // The first character is always taken, so a 4-byte UTF-8 character goes whole even when
        // maxBytes is 3.
        if (chunkEnd + length - i > maxBytes && chunkEnd > i) break;
        chunkEnd += length;
      }
      String encoded;
      for (size_t k = i; k < chunkEnd; k += 3) {
        const size_t n = std::min<size_t>(3, chunkEnd - k);
        uint32_t group = static_cast<uint32_t>(ABytes[k]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(ABytes[k + 1]) << 8;
        if (n > 2) group |= ABytes[k + 2];
        // Positions not filled below stay '=', so one byte gives two characters and two '=', and
        // two bytes give one '='.
        String piece(4, u'=');
        piece[0] = static_cast<Char>(GBase64CodeTable[(group >> 18) & 63]);
        piece[1] = static_cast<Char>(GBase64CodeTable[(group >> 12) & 63]);
        if (n > 1) piece[2] = static_cast<Char>(GBase64CodeTable[(group >> 6) & 63]);
        if (n > 2) piece[3] = static_cast<Char>(GBase64CodeTable[group & 63]);
        encoded += piece;
      }
      put(encoded);
      padded = (chunkEnd - i) % 3 != 0;
      i = chunkEnd;
    }
  }
  VOut += u"?=";
}

} // namespace

bool TIdHeaderCoder::CanHandle(const String&) const { return false; }
String TIdHeaderCoder::Decode(const String&, const TIdBytes&) const { return String(); }
TIdBytes TIdHeaderCoder::Encode(const String&, const String&) const { return TIdBytes(); }

// Charsets starting with ISO (except ISO-2022-JP), WINDOWS, KOI8 or GB2312, and US-ASCII, go
// through the 8-bit encoding, one byte per character.
bool TIdHeaderCoderPlain::CanHandle(const String& ACharSet) const {
  if (StartsText(ACharSet, u"ISO")) return !SameText(ACharSet, u"ISO-2022-JP");
  return StartsText(ACharSet, u"WINDOWS") || StartsText(ACharSet, u"KOI8") ||
         StartsText(ACharSet, u"GB2312") || SameText(ACharSet, u"US-ASCII");
}

String TIdHeaderCoderPlain::Decode(const String&, const TIdBytes& AData) const {
  return Shared8BitEncoding()->GetString(AData);
}

TIdBytes TIdHeaderCoderPlain::Encode(const String&, const String& AData) const {
  return Shared8BitEncoding()->GetBytes(AData);
}

bool TIdHeaderCoderGeneric::CanHandle(const String& ACharSet) const {
  return EncodingForCharset(ACharSet) != nullptr;
}

String TIdHeaderCoderGeneric::Decode(const String& ACharSet, const TIdBytes& AData) const {
  // Any Exception from the lookup or the conversion gives an empty result instead.
  try {
    return EncodingForCharset(ACharSet)->GetString(AData);
  } catch (const Exception&) {
    return String();
  }
}

TIdBytes TIdHeaderCoderGeneric::Encode(const String& ACharSet, const String& AData) const {
  try {
    return EncodingForCharset(ACharSet)->GetBytes(AData);
  } catch (const Exception&) {
    return TIdBytes();
  }
}

// Null and already registered coders are ignored; a new coder is tried before all earlier ones.
void RegisterHeaderCoder(const TIdHeaderCoder* ACoder) {
  if (!ACoder) return;
  TCoderRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  if (std::find(registry.Coders.begin(), registry.Coders.end(), ACoder) == registry.Coders.end()) {
    registry.Coders.push_back(ACoder);
  }
}

// CanHandle runs with Lock held, so it must not call back into these functions; returns null when
// no coder accepts the charset.
const TIdHeaderCoder* CoderForCharset(const String& ACharSet) {
  TCoderRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (auto it = registry.Coders.rbegin(); it != registry.Coders.rend(); ++it) {
    if ((*it)->CanHandle(ACharSet)) return *it;
  }
  return nullptr;
}

void SetHeaderEncodingNeeded(TIdHeaderEncodingNeeded AHook) {
  TCoderRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.EncodingNeeded = std::move(AHook);
}

void SetHeaderDecodingNeeded(TIdHeaderDecodingNeeded AHook) {
  TCoderRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.DecodingNeeded = std::move(AHook);
}

// The hook is copied under Lock and called after the lock is released, so a hook may itself
// register coders or set hooks.
TIdBytes CharsetToBytes(const String& ACharSet, const String& AData) {
  if (const TIdHeaderCoder* coder = CoderForCharset(ACharSet)) return coder->Encode(ACharSet, AData);
  TIdHeaderEncodingNeeded hook;
  {
    TCoderRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    hook = registry.EncodingNeeded;
  }
  TIdBytes bytes;
  bool handled = false;
  if (hook) hook(ACharSet, AData, bytes, handled);
  // No coder and no hook, or a hook that leaves handled false, raises EIdHeaderEncodeError.
  if (!handled)
    EIdHeaderEncodeError::Toss(Format(u"Could not encode header data using charset \"%s\"", {ACharSet}));
  return bytes;
}

// Returns false where CharsetToBytes would raise: there is no coder and no hook that handles the
// charset.
bool BytesToCharsetText(const String& ACharSet, const TIdBytes& AData, String& VText) {
  if (const TIdHeaderCoder* coder = CoderForCharset(ACharSet)) {
    VText = coder->Decode(ACharSet, AData);
    return true;
  }
  TIdHeaderDecodingNeeded hook;
  {
    TCoderRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    hook = registry.DecodingNeeded;
  }
  bool handled = false;
  if (hook) hook(ACharSet, AData, VText, handled);
  return handled;
}

String EncodeHeaderText(const String& AHeader, const String& ASpecials, Char AEncoding,
                        const String& ACharSet) {
  if (AHeader.empty()) return String();
  const TIdBytes bytes = CharsetToBytes(ACharSet, AHeader);
  String out;
  // Encoding '8' returns the charset's bytes one character each, with no encoded words.
  if (AEncoding == u'8') {
    out.reserve(bytes.size());
    for (uint8_t b : bytes) out += static_cast<Char>(b);
    return out;
  }
  bool plain[256] = {};
  bool qSafe[256] = {};
  bool specials[256] = {};
  for (int b = 32; b <= 126; ++b) plain[b] = true;
  // Q-safe excludes space, which Q writes as '_', and also '=', '?' and '_', which mark escapes,
  // word ends and spaces in Q data.
  for (int b = 33; b <= 126; ++b) qSafe[b] = b != '=' && b != '?' && b != '_';
  for (Char c : ASpecials) {
    // Specials above 0xFF cannot match a byte and are dropped.
    if (c <= 0xFF) specials[c] = true;
  }
  // A text that already holds something decoding as an encoded word gets
  // those words encoded, so that the receiver does not decode them.
  if (DecodeHeaderText(AHeader) != AHeader) plain[static_cast<uint8_t>('=')] = false;
  const String opener = String(u"=?") + ACharSet + u"?" + AEncoding + u"?";
  const bool utf8 = SameText(ACharSet, u"UTF-8") || SameText(ACharSet, u"UTF8");

  bool runOpen = false;
  size_t runStart = 0;
  size_t i = 0;
  const size_t n = bytes.size();
  auto copy = [&](size_t AFrom, size_t ATo) {
    for (size_t k = AFrom; k < ATo; ++k) out += static_cast<Char>(bytes[k]);
  };
  // Each pass takes white space and then one word. Neighbouring words that need encoding form one
  // run, with the white space between them encoded inside it. A plain word closes the run before
  // its white space, which is copied as is. In UTF-8 with Q, "Hi Zoë x" gives "Hi
  // =?UTF-8?Q?Zo=C3=AB?= x".
  while (i < n) {
    const size_t whiteStart = i;
    while (i < n && IsWhite(bytes[i])) ++i;
    const size_t wordStart = i;
    bool needsEncoding = false;
    while (i < n && !IsWhite(bytes[i])) {
      if (!plain[bytes[i]] || specials[bytes[i]]) needsEncoding = true;
      ++i;
    }
    if (!needsEncoding) {
      if (runOpen) {
        EncodeWordRun(bytes, runStart, whiteStart, AEncoding, qSafe, specials, opener, utf8, out);
        runOpen = false;
      }
      copy(whiteStart, i);
    } else if (!runOpen) {
      copy(whiteStart, wordStart);
      runStart = wordStart;
      runOpen = true;
    }
  }
  if (runOpen) EncodeWordRun(bytes, runStart, n, AEncoding, qSafe, specials, opener, utf8, out);
  return out;
}

String DecodeHeaderText(const String& AHeader) {
  String out;
  out.reserve(AHeader.size());
  const size_t n = AHeader.size();
  size_t pos = 0;
  bool previousEncoded = false;
  size_t previousOutEnd = 0; // the length of out right after the last encoded word
  while (pos < n) {
    const size_t whiteStart = pos;
    while (pos < n && (AHeader[pos] == u' ' || AHeader[pos] == u'\t')) ++pos;
    size_t wordEnd = pos;
    while (wordEnd < n && AHeader[wordEnd] != u' ' && AHeader[wordEnd] != u'\t') ++wordEnd;
    const String word = AHeader.substr(pos, wordEnd - pos);
    // Words split at spaces and tabs only. Within a word, the first "=?" starts an encoded word
    // whose charset and encoding end at the next two '?' and whose data ends at the next "?=".
    const size_t start = word.find(u"=?");
    size_t q1 = String::npos, q2 = String::npos, end = String::npos;
    if (start != String::npos) q1 = word.find(u'?', start + 2);
    if (q1 != String::npos) q2 = word.find(u'?', q1 + 1);
    if (q2 != String::npos) end = word.find(u"?=", q2 + 1);
    if (end == String::npos) {
      out.append(AHeader, whiteStart, wordEnd - whiteStart);
      previousEncoded = false;
      pos = wordEnd;
      continue;
    }
    const String charset = word.substr(start + 2, q1 - start - 2);
    const String encoding = word.substr(q1 + 1, q2 - q1 - 1);
    TIdBytes data;
    String text;
    // Decoding needs both a known encoding and a coder or hook for the charset; otherwise the word
    // is kept as written.
    const bool decoded = DecodeWordData(encoding, word.substr(q2 + 1, end - q2 - 1), data) &&
                         BytesToCharsetText(charset, data, text);
    // Between two encoded words, white space and whatever came before the
    // second one in its word are dropped.
    if (previousEncoded) {
      // For "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" this gives "ab"; a word kept undecoded also counts as
      // encoded here.
      out.resize(previousOutEnd);
    } else {
      out.append(AHeader, whiteStart, pos - whiteStart);
      out.append(word, 0, start);
    }
    if (decoded) {
      out += text;
    } else {
      out.append(word, start, end + 2 - start);
    }
    previousOutEnd = out.size();
    previousEncoded = true;
    // The rest of the word after "?=" is read as a word of its own.
    pos += end + 2;
  }
  return out;
}

} // namespace bw
