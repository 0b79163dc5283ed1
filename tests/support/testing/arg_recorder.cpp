#include "test_support/arg_recorder.h"

#include <cctype>

#include "test_support/files.h"

namespace zelko::testing {

void installArgRecorder(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  // A link keeps the name the program is started by, which chooses its variables.
  std::filesystem::create_symlink(ZELKO_ARG_RECORDER, path);
}

std::string argRecorderVariable(const std::filesystem::path& program, const std::string& what) {
  std::string name = program.filename().string();
  for (char& c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c))) : '_';
  }
  return name + "_" + what;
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
