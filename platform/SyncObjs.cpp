// Synchronisation objects over the standard mutex and condition variable.
#include "platform/SyncObjs.h"

#include <algorithm>
#include <chrono>

#include "platform/Threads.h"

namespace bw {

// --- TCriticalSection --------------------------------------------------------
// FOwner is only ever equal to the calling thread's id if that thread stored
// it, so a relaxed load is enough to tell re-entry from contention.

void TCriticalSection::Enter() {
  // Re-entry by the holder only bumps the depth. std::mutex may not be locked twice by one thread,
  // so this check must come before lock().
  const uint64_t me = CurrentThreadId();
  if (FOwner.load(std::memory_order_relaxed) == me) {
    ++FDepth;
    return;
  }
  // The owner is published only once the mutex is held, and the depth restarts at 1 for this
  // outermost Enter.
  FMutex.lock();
  FOwner.store(me, std::memory_order_relaxed);
  FDepth = 1;
}

bool TCriticalSection::TryEnter() {
  const uint64_t me = CurrentThreadId();
  if (FOwner.load(std::memory_order_relaxed) == me) {
    ++FDepth;
    return true;
  }
  // TryEnter never blocks: re-entry always succeeds, and otherwise it fails at once if another
  // thread holds the mutex.
  if (!FMutex.try_lock()) return false;
  FOwner.store(me, std::memory_order_relaxed);
  FDepth = 1;
  return true;
}

void TCriticalSection::Leave() {
  if (FOwner.load(std::memory_order_relaxed) != CurrentThreadId()) {
    throw ESyncObjectException(u"Critical section left by a thread that does not hold it");
  }
  if (--FDepth == 0) {
    FOwner.store(0, std::memory_order_relaxed);
    FMutex.unlock();
  }
}

// --- TEvent ------------------------------------------------------------------

void TEvent::SetEvent() {
  {
    std::lock_guard lock(FMutex);
    FSignaled = true;
  }
  // A manual-reset event stays set, so every waiter may go. An auto-reset event is cleared by the
  // first waiter to return, so waking one is enough.
  if (FManualReset) {
    FCond.notify_all();
  } else {
    FCond.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard lock(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t ATimeoutMs) {
  std::unique_lock lock(FMutex);
  auto signaled = [&] { return FSignaled; };
  if (ATimeoutMs == INFINITE) {
    FCond.wait(lock, signaled);
  } else if (!FCond.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), signaled)) {
    return wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// --- TMultiReadExclusiveWriteSynchronizer ------------------------------------

TMultiReadExclusiveWriteSynchronizer::TReader*
TMultiReadExclusiveWriteSynchronizer::FindReader(uint64_t AThreadId) {
  auto it = std::find_if(FReaders.begin(), FReaders.end(),
                         [&](const TReader& r) { return r.ThreadId == AThreadId; });
  // The pointer aims into FReaders and goes stale on push_back or pop_back, so callers use it
  // under FMutex before changing the vector.
  return it == FReaders.end() ? nullptr : &*it;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const uint64_t me = CurrentThreadId();
  std::unique_lock lock(FMutex);
  if (FWriter == me) {
    ++FWriterReads;
    return;
  }
  // A nested read must not wait for a waiting writer: that writer waits for
  // this very thread to finish reading.
  if (TReader* reader = FindReader(me)) {
    ++reader->Depth;
    return;
  }
  // New readers also wait while a writer is queued, not only while one writes.
  FCond.wait(lock, [&] { return FWriter == 0 && FWaitingWriters == 0; });
  FReaders.push_back({me, 1});
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const uint64_t me = CurrentThreadId();
  std::unique_lock lock(FMutex);
  // Reads taken by the writer live in FWriterReads, not in FReaders, so they are released here
  // first.
  if (FWriter == me && FWriterReads > 0) {
    --FWriterReads;
    return;
  }
  TReader* reader = FindReader(me);
  if (!reader) throw ESyncObjectException(u"EndRead without BeginRead");
  if (--reader->Depth > 0) return;
  *reader = FReaders.back();
  FReaders.pop_back();
  // Writers wait for FReaders to be empty, so only the last reader out wakes anyone. The mutex is
  // released first, so woken threads need not block on it at once.
  if (FReaders.empty()) {
    lock.unlock();
    FCond.notify_all();
  }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const uint64_t me = CurrentThreadId();
  std::unique_lock lock(FMutex);
  if (FWriter == me) {
    ++FWriteDepth;
    return true;
  }
  if (FindReader(me)) {
    throw ESyncObjectException(u"Cannot take the write lock while holding the read lock");
  }
  // While this count is above zero, BeginRead keeps new readers out.
  ++FWaitingWriters;
  FCond.wait(lock, [&] { return FWriter == 0 && FReaders.empty(); });
  --FWaitingWriters;
  FWriter = me;
  FWriteDepth = 1;
  return true;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  const uint64_t me = CurrentThreadId();
  std::unique_lock lock(FMutex);
  if (FWriter != me) throw ESyncObjectException(u"EndWrite without BeginWrite");
  if (--FWriteDepth > 0) return;
  FWriter = 0;
  // Reads taken while writing and still open become an ordinary read lock.
  if (FWriterReads > 0) {
    // Example: BeginWrite, BeginRead, BeginRead, EndWrite leaves an entry with depth 2, which two
    // later EndRead calls release.
    FReaders.push_back({me, FWriterReads});
    FWriterReads = 0;
  }
  lock.unlock();
  // Readers and writers share one condition variable, so all are woken and each re-checks its own
  // predicate.
  FCond.notify_all();
}

} // namespace bw
