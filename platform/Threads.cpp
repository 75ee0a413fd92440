// Worker threads and the main-thread call queue.
//
// One process-wide lock and condition variable serve the whole unit: the
// call queue, the start hand-shake and the finished flags. Everything waiting
// here waits on that one condition with notify_all, which keeps the rules
// simple (the main thread in WaitFor wakes for a queued call as well as for
// the end of the thread) at no cost that matters for a handful of threads.
#include "platform/Threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace bw {

namespace {

struct TSyncEntry {
  TThreadMethod Method;
  TThread* Thread = nullptr;
  bool Waits = false; // Synchronize: the caller waits for Done
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncState {
  std::mutex Mutex;
  std::condition_variable Cond;
  std::deque<std::shared_ptr<TSyncEntry>> Queue;
  std::function<void()> Wake;
};

// Never destroyed: worker threads may still use it while the program's
// static objects are destroyed.
TSyncState& Sync() {
  static TSyncState* state = new TSyncState;
  return *state;
}

std::atomic<uint64_t> GMainThreadId{0};
thread_local TThread* GCurrentThread = nullptr;

// Runs during static initialisation, that is on the thread that starts the program.
[[maybe_unused]] const uint64_t GMainThreadAtStart = MainThreadID();

String MessageOf(const std::exception_ptr& AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return UTF8Decode(e.what());
  } catch (...) {
    return u"Unknown exception";
  }
}

// Puts a call for the main thread at the end of the queue and wakes it.
std::shared_ptr<TSyncEntry> Enqueue(TThread* AThread, TThreadMethod AMethod, bool AWaits) {
  auto entry = std::make_shared<TSyncEntry>();
  entry->Method = std::move(AMethod);
  entry->Thread = AThread;
  entry->Waits = AWaits;
  TSyncState& s = Sync();
  std::function<void()> wake;
  {
    std::lock_guard lock(s.Mutex);
    s.Queue.push_back(entry);
    wake = s.Wake;
  }
  s.Cond.notify_all();
  if (wake) {
    // The call is queued whatever the wake-up does; a failing wake-up must
    // not unwind a caller whose queued call may point into its stack.
    try {
      wake();
    } catch (...) {
    }
  }
  return entry;
}

} // namespace

uint64_t CurrentThreadId() {
  thread_local const uint64_t id = static_cast<uint64_t>(::gettid());
  return id;
}

uint64_t MainThreadID() {
  uint64_t id = GMainThreadId.load(std::memory_order_acquire);
  if (id == 0) {
    // First use, during static initialisation: the caller is the main thread.
    uint64_t expected = 0;
    id = CurrentThreadId();
    if (!GMainThreadId.compare_exchange_strong(expected, id)) id = expected;
  }
  return id;
}

void SetMainThreadID(uint64_t AThreadID) { GMainThreadId.store(AThreadID, std::memory_order_release); }

bool IsMainThread() { return CurrentThreadId() == MainThreadID(); }

void Sleep(uint32_t AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

void SetWakeMainThread(std::function<void()> AWake) {
  TSyncState& s = Sync();
  std::lock_guard lock(s.Mutex);
  s.Wake = std::move(AWake);
}

bool CheckSynchronize(int ATimeoutMs) {
  if (!IsMainThread()) {
    throw EThread(u"CheckSynchronize called from thread %d, which is not the main thread",
                  {CurrentThreadId()});
  }
  TSyncState& s = Sync();
  size_t pending;
  {
    std::unique_lock lock(s.Mutex);
    if (s.Queue.empty() && ATimeoutMs > 0) {
      s.Cond.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return !s.Queue.empty(); });
    }
    pending = s.Queue.size();
  }
  if (pending == 0) return false;
  // Entries are taken one at a time, so that everything not yet run stays in
  // the queue: a call that waits for a thread (and so drains the queue itself)
  // still finds that thread's entries, and a thread object destroyed by an
  // earlier call can still withdraw its own. Calls queued meanwhile wait for
  // the next pass, which keeps one pass finite.
  for (; pending > 0; --pending) {
    std::shared_ptr<TSyncEntry> entry;
    {
      std::lock_guard lock(s.Mutex);
      if (s.Queue.empty()) break;
      entry = std::move(s.Queue.front());
      s.Queue.pop_front();
    }
    if (!entry->Waits) {
      entry->Method(); // an exception goes to the caller; the rest stay queued
      continue;
    }
    try {
      entry->Method();
    } catch (...) {
      entry->Error = std::current_exception();
    }
    {
      std::lock_guard lock(s.Mutex);
      entry->Done = true;
    }
    s.Cond.notify_all();
  }
  return true;
}

// --- TThread -----------------------------------------------------------------

TThread::TThread(bool ACreateSuspended) {
  // See the header: the thread waits for Start() either way.
  static_cast<void>(ACreateSuspended);
}

TThread::~TThread() {
  TSyncState& s = Sync();
  bool started;
  bool finished;
  bool own;
  {
    std::lock_guard lock(s.Mutex);
    started = FStarted;
    finished = FFinished;
    own = FThreadID == bw::CurrentThreadId();
  }
  // On its own thread the object is a thread that frees itself: the thread
  // has finished its work and was detached.
  if (started && !own) {
    if (!finished) {
      Terminate();
      // A queued call that fails while we drain the queue has nowhere to go
      // from a destructor; keep waiting.
      for (;;) {
        try {
          WaitUntilFinished();
          break;
        } catch (...) {
        }
      }
    }
    if (FThread.joinable()) FThread.join();
  }
  RemoveQueuedEvents(this);
}

void TThread::Start() {
  TSyncState& s = Sync();
  std::unique_lock lock(s.Mutex);
  if (FStarted) throw EThread(u"Cannot call Start on a running or terminated thread");
  try {
    FThread = std::thread(&TThread::ThreadProc, this);
  } catch (const std::system_error& e) {
    throw EThread(u"Thread creation error: %s", {UTF8Decode(e.what())});
  }
  FStarted = true;
  s.Cond.wait(lock, [&] { return FThreadID != 0; });
  FStartAck = true;
  lock.unlock();
  // From here on a thread that frees itself may already be gone: touch nothing.
  s.Cond.notify_all();
}

void TThread::ThreadProc() {
  TSyncState& s = Sync();
  {
    std::unique_lock lock(s.Mutex);
    FThreadID = bw::CurrentThreadId();
    s.Cond.notify_all();
    s.Cond.wait(lock, [&] { return FStartAck; });
  }
  GCurrentThread = this;
  auto keepFatal = [&](std::exception_ptr AError) {
    String message = MessageOf(AError);
    std::lock_guard lock(s.Mutex);
    if (!FFatalException) {
      FFatalException = std::move(AError);
      FFatalMessage = std::move(message);
    }
  };
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    keepFatal(std::current_exception());
  }
  try {
    DoTerminate();
  } catch (...) {
    keepFatal(std::current_exception());
  }
  bool freeSelf;
  {
    std::lock_guard lock(s.Mutex);
    FFinished = true;
    freeSelf = FFreeOnTerminate;
    if (freeSelf) FThread.detach();
  }
  // Once the lock is released a waiter may delete this object (unless it
  // frees itself): only the unit's own state is used below.
  s.Cond.notify_all();
  GCurrentThread = nullptr;
  if (freeSelf) delete this;
}

void TThread::DoTerminate() {
  if (FOnTerminate) Synchronize([this] { FOnTerminate(this); });
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

int32_t TThread::WaitFor() {
  {
    TSyncState& s = Sync();
    std::lock_guard lock(s.Mutex);
    if (!FStarted) throw EThread(u"Cannot wait for a thread that has not been started");
    if (FFreeOnTerminate) throw EThread(u"Cannot wait for a thread that frees itself");
    if (FThreadID == bw::CurrentThreadId()) throw EThread(u"A thread cannot wait for itself");
  }
  WaitUntilFinished();
  return ReturnValue();
}

void TThread::WaitUntilFinished() {
  TSyncState& s = Sync();
  const bool onMain = IsMainThread();
  std::unique_lock lock(s.Mutex);
  while (!FFinished) {
    if (onMain && !s.Queue.empty()) {
      // The thread may be waiting for this very call (its OnTerminate, say).
      lock.unlock();
      CheckSynchronize(0);
      lock.lock();
      continue;
    }
    s.Cond.wait(lock);
  }
}

bool TThread::FreeOnTerminate() const {
  std::lock_guard lock(Sync().Mutex);
  return FFreeOnTerminate;
}

void TThread::SetFreeOnTerminate(bool AValue) {
  std::lock_guard lock(Sync().Mutex);
  FFreeOnTerminate = AValue;
}

bool TThread::Suspended() const {
  std::lock_guard lock(Sync().Mutex);
  return !FStarted;
}

bool TThread::Finished() const {
  std::lock_guard lock(Sync().Mutex);
  return FFinished;
}

uint64_t TThread::ThreadID() const {
  std::lock_guard lock(Sync().Mutex);
  return FThreadID;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(Sync().Mutex);
  return FFatalException;
}

String TThread::FatalExceptionMessage() const {
  std::lock_guard lock(Sync().Mutex);
  return FFatalMessage;
}

void TThread::Synchronize(TThreadMethod AMethod) { Synchronize(this, std::move(AMethod)); }

void TThread::Synchronize(TThread* AThread, TThreadMethod AMethod) {
  if (!AMethod) return;
  if (IsMainThread()) {
    AMethod();
    return;
  }
  const std::shared_ptr<TSyncEntry> entry = Enqueue(AThread, std::move(AMethod), true);
  TSyncState& s = Sync();
  {
    std::unique_lock lock(s.Mutex);
    s.Cond.wait(lock, [&] { return entry->Done; });
  }
  if (entry->Error) std::rethrow_exception(entry->Error);
}

void TThread::Queue(TThreadMethod AMethod) { Queue(this, std::move(AMethod)); }

void TThread::Queue(TThread* AThread, TThreadMethod AMethod) {
  if (!AMethod) return;
  if (IsMainThread()) {
    AMethod();
    return;
  }
  Enqueue(AThread, std::move(AMethod), false);
}

void TThread::RemoveQueuedEvents(TThread* AThread) {
  TSyncState& s = Sync();
  std::lock_guard lock(s.Mutex);
  std::erase_if(s.Queue,
                [&](const std::shared_ptr<TSyncEntry>& e) { return !e->Waits && e->Thread == AThread; });
}

TThread* TThread::CurrentThread() { return GCurrentThread; }

} // namespace bw
