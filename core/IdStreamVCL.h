// Stream operations on byte arrays, used by the buffer, the I/O handler and the
// coders. Offsets and counts are 32-bit; stream positions are 64-bit.
#pragma once

#include <cstdint>

#include "core/IdBytes.h"
#include "platform/Streams.h"

namespace bw {

class TIdStreamHelperVCL {
public:
  // Reads ACount bytes (a negative count: everything from the position to the
  // end) into VBytes at AOffset, lengthening VBytes as needed but never
  // shortening it. Returns the count read, which may be smaller.
  static int32_t ReadBytes(TStream* AStream, TIdBytes& VBytes, int32_t ACount = -1, int32_t AOffset = 0);
  // Writes the run of ABytes chosen by the length rule. Returns the count written.
  static int32_t Write(TStream* AStream, const TIdBytes& ABytes, int32_t ACount = -1, int32_t AOffset = 0);
  // Returns the new position as the stream's own seek gives it.
  static int64_t Seek(TStream* AStream, int64_t AOffset, TSeekOrigin AOrigin);
};

} // namespace bw
