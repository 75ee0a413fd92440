// Calls handed to the main thread run from the event loop, and a failing one
// neither ends the program nor stops the calls behind it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "app/MainThreadCalls.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"

namespace {

class TQueueingThread : public bw::TThread {
public:
  TQueueingThread(std::function<void()> AFirst, std::function<void()> ASecond)
      : TThread(true), FFirst(std::move(AFirst)), FSecond(std::move(ASecond)) {}
  ~TQueueingThread() override { WaitFor(); }

protected:
  void Execute() override {
    Queue(FFirst);
    Queue(FSecond);
  }

private:
  std::function<void()> FFirst, FSecond;
};

TEST(MainThreadCalls, AFailingCallDoesNotStopTheOthers) {
  bw::SetMainThreadID();
  InstallMainThreadWake();
  bool secondRan = false;
  {
    TQueueingThread thread([] { throw bw::Exception(u"boom"); }, [&] { secondRan = true; });
    thread.Start();
    QElapsedTimer timer;
    timer.start();
    while (!secondRan && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  RemoveMainThreadWake();
  EXPECT_TRUE(secondRan);
}

} // namespace
