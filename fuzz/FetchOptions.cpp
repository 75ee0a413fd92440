// Fuzz target: the command-line tool's option parser. The bytes are the
// arguments, separated by NUL bytes. Every outcome is a set of options or a
// usage or URL error with its message; nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fetch/FetchExitCodes.h"
#include "tools/fetch/FetchOptions.h"

using namespace bw::fetch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < ASize && args.size() <= 64; ++i) {
    if (AData[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(AData[i]);
    }
  }
  try {
    const TFetchOptions options = ParseFetchOptions(args);
    (void)options;
  } catch (const std::exception& e) {
    (void)FetchExitCodeFor(e);
  }
  return 0;
}
