// The program's settings: the login host and the TLS trust settings, read from
// a small settings file and overridden by environment variables.
//
// File: $BRACKWATER_CONFIG, else $XDG_CONFIG_HOME/brackwater/brackwater.conf,
// else ~/.config/brackwater/brackwater.conf; a missing file means defaults.
// Lines are "key = value"; "#" starts a comment. Keys and their variables:
//   login_host       BRACKWATER_LOGIN_HOST       host of the login service:
//                                                host or host:port, an IPv6
//                                                literal in brackets
//   ca_file          BRACKWATER_CA_FILE          extra trusted roots (PEM)
//   verify_depth     BRACKWATER_VERIFY_DEPTH     longest accepted chain
//   read_timeout_ms  BRACKWATER_READ_TIMEOUT_MS  bound on a silent server
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/System.h"

struct TAppSettings {
  bw::String LoginHost = u"localhost";
  bw::String CAFile;
  int32_t VerifyDepth = 9;
  int32_t ReadTimeoutMs = 30000;

  // "https://<host>/v1/user/login" (with the port when one is set).
  bw::String LoginURL() const;

  // Reads the file and the environment. Problems (an unreadable value, an
  // unknown key) are collected in AWarnings and the default is kept.
  static TAppSettings Load(std::vector<std::string>* AWarnings = nullptr);
  // The same from a given file and environment lookup, for tests.
  static TAppSettings Load(const std::string& AFileName,
                           const std::function<const char*(const char*)>& AGetEnv,
                           std::vector<std::string>* AWarnings);
};
