#include "test_support/arg_recorder.h"

#include "test_support/files.h"

namespace zelko::testing {

void installArgRecorder(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  // A link keeps the name the program is started by, which chooses its variables.
  std::filesystem::create_symlink(ZELKO_ARG_RECORDER, path);
}

std::vector<std::string> readRecorded(const std::filesystem::path& file) {
  std::vector<std::string> entries;
  std::string item;
  for (char c : slurp(file)) {
    if (c == '\0') {
      entries.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return entries;
}

}  // namespace zelko::testing
