#pragma once
// Freeing the host ports that the server container publishes: whatever listens on
// them is ended by force before the launch.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

// The ids joined with ", ".
std::string joinInts(const std::vector<int>& ids);

// The process ids listening on a port (TCP listeners and UDP endpoints).
using ListenerQuery = std::function<Result<std::vector<int>>(const std::string& port)>;

// This system's listener query through the seams' process runner.
ListenerQuery systemListenerQuery(const server::Seams& s);

// Ends every process listening on port and waits up to 5 seconds (looking every
// 250 ms) until the port is released.
Status freeListeningPort(const std::string& port, const server::Seams& s);
Status freeListeningPort(const std::string& port, const ListenerQuery& listeners, const server::Seams& s);

// The published host ports in order (8080, --port, 8082, 8089, 4001, 9090), each
// once; the first error stops the walk.
std::vector<std::string> portsToFree(const std::string& uiPort);
Status ensurePublishedPortsFree(const server::Seams& s);
Status ensurePublishedPortsFree(const ListenerQuery& listeners, const server::Seams& s);

}  // namespace zelko::installer
