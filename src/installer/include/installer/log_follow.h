#pragma once
// Following the server container's log.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/process.h"
#include "installer/seams.h"

namespace zelko::installer {

inline constexpr std::size_t kMaxLogLine = 1 << 20;

// Reads proc's output line by line (lines up to kMaxLogLine bytes, a trailing
// carriage return dropped) and hands the lines to write, each with its line feed,
// in batches as they arrive, until a line contains marker. Error: a read failure, a
// line longer than the limit, or "readiness marker %q not observed" at the end.
Status followUntilMarker(Process& proc, std::string_view marker, const std::function<void(std::string_view)>& write);

// After an install: unless --quiet or the container does not run, shows the log
// (docker logs --follow --timestamps) until the readiness line. No time limit: the
// end of the log (the container stopped) also ends it.
Status streamContainerLogsUntilReady(const std::string& marker, const Seams& s = defaultSeams());

}  // namespace zelko::installer
