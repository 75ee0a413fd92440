// Replays fuzz inputs without the fuzzing engine: every file named on the
// command line, and every regular file in a directory named there, is read and
// handed once to LLVMFuzzerTestOneInput. This is how the seed corpora run as
// tests with any compiler and any build; a failing check inside a target
// aborts, which fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

namespace {

namespace fs = std::filesystem;

bool CollectInputs(const fs::path& APath, std::vector<fs::path>& VInputs) {
  std::error_code error;
  if (fs::is_directory(APath, error)) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(APath, error)) {
      if (entry.is_regular_file(error)) found.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "replay: cannot list %s: %s\n", APath.c_str(), error.message().c_str());
      return false;
    }
    // A fixed order, so a failure reproduces with the same history.
    std::sort(found.begin(), found.end());
    VInputs.insert(VInputs.end(), found.begin(), found.end());
    return true;
  }
  if (fs::is_regular_file(APath, error)) {
    VInputs.push_back(APath);
    return true;
  }
  std::fprintf(stderr, "replay: no such file or directory: %s\n", APath.c_str());
  return false;
}

bool ReplayOne(const fs::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "replay: cannot open %s\n", APath.c_str());
    return false;
  }
  const std::vector<char> content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A block of exactly the input's size (never null, even when empty), so the
  // address sanitizer sees a read past the end as the engine would.
  const std::unique_ptr<uint8_t[]> data(new uint8_t[content.size()]);
  std::copy(content.begin(), content.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), content.size());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) return 1;
  }
  if (inputs.empty()) {
    // An empty corpus would pass while testing nothing.
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  for (const fs::path& input : inputs) {
    // Named first, so the output of a crash says which input caused it.
    std::fprintf(stderr, "replay: %s\n", input.c_str());
    if (!ReplayOne(input)) return 1;
  }
  std::printf("replay: %zu inputs ran\n", inputs.size());
  return 0;
}
