// A unit of work for a scheduler's thread.
#include "stack/IdTask.h"

#include <utility>

namespace bw {

TIdTask::TIdTask(TIdYarn* AYarn) : FYarn(AYarn) {}

TIdTask::~TIdTask() { delete std::exchange(FData, nullptr); }

void TIdTask::DoBeforeRun() {
  FBeforeRunDone = true;
  TaskStarting();
}

} // namespace bw
