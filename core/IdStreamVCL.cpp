// Stream operations on byte arrays.
#include "core/IdStreamVCL.h"

#include <algorithm>

#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// Each helper below calls this first, so a null stream raises an argument exception before any
// offset or count is looked at.
void CheckStream(const TStream* AStream) {
  if (!AStream) throw EArgumentException(RSStreamRequired);
}

} // namespace

int32_t TIdStreamHelperVCL::ReadBytes(TStream* AStream, TIdBytes& VBytes, int32_t ACount, int32_t AOffset) {
  CheckStream(AStream);
  // The offset is checked before the count, so a negative offset raises even when ACount is 0.
  if (AOffset < 0) throw EArgumentOutOfRangeException(RSInvalidOffset, {AOffset});
  int64_t count = ACount;
  // Example: size 100, position 40 gives 60; a position past the size gives 0 rather than a
  // negative count.
  if (count < 0) count = std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
  // The array is indexed by 32-bit offsets: never ask for more than fits.
  count = std::min<int64_t>(count, INT32_MAX - static_cast<int64_t>(AOffset));
  if (count <= 0) return 0;
  // Example: offset 10 and count 60 need 70 bytes; a 20-byte VBytes grows to 70, while a 100-byte
  // one keeps its length.
  const size_t needed = static_cast<size_t>(AOffset) + static_cast<size_t>(count);
  if (VBytes.size() < needed) VBytes.resize(needed);
  return static_cast<int32_t>(AStream->Read(VBytes.data() + AOffset, count));
}

int32_t TIdStreamHelperVCL::Write(TStream* AStream, const TIdBytes& ABytes, int32_t ACount, int32_t AOffset) {
  CheckStream(AStream);
  const int32_t count = ClampLength(ABytes, ACount, AOffset);
  // Nothing to write returns without touching the stream.
  if (count <= 0) return 0;
  return static_cast<int32_t>(AStream->Write(ABytes.data() + AOffset, count));
}

int64_t TIdStreamHelperVCL::Seek(TStream* AStream, int64_t AOffset, TSeekOrigin AOrigin) {
  CheckStream(AStream);
  return AStream->Seek(AOffset, AOrigin);
}

} // namespace bw
