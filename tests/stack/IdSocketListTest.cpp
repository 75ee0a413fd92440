// Socket lists: the 64-entry set and its bookkeeping, and the waits over real
// loopback connections (readable, writable and urgent data; results copied
// back; the lock free while a wait blocks; descriptors above select's limit).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "stack/IdSocketList.h"
#include "stack/IdStack.h"

using namespace bw;

namespace {

// Both ends of one TCP connection over 127.0.0.1.
struct TcpPair {
  int Client = -1;
  int Server = -1;
  TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("loopback listener");
    }
    Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Client < 0 || connect(Client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      throw std::runtime_error("loopback connect");
    }
    Server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (Server < 0) throw std::runtime_error("loopback accept");
  }
  ~TcpPair() {
    if (Client >= 0) close(Client);
    if (Server >= 0) close(Server);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
};

void SendByte(int AFd, int AFlags = 0) {
  const char c = 'x';
  ASSERT_EQ(send(AFd, &c, 1, AFlags), 1);
}

std::vector<TIdStackSocketHandle> Items(TIdSocketList& AList) {
  std::vector<TIdStackSocketHandle> result;
  for (int32_t i = 0; i < AList.Count(); ++i) result.push_back(AList.GetItem(i));
  return result;
}

class SocketListTest : public ::testing::Test {
protected:
  TIdStackUser FStack;
  std::unique_ptr<TIdSocketList> FList = TIdSocketList::CreateSocketList();
};

using Handles = std::vector<TIdStackSocketHandle>;

TEST_F(SocketListTest, AddRemoveContains) {
  ASSERT_NE(dynamic_cast<TIdSocketListLinux*>(FList.get()), nullptr);
  for (TIdStackSocketHandle h : {10, 11, 12, 11}) FList->Add(h); // no duplicate check
  EXPECT_EQ(Items(*FList), (Handles{10, 11, 12, 11}));
  EXPECT_TRUE(FList->ContainsSocket(12));
  EXPECT_FALSE(FList->ContainsSocket(13));

  // The first occurrence goes; the last entry takes its place.
  FList->Remove(10);
  EXPECT_EQ(Items(*FList), (Handles{11, 11, 12}));
  FList->Remove(99);
  EXPECT_EQ(Items(*FList), (Handles{11, 11, 12}));

  // A clone is a copy, not a view.
  std::unique_ptr<TIdSocketList> clone = FList->Clone();
  ASSERT_NE(dynamic_cast<TIdSocketListLinux*>(clone.get()), nullptr);
  FList->Clear();
  EXPECT_EQ(FList->Count(), 0);
  EXPECT_EQ(Items(*clone), (Handles{11, 11, 12}));
}

TEST_F(SocketListTest, SixtyFifthHandleAndBadIndexRaise) {
  for (int i = 0; i < 64; ++i) FList->Add(100 + i);
  try {
    FList->Add(999);
    FAIL() << "65th handle accepted";
  } catch (const EIdStackSetSizeExceeded& e) {
    EXPECT_EQ(e.Message(), u"Set Size Exceeded.");
  }
  EXPECT_EQ(FList->Count(), 64);
  EXPECT_FALSE(FList->ContainsSocket(999));
  EXPECT_EQ(FList->GetItem(63), 163);
  EXPECT_THROW(FList->GetItem(64), EIdStackSetSizeExceeded);
  EXPECT_THROW(FList->GetItem(-1), EIdStackSetSizeExceeded);
}

TEST_F(SocketListTest, SelectReadAndSelectReadList) {
  TcpPair quiet, busy;
  FList->Add(quiet.Server);
  FList->Add(busy.Server);
  EXPECT_FALSE(FList->SelectRead(0));

  std::unique_ptr<TIdSocketList> readable;
  EXPECT_FALSE(FList->SelectReadList(readable, 0));
  EXPECT_EQ(readable, nullptr);

  SendByte(busy.Client);
  EXPECT_TRUE(FList->SelectRead(1000));
  ASSERT_TRUE(FList->SelectReadList(readable, 1000));
  ASSERT_NE(readable, nullptr);
  EXPECT_EQ(Items(*readable), (Handles{busy.Server}));
  EXPECT_EQ(FList->Count(), 2); // the list waited on is left alone

  // A peer that closed counts as readable: the read returns the end.
  close(quiet.Client);
  quiet.Client = -1;
  ASSERT_TRUE(FList->SelectReadList(readable, 1000));
  EXPECT_EQ(readable->Count(), 2);
}

TEST_F(SocketListTest, SelectKeepsOnlyReadySocketsPerList) {
  TcpPair a, b;
  auto reads = TIdSocketList::CreateSocketList();
  auto writes = TIdSocketList::CreateSocketList();
  auto excepts = TIdSocketList::CreateSocketList();
  reads->Add(a.Server);
  reads->Add(b.Server);
  writes->Add(a.Client);
  excepts->Add(a.Server);
  excepts->Add(b.Server);
  SendByte(b.Client);
  // A normal byte and then an urgent one: a.Server is readable and
  // exceptional. Wait until both have arrived before the lists are asked.
  SendByte(a.Client);
  SendByte(a.Client, MSG_OOB);
  pollfd arrived{a.Server, POLLPRI, 0};
  ASSERT_EQ(poll(&arrived, 1, 1000), 1);

  ASSERT_TRUE(TIdSocketList::Select(reads.get(), writes.get(), excepts.get(), 1000));
  EXPECT_EQ(Items(*reads), (Handles{a.Server, b.Server}));
  EXPECT_EQ(Items(*writes), (Handles{a.Client}));
  EXPECT_EQ(Items(*excepts), (Handles{a.Server}));

  // Nothing ready: every list given ends empty; an absent list takes no part.
  auto quiet = TIdSocketList::CreateSocketList();
  TcpPair c;
  quiet->Add(c.Server);
  EXPECT_FALSE(TIdSocketList::Select(quiet.get(), nullptr, nullptr, 0));
  EXPECT_EQ(quiet->Count(), 0);
}

TEST_F(SocketListTest, BadHandlesAndTimeOutsRaise) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  FList->Add(fd);
  EXPECT_THROW(FList->SelectRead(0), EIdNotASocket);
  FList->Clear();
  FList->Add(-1);
  EXPECT_THROW(FList->SelectRead(0), EIdNotASocket);

  // Only WaitForever (-2) and 0 or more are time-outs.
  TcpPair pair;
  FList->Clear();
  FList->Add(pair.Server);
  try {
    FList->SelectRead(-1);
    FAIL() << "-1 accepted";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), Id_WSAEINVAL);
  }
}

TEST_F(SocketListTest, WaitDoesNotHoldTheLock) {
  TcpPair pair;
  FList->Add(pair.Server);
  auto waiter =
      std::async(std::launch::async, [this] { return FList->SelectRead(TIdSocketList::WaitForever); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Changes made while the wait blocks do not reach the copy being waited on.
  FList->Add(pair.Client);
  EXPECT_EQ(FList->Count(), 2);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  SendByte(pair.Client);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST_F(SocketListTest, DescriptorAboveSelectLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr int high = 1500;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(high)) {
    GTEST_SKIP() << "the hard descriptor limit is " << limit.rlim_max;
  }
  const rlimit saved = limit;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  TcpPair pair;
  ASSERT_EQ(fcntl(high, F_GETFD), -1) << "descriptor " << high << " is in use";
  ASSERT_EQ(dup3(pair.Server, high, O_CLOEXEC), high);

  FList->Add(high);
  EXPECT_FALSE(FList->SelectRead(0));
  SendByte(pair.Client);
  EXPECT_TRUE(FList->SelectRead(1000));
  close(high);
  setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
