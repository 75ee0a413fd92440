// A unit of work that a scheduler runs on one of its threads.
//
// The scheduler calls DoBeforeRun once, then DoRun for as long as it returns
// true, then DoAfterRun; an exception on the way goes to DoException. The
// task owns its Data and frees it with itself; its Yarn (the thread or fibre
// it runs on) belongs to the scheduler.
#pragma once

#include "platform/SysUtils.h"
#include "platform/System.h"
#include "stack/IdYarn.h"

namespace bw {

class TIdTask : public TObject {
public:
  explicit TIdTask(TIdYarn* AYarn);
  // Frees Data.
  ~TIdTask() override;
  TIdTask(const TIdTask&) = delete;
  TIdTask& operator=(const TIdTask&) = delete;

  // Sets BeforeRunDone and calls TaskStarting.
  void DoBeforeRun();
  // Runs one step; false when the task is done.
  bool DoRun() { return Run(); }
  // Calls TaskFinished.
  void DoAfterRun() { TaskFinished(); }
  // Calls TaskException.
  void DoException(const Exception& AException) { TaskException(AException); }

  bool BeforeRunDone() const { return FBeforeRunDone; }
  // Owned by the task. Replacing it does not free the previous object, which
  // goes back to the caller.
  TObject* Data() const { return FData; }
  void SetData(TObject* AValue) { FData = AValue; }
  TIdYarn* Yarn() const { return FYarn; }

protected:
  // Hooks for derived tasks; they do nothing here.
  virtual void TaskFinished() {}
  virtual void TaskStarting() {}
  // One step of the work: true to be called again, false when done.
  virtual bool Run() = 0;
  virtual void TaskException(const Exception& AException) { static_cast<void>(AException); }

private:
  bool FBeforeRunDone = false;
  TObject* FData = nullptr;
  TIdYarn* FYarn;
};

} // namespace bw
