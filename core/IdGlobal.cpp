// Byte arrays and the length rule.
#include "core/IdGlobal.h"

#include <algorithm>

namespace bw {

// How many bytes from AIndex on may be used, at most ALength unless it is negative: size 10 and
// index 3 give 7, or 5 when ALength is 5.
int32_t ClampLength(const TIdBytes& ABytes, int32_t ALength, int32_t AIndex) {
  if (AIndex < 0) return 0;
  int64_t available = static_cast<int64_t>(ABytes.size()) - AIndex;
  if (available <= 0) return 0;
  if (ALength >= 0) available = std::min<int64_t>(available, ALength);
  return static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
}

} // namespace bw
