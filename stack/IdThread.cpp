// Worker threads with a controlled life cycle.
//
// The body (Execute), in order:
// 1. An empty Name becomes "IdThread (unknown)" and the operating-system
//    thread is named after it for debuggers.
// 2. ExecuteStarting, then the rounds below, then ExecuteFinished (also when
//    an exception leaves the rounds).
// 3. While not terminated, one round after the other:
//    - when stopped: ReportStopped; when still stopped, the body ends if
//      terminated and otherwise rests until Start, ending if it was
//      terminated meanwhile;
//    - itoReqCleanup is set;
//    - RunStarting; Run once, or with Loop again and again while the thread
//      is not stopped; RunFinished, also when Run raised. An exception of Run
//      is offered to RunExceptionHandled: true goes on, false terminates the
//      thread and lets the exception out. Any exception out of the round
//      terminates the thread;
//    - ReleaseRunData, whatever happened.
// 4. An exception that leaves the body is recorded (TerminatingException,
//    TerminatingExceptionClass), reported (ReportException) and terminates the
//    thread; none goes further.
#include "stack/IdThread.h"

#include <cxxabi.h>
#include <exception>
#include <typeinfo>
#include <utility>

#include "core/IdResourceStrings.h"
#include "core/IdTime.h"

namespace bw {

namespace {

// The message of an exception that carries no text we can read.
constexpr Char kUnknownExceptionText[] = u"Unknown exception";

// Made during static initialisation, that is at start-up; never freed.
[[maybe_unused]] TIdThreadSafeInteger& GLiveThreadCountAtStart = LiveThreadCount();

} // namespace

TIdThreadSafeInteger& LiveThreadCount() {
  static TIdThreadSafeInteger* count = new TIdThreadSafeInteger(0);
  return *count;
}

// --- Life cycle ----------------------------------------------------------------

TIdThread::TIdThread(bool ACreateSuspended, bool ALoop, const String& AName)
    : TThread(ACreateSuspended), FLoop(ALoop), FName(AName) {
  FOptions = {itoDataOwner};
  if (ACreateSuspended) FOptions.Include(itoStopped);
  LiveThreadCount().Increment();
}

TIdThread::~TIdThread() {
  // The body must end while the members it uses still exist.
  EndBeforeDestroy();
  bool cleanup;
  bool ownsData;
  {
    TCriticalSectionLock lock(FLock);
    cleanup = FOptions.Contains(itoReqCleanup);
    ownsData = FOptions.Contains(itoDataOwner);
  }
  // A derived class's ReleaseRunData is gone by now: it releases its own run
  // data in its own destructor.
  if (cleanup) TIdThread::ReleaseRunData();
  // The yarn of a thread that was given one and never ran a round again.
  delete std::exchange(FYarn, nullptr);
  // Data the thread owns but never ran with.
  if (ownsData) delete std::exchange(FData, nullptr);
  // Nobody may still be inside Start, Stop, Terminate or Stopped when the
  // lock goes.
  FLock.Enter();
  FLock.Leave();
  FLockGone.store(true, std::memory_order_release);
  LiveThreadCount().Decrement();
}

void TIdThread::EndBeforeDestroy() noexcept {
  // A thread that frees itself gets here on its own thread with its body done
  // (and nobody else may destroy it); one never started has no body to end.
  if (Suspended() || Finished() || ThreadID() == bw::CurrentThreadId() || FreeOnTerminate()) return;
  // Each step retries until the body is gone: an exception here (a lock that
  // failed, or a queued main-thread call that WaitFor ran for us) has nowhere
  // to go.
  for (;;) {
    try {
      TIdThread::Terminate();
      TIdThread::Start();
      WaitFor();
      return;
    } catch (...) {
      if (Finished()) return;
    }
  }
}

void TIdThread::Start() {
  TCriticalSectionLock lock(FLock);
  if (!StoppedLocked()) return;
  // A terminated thread stays stopped, so that the woken body leaves at once.
  if (Terminated()) {
    FOptions.Include(itoStopped);
  } else {
    FOptions.Exclude(itoStopped);
  }
  ResumeLocked();
}

void TIdThread::ResumeLocked() {
  if (!FStarted) {
    // A thread that frees itself may be gone once TThread::Start returns,
    // except that its destructor waits for this lock first: touch nothing
    // but the lock afterwards.
    FStarted = true;
    try {
      TThread::Start();
    } catch (...) {
      FStarted = false;
      throw;
    }
    return;
  }
  std::lock_guard rest(FRestMutex);
  ++FResumeCount;
  FRestCond.notify_all();
}

void TIdThread::Stop() {
  TCriticalSectionLock lock(FLock);
  if (StoppedLocked()) return;
  if (StopMode() == smTerminate) Terminate();
  FOptions.Include(itoStopped);
}

void TIdThread::Terminate() {
  TCriticalSectionLock lock(FLock);
  FOptions.Include(itoStopped);
  TThread::Terminate();
}

void TIdThread::TerminateAndWaitFor() {
  if (FreeOnTerminate()) EIdThreadTerminateAndWaitFor::Toss(RSThreadTerminateAndWaitFor);
  Terminate();
  Start();
  WaitFor();
}

bool TIdThread::Stopped() const {
  if (FLockGone.load(std::memory_order_acquire)) return true;
  TCriticalSectionLock lock(FLock);
  return StoppedLocked();
}

bool TIdThread::StoppedLocked() const { return Terminated() || FOptions.Contains(itoStopped) || !FStarted; }

// --- Properties ------------------------------------------------------------------

String TIdThread::Name() const {
  TCriticalSectionLock lock(FLock);
  return FName;
}

void TIdThread::SetName(const String& AValue) {
  TCriticalSectionLock lock(FLock);
  FName = AValue;
}

TIdThreadOptions TIdThread::Options() const {
  TCriticalSectionLock lock(FLock);
  return FOptions;
}

void TIdThread::SetOptions(TIdThreadOptions AValue) {
  const TIdThreadOptions userOptions{itoDataOwner, itoTag};
  TCriticalSectionLock lock(FLock);
  FOptions = (FOptions - userOptions) + (AValue * userOptions);
}

String TIdThread::TerminatingException() const {
  TCriticalSectionLock lock(FLock);
  return FTerminatingException;
}

String TIdThread::TerminatingExceptionClass() const {
  TCriticalSectionLock lock(FLock);
  return FTerminatingExceptionClass;
}

void TIdThread::IncludeOption(TIdThreadOption AOption) {
  TCriticalSectionLock lock(FLock);
  FOptions.Include(AOption);
}

void TIdThread::ExcludeOption(TIdThreadOption AOption) {
  TCriticalSectionLock lock(FLock);
  FOptions.Exclude(AOption);
}

// --- Hooks -----------------------------------------------------------------------

void TIdThread::ReleaseRunData() {
  bool ownsData;
  {
    TCriticalSectionLock lock(FLock);
    FOptions.Exclude(itoReqCleanup);
    ownsData = FOptions.Contains(itoDataOwner);
  }
  delete std::exchange(FYarn, nullptr);
  if (ownsData) delete std::exchange(FData, nullptr);
}

void TIdThread::ReportException(const Exception& AException) {
  if (FOnException) FOnException(this, AException);
}

void TIdThread::ReportStopped() {
  if (FOnStopped) FOnStopped(this);
}

bool TIdThread::RunExceptionHandled(const Exception& AException) {
  static_cast<void>(AException);
  return false;
}

// --- The body --------------------------------------------------------------------

void TIdThread::Execute() {
  String name;
  {
    TCriticalSectionLock lock(FLock);
    if (FName.empty()) FName = RSUnassignedThreadName;
    name = FName;
  }
  NameThreadForDebugger(name);
  try {
    ExecuteStarting();
    try {
      while (!Terminated()) {
        // ReportStopped (or another thread) may start the thread again.
        if (Stopped()) {
          ReportStopped();
          if (!RestWhileStopped()) break;
        }
        RunRound();
      }
    } catch (...) {
      ExecuteFinished();
      throw;
    }
    ExecuteFinished();
  } catch (const Exception& e) {
    RecordTerminatingException(e.ClassName(), e);
  } catch (const std::exception& e) {
    RecordTerminatingException(ClassNameOf(typeid(e)), Exception(UTF8Decode(e.what())));
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    RecordTerminatingException(type ? ClassNameOf(*type) : String(), Exception(kUnknownExceptionText));
  }
}

bool TIdThread::RestWhileStopped() {
  uint64_t resumeCount;
  {
    TCriticalSectionLock lock(FLock);
    if (!StoppedLocked()) return true;
    if (Terminated()) return false;
    resumeCount = FResumeCount;
  }
  {
    std::unique_lock rest(FRestMutex);
    FRestCond.wait(rest, [&] { return FResumeCount != resumeCount; });
  }
  return !Terminated();
}

void TIdThread::RunRound() {
  IncludeOption(itoReqCleanup);
  try {
    try {
      // RunFinished closes the round also when RunStarting raised.
      try {
        RunStarting();
        if (Loop()) {
          while (!Stopped()) RunOnce();
        } else {
          RunOnce();
        }
      } catch (...) {
        RunFinished();
        throw;
      }
      RunFinished();
    } catch (...) {
      Terminate();
      throw;
    }
  } catch (...) {
    ReleaseRunData();
    throw;
  }
  ReleaseRunData();
}

void TIdThread::RunOnce() {
  try {
    Run();
  } catch (const Exception& e) {
    if (!RunExceptionHandled(e)) {
      Terminate();
      throw;
    }
  } catch (const std::exception& e) {
    if (!RunExceptionHandled(Exception(UTF8Decode(e.what())))) {
      Terminate();
      throw;
    }
  }
}

void TIdThread::RecordTerminatingException(const String& AClassName, const Exception& AException) {
  {
    TCriticalSectionLock lock(FLock);
    FTerminatingExceptionClass = AClassName;
    FTerminatingException = AException.Message();
  }
  // A failing OnException still ends the thread; its exception goes to the
  // platform thread, which keeps it as FatalException.
  try {
    ReportException(AException);
  } catch (...) {
    Terminate();
    throw;
  }
  Terminate();
}

} // namespace bw
