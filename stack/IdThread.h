// Worker threads with a controlled life cycle, and the process-wide count of
// them.
//
// A TIdThread runs its Run on its own operating-system thread, once per round
// or (with Loop) again and again, until it is stopped or terminated. Between
// rounds it can rest in the stopped state (Stop with smSuspend) and go on with
// Start; a scheduler uses that to keep threads for later work. The thread owns
// its Data (while itoDataOwner is set) and its Yarn and frees them when a
// round ends (ReleaseRunData) or when it is destroyed.
//
// Starting: the thread never runs before the first Start(), whether or not it
// was created suspended. A base constructor cannot start a thread that calls
// the derived Run, because the derived class does not exist yet; creating it
// not suspended only says that the creator calls Start() at once.
//
// Destruction: a C++ base destructor runs after the derived class is gone. The
// TIdThread destructor ends the thread (terminate, wake, wait) before its own
// members go, but by then the members of a derived class are already
// destroyed and its Run and hooks can no longer be called. So a running
// thread must be ended before the derived part goes: a derived class whose
// Run or hooks use its own members calls EndBeforeDestroy() first thing in
// its own destructor (or the owner calls TerminateAndWaitFor before deleting
// the thread). For the same reason the destructor releases left-over run data
// with TIdThread's own ReleaseRunData: an override releases its own data in
// its own class's destructor.
//
// A thread that frees itself (FreeOnTerminate) deletes itself on its own
// thread when its body ends; nobody else may delete it or wait for it, and
// TerminateAndWaitFor raises EIdThreadTerminateAndWaitFor for it.
//
// Start, Stop and Terminate hide the non-virtual ones of TThread: call them
// on a TIdThread (or a class derived from it), not through a TThread pointer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/EnumSet.h"
#include "platform/SysUtils.h"
#include "platform/System.h"
#include "platform/Threads.h"
#include "stack/IdThreadSafe.h"
#include "stack/IdYarn.h"

namespace bw {

BW_DECLARE_ID_EXCEPTION(EIdThreadException, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdThreadTerminateAndWaitFor, EIdThreadException)

// itoStopped: resting between rounds (or not started yet); itoReqCleanup: a
// round began and its run data has not been released; itoDataOwner: the
// thread frees Data; itoTag: free for the user of the thread.
enum TIdThreadOption : uint8_t { itoStopped, itoReqCleanup, itoDataOwner, itoTag };
using TIdThreadOptions = EnumSet<TIdThreadOption>;

// What Stop does: end the thread (smTerminate) or let it rest after the
// current Run until Start (smSuspend).
enum TIdThreadStopMode : uint8_t { smTerminate, smSuspend };

class TIdThread;
using TIdExceptionThreadEvent = std::function<void(TIdThread* AThread, const Exception& AException)>;
using TIdNotifyThreadEvent = std::function<void(TIdThread* AThread)>;

// The number of TIdThread objects in existence: raised by every constructor,
// lowered by every destructor. Made at start-up and never freed, so threads
// destroyed while the program's static objects go can still count down.
TIdThreadSafeInteger& LiveThreadCount();

class TIdThread : public TThread {
public:
  explicit TIdThread(bool ACreateSuspended = true, bool ALoop = true, const String& AName = u"");
  // Ends a thread still running (see the header comment for what a derived
  // class must do first), releases the run data left over, frees Yarn and
  // an owned Data.
  ~TIdThread() override;

  // Under the thread's lock, when the thread is stopped: itoStopped is set
  // when it is terminated and cleared otherwise, and the thread goes on. The
  // first Start starts the operating-system thread.
  virtual void Start();
  // Under the lock, when the thread is not stopped: terminates it with
  // smTerminate; in both modes itoStopped is set, so a looping Run ends after
  // the current call.
  virtual void Stop();
  // Under the lock: sets itoStopped and Terminated. A thread resting in the
  // stopped state stays there until Start (or TerminateAndWaitFor) wakes it.
  virtual void Terminate();
  // Terminate, Start (so that a resting thread wakes up to see the flag) and
  // WaitFor. EIdThreadTerminateAndWaitFor for a thread that frees itself;
  // EThread when called by the thread itself.
  virtual void TerminateAndWaitFor();

  // True when terminated, stopped (itoStopped) or not started yet, and during
  // destruction once the lock is gone.
  bool Stopped() const;

  // The run data. Set them before Start or from the thread's own body. The
  // thread frees Data (when itoDataOwner is set) and Yarn when a round ends;
  // replacing them does not free the previous objects, which go back to the
  // caller.
  TObject* Data() const { return FData; }
  void SetData(TObject* AValue) { FData = AValue; }
  TIdYarn* Yarn() const { return FYarn; }
  void SetYarn(TIdYarn* AValue) { FYarn = AValue; }

  bool Loop() const { return FLoop.load(std::memory_order_acquire); }
  void SetLoop(bool AValue) { FLoop.store(AValue, std::memory_order_release); }
  // The operating-system thread is named after it when the body starts.
  String Name() const;
  void SetName(const String& AValue);
  TIdThreadStopMode StopMode() const { return FStopMode.load(std::memory_order_acquire); }
  void SetStopMode(TIdThreadStopMode AValue) { FStopMode.store(AValue, std::memory_order_release); }

  TIdThreadOptions Options() const;
  // Takes itoDataOwner and itoTag from AValue; itoStopped and itoReqCleanup
  // belong to the thread's life cycle and stay as they are.
  void SetOptions(TIdThreadOptions AValue);

  // The message and class name of the exception that ended the thread; empty
  // while none did. The class name is the exception's ClassName, or the C++
  // type name for exceptions that are not Exception objects.
  String TerminatingException() const;
  String TerminatingExceptionClass() const;

  // Called on the thread. Set them before Start.
  const TIdExceptionThreadEvent& OnException() const { return FOnException; }
  void SetOnException(TIdExceptionThreadEvent AEvent) { FOnException = std::move(AEvent); }
  const TIdNotifyThreadEvent& OnStopped() const { return FOnStopped; }
  void SetOnStopped(TIdNotifyThreadEvent AEvent) { FOnStopped = std::move(AEvent); }

  using TThread::SetReturnValue;

protected:
  // Ends the body, if it runs, and waits for it: what the destructor does
  // first, for derived destructors to call before their members go. Unlike
  // TerminateAndWaitFor it never raises and does nothing for a thread that
  // was never started, whose body has finished, or that frees itself (which
  // gets here on its own thread with its body done).
  void EndBeforeDestroy() noexcept;

  // The body: see the unit file for its steps.
  void Execute() override;

  // Around each round of Run, and around the whole body. They do nothing here.
  virtual void RunFinished() {}
  virtual void ExecuteFinished() {}
  virtual void ExecuteStarting() {}
  virtual void RunStarting() {}
  // Clears itoReqCleanup, frees Yarn, and frees Data when itoDataOwner is set.
  // Runs after every round, whatever happened in it.
  virtual void ReleaseRunData();
  // Calls OnException when assigned.
  virtual void ReportException(const Exception& AException);
  // Calls OnStopped when assigned.
  virtual void ReportStopped();
  // Offered every exception Run raises: true keeps the thread going (the loop
  // of Run continues), false ends it and the exception is recorded. Exceptions
  // that are not Exception objects come as an Exception with their text.
  virtual bool RunExceptionHandled(const Exception& AException);
  // One unit of work. With Loop it is called again and again until the
  // thread is stopped; without, once per round.
  virtual void Run() = 0;

private:
  void IncludeOption(TIdThreadOption AOption);
  void ExcludeOption(TIdThreadOption AOption);
  bool StoppedLocked() const;
  // Starts the operating-system thread or wakes the body resting in the
  // stopped state; the caller holds FLock.
  void ResumeLocked();
  // The body's stopped state: rests until Start when the thread is still
  // stopped. False when the body is to end (terminated before or meanwhile).
  bool RestWhileStopped();
  void RunOnce();
  void RunRound();
  void RecordTerminatingException(const String& AClassName, const Exception& AException);

  TObject* FData = nullptr;
  // Guards the option set, the name, the terminating exception and the
  // start/stop/terminate transitions; never held while Run runs.
  mutable TIdCriticalSection FLock;
  std::atomic<bool> FLoop;
  String FName;
  std::atomic<TIdThreadStopMode> FStopMode{smTerminate};
  TIdThreadOptions FOptions;
  String FTerminatingException;
  String FTerminatingExceptionClass;
  TIdYarn* FYarn = nullptr;
  TIdExceptionThreadEvent FOnException;
  TIdNotifyThreadEvent FOnStopped;

  // The stopped state: the body waits until FResumeCount moves on. Start
  // raises it under FLock and FRestMutex; the body reads it under FLock when it
  // decides to rest, so a Start between that decision and the wait is not lost.
  std::mutex FRestMutex;
  std::condition_variable FRestCond;
  uint64_t FResumeCount = 0;
  // Set by the destructor once the lock has been taken the last time.
  std::atomic<bool> FLockGone{false};
  // Whether the operating-system thread was started; guarded by FLock.
  bool FStarted = false;
};

} // namespace bw
