// Byte arrays and the length rule shared by every routine that takes an index
// and a length.
#pragma once

#include <cstdint>

#include "platform/System.h"

namespace bw {

// A dynamic array of bytes with 0-based positions.
using TIdBytes = TBytes;

// The count of bytes available in ABytes from the 0-based AIndex, limited by
// ALength when it is 0 or more (a negative length means "all"). An index
// outside the array yields 0.
int32_t ClampLength(const TIdBytes& ABytes, int32_t ALength, int32_t AIndex = 0);

} // namespace bw
