#pragma once
// Following the server container's log, whichever deployment reads it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/process.h"

namespace zelko::server {

inline constexpr std::size_t kMaxLogLine = 1 << 20;

// Reads proc's output line by line (lines up to kMaxLogLine bytes, a trailing
// carriage return dropped) and hands the lines to write, each with its line feed,
// in batches as they arrive, until a line contains marker. Error: a read failure, a
// line longer than the limit, or "readiness marker %q not observed" at the end.
Status followUntilMarker(Process& proc, std::string_view marker, const std::function<void(std::string_view)>& write);

}  // namespace zelko::server
