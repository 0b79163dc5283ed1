#include "test_support/arg_recorder.h"

namespace zelko::testing {

void installArgRecorder(const std::filesystem::path& path) {
  // A copy named "<name>.exe": what a search of PATH finds for <name>, and the stand-in
  // takes the variables of <name> when the name it runs under ends in ".exe".
  auto exe = path;
  exe += ".exe";
  std::filesystem::copy_file(ZELKO_ARG_RECORDER, exe, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace zelko::testing
