#pragma once
// The argument-recording stand-in (tests/fakes/arg_recorder): put under the name of the
// program it stands for, it records its arguments, environment and input into the files
// that <NAME>_ARGV, <NAME>_ENV and <NAME>_STDIN name, prints <NAME>_OUT and exits with
// <NAME>_EXIT, NAME being its file name in capitals with "-" and "." as "_".
#include <filesystem>
#include <string>
#include <vector>

namespace zelko::testing {

// Makes `path` run the stand-in.
void installArgRecorder(const std::filesystem::path& path);

// The name of the variable that sets `what` (ARGV, ENV, STDIN, OUT, EXIT) for the
// stand-in at `program`: "SUDO_ARGV" for .../sudo.
std::string argRecorderVariable(const std::filesystem::path& program, const std::string& what);

// The NUL-terminated entries of a file the stand-in recorded ({} when there is none).
std::vector<std::string> readRecorded(const std::filesystem::path& file);

}  // namespace zelko::testing
