// The foundation routines every other unit uses, in one include: byte arrays
// and the length rule (IdBytes.h), text scanning and splitting
// (IdTextRoutines.h), stream helpers and the base stream classes
// (IdStreamRoutines.h), ticks, date texts and system queries (IdTime.h), and
// the text encodings (IdTextEncoding.h).
#pragma once

#include "core/IdBytes.h"
#include "core/IdStreamRoutines.h"
#include "core/IdTextEncoding.h"
#include "core/IdTextRoutines.h"
#include "core/IdTime.h"

#include "platform/SyncObjs.h"

namespace bw {

// The lock every network unit uses: re-entrant for the thread that holds it.
using TIdCriticalSection = TCriticalSection;

} // namespace bw
