// Socket lists over poll.
//
// poll keeps the meaning select gives the three sets: a socket counts as
// readable on POLLIN, POLLHUP or POLLERR (a read would not block: it returns
// data, the end of the stream or the error), as writable on POLLOUT, POLLERR
// or POLLHUP, and as exceptional on POLLPRI (urgent data). A handle that is not
// an open descriptor is refused the way select refuses it, with the
// not-a-socket error, instead of being skipped silently.
#include "stack/IdSocketList.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/IdResourceStrings.h"
#include "stack/IdStack.h"

namespace bw {

namespace {

TIdStack& Stack() {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdStackError::Toss(RSSocketStackNotInUse);
  return *stack;
}

[[noreturn]] void SetSizeExceeded() { EIdStackSetSizeExceeded::Toss(RSSetSizeExceeded); }

constexpr short GWaitEvents[3] = {POLLIN, POLLOUT, POLLPRI};
constexpr short GReadyEvents[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR | POLLHUP, POLLPRI};

// The milliseconds from now until ADeadline, rounded up and never negative.
int MillisecondsLeft(std::chrono::steady_clock::time_point ADeadline) {
  using namespace std::chrono;
  const auto left = ceil<milliseconds>(ADeadline - steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

// --- TIdSocketList ----------------------------------------------------------

std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() {
  return std::make_unique<TIdSocketListLinux>();
}

bool TIdSocketList::Select(TIdSocketList* AReadList, TIdSocketList* AWriteList, TIdSocketList* AExceptList,
                           int32_t ATimeout) {
  TIdSocketList* lists[3] = {AReadList, AWriteList, AExceptList};
  TIdSocketSet sets[3];
  for (int k = 0; k < 3; ++k) {
    if (lists[k]) lists[k]->GetFDSet(sets[k]);
  }
  const bool result = WaitForSets(AReadList ? &sets[0] : nullptr, AWriteList ? &sets[1] : nullptr,
                                  AExceptList ? &sets[2] : nullptr, ATimeout);
  for (int k = 0; k < 3; ++k) {
    if (lists[k]) lists[k]->SetFDSet(sets[k]);
  }
  return result;
}

bool TIdSocketList::WaitForSets(TIdSocketSet* VReadSet, TIdSocketSet* VWriteSet, TIdSocketSet* VExceptSet,
                                int32_t ATimeout) {
  if (ATimeout < 0 && ATimeout != WaitForever) Stack().RaiseSocketError(Id_WSAEINVAL);
  TIdSocketSet* sets[3] = {VReadSet, VWriteSet, VExceptSet};

  // One poll entry per set entry; a socket in two sets simply appears twice.
  std::array<pollfd, 3 * Id_SOCKET_SET_SIZE> fds;
  std::array<uint8_t, 3 * Id_SOCKET_SET_SIZE> kinds;
  nfds_t count = 0;
  for (uint8_t k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    if (sets[k]->Count < 0 || sets[k]->Count > Id_SOCKET_SET_SIZE) SetSizeExceeded();
    for (int32_t i = 0; i < sets[k]->Count; ++i) {
      const TIdStackSocketHandle handle = sets[k]->Handles[i];
      // poll would skip a negative descriptor without a word.
      if (handle < 0) Stack().RaiseSocketError(Id_WSAENOTSOCK);
      fds[count] = pollfd{handle, GWaitEvents[k], 0};
      kinds[count] = k;
      ++count;
    }
  }

  // A wait on no socket at all would never end without a time-out; it is
  // refused as an invalid argument, as select does on other systems.
  if (count == 0) Stack().RaiseSocketError(Id_WSAEINVAL);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout);
  int timeout = ATimeout == WaitForever ? -1 : ATimeout;
  bool ready = false;
  for (;;) {
    const int rc = ::poll(fds.data(), count, timeout);
    if (rc < 0) {
      if (errno != EINTR) Stack().RaiseLastSocketError();
    } else if (rc > 0) {
      for (nfds_t j = 0; j < count; ++j) {
        const short revents = fds[j].revents;
        if (revents & POLLNVAL) Stack().RaiseSocketError(Id_WSAENOTSOCK);
        if (revents & GReadyEvents[kinds[j]]) {
          ready = true;
        } else if (revents != 0) {
          // Only an exception entry gets here: a hang-up or error, which is
          // no urgent data and would be reported again at once on every
          // poll. It cannot become exceptional any more; stop watching it.
          fds[j].fd = -1;
        }
      }
      if (ready) break;
    }
    if (ATimeout == WaitForever) continue;
    if (rc == 0) break;
    timeout = MillisecondsLeft(deadline);
  }

  // The entries of fds follow the sets' entries in order; keep the ready ones
  // in place (a time-out keeps none).
  nfds_t j = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    TIdSocketSet& set = *sets[k];
    int32_t kept = 0;
    for (int32_t i = 0; i < set.Count; ++i, ++j) {
      if (ready && (fds[j].revents & GReadyEvents[k])) set.Handles[kept++] = set.Handles[i];
    }
    std::fill(set.Handles.begin() + kept, set.Handles.begin() + set.Count, 0);
    set.Count = kept;
  }
  return ready;
}

// --- TIdSocketListLinux -----------------------------------------------------

TIdStackSocketHandle TIdSocketListLinux::GetItem(int32_t AIndex) {
  TCriticalSectionLock guard(FLock);
  if (AIndex < 0 || AIndex >= FFDSet.Count) SetSizeExceeded();
  return FFDSet.Handles[AIndex];
}

void TIdSocketListLinux::Add(TIdStackSocketHandle AHandle) {
  TCriticalSectionLock guard(FLock);
  if (FFDSet.Count >= Id_SOCKET_SET_SIZE) SetSizeExceeded();
  FFDSet.Handles[FFDSet.Count++] = AHandle;
}

std::unique_ptr<TIdSocketList> TIdSocketListLinux::Clone() {
  auto result = std::make_unique<TIdSocketListLinux>();
  TCriticalSectionLock guard(FLock);
  result->FFDSet = FFDSet;
  return result;
}

int32_t TIdSocketListLinux::Count() {
  TCriticalSectionLock guard(FLock);
  return FFDSet.Count;
}

void TIdSocketListLinux::Remove(TIdStackSocketHandle AHandle) {
  TCriticalSectionLock guard(FLock);
  for (int32_t i = 0; i < FFDSet.Count; ++i) {
    if (FFDSet.Handles[i] == AHandle) {
      const int32_t last = FFDSet.Count - 1;
      FFDSet.Handles[i] = FFDSet.Handles[last];
      FFDSet.Handles[last] = 0;
      FFDSet.Count = last;
      return;
    }
  }
}

void TIdSocketListLinux::Clear() {
  TCriticalSectionLock guard(FLock);
  FFDSet = TIdSocketSet();
}

bool TIdSocketListLinux::ContainsSocket(TIdStackSocketHandle AHandle) {
  TCriticalSectionLock guard(FLock);
  for (int32_t i = 0; i < FFDSet.Count; ++i) {
    if (FFDSet.Handles[i] == AHandle) return true;
  }
  return false;
}

bool TIdSocketListLinux::SelectRead(int32_t ATimeout) {
  TIdSocketSet set;
  GetFDSet(set);
  return WaitForSets(&set, nullptr, nullptr, ATimeout);
}

bool TIdSocketListLinux::SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int32_t ATimeout) {
  TIdSocketSet set;
  GetFDSet(set);
  const bool result = WaitForSets(&set, nullptr, nullptr, ATimeout);
  if (result) {
    if (!VSocketList) VSocketList = CreateSocketList();
    VSocketList->SetFDSet(set);
  }
  return result;
}

void TIdSocketListLinux::GetFDSet(TIdSocketSet& VSet) {
  TCriticalSectionLock guard(FLock);
  VSet = FFDSet;
}

void TIdSocketListLinux::SetFDSet(const TIdSocketSet& ASet) {
  if (ASet.Count < 0 || ASet.Count > Id_SOCKET_SET_SIZE) SetSizeExceeded();
  TCriticalSectionLock guard(FLock);
  FFDSet = ASet;
}

} // namespace bw
