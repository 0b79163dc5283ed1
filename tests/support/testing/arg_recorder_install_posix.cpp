#include "test_support/arg_recorder.h"

namespace zelko::testing {

void installArgRecorder(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  // A link keeps the name the program is started by, which chooses its variables.
  std::filesystem::create_symlink(ZELKO_ARG_RECORDER, path);
}

}  // namespace zelko::testing
