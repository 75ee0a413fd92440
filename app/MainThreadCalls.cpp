// Running queued main-thread calls from the event loop.
#include "app/MainThreadCalls.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "platform/Threads.h"

void InstallMainThreadWake() {
  bw::SetWakeMainThread([] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), DrainMainThreadQueue, Qt::QueuedConnection);
  });
}

void RemoveMainThreadWake() { bw::SetWakeMainThread(nullptr); }

void DrainMainThreadQueue() {
  // Each failing call is taken off the queue before it runs, so this ends.
  for (;;) {
    try {
      bw::CheckSynchronize();
      return;
    } catch (const std::exception& E) {
      std::fprintf(stderr, "brackwater: a call handed to the main thread failed: %s\n", E.what());
    } catch (...) {
      std::fprintf(stderr, "brackwater: a call handed to the main thread failed\n");
    }
  }
}
