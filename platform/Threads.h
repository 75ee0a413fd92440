// Worker threads and the main-thread call queue.
//
// TThread owns one operating-system thread that runs its Execute. Calls that
// must run on the main thread (Synchronize waits for them, Queue does not) go
// to one process-wide queue that the main thread drains with CheckSynchronize;
// the GUI does so from its event loop after the wake callback told it there is
// work, and TThread::WaitFor on the main thread drains it while it waits, so a
// worker that synchronises while the main thread waits for it cannot
// deadlock.
//
// The main thread is the thread that initialised this unit (static
// initialisation runs on the thread that starts the program); a program that
// starts elsewhere calls SetMainThreadID first.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

using TThreadMethod = std::function<void()>;

// The kernel's id of the calling thread.
uint64_t CurrentThreadId();
uint64_t MainThreadID();
// Makes the given thread the main thread (by default the calling one).
void SetMainThreadID(uint64_t AThreadID = CurrentThreadId());
bool IsMainThread();
void Sleep(uint32_t AMilliseconds);

// Runs the calls queued for the main thread, waiting up to ATimeoutMs for one
// to arrive when none is queued. Returns whether anything ran. Only the main
// thread may call it (EThread otherwise). An exception thrown by a call that
// a worker waits for (Synchronize) goes back to that worker; one thrown by a
// queued call (Queue) leaves here, and the calls behind it stay queued.
bool CheckSynchronize(int ATimeoutMs = 0);
// Called (on the queuing thread) whenever a call is queued for the main
// thread, so an event loop can wake up and call CheckSynchronize. Pass an
// empty function to remove it.
void SetWakeMainThread(std::function<void()> AWake);

class TThread : public TObject {
public:
  // A C++ base constructor runs before the derived class exists, so it cannot
  // start a thread that calls the derived Execute: the thread never runs
  // before Start(). ACreateSuspended = false says the creator means to start
  // it at once; the creator (not a constructor of a class in between, whose
  // derived classes would still be under construction) then calls Start().
  explicit TThread(bool ACreateSuspended);
  // A thread still running is told to terminate and waited for, as WaitFor
  // does. That happens after the destructors of derived classes ran, so a
  // class whose Execute uses its own members must stop the thread (Terminate
  // and WaitFor) in its own destructor or before it is deleted.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts a thread that has not run yet; EThread when it has been started.
  void Start();
  void Resume() { Start(); }

  // Sets Terminated (Execute should check it and leave) and calls TerminatedSet.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  // Waits until Execute has returned and OnTerminate has run, and returns
  // ReturnValue. On the main thread it runs queued main-thread calls while it
  // waits. EThread when the thread was never started, when a thread waits
  // for itself, or for a thread that frees itself.
  int32_t WaitFor();

  // A thread that frees itself is deleted on its own thread after Execute
  // and OnTerminate ran; once it is started its creator must not touch it.
  bool FreeOnTerminate() const;
  void SetFreeOnTerminate(bool AValue);

  bool Suspended() const;
  bool Finished() const;
  uint64_t ThreadID() const; // 0 until started
  int32_t ReturnValue() const { return FReturnValue.load(std::memory_order_acquire); }

  // An exception that escaped Execute (null when none) and its message text.
  std::exception_ptr FatalException() const;
  String FatalExceptionMessage() const;

  // Runs on the main thread (through Synchronize) after Execute returned.
  const TNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent AEvent) { FOnTerminate = std::move(AEvent); }

  // Runs AMethod on the main thread and waits for it; on the main thread it
  // runs at once. An exception from AMethod is raised again here.
  void Synchronize(TThreadMethod AMethod);
  static void Synchronize(TThread* AThread, TThreadMethod AMethod);
  // Like Synchronize without waiting (on the main thread it runs at once). A
  // queued call of a thread object that is destroyed first never runs.
  void Queue(TThreadMethod AMethod);
  static void Queue(TThread* AThread, TThreadMethod AMethod);
  // Drops the calls AThread queued and that have not started yet.
  static void RemoveQueuedEvents(TThread* AThread);

  static uint64_t CurrentThreadId() { return bw::CurrentThreadId(); }
  // The thread object running the calling thread; null outside TThread threads.
  static TThread* CurrentThread();

protected:
  virtual void Execute() = 0;
  // Called by Terminate, on the thread that called it.
  virtual void TerminatedSet() {}
  // Runs OnTerminate through Synchronize.
  virtual void DoTerminate();
  void SetReturnValue(int32_t AValue) { FReturnValue.store(AValue, std::memory_order_release); }

private:
  void ThreadProc();
  void WaitUntilFinished();

  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<int32_t> FReturnValue{0};
  TNotifyEvent FOnTerminate;
  // Guarded by the unit's lock.
  bool FStarted = false;
  bool FStartAck = false;
  bool FFinished = false;
  bool FFreeOnTerminate = false;
  uint64_t FThreadID = 0;
  std::exception_ptr FFatalException;
  String FFatalMessage;
};

} // namespace bw
