// The stream-to-stream coder framework: an encoder reads a source stream and
// writes the encoded bytes to a destination stream; a decoder is given a
// destination stream with DecodeBegin and is then fed source data. Around the
// one abstract operation of each, the base classes give the forms over texts,
// string lists and byte arrays, and the class operations (TIdEncoderClassOps,
// TIdDecoderClassOps) wrap a whole exchange in one call on a concrete coder
// class, so callers never keep a coder object.
#pragma once

#include <cstdint>

#include "core/IdBytes.h"
#include "core/IdComponent.h"
#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace bw {

// The size of the pieces the coders read from their source streams.
constexpr int32_t IdCoderChunkSize = 48 * 1024;

// Reads a coder's source stream in pieces, up to a count of bytes.
class TIdCoderSource {
public:
  // A negative count reads to the end of the stream.
  TIdCoderSource(TStream* AStream, int64_t ABytes);
  // Reads up to ACount bytes into ABuffer: fewer only at the end of the
  // stream or of the count. Returns the count read, 0 at the end.
  int64_t Read(uint8_t* ABuffer, int64_t ACount);

private:
  TStream* FStream;
  int64_t FRemaining; // negative: no limit
};

class TIdEncoder : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Encodes ABytes bytes from the source stream's position (all the rest for
  // a negative count) and writes the result to the destination. A missing
  // stream raises EArgumentException.
  virtual void Encode(TStream* ASrcStream, TStream* ADestStream, int64_t ABytes = -1) = 0;
  // The same into memory, read back as text one character per byte.
  String Encode(TStream* ASrcStream, int64_t ABytes = -1);
  // The same, loaded as lines into ADestStrings, which is cleared first.
  void Encode(TStream* ASrcStream, TStrings* ADestStrings, int64_t ABytes = -1);

  // The text turned into bytes with AByteEncoding (the 8-bit encoding when
  // none is given) and encoded; an empty text gives an empty result and
  // writes nothing.
  String Encode(const String& AIn, IIdTextEncodingPtr AByteEncoding = {});
  void Encode(const String& AIn, TStrings* ADestStrings, IIdTextEncodingPtr AByteEncoding = {});
  void Encode(const String& AIn, TStream* ADestStream, IIdTextEncodingPtr AByteEncoding = {});
};

class TIdDecoder : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Stores the destination of the decoded bytes, which are written at its
  // position.
  virtual void DecodeBegin(TStream* ADestStream);
  // Forgets the destination; a decoder that keeps state between pieces of
  // its input writes what it still holds first.
  virtual void DecodeEnd();
  // Decodes ABytes bytes from the source stream's position (all the rest for
  // a negative count) into the stream given to DecodeBegin. Without a source
  // or a destination, EArgumentException is raised.
  virtual void Decode(TStream* ASrcStream, int64_t ABytes = -1) = 0;
  // The text's characters as 8-bit bytes are the source.
  void Decode(const String& AIn);

protected:
  // The destination; raises EArgumentException when DecodeBegin gave none.
  TStream* DestStream() const;

  TStream* FStream = nullptr;
};

// Class operations of an encoder class: each makes a TCoder, uses it once and
// frees it. TCoder derives from this with itself as the argument.
template <class TCoder> class TIdEncoderClassOps {
public:
  static String EncodeString(const String& AIn, IIdTextEncodingPtr AByteEncoding = {}) {
    TCoder coder;
    return coder.Encode(AIn, std::move(AByteEncoding));
  }
  static void EncodeString(const String& AIn, TStrings* ADestStrings, IIdTextEncodingPtr AByteEncoding = {}) {
    TCoder coder;
    coder.Encode(AIn, ADestStrings, std::move(AByteEncoding));
  }
  static void EncodeString(const String& AIn, TStream* ADestStream, IIdTextEncodingPtr AByteEncoding = {}) {
    TCoder coder;
    coder.Encode(AIn, ADestStream, std::move(AByteEncoding));
  }

  // Empty for an empty array; the other two do nothing then.
  static String EncodeBytes(const TIdBytes& ABytes) {
    if (ABytes.empty()) return String();
    TBytesStream source(ABytes);
    return EncodeStream(&source);
  }
  static void EncodeBytes(const TIdBytes& ABytes, TStrings* ADestStrings) {
    if (ABytes.empty()) return;
    TBytesStream source(ABytes);
    EncodeStream(&source, ADestStrings);
  }
  static void EncodeBytes(const TIdBytes& ABytes, TStream* ADestStream) {
    if (ABytes.empty()) return;
    TBytesStream source(ABytes);
    EncodeStream(&source, ADestStream);
  }

  // Empty when no stream is given; the other two do nothing then.
  static String EncodeStream(TStream* ASrcStream, int64_t ABytes = -1) {
    if (!ASrcStream) return String();
    TCoder coder;
    return coder.Encode(ASrcStream, ABytes);
  }
  static void EncodeStream(TStream* ASrcStream, TStrings* ADestStrings, int64_t ABytes = -1) {
    if (!ASrcStream) return;
    TCoder coder;
    coder.Encode(ASrcStream, ADestStrings, ABytes);
  }
  static void EncodeStream(TStream* ASrcStream, TStream* ADestStream, int64_t ABytes = -1) {
    if (!ASrcStream) return;
    TCoder coder;
    coder.Encode(ASrcStream, ADestStream, ABytes);
  }
};

// Class operations of a decoder class, in the same way.
template <class TCoder> class TIdDecoderClassOps {
public:
  // The decoded bytes read back as text with AByteEncoding (8-bit when none
  // is given).
  static String DecodeString(const String& AIn, IIdTextEncodingPtr AByteEncoding = {}) {
    TBytesStream dest;
    DecodeStream(AIn, &dest);
    if (!AByteEncoding) AByteEncoding = Shared8BitEncoding();
    return AByteEncoding->GetString(dest.Bytes());
  }
  static TIdBytes DecodeBytes(const String& AIn) {
    TBytesStream dest;
    DecodeStream(AIn, &dest);
    return dest.Bytes();
  }
  // The decoded bytes are written at the stream's position.
  static void DecodeStream(const String& AIn, TStream* ADestStream) {
    TCoder coder;
    coder.DecodeBegin(ADestStream);
    coder.Decode(AIn);
    coder.DecodeEnd();
  }
};

} // namespace bw
