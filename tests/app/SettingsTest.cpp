// Settings from the file and the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "app/Settings.h"

namespace {

// Stands in for the process environment: names missing from Vars read as nullptr, like an unset
// variable. The lambda from Get captures this, so the Env must outlive the Load call that uses it.
struct Env {
  std::map<std::string, std::string> Vars;
  std::function<const char*(const char*)> Get() {
    return [this](const char* AName) -> const char* {
      auto it = Vars.find(AName);
      return it == Vars.end() ? nullptr : it->second.c_str();
    };
  }
};

std::string WriteFile(const std::string& AText) {
  std::string name = ::testing::TempDir() + "brackwater-settings.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Load reads it; each call overwrites the same name.
  std::ofstream(name) << AText;
  return name;
}

TEST(Settings, DefaultsWithoutFile) {
  Env env;
  std::vector<std::string> warnings;
  // An empty path reads no file, so only defaults apply.
  TAppSettings s = TAppSettings::Load("", env.Get(), &warnings);
  EXPECT_EQ(s.LoginURL(), u"https://localhost/v1/user/login");
  EXPECT_TRUE(warnings.empty());
}

TEST(Settings, FileThenEnvironmentOverrides) {
  std::string file = WriteFile("# login service\nlogin_host = login.example.test\nverify_depth=4\n"
                               "read_timeout_ms = 5000 # five seconds\n");
  Env env;
  // Overrides the file's verify_depth=4, so the environment is applied after the file.
  env.Vars["BRACKWATER_VERIFY_DEPTH"] = "7";
  std::vector<std::string> warnings;
  TAppSettings s = TAppSettings::Load(file, env.Get(), &warnings);
  EXPECT_EQ(s.LoginHost, u"login.example.test");
  EXPECT_EQ(s.VerifyDepth, 7);
  EXPECT_EQ(s.ReadTimeoutMs, 5000);
  EXPECT_TRUE(warnings.empty());
  std::remove(file.c_str());
}

TEST(Settings, BadValuesKeepTheDefaultAndWarn) {
  // Each host is refused for a path or query, user info, a port of 0, above 65535, empty or not
  // numeric, bare or unclosed IPv6, a blank, or a leading dash.
  const char* hosts[] = {"evil.test/other?x=",
                         "user@host",
                         "host:0",
                         "host:65536",
                         "host:",
                         "::1",
                         "[::1",
                         "[::1]:x",
                         " ",
                         "-x"};
  for (const char* host : hosts) {
    Env env;
    env.Vars["BRACKWATER_LOGIN_HOST"] = host;
    env.Vars["BRACKWATER_READ_TIMEOUT_MS"] = "soon";
    std::vector<std::string> warnings;
    TAppSettings s = TAppSettings::Load("", env.Get(), &warnings);
    EXPECT_EQ(s.LoginHost, u"localhost") << host;
    EXPECT_EQ(s.ReadTimeoutMs, 30000);
    // One warning for the host and one for the timeout "soon".
    EXPECT_EQ(warnings.size(), 2u) << host;
  }
}

TEST(Settings, AcceptsAddressLiterals) {
  for (const char* host :
       {"127.0.0.1", "[::1]", "login-1.example.test", "host:8443", "[::1]:8443", "127.0.0.1:1"}) {
    Env env;
    env.Vars["BRACKWATER_LOGIN_HOST"] = host;
    TAppSettings s = TAppSettings::Load("", env.Get(), nullptr);
    // The hosts are ASCII, so widening each byte gives the same text.
    EXPECT_EQ(s.LoginHost, std::u16string(host, host + strlen(host)));
  }
}

} // namespace
