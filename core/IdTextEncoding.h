// Text encodings: how text becomes bytes and back. Every encoding implements
// seven primitives (count, encode, decode and the size bounds, plus the
// preamble); the base class builds every other form on top of them once, with
// the argument checks. One shared instance exists per kind, created on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/IdBytes.h"
#include "platform/System.h"

namespace bw {

// A dynamic array of UTF-16 code units.
using TIdWideChars = std::vector<Char>;

// Index arguments of arrays are 0-based, index arguments of texts 1-based.
// Encoding objects hold no mutable state and may be used from any thread.
class IIdTextEncoding {
public:
  virtual ~IIdTextEncoding() = default;

  virtual int32_t GetByteCount(const TIdWideChars& AChars) const = 0;
  virtual int32_t GetByteCount(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const = 0;
  virtual int32_t GetByteCount(const Char* AChars, int32_t ACharCount) const = 0;
  virtual int32_t GetByteCount(const String& AStr) const = 0;
  virtual int32_t GetByteCount(const String& AStr, int32_t ACharIndex, int32_t ACharCount) const = 0;

  virtual TIdBytes GetBytes(const TIdWideChars& AChars) const = 0;
  virtual TIdBytes GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const = 0;
  virtual int32_t GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount,
                           TIdBytes& VBytes, int32_t AByteIndex) const = 0;
  virtual TIdBytes GetBytes(const Char* AChars, int32_t ACharCount) const = 0;
  virtual int32_t GetBytes(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes,
                           int32_t AByteIndex) const = 0;
  virtual int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                           int32_t AByteCount) const = 0;
  virtual TIdBytes GetBytes(const String& AStr) const = 0;
  virtual TIdBytes GetBytes(const String& AStr, int32_t ACharIndex, int32_t ACharCount) const = 0;
  virtual int32_t GetBytes(const String& AStr, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                           int32_t AByteIndex) const = 0;

  virtual int32_t GetCharCount(const TIdBytes& ABytes) const = 0;
  virtual int32_t GetCharCount(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const = 0;
  virtual int32_t GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const = 0;

  virtual TIdWideChars GetChars(const TIdBytes& ABytes) const = 0;
  virtual TIdWideChars GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const = 0;
  virtual int32_t GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount,
                           TIdWideChars& VChars, int32_t ACharIndex) const = 0;
  virtual TIdWideChars GetChars(const uint8_t* ABytes, int32_t AByteCount) const = 0;
  virtual int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars,
                           int32_t ACharIndex) const = 0;
  virtual int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                           int32_t ACharCount) const = 0;

  virtual bool GetIsSingleByte() const = 0;
  virtual int32_t GetMaxByteCount(int32_t ACharCount) const = 0;
  virtual int32_t GetMaxCharCount(int32_t AByteCount) const = 0;
  virtual TIdBytes GetPreamble() const = 0;

  virtual String GetString(const TIdBytes& ABytes) const = 0;
  virtual String GetString(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const = 0;
  virtual String GetString(const uint8_t* ABytes, int32_t AByteCount) const = 0;
};

// A counted reference: the encoding lives while someone holds it.
using IIdTextEncodingPtr = std::shared_ptr<IIdTextEncoding>;

struct TIdCodePageInfo;

// Implements every form of the interface once, with the argument checks, on
// top of seven primitives that each kind supplies: count, encode, count,
// decode, the two size bounds and the preamble. The public primitive forms
// check their arguments too (a negative count, a missing array with a count)
// and hand the kinds only counts above 0 and valid pointers.
//
// Argument errors raise EArgumentException with "Character index out of
// bounds (%d)", "Invalid count (%d)", "Invalid destination index (%d)",
// "Invalid destination array" or "Invalid source array"; a count whose result
// would not fit in 32 bits raises "Invalid count (%d)" as well.
class TIdTextEncodingBase : public IIdTextEncoding {
public:
  int32_t GetByteCount(const TIdWideChars& AChars) const final;
  int32_t GetByteCount(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const final;
  int32_t GetByteCount(const Char* AChars, int32_t ACharCount) const final;
  int32_t GetByteCount(const String& AStr) const final;
  int32_t GetByteCount(const String& AStr, int32_t ACharIndex, int32_t ACharCount) const final;

  TIdBytes GetBytes(const TIdWideChars& AChars) const final;
  TIdBytes GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount) const final;
  int32_t GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                   int32_t AByteIndex) const final;
  TIdBytes GetBytes(const Char* AChars, int32_t ACharCount) const final;
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes, int32_t AByteIndex) const final;
  int32_t GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const final;
  TIdBytes GetBytes(const String& AStr) const final;
  TIdBytes GetBytes(const String& AStr, int32_t ACharIndex, int32_t ACharCount) const final;
  int32_t GetBytes(const String& AStr, int32_t ACharIndex, int32_t ACharCount, TIdBytes& VBytes,
                   int32_t AByteIndex) const final;

  int32_t GetCharCount(const TIdBytes& ABytes) const final;
  int32_t GetCharCount(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const final;
  int32_t GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const final;

  TIdWideChars GetChars(const TIdBytes& ABytes) const final;
  TIdWideChars GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const final;
  int32_t GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount, TIdWideChars& VChars,
                   int32_t ACharIndex) const final;
  TIdWideChars GetChars(const uint8_t* ABytes, int32_t AByteCount) const final;
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars,
                   int32_t ACharIndex) const final;
  int32_t GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const final;

  bool GetIsSingleByte() const final { return FIsSingleByte; }
  int32_t GetMaxByteCount(int32_t ACharCount) const final;
  int32_t GetMaxCharCount(int32_t AByteCount) const final;
  // Empty unless a kind has a byte-order mark.
  TIdBytes GetPreamble() const override;

  String GetString(const TIdBytes& ABytes) const final;
  String GetString(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const final;
  String GetString(const uint8_t* ABytes, int32_t AByteCount) const final;

  // The most bytes one character takes.
  int32_t MaxCharSize() const { return FMaxCharSize; }

protected:
  TIdTextEncodingBase(bool AIsSingleByte, int32_t AMaxCharSize)
      : FIsSingleByte(AIsSingleByte), FMaxCharSize(AMaxCharSize) {}

  // The primitives. Counts are above 0 and pointers valid; encoding and
  // decoding write whole characters while they fit in the capacity and return
  // what they wrote.
  virtual int64_t CountBytes(const Char* AChars, int32_t ACharCount) const = 0;
  virtual int32_t Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                         int32_t AByteCount) const = 0;
  virtual int64_t CountChars(const uint8_t* ABytes, int32_t AByteCount) const = 0;
  virtual int32_t Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                         int32_t ACharCount) const = 0;
  // Bounds for ACount (0 or more) characters or bytes.
  virtual int64_t MaxBytesFor(int32_t ACharCount) const = 0;
  virtual int64_t MaxCharsFor(int32_t AByteCount) const = 0;

  bool FIsSingleByte;
  int32_t FMaxCharSize;

private:
  TIdBytes EncodeToNew(const Char* AChars, int32_t ACharCount) const;
  int32_t EncodeAt(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes, int32_t AByteIndex) const;
  template <class TText> TText DecodeToNew(const uint8_t* ABytes, int32_t AByteCount) const;
  int32_t DecodeAt(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars, int32_t ACharIndex) const;
};

// A code page converted by the system: UTF-8 natively, any other through
// iconv (see core/IdCodePages.h for the table). Unmappable characters become
// the code page's default character and invalid bytes U+FFFD whatever the
// flags: the two flag values are kept and reported, but no flag changes the
// conversion.
class TIdMBCSEncoding : public TIdTextEncodingBase {
public:
  // The system ANSI code page (UTF-8 here), flags 0.
  TIdMBCSEncoding();
  // Raises EIdException "Invalid codepage (%d)" for a code page the system
  // does not know; for 20127 it tries 1252 and then 437 first.
  explicit TIdMBCSEncoding(int32_t ACodePage);
  TIdMBCSEncoding(int32_t ACodePage, int32_t AMBToWCharFlags, int32_t AWCharToMBFlags);

  // The code page in use, which differs from the one asked for after a fallback.
  int32_t CodePage() const { return FCodePage; }
  int32_t MBToWCharFlags() const { return FMBToWCharFlags; }
  int32_t WCharToMBFlags() const { return FWCharToMBFlags; }

  // FF FE for 1200, FE FF for 1201, EF BB BF for 65001, else empty.
  TIdBytes GetPreamble() const override;

protected:
  int64_t CountBytes(const Char* AChars, int32_t ACharCount) const override;
  int32_t Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int64_t CountChars(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  int64_t MaxBytesFor(int32_t ACharCount) const override; // (n + 1) * MaxCharSize
  int64_t MaxCharsFor(int32_t AByteCount) const override; // n

private:
  int32_t FCodePage;
  int32_t FMBToWCharFlags;
  int32_t FWCharToMBFlags;
  const TIdCodePageInfo* FInfo;
};

// Code page 65000.
class TIdUTF7Encoding : public TIdMBCSEncoding {
public:
  TIdUTF7Encoding() : TIdUTF7Encoding(65000) {}

  TIdBytes GetPreamble() const override { return {}; }

protected:
  explicit TIdUTF7Encoding(int32_t ACodePage) : TIdMBCSEncoding(ACodePage) {}
  int64_t MaxBytesFor(int32_t ACharCount) const override; // 3n + 2
  int64_t MaxCharsFor(int32_t AByteCount) const override; // n
};

// Code page 65001, converted natively.
class TIdUTF8Encoding : public TIdUTF7Encoding {
public:
  TIdUTF8Encoding() : TIdUTF7Encoding(65001) {}

  TIdBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }

protected:
  int64_t MaxBytesFor(int32_t ACharCount) const override; // 3n + 3
  int64_t MaxCharsFor(int32_t AByteCount) const override; // n + 1
};

// UTF-16, low byte first. An odd last byte is not decoded.
class TIdUTF16LittleEndianEncoding : public TIdTextEncodingBase {
public:
  TIdUTF16LittleEndianEncoding() : TIdTextEncodingBase(false, 4) {}

  TIdBytes GetPreamble() const override { return {0xFF, 0xFE}; }

protected:
  int64_t CountBytes(const Char* AChars, int32_t ACharCount) const override;
  int32_t Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int64_t CountChars(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  int64_t MaxBytesFor(int32_t ACharCount) const override; // 2n + 2
  int64_t MaxCharsFor(int32_t AByteCount) const override; // (n mod 2) + n div 2 + 1
};

// UTF-16, high byte first.
class TIdUTF16BigEndianEncoding : public TIdUTF16LittleEndianEncoding {
public:
  TIdBytes GetPreamble() const override { return {0xFE, 0xFF}; }

protected:
  int32_t Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
};

// 7-bit ASCII: other characters encode as '?', bytes from 128 up decode as U+FFFD.
class TIdASCIIEncoding : public TIdTextEncodingBase {
public:
  TIdASCIIEncoding() : TIdTextEncodingBase(true, 1) {}

protected:
  int64_t CountBytes(const Char* AChars, int32_t ACharCount) const override;
  int32_t Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int64_t CountChars(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  int64_t MaxBytesFor(int32_t ACharCount) const override;
  int64_t MaxCharsFor(int32_t AByteCount) const override;
};

// One byte per character with the same code (ISO-8859-1 by another name):
// every byte decodes and re-encodes unchanged; characters above U+00FF
// encode as '?'.
class TId8BitEncoding : public TIdTextEncodingBase {
public:
  TId8BitEncoding() : TIdTextEncodingBase(true, 1) {}

protected:
  int64_t CountBytes(const Char* AChars, int32_t ACharCount) const override;
  int32_t Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes, int32_t AByteCount) const override;
  int64_t CountChars(const uint8_t* ABytes, int32_t AByteCount) const override;
  int32_t Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars, int32_t ACharCount) const override;
  int64_t MaxBytesFor(int32_t ACharCount) const override;
  int64_t MaxCharsFor(int32_t AByteCount) const override;
};

enum IdTextEncodingType : uint8_t {
  tekDefault,
  tekOSDefault,
  tek8Bit,
  tekASCII,
  tekUTF16BE,
  tekUTF16LE,
  tekUTF7,
  tekUTF8
};

// The kind that tekDefault stands for; tekASCII. Nothing in the stack changes it.
IdTextEncodingType DefaultTextEncodingKind();

// The shared instance of a kind: tekDefault is the default kind; tekOSDefault
// and any value outside the enumeration give the system's ANSI code page.
IIdTextEncodingPtr EncodingOfKind(IdTextEncodingType AType);
// The encoding every routine uses when the caller gives none.
IIdTextEncodingPtr SharedDefaultEncoding();
// 1200, 1201, 20127, 65000 and 65001 give shared instances; any other code page
// a new object, or EIdException "Invalid codepage (%d)" when it is unknown.
IIdTextEncodingPtr EncodingOfCodePage(uint16_t ACodePage);
// Gives VEncoding the shared instance of AType when it is empty.
void EnsureEncodingSet(IIdTextEncodingPtr& VEncoding, IdTextEncodingType AType = tekDefault);

// The shared instances, each created on first request.
IIdTextEncodingPtr SharedOSDefaultEncoding();
IIdTextEncodingPtr Shared8BitEncoding();
IIdTextEncodingPtr SharedASCIIEncoding();
IIdTextEncodingPtr SharedUTF16BEEncoding();
IIdTextEncodingPtr SharedUTF16LEEncoding();
IIdTextEncodingPtr SharedUTF7Encoding();
IIdTextEncodingPtr SharedUTF8Encoding();

} // namespace bw
