#pragma once
// The local server container's log, shown after an install.
#include <string>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

// After an install: unless --quiet or the container does not run, shows the log
// (docker logs --follow --timestamps) until the readiness line. No time limit: the
// end of the log (the container stopped) also ends it.
Status streamContainerLogsUntilReady(const std::string& marker, const server::Seams& s);

}  // namespace zelko::installer
