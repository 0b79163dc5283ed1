#include "installer/ports.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/prompt.h"
#include "common/text.h"
#include "installer/docker.h"
#include "platform/docker_tool.h"
#include "platform/listeners.h"

namespace zelko::installer {

using namespace server;

std::string joinInts(const std::vector<int>& ids) { return fmt::format("{}", fmt::join(ids, ", ")); }

std::string describeProcesses(const std::vector<int>& pids, const std::map<int, std::string>& names) {
  std::vector<std::string> parts;
  for (int pid : pids) {
    auto it = names.find(pid);
    parts.push_back(it == names.end() ? std::to_string(pid) : fmt::format("{} ({})", pid, it->second));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

ListenerQuery systemListenerQuery(const Seams& s) {
  return [runner = s.runner, os = s.os](const std::string& port) {
    return platform::pidsListeningOnPort(*runner, Context::background(), port, os);
  };
}

PortInspector systemPortInspector(const Seams& s) {
  PortInspector inspect;
  inspect.listeners = systemListenerQuery(s);
  inspect.names = [runner = s.runner, os = s.os](const std::vector<int>& pids) {
    return platform::processNames(*runner, Context::background(), pids, os);
  };
  inspect.publishers = [s](const std::string& port) -> Result<std::vector<std::string>> {
    std::vector<std::string> names;
    // A bare port filters TCP publications; the peer-to-peer port is also UDP.
    for (const auto& filter : {"publish=" + port, "publish=" + port + "/udp"}) {
      auto out = dockerOutput({"ps", "--filter", filter, "--format", "{{.Names}}"}, s);
      if (!out.status) return std::unexpected(out.status.error());
      for (const auto& line : splitLines(out.text)) {
        std::string name(trimSpace(line));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
      if (!names.empty()) break;
    }
    return names;
  };
  return inspect;
}

Status freeListeningPort(const std::string& port, const Seams& s) {
  return freeListeningPort(port, systemPortInspector(s), s);
}

Status freeListeningPort(const std::string& port, const ListenerQuery& listeners, const Seams& s) {
  return freeListeningPort(port, PortInspector{listeners, {}, {}}, s);
}

namespace {

// The engine forwards this port for a container: ending its proxy would cut that
// container off while the engine still holds the port, so the launch fails instead,
// naming the container to stop.
Error heldByEngine(const std::string& port, const std::vector<int>& proxies, const std::map<int, std::string>& names,
                   const PortInspector& inspect) {
  std::vector<std::string> containers;
  if (inspect.publishers) {
    if (auto found = inspect.publishers(port)) containers = *found;
  }
  if (containers.empty()) {
    return Error(fmt::format("port {} is held by the Docker engine's port proxy (PID(s) {}) for another container — "
                             "find it with: docker ps --filter publish={}, and stop it or remove its port mapping",
                             port, describeProcesses(proxies, names), port));
  }
  const auto list = fmt::format("{}", fmt::join(containers, ", "));
  return Error(fmt::format("port {} is published by the Docker container {} — free it with: docker stop {}", port,
                           list, fmt::format("{}", fmt::join(containers, " "))));
}

// On a terminal, without --yes: whether the user lets the processes be stopped (the
// default is yes).
bool userAgreesToStop(const std::string& port, const std::string& listing, const Seams& s) {
  s.out->writeOut(fmt::format("  Port {} is in use by PID(s) {}. Stop them? [Y/n]: ", port, listing));
  const auto answer = toLower(trimSpace(readLine(s.stdinFd).text));
  return answer.empty() || answer == "y" || answer == "yes";
}

}  // namespace

Status freeListeningPort(const std::string& port, const PortInspector& inspect, const Seams& s) {
  auto pids = inspect.listeners(port);
  if (!pids) return std::unexpected(Error::wrap(fmt::format("could not inspect host port {}", port), pids.error()));
  if (pids->empty()) return {};
  const auto names = inspect.names ? inspect.names(*pids) : std::map<int, std::string>{};

  std::vector<int> proxies;
  for (int pid : *pids) {
    auto it = names.find(pid);
    if (it != names.end() && platform::isEngineProxyProcess(it->second, s.os)) proxies.push_back(pid);
  }
  if (!proxies.empty()) return std::unexpected(heldByEngine(port, proxies, names, inspect));

  const auto listing = describeProcesses(*pids, names);
  if (!s.opts().yes && s.stdinIsConsole && s.stdinIsConsole()) {
    if (!userAgreesToStop(port, listing, s)) {
      return fail(fmt::format("port {} is in use by PID(s) {}, which were not stopped", port, listing));
    }
  } else if (!s.quiet()) {
    s.out->infoLine(fmt::format("Port {} is in use by PID(s) {} — stopping them", port, listing));
  }
  for (int pid : *pids) {
    if (auto st = s.killer->open(pid); !st) {
      return std::unexpected(Error::wrap(fmt::format("could not resolve PID {} on port {}", pid, port), st.error()));
    }
    if (auto st = s.killer->terminate(pid); !st) {
      return std::unexpected(Error::wrap(fmt::format("could not stop PID {} on port {}", pid, port), st.error()));
    }
  }

  const auto verify = [&]() -> Result<std::vector<int>> {
    auto left = inspect.listeners(port);
    if (!left) return std::unexpected(Error::wrap(fmt::format("could not verify port {} was released", port), left.error()));
    return left;
  };
  const auto deadline = s.clock->now() + std::chrono::seconds(5);
  while (s.clock->now() < deadline) {
    auto left = verify();
    if (!left) return std::unexpected(left.error());
    if (left->empty()) return {};
    s.clock->sleep(std::chrono::milliseconds(250));
  }
  auto left = verify();
  if (!left) return std::unexpected(left.error());
  if (left->empty()) return {};
  return fail(fmt::format("port {} is still in use by PID(s) {}", port, joinInts(*left)));
}

std::vector<std::string> portsToFree(const std::string& uiPort) {
  std::vector<std::string> ports;
  for (const auto& p : {std::string("8080"), uiPort, std::string("8082"), std::string("8089"), std::string("4001"),
                        std::string("9090")}) {
    if (p.empty() || std::find(ports.begin(), ports.end(), p) != ports.end()) continue;
    ports.push_back(p);
  }
  return ports;
}

Status ensurePublishedPortsFree(const Seams& s) { return ensurePublishedPortsFree(systemPortInspector(s), s); }

Status ensurePublishedPortsFree(const ListenerQuery& listeners, const Seams& s) {
  return ensurePublishedPortsFree(PortInspector{listeners, {}, {}}, s);
}

Status ensurePublishedPortsFree(const PortInspector& inspect, const Seams& s) {
  for (const auto& port : portsToFree(s.opts().port)) {
    if (auto st = freeListeningPort(port, inspect, s); !st) return st;
  }
  return {};
}

}  // namespace zelko::installer
