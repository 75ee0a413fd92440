// Socket lists: small sets of socket handles that can be waited on together
// for readability, writability or exceptional conditions.
//
// Every operation takes the list's lock for its whole duration, so one list
// may be shared between threads. The waits work on a copy of the set taken
// under the lock and change the list only when they copy results back, so the
// lock is never held while a wait blocks.
//
// A list holds at most Id_SOCKET_SET_SIZE handles, whatever the system could
// wait on: code above the stack relies on that bound. On Linux the waits use
// poll, which (unlike select) has no limit on the descriptor numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/IdGlobal.h"
#include "stack/IdStackConsts.h"

namespace bw {

inline constexpr int32_t Id_SOCKET_SET_SIZE = 64;

// A count and room for Id_SOCKET_SET_SIZE handles; entries at Count and
// beyond are unused.
struct TIdSocketSet {
  int32_t Count = 0;
  std::array<TIdStackSocketHandle, Id_SOCKET_SET_SIZE> Handles{};
};

class TIdSocketList : public TObject {
public:
  // Time-out of the waits that sets no limit; any other time-out is a count of
  // milliseconds, 0 or more.
  static constexpr int32_t WaitForever = IdTimeoutInfinite;

  TIdSocketList() = default;
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;

  // The handle at AIndex; an index outside 0..Count-1 raises
  // EIdStackSetSizeExceeded.
  virtual TIdStackSocketHandle GetItem(int32_t AIndex) = 0;
  // Appends (no duplicate check); a full list raises EIdStackSetSizeExceeded
  // and stays as it was.
  virtual void Add(TIdStackSocketHandle AHandle) = 0;
  // A new list of the same class holding a copy of the set.
  virtual std::unique_ptr<TIdSocketList> Clone() = 0;
  virtual int32_t Count() = 0;
  // Removes the first occurrence by moving the last entry into its place; a
  // handle that is not in the list is ignored.
  virtual void Remove(TIdStackSocketHandle AHandle) = 0;
  virtual void Clear() = 0;
  virtual bool ContainsSocket(TIdStackSocketHandle AHandle) = 0;

  // Waits on copies of the lists given (null lists take no part). Afterwards
  // each given list holds exactly its sockets that are ready in its sense
  // (readable, writable, exceptional), which leaves them all empty when the
  // time-out passes. True when any socket is ready.
  static bool Select(TIdSocketList* AReadList, TIdSocketList* AWriteList, TIdSocketList* AExceptList,
                     int32_t ATimeout = WaitForever);
  // Whether at least one socket of the list becomes readable within ATimeout.
  virtual bool SelectRead(int32_t ATimeout = WaitForever) = 0;
  // As SelectRead; when sockets are readable VSocketList (made through
  // CreateSocketList when null) receives exactly the readable ones, otherwise
  // it is left alone.
  virtual bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList,
                              int32_t ATimeout = WaitForever) = 0;

  // Copy the whole set out or in under the lock.
  virtual void GetFDSet(TIdSocketSet& VSet) = 0;
  virtual void SetFDSet(const TIdSocketSet& ASet) = 0;

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

  // A new, empty list of the platform's class.
  static std::unique_ptr<TIdSocketList> CreateSocketList();

protected:
  // Waits on the sets given (null: none) and reduces each to its ready
  // entries. Time-outs other than WaitForever and 0 or more raise the
  // invalid-argument socket error; a handle that is not open raises the
  // not-a-socket error.
  static bool WaitForSets(TIdSocketSet* VReadSet, TIdSocketSet* VWriteSet, TIdSocketSet* VExceptSet,
                          int32_t ATimeout);

  TIdCriticalSection FLock;
};

// The list of this platform: a fixed set of Id_SOCKET_SET_SIZE handles waited
// on with poll.
class TIdSocketListLinux : public TIdSocketList {
public:
  TIdStackSocketHandle GetItem(int32_t AIndex) override;
  void Add(TIdStackSocketHandle AHandle) override;
  std::unique_ptr<TIdSocketList> Clone() override;
  int32_t Count() override;
  void Remove(TIdStackSocketHandle AHandle) override;
  void Clear() override;
  bool ContainsSocket(TIdStackSocketHandle AHandle) override;
  bool SelectRead(int32_t ATimeout = WaitForever) override;
  bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int32_t ATimeout = WaitForever) override;
  void GetFDSet(TIdSocketSet& VSet) override;
  void SetFDSet(const TIdSocketSet& ASet) override;

private:
  TIdSocketSet FFDSet;
};

} // namespace bw
