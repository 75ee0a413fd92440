// Synchronisation objects: a re-entrant critical section, events that a
// thread can wait for with a time-out, a many-readers/one-writer lock, and
// scope guards for each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

BW_DECLARE_EXCEPTION(ESyncObjectException, Exception)

constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// A lock that the thread holding it may enter again; it is free once every
// Enter has been matched by a Leave. Leaving a section the calling thread
// does not hold raises ESyncObjectException.
class TCriticalSection : public TObject {
public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter();
  void Leave();
  bool TryEnter();
  void Acquire() { Enter(); }
  void Release() { Leave(); }

private:
  std::mutex FMutex;
  std::atomic<uint64_t> FOwner{0}; // thread id of the holder, 0 when free
  uint32_t FDepth = 0;             // only the holder touches it
};

// An event: signalled by SetEvent, cleared by ResetEvent. A manual-reset
// event stays signalled and releases every waiter; an auto-reset event
// releases one waiter and clears itself.
class TEvent : public TObject {
public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSignaled(AInitialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // wrSignaled or wrTimeout; INFINITE waits without a time-out.
  TWaitResult WaitFor(uint32_t ATimeoutMs = INFINITE);

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
};

// Many readers or one writer. A waiting writer keeps new readers out, so a
// steady flow of readers cannot starve writers.
//
// Re-entry: a thread may nest reads, may nest writes, and may read while it
// writes. A reader may not upgrade to writing (BeginWrite while holding only
// a read lock raises ESyncObjectException): two readers upgrading at once
// would wait for each other for ever. Release the read lock and take the
// write lock, then check again what was read. EndRead or EndWrite without
// the matching Begin raises ESyncObjectException too.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
  TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

  void BeginRead();
  void EndRead();
  // Always true: with no upgrades nobody else can have written while this
  // thread held a lock it gives up on the way.
  bool BeginWrite();
  void EndWrite();

private:
  struct TReader {
    uint64_t ThreadId;
    uint32_t Depth;
  };
  TReader* FindReader(uint64_t AThreadId);

  std::mutex FMutex;
  std::condition_variable FCond;
  std::vector<TReader> FReaders; // threads holding read locks (not the writer's own reads)
  uint32_t FWaitingWriters = 0;
  uint64_t FWriter = 0; // thread id of the writer, 0 when none
  uint32_t FWriteDepth = 0;
  uint32_t FWriterReads = 0; // read locks the writer took while writing
};

// Scope guards: the lock is taken in the constructor and given back in the
// destructor.
class TCriticalSectionLock {
public:
  explicit TCriticalSectionLock(TCriticalSection& ASection) : FSection(ASection) { FSection.Enter(); }
  ~TCriticalSectionLock() { FSection.Leave(); }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
  TCriticalSection& FSection;
};

class TReadLock {
public:
  explicit TReadLock(TMultiReadExclusiveWriteSynchronizer& ALock) : FLock(ALock) { FLock.BeginRead(); }
  ~TReadLock() { FLock.EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

class TWriteLock {
public:
  explicit TWriteLock(TMultiReadExclusiveWriteSynchronizer& ALock) : FLock(ALock) { FLock.BeginWrite(); }
  ~TWriteLock() { FLock.EndWrite(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

} // namespace bw
