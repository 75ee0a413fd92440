// Header words in MIME's encoded form (RFC 2047): "=?" charset "?" Q or B "?"
// data "?=". EncodeHeaderText writes a header text with its non-ASCII words
// encoded, folded into words of at most 75 characters a line;
// DecodeHeaderText turns the encoded words of a text back into text. Texts
// become the bytes of a charset and back through a registry of header coders;
// the generic coder, over the charset table, answers for every charset.
#pragma once

#include <functional>
#include <vector>

#include "core/IdBytes.h"
#include "core/IdException.h"
#include "platform/System.h"

namespace bw {

// "Could not encode header data using charset \"%s\"".
BW_DECLARE_ID_EXCEPTION(EIdHeaderEncodeError, EIdException)

// A coder between a charset's bytes and text. The base handles nothing.
class TIdHeaderCoder {
public:
  virtual ~TIdHeaderCoder() = default;
  virtual bool CanHandle(const String& ACharSet) const;
  virtual String Decode(const String& ACharSet, const TIdBytes& AData) const;
  virtual TIdBytes Encode(const String& ACharSet, const String& AData) const;
};

// Names beginning with ISO (but ISO-2022-JP), WINDOWS, KOI8 or GB2312, and
// US-ASCII: one byte per character.
class TIdHeaderCoderPlain : public TIdHeaderCoder {
public:
  bool CanHandle(const String& ACharSet) const override;
  String Decode(const String& ACharSet, const TIdBytes& AData) const override;
  TIdBytes Encode(const String& ACharSet, const String& AData) const override;
};

// Every charset, through the encoding the charset table gives for it; a
// conversion that fails gives an empty result.
class TIdHeaderCoderGeneric : public TIdHeaderCoder {
public:
  bool CanHandle(const String& ACharSet) const override;
  String Decode(const String& ACharSet, const TIdBytes& AData) const override;
  TIdBytes Encode(const String& ACharSet, const String& AData) const override;
};

// The process-wide registry. A coder is added once; the coder for a charset
// is the last registered one that handles it. The plain and generic coders
// are registered at start-up, in that order.
void RegisterHeaderCoder(const TIdHeaderCoder* ACoder);
const TIdHeaderCoder* CoderForCharset(const String& ACharSet);

// Asked when no coder handles a charset; empty by default.
using TIdHeaderEncodingNeeded =
    std::function<void(const String& ACharSet, const String& AData, TIdBytes& VBytes, bool& VHandled)>;
using TIdHeaderDecodingNeeded =
    std::function<void(const String& ACharSet, const TIdBytes& AData, String& VText, bool& VHandled)>;
void SetHeaderEncodingNeeded(TIdHeaderEncodingNeeded AHook);
void SetHeaderDecodingNeeded(TIdHeaderDecodingNeeded AHook);

// The text as the charset's bytes; EIdHeaderEncodeError when nothing can
// convert it.
TIdBytes CharsetToBytes(const String& ACharSet, const String& AData);
// The bytes as text of the charset; false when nothing can convert them.
bool BytesToCharsetText(const String& ACharSet, const TIdBytes& AData, String& VText);

// AEncoding is 'Q', 'B' or '8' (the charset's bytes as characters, one per
// byte, without encoded words). ASpecials are characters that are always
// encoded.
String EncodeHeaderText(const String& AHeader, const String& ASpecials, Char AEncoding,
                        const String& ACharSet);
String DecodeHeaderText(const String& AHeader);

} // namespace bw
