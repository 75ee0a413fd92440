// tests/peers/form_server.py on a free loopback port: a small application
// that reads what a POST sent (form fields, multipart parts, a raw body) and
// reports it, for nginx to put behind a location. Started by the object,
// stopped with it; its log goes to the file given.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

class TFormServer {
public:
  explicit TFormServer(const std::string& ALogFile) : FPort(FreeLoopbackPort()) {
    const std::string python = FindProgram("python3");
    if (python.empty()) throw std::runtime_error("python3 is not installed");
    FProcess = std::make_unique<TPeerProcess>(
        std::vector<std::string>{python, std::string(BW_PEERS_DIR) + "/form_server.py",
                                 std::to_string(FPort)},
        ALogFile);
    FProcess->ExpectListening(FPort);
  }

  uint16_t Port() const { return FPort; }

private:
  uint16_t FPort;
  std::unique_ptr<TPeerProcess> FProcess;
};

} // namespace bwtest
