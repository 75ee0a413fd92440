// The exception base of the stack.
#include "core/IdException.h"

namespace bw {

void EIdException::Toss(const String& AMsg) { throw EIdException(AMsg); }

} // namespace bw
