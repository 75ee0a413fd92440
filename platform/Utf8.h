// UTF-8 <-> UTF-16 conversion over raw pointers and counts, the shape the text
// encodings' primitives need: count only, or convert into a buffer of a given
// capacity. UTF8Encode and UTF8Decode (SysUtils.h) are built on these, so
// every decoder in the stack yields the same text for the same bytes: an
// invalid sequence becomes one U+FFFD per maximal invalid subpart and an
// unpaired surrogate encodes as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/System.h"

namespace bw {

// Bytes needed to encode ACount code units.
int64_t UTF8ByteCount(const Char* AChars, size_t ACount);
// Encodes whole characters while they fit in ACapacity bytes; returns the bytes written.
size_t UTF8EncodeTo(const Char* AChars, size_t ACount, uint8_t* ABytes, size_t ACapacity);

// Code units that decoding ACount bytes yields.
int64_t UTF8CharCount(const uint8_t* ABytes, size_t ACount);
// Decodes whole characters while they fit in ACapacity code units; returns the units written.
size_t UTF8DecodeTo(const uint8_t* ABytes, size_t ACount, Char* AChars, size_t ACapacity);
// Whether the bytes are well-formed UTF-8 throughout (by the same rules the
// decoder applies: no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUTF8(const uint8_t* ABytes, size_t ACount);

} // namespace bw
