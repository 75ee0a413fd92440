// The window against the bundled login service and its failure cases, each a
// TLS listener of one nginx on loopback: the JSON body shown decoded, the
// cookie coming back on the second press, an empty body, an error status, a
// challenge not answered, a redirect not followed, a certificate that does
// not verify, nothing listening, and a silent server; and presses while the
// window's receives fail at random.
#include <QTest>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "app/Unit1.h"
#include "tests/peers/ChildProcess.h"
#include "tests/peers/InjectedFaults.h"
#include "tests/peers/NginxServer.h"
#include "tests/peers/TestPki.h"

using namespace bwtest;

namespace {

std::string ServiceFile(const std::string& AName) {
  return std::string(BW_SOURCE_DIR) + "/scripts/login-service/" + AName;
}

TNginxServer& Nginx() {
  static TNginxServer server([] {
    TTestPki& pki = TTestPki::Get();
    TNginxConfig config;
    auto listener = [&](const std::string& AName, const std::string& AExtra,
                        const std::string& ACert = "localhost") {
      config.TlsListeners.push_back({AName, pki.Chain(ACert), pki.Key(ACert), "TLSv1.2 TLSv1.3", AExtra});
    };
    listener("login", "include " + ServiceFile("server.conf") + ";");
    listener("empty", "location = /v1/user/login { return 200 \"\"; }");
    listener("missing", "");
    listener("challenge",
             "location = /v1/user/login { auth_basic \"Brackwater\"; auth_basic_user_file /dev/null; }");
    listener("moved", "location = /v1/user/login { return 302 /elsewhere; }");
    listener("wrongname", "include " + ServiceFile("server.conf") + ";", "wrongname");
    config.HttpExtra = "include " + ServiceFile("http.conf") + ";";
    return config;
  }());
  return server;
}

class LoginServiceTest : public ::testing::Test {
protected:
  void Open(const std::string& AHostAndPort, int32_t AReadTimeout = 10000) {
    TAppSettings settings;
    settings.LoginHost = bw::UTF8Decode(AHostAndPort);
    settings.CAFile = bw::UTF8Decode(TTestPki::Get().Root());
    settings.ReadTimeoutMs = AReadTimeout;
    Form = std::make_unique<TForm1>(settings);
  }
  void OpenListener(const std::string& AName) { Open("localhost:" + std::to_string(Nginx().TlsPort(AName))); }
  QStringList Press() {
    QTest::mouseClick(Form->Button1, Qt::LeftButton);
    return Form->MemoLines();
  }
  std::unique_ptr<TForm1> Form;
};

TEST_F(LoginServiceTest, TwoPressesShowTheJsonDecodedAndTheCookieComingBack) {
  OpenListener("login");
  Press();
  const QStringList lines = Press();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Memo1"));
  EXPECT_EQ(lines[1],
            QString::fromUtf8("{\"user\":\"tester\",\"message\":\"登录成功 — Grüße aus Brackwater\","
                              "\"session_cookie_received\":false}"));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral("\"session_cookie_received\":true}")))
      << lines[2].toStdString();
  // Button2 changes nothing.
  QTest::mouseClick(Form->Button2, Qt::LeftButton);
  EXPECT_EQ(Form->MemoLines(), lines);
}

TEST_F(LoginServiceTest, EachFailureIsOneMemoLine) {
  struct TCase {
    std::string Listener;
    QString Line;
  };
  const TCase cases[] = {
      {"empty", QString()},
      {"missing", QStringLiteral("HTTP/1.1 404 Not Found")},
      {"challenge", QStringLiteral("HTTP/1.1 401 Unauthorized")},
      {"moved", QStringLiteral("HTTP/1.1 302 Moved Temporarily")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Listener);
    OpenListener(c.Listener);
    const QStringList lines = Press();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], c.Line);
    EXPECT_TRUE(Form->Button1->isEnabled());
  }
}

TEST_F(LoginServiceTest, CertificateThatDoesNotVerify) {
  OpenListener("wrongname");
  const QStringList lines = Press();
  // The handshake's text, OpenSSL's reason, and the cause of the refusal.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[1], QStringLiteral("Error connecting with SSL."));
  EXPECT_FALSE(lines[2].isEmpty());
  EXPECT_EQ(lines[3], QStringLiteral("hostname mismatch"));
}

TEST_F(LoginServiceTest, NothingListeningAndASilentServer) {
  Open("127.0.0.1:" + std::to_string(FreeLoopbackPort()));
  QStringList lines = Press();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1], QStringLiteral("Socket Error # 10061"));
  EXPECT_EQ(lines[2], QStringLiteral("Connection refused."));

  // A listener that never answers: the handshake waits for the read time-out.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Open("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), 300);
  lines = Press();
  ::close(silent);
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines.size() == 2 || lines.size() == 3);
  EXPECT_FALSE(lines[1].isEmpty());
}

// libfiu's wrappers of the system calls only take effect in a process that
// starts with its preload library, which no test can load into its own
// running process. So a test that injects faults runs itself again, alone,
// in a child with the preload library and a fixed seed; there the failure
// points go on only around the code under test. True in the child, where the
// test goes on; in this process it has then checked the child's result and
// echoed the child's table lines (those starting with "fault ").
bool RunInChildUnderFaultPreload(unsigned ASeed) {
  if (FaultPreloadLoaded()) {
    // What this child starts (nginx) needs no wrappers.
    ::unsetenv("LD_PRELOAD");
    return true;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  TScratchDir dir("bw-app-faults");
  std::vector<std::string> env = EnvironmentWithout({"LD_PRELOAD=", "FIU_"});
  env.push_back(std::string("LD_PRELOAD=") + kFiuPosixPreload);
  env.push_back("FIU_PRNG_SEED=" + std::to_string(ASeed));
  const TChildResult child = RunChild(
      {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}, env,
      dir.File("out"), dir.File("out"), std::chrono::seconds(100));
  const std::string output = ReadWholeFile(dir.File("out"));
  EXPECT_FALSE(child.Killed) << "no end within 100 s";
  EXPECT_EQ(child.Code, 0) << output;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("fault ", 0) == 0) std::printf("%s\n", line.c_str());
  }
  return false;
}

// The window's receives fail at random while the button is pressed ten times
// per fault: each press adds the body as a clean press shows it, or the
// message of the failure (a socket error's number and, on a line of its own,
// its text, as the window always shows them), and the window stays usable.
// The window talks TLS, whose socket layer receives with read(), and the
// stack's clear connections receive with recv(): both fail. Only this
// process's calls fail (nginx is another process), and only during the
// presses.
TEST_F(LoginServiceTest, PressesWhileReceivesFail) {
  if (::access(kFiuPosixPreload, R_OK) != 0) GTEST_SKIP() << "libfiu's preload library is not installed";
  if (!RunInChildUnderFaultPreload(5)) return;
  OpenListener("login");
  Press();
  const QString body = Press().last();
  ASSERT_TRUE(body.endsWith(QStringLiteral("\"session_cookie_received\":true}"))) << body.toStdString();
  struct TFault {
    double Rate;
    int Errno; // 0: the call's own choice of errno
  };
  for (const TFault& fault : {TFault{0.5, ECONNRESET}, TFault{0.5, 0}, TFault{0.5, EINTR}}) {
    int failed = 0;
    for (int press = 0; press < 10; ++press) {
      SCOPED_TRACE("errno " + std::to_string(fault.Errno) + ", press " + std::to_string(press));
      const qsizetype before = Form->MemoLines().size();
      QStringList added;
      {
        TInjectedFault recv("posix/io/net/recv", fault.Rate, fault.Errno);
        TInjectedFault read("posix/io/rw/read", fault.Rate, fault.Errno);
        added = Press().mid(before);
      }
      if (added == QStringList{body}) continue;
      ++failed;
      EXPECT_NE(fault.Errno, EINTR) << "an interrupted call was seen";
      ASSERT_EQ(added.size(), 2) << added.join(u'\n').toStdString();
      EXPECT_TRUE(added[0].startsWith(QStringLiteral("Socket Error # "))) << added[0].toStdString();
      EXPECT_FALSE(added[1].isEmpty());
      EXPECT_TRUE(Form->Button1->isEnabled());
    }
    std::printf("fault recv+read errno %-3d rate %.1f presses 10 whole %d failed cleanly %d\n", fault.Errno,
                fault.Rate, 10 - failed, failed);
  }
  // The faults off, a press shows the body again.
  EXPECT_EQ(Press().last(), body);
}

} // namespace
