#pragma once
// Freeing the host ports that the server container publishes: whatever program listens
// on them is named and ended by force before the launch (after asking, on a terminal),
// except the engine's own port forwarding for another container, which is never ended.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

// The ids joined with ", ".
std::string joinInts(const std::vector<int>& ids);

// The process ids listening on a port (TCP listeners and UDP endpoints).
using ListenerQuery = std::function<Result<std::vector<int>>(const std::string& port)>;

// What freeing a port asks of the system: who listens, what those processes are
// called, and which containers the engine publishes the port for.
struct PortInspector {
  ListenerQuery listeners;
  // Names by process id; ids without a name are left out.
  std::function<std::map<int, std::string>(const std::vector<int>& pids)> names;
  // The names of the containers that publish port.
  std::function<Result<std::vector<std::string>>(const std::string& port)> publishers;
};

// This system's listener query through the seams' process runner.
ListenerQuery systemListenerQuery(const server::Seams& s);
// This system's listener query, process names and `docker ps --filter publish=`.
PortInspector systemPortInspector(const server::Seams& s);

// "7173 (python3), 7200": each id with its name when known.
std::string describeProcesses(const std::vector<int>& pids, const std::map<int, std::string>& names);

// Ends every process listening on port and waits up to 5 seconds (looking every
// 250 ms) until the port is released. On a terminal without --yes it asks first. A
// port held by the engine's port proxy fails with the container that publishes it.
Status freeListeningPort(const std::string& port, const server::Seams& s);
Status freeListeningPort(const std::string& port, const PortInspector& inspect, const server::Seams& s);
// Only the listener query: no names and no engine proxies known.
Status freeListeningPort(const std::string& port, const ListenerQuery& listeners, const server::Seams& s);

// The published host ports in order (8080, --port, 8082, 8089, 4001, 9090), each
// once; the first error stops the walk.
std::vector<std::string> portsToFree(const std::string& uiPort);
Status ensurePublishedPortsFree(const server::Seams& s);
Status ensurePublishedPortsFree(const PortInspector& inspect, const server::Seams& s);
Status ensurePublishedPortsFree(const ListenerQuery& listeners, const server::Seams& s);

}  // namespace zelko::installer
