// Waits that other threads and signals interrupt: a connect cancelled by
// closing its socket, accept under signals, waits on nothing, and keep-alive
// values at the edges of what the system takes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <thread>
#include <vector>

#include "stack/IdSocketHandle.h"
#include "stack/IdSocketList.h"
#include "stack/IdStack.h"

using namespace bw;
using namespace std::chrono;

namespace {

// A loopback listener whose accept queue is full: new handshakes get no
// answer, so a connect to it waits like one to a host that never answers.
struct TFullListener {
  int Listener = -1;
  std::vector<int> Fillers;
  TIdPort Port = 0;
  TFullListener() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(Listener, 0);
    getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &length);
    Port = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      Fillers.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  ~TFullListener() {
    for (int fd : Fillers) close(fd);
    close(Listener);
  }
};

void OnSignal(int) {}

} // namespace

// However the close and the connect's system call fall in time, closing the
// socket ends the connect promptly.
TEST(StackInterruption, CloseSocketEndsAConnectAtAnyMoment) {
  TIdStackUser user;
  TFullListener full;
  for (int round = 0; round < 200; ++round) {
    TIdSocketHandle handle;
    handle.SetPeer(u"127.0.0.1", full.Port);
    handle.AllocateSocket();
    std::atomic<bool> started{false};
    auto connecting = std::async(std::launch::async, [&] {
      started = true;
      try {
        handle.Connect();
      } catch (const EIdSocketError&) {
      }
    });
    while (!started) std::this_thread::yield();
    if (round % 2 == 1) std::this_thread::sleep_for(milliseconds(2));
    handle.CloseSocket();
    ASSERT_EQ(connecting.wait_for(seconds(5)), std::future_status::ready) << "round " << round;
    EXPECT_FALSE(handle.HandleAllocated());
  }
}

TEST(StackInterruption, AcceptGoesOnAfterASignal) {
  TIdStackUser user;
  struct sigaction action {};
  action.sa_handler = OnSignal; // no SA_RESTART: the call sees EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGUSR1, &action, &previous);

  TIdSocketHandle listener;
  listener.SetBinding(u"127.0.0.1", 0);
  listener.AllocateSocket();
  listener.Bind();
  listener.Listen(5);
  TIdSocketHandle peer;
  std::atomic<pthread_t> thread{};
  std::atomic<bool> accepting{false};
  auto accepted = std::async(std::launch::async, [&] {
    thread = pthread_self();
    accepting = true;
    return peer.Accept(listener.Handle());
  });
  while (!accepting) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(50));
  pthread_kill(thread.load(), SIGUSR1);
  EXPECT_EQ(accepted.wait_for(milliseconds(200)), std::future_status::timeout);
  TIdSocketHandle client;
  client.SetPeer(u"127.0.0.1", listener.Port());
  client.AllocateSocket();
  client.Connect();
  EXPECT_TRUE(accepted.get());
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(StackInterruption, WaitingOnNoSocketIsRefused) {
  TIdStackUser user;
  auto list = TIdSocketList::CreateSocketList();
  for (int32_t timeout : {TIdSocketList::WaitForever, 0, 100}) {
    try {
      list->SelectRead(timeout);
      ADD_FAILURE() << timeout;
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 10022);
    }
  }
  EXPECT_THROW(TIdSocketList::Select(nullptr, nullptr, nullptr, TIdSocketList::WaitForever), EIdSocketError);
  TIdSocketHandle handle; // no socket
  EXPECT_THROW(handle.Select(), EIdSocketError);
}

TEST(StackInterruption, KeepAliveTimesAreClampedToWhatTheSystemTakes) {
  TIdStackUser user;
  TIdStack& stack = user.Stack();
  const TIdStackSocketHandle handle = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
  stack.SetKeepAliveValues(handle, true, INT32_MAX, INT32_MAX);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_TCP, Id_TCP_KEEPIDLE), 32767);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_TCP, Id_TCP_KEEPINTVL), 32767);
  stack.SetKeepAliveValues(handle, true, INT32_MIN, -5);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_IPPROTO_TCP, Id_TCP_KEEPIDLE), 1);
  // The shared form only switches keep-alive, and never raises either.
  stack.TIdStack::SetKeepAliveValues(handle, false, 0, 0);
  EXPECT_EQ(stack.GetSocketOption(handle, Id_SOL_SOCKET, Id_SO_KEEPALIVE), 0);
  stack.Disconnect(handle);
  EXPECT_NO_THROW(stack.TIdStack::SetKeepAliveValues(handle, true, 0, 0));
}
