// The scheduler's handle for a thread or fibre that runs a task.
//
// Only the base lives here: the scheduler derives the real yarns. A thread
// owns the yarn it is given and frees it (see TIdThread), a task only refers
// to its yarn.
#pragma once

#include "platform/System.h"

namespace bw {

class TIdYarn : public TObject {
public:
  // Pure, so that only the scheduler's kinds of yarn exist.
  ~TIdYarn() override = 0;

protected:
  TIdYarn() = default;
  TIdYarn(const TIdYarn&) = delete;
  TIdYarn& operator=(const TIdYarn&) = delete;
};

inline TIdYarn::~TIdYarn() = default;

} // namespace bw
