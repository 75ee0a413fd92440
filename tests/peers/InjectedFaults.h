// System calls made to fail from inside a test process, around chosen code
// only, through libfiu's control functions. The calls fail only in a process
// started with libfiu's POSIX preload library in LD_PRELOAD: its wrappers of
// recv, write, open and the rest ask libfiu whether to fail. FIU_PRNG_SEED
// in the environment at the start fixes the random schedule, so a run that
// shows a fault can be repeated.
#pragma once

#include <dlfcn.h>
#include <fiu-control.h>
#include <fiu.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace bwtest {

constexpr const char kFiuPosixPreload[] = "/usr/lib/fiu/fiu_posix_preload.so";

// The preload library is loaded in this process (whatever LD_PRELOAD says now).
inline bool FaultPreloadLoaded() {
  void* handle = ::dlopen(kFiuPosixPreload, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

// While it lives, calls through the failure point APoint (say
// "posix/io/net/recv") fail with AProbability, with errno AErrno, or with one
// of the errnos the call may give when AErrno is 0.
class TInjectedFault {
public:
  TInjectedFault(std::string APoint, double AProbability, int AErrno) : FPoint(std::move(APoint)) {
    fiu_init(0);
    void* failInfo = reinterpret_cast<void*>(static_cast<intptr_t>(AErrno));
    if (fiu_enable_random(FPoint.c_str(), 1, failInfo, 0, static_cast<float>(AProbability)) != 0)
      throw std::runtime_error("cannot enable the failure point " + FPoint);
  }
  ~TInjectedFault() { fiu_disable(FPoint.c_str()); }
  TInjectedFault(const TInjectedFault&) = delete;
  TInjectedFault& operator=(const TInjectedFault&) = delete;

private:
  std::string FPoint;
};

} // namespace bwtest
