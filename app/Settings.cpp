// Reading the program's settings.
#include "app/Settings.h"

#include <cstdlib>
#include <fstream>

#include "platform/SysUtils.h"

using namespace bw;

namespace {

// A host name or an IPv4 or bracketed IPv6 literal: nothing that could change
// the path, the port or the credentials of the URL it is put into.
bool IsPlainHost(const std::string& AHost);

// "host", "host:port", "[v6]" or "[v6]:port", the port 1 to 65535.
bool IsLoginHost(const std::string& AText) {
  // The last colon is a port separator only when it follows any closing bracket: in "[::1]:8443"
  // the colon at 5 is after the bracket at 4, while in "[::1]" the colon at 3 is before it, so the
  // whole text is checked as a host. Empty text finds no colon and fails in IsPlainHost, so
  // front() below never sees an empty string.
  const size_t colon = AText.rfind(':');
  const size_t bracket = AText.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    return IsPlainHost(AText);
  // Without brackets, a text with more than one colon is refused, so "::1" is not read as host
  // "::" and port 1.
  if (AText.front() != '[' && AText.find(':') != colon) return false; // a bare IPv6 literal
  const std::string port = AText.substr(colon + 1);
  // At most five digits keeps stol in range; "99999" parses but fails the bound below, and "host:"
  // has an empty port.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long number = std::stol(port);
  return number >= 1 && number <= 65535 && IsPlainHost(AText.substr(0, colon));
}

bool IsPlainHost(const std::string& AHost) {
  if (AHost.empty() || AHost.size() > 253) return false;
  if (AHost.front() == '[') {
    // Bracketed contents may hold only hex digits, colons and dots, and must be at least two
    // characters, so "[]" is refused.
    if (AHost.back() != ']' || AHost.size() < 4) return false;
    for (size_t i = 1; i + 1 < AHost.size(); ++i) {
      char c = AHost[i];
      if (!(isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    return true;
  }
  for (char c : AHost) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  // Letters, digits, hyphens and dots, not starting with a hyphen or dot: "-x" and ".x" are
  // refused.
  return AHost.front() != '-' && AHost.front() != '.';
}

std::string TrimAscii(const std::string& S) {
  size_t b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = S.find_last_not_of(" \t\r\n");
  return S.substr(b, e - b + 1);
}

void Warn(std::vector<std::string>* AWarnings, const std::string& AText) {
  if (AWarnings) AWarnings->push_back(AText);
}

// AKey and AValue arrive trimmed. A bad value leaves the field as it was, so a later line or
// variable can still set it; verify_depth accepts 0, while read_timeout_ms needs at least 1.
void Apply(TAppSettings& ASettings, const std::string& AKey, const std::string& AValue,
           const std::string& AWhere, std::vector<std::string>* AWarnings) {
  auto number = [&](int32_t& ATarget, int32_t AMin) {
    int32_t v = 0;
    if (TryStrToInt(UTF8Decode(AValue), v) && v >= AMin) {
      ATarget = v;
    } else {
      Warn(AWarnings, AWhere + ": '" + AValue + "' is not a valid value for " + AKey);
    }
  };
  if (AKey == "login_host") {
    if (IsLoginHost(AValue)) {
      ASettings.LoginHost = UTF8Decode(AValue);
    } else {
      Warn(AWarnings, AWhere + ": '" + AValue + "' is not a host name");
    }
  } else if (AKey == "ca_file") {
    // Taken as given, unchecked; an empty value clears the extra roots.
    ASettings.CAFile = UTF8Decode(AValue);
  } else if (AKey == "verify_depth") {
    number(ASettings.VerifyDepth, 0);
  } else if (AKey == "read_timeout_ms") {
    number(ASettings.ReadTimeoutMs, 1);
  } else {
    Warn(AWarnings, AWhere + ": unknown setting '" + AKey + "'");
  }
}

// A variable set to an empty string counts as unset; with none set, the result is empty and Load
// reads no file.
std::string DefaultFileName(const std::function<const char*(const char*)>& AGetEnv) {
  if (const char* f = AGetEnv("BRACKWATER_CONFIG"); f && *f) return f;
  if (const char* x = AGetEnv("XDG_CONFIG_HOME"); x && *x)
    return std::string(x) + "/brackwater/brackwater.conf";
  if (const char* h = AGetEnv("HOME"); h && *h) return std::string(h) + "/.config/brackwater/brackwater.conf";
  return {};
}

} // namespace

String TAppSettings::LoginURL() const { return u"https://" + LoginHost + u"/v1/user/login"; }

TAppSettings TAppSettings::Load(std::vector<std::string>* AWarnings) {
  auto getEnv = [](const char* AName) -> const char* { return std::getenv(AName); };
  return Load(DefaultFileName(getEnv), getEnv, AWarnings);
}

TAppSettings TAppSettings::Load(const std::string& AFileName,
                                const std::function<const char*(const char*)>& AGetEnv,
                                std::vector<std::string>* AWarnings) {
  TAppSettings settings;
  // A file that cannot be opened yields no lines and no warning, so the defaults stand.
  if (!AFileName.empty()) {
    std::ifstream in(AFileName);
    std::string line;
    for (int lineNo = 1; in && std::getline(in, line); ++lineNo) {
      // "#" anywhere ends the line's content, so no value can hold one; the value is split at the
      // first "=", so it may hold further "=".
      line = TrimAscii(line.substr(0, line.find('#')));
      if (line.empty()) continue;
      size_t eq = line.find('=');
      std::string where = AFileName + ":" + std::to_string(lineNo);
      if (eq == std::string::npos) {
        Warn(AWarnings, where + ": expected 'key = value'");
        continue;
      }
      Apply(settings, TrimAscii(line.substr(0, eq)), TrimAscii(line.substr(eq + 1)), where, AWarnings);
    }
  }
  // Applied after the file so the environment wins; a warning then names the variable instead of a
  // file and line.
  static const char* const overrides[][2] = {{"BRACKWATER_LOGIN_HOST", "login_host"},
                                             {"BRACKWATER_CA_FILE", "ca_file"},
                                             {"BRACKWATER_VERIFY_DEPTH", "verify_depth"},
                                             {"BRACKWATER_READ_TIMEOUT_MS", "read_timeout_ms"}};
  for (const auto& o : overrides) {
    // A variable that is set but empty is still applied: it clears ca_file and draws a warning for
    // the other keys.
    if (const char* v = AGetEnv(o[0])) Apply(settings, o[1], TrimAscii(v), o[0], AWarnings);
  }
  return settings;
}
