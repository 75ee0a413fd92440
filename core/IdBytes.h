// Byte arrays: the length rule that every routine taking an index and a length
// applies, building arrays from texts, integers and memory, reading integers
// back, and turning runs of bytes into text or hexadecimal.
//
// Integers go in and come out in host order; network order is the caller's
// business (the socket stack converts). Array positions are 0-based, text
// positions 1-based.
//
// Two kinds of routine live here:
// - Clamping routines (AddBytes, DeleteBytes, HexOfBytes, BytesToText, the
//   MakeBytes forms with an index ...) clip the index and length by
//   ClampLength and never fail on them: any int32 value is safe to pass.
// - Placing routines (CopyBytes, PutUInt16/32/64, PutIPv6Address, SetAllBytes,
//   ReadInt16At ..., CopyBytesToMemory) neither clip nor grow anything: the
//   caller sizes the destination. They still check the range they touch, and a
//   range that does not fit raises EArgumentOutOfRangeException instead of
//   writing or reading past the array.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/System.h"

namespace bw {

// A dynamic array of bytes with 0-based positions.
using TIdBytes = TBytes;

// An IPv6 address as eight 16-bit groups.
using TIdIPv6Address = std::array<uint16_t, 8>;

// The encoding interface lives in core/IdTextEncoding.h, which includes this
// header itself; these declarations let the routines below take an encoding
// without a circular include. An empty pointer means the default encoding.
class IIdTextEncoding;
using IIdTextEncodingPtr = std::shared_ptr<IIdTextEncoding>;

class TStream;

// --- The length rule -------------------------------------------------------------
// Each form gives the count of elements available from an index, limited by
// ALength when it is 0 or more; a negative length means "all". An index before
// the base (below 1 for texts, below 0 for arrays) or past the end gives 0, so a
// wrong index can never lead a caller outside the data.

// Text form: 1-based AIndex.
int32_t ClampLength(const String& AText, int32_t ALength, int32_t AIndex = 1);
// Byte-array form: 0-based AIndex.
int32_t ClampLength(const TIdBytes& ABytes, int32_t ALength, int32_t AIndex = 0);
// Stream form: what lies between the stream's position and its size.
int64_t ClampLength(TStream* AStream, int64_t ALength);

// --- Placing bytes (the caller sizes the destination) ---------------------------

// Copies ALength bytes; a length of 0 or less copies nothing. The two arrays may
// be the same one, with overlapping ranges.
void CopyBytes(const TIdBytes& ASource, int32_t ASourceIndex, TIdBytes& VDest, int32_t ADestIndex,
               int32_t ALength);
void PutUInt16(uint16_t AValue, TIdBytes& VDest, int32_t ADestIndex);
void PutUInt32(uint32_t AValue, TIdBytes& VDest, int32_t ADestIndex);
void PutUInt64(uint64_t AValue, TIdBytes& VDest, int32_t ADestIndex);
// The eight groups as they lie in memory (16 bytes, host order per group).
void PutIPv6Address(const TIdIPv6Address& AAddress, TIdBytes& VDest, int32_t ADestIndex);
// Sets the first ACount bytes to AValue; a count of 0 or less changes nothing.
void SetAllBytes(TIdBytes& VBytes, int32_t ACount, uint8_t AValue);

// --- Growing and shrinking --------------------------------------------------------

// Appends the run of AToAdd chosen by the length rule. Growth is amortised, so
// appending in small pieces costs linear time. AToAdd may be VBytes itself.
void AddBytes(TIdBytes& VBytes, const TIdBytes& AToAdd, int32_t AIndex = 0, int32_t ALength = -1);
void AddByte(TIdBytes& VBytes, uint8_t AValue);
// Encodes the first ALength characters (all when negative or longer than the
// text) and appends the bytes.
void AddText(TIdBytes& VBytes, const String& AText, int32_t ALength = -1, IIdTextEncodingPtr AEncoding = {});
// Removes ACount bytes at AIndex (at most what lies behind the index); a count
// below 1 or an index outside the array changes nothing.
void DeleteBytes(TIdBytes& VBytes, int32_t ACount, int32_t AIndex = 0);

// --- Looking at bytes ---------------------------------------------------------------

// First index at or after AStartIndex holding AValue; -1 when there is none or
// when the start lies outside the array (a negative start included).
int32_t IndexOfByte(uint8_t AValue, const TIdBytes& ABytes, int32_t AStartIndex = 0);
// Whether the byte at AIndex occurs in ASet. An index below 0 raises EIdException
// "Invalid AIndex"; an index at or past the end yields false.
bool ByteAtIsOneOf(const TIdBytes& ABytes, int32_t AIndex, const TIdBytes& ASet);
// Upper-case hexadecimal, two digits per byte, of the run chosen by the length rule.
String HexOfBytes(const TIdBytes& ABytes, int32_t ACount = -1, int32_t AIndex = 0);
String HexOfByte(uint8_t AValue);

// --- Making arrays ------------------------------------------------------------------
// The integer forms carry their width in their name: C++ would pick an overload
// by the type an expression happens to have (a uint16_t sum is an int), which
// would silently change the number of bytes produced.

// The text in the encoding.
TIdBytes MakeBytes(const String& AText, IIdTextEncodingPtr AEncoding = {});
// The characters chosen by the text length rule; empty when none is chosen.
TIdBytes MakeBytes(const String& AText, int32_t ALength, int32_t AIndex = 1,
                   IIdTextEncodingPtr AEncoding = {});
// One character (a lone surrogate encodes as the encoding encodes it).
TIdBytes MakeBytes(Char AChar, IIdTextEncodingPtr AEncoding = {});
// A copy of the run chosen by the byte-array length rule.
TIdBytes MakeBytes(const TIdBytes& ABytes, int32_t ASize, int32_t AIndex = 0);
// Integers and plain characters are not characters of a text: use the named forms.
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, Char>) TIdBytes MakeBytes(T, IIdTextEncodingPtr = {})
= delete;

TIdBytes MakeBytesInt16(int16_t AValue);
TIdBytes MakeBytesUInt16(uint16_t AValue);
TIdBytes MakeBytesInt32(int32_t AValue);
TIdBytes MakeBytesUInt32(uint32_t AValue);
TIdBytes MakeBytesInt64(int64_t AValue);
TIdBytes MakeBytesUInt64(uint64_t AValue);
// A one-byte array.
TIdBytes MakeBytesByte(uint8_t AValue);
// A copy of ASize bytes at AMemory; empty for a size of 0 or less. A null block
// with a positive size raises EArgumentException.
TIdBytes BytesFromMemory(const void* AMemory, int32_t ASize);

// --- Reading arrays -----------------------------------------------------------------

int16_t ReadInt16At(const TIdBytes& ABytes, int32_t AIndex = 0);
uint16_t ReadUInt16At(const TIdBytes& ABytes, int32_t AIndex = 0);
int32_t ReadInt32At(const TIdBytes& ABytes, int32_t AIndex = 0);
uint32_t ReadUInt32At(const TIdBytes& ABytes, int32_t AIndex = 0);
int64_t ReadInt64At(const TIdBytes& ABytes, int32_t AIndex = 0);
uint64_t ReadUInt64At(const TIdBytes& ABytes, int32_t AIndex = 0);
// Copies the first ASize bytes of the array to AMemory; nothing for 0 or less.
void CopyBytesToMemory(const TIdBytes& ABytes, void* AMemory, int32_t ASize);

// Decodes the run chosen by the length rule; empty when the run is.
String BytesToText(const TIdBytes& ABytes, int32_t AStartIndex = 0, int32_t ALength = -1,
                   IIdTextEncodingPtr AEncoding = {});
String BytesToText(const TIdBytes& ABytes, IIdTextEncodingPtr AEncoding);
// One character per byte, its code the byte's value.
String BytesToText8Bit(const TIdBytes& ABytes, int32_t AStartIndex = 0, int32_t ALength = -1);

} // namespace bw
