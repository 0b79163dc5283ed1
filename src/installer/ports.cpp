#include "installer/ports.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/listeners.h"

namespace zelko::installer {

using namespace server;

std::string joinInts(const std::vector<int>& ids) { return fmt::format("{}", fmt::join(ids, ", ")); }

ListenerQuery systemListenerQuery(const Seams& s) {
  return [runner = s.runner, os = s.os](const std::string& port) {
    return platform::pidsListeningOnPort(*runner, Context::background(), port, os);
  };
}

Status freeListeningPort(const std::string& port, const Seams& s) {
  return freeListeningPort(port, systemListenerQuery(s), s);
}

Status freeListeningPort(const std::string& port, const ListenerQuery& listeners, const Seams& s) {
  auto pids = listeners(port);
  if (!pids) return std::unexpected(Error::wrap(fmt::format("could not inspect host port {}", port), pids.error()));
  if (pids->empty()) return {};
  if (!s.quiet()) {
    s.out->infoLine(fmt::format("Port {} is in use by PID(s) {} — stopping them", port, joinInts(*pids)));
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
    auto left = listeners(port);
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

Status ensurePublishedPortsFree(const Seams& s) { return ensurePublishedPortsFree(systemListenerQuery(s), s); }

Status ensurePublishedPortsFree(const ListenerQuery& listeners, const Seams& s) {
  for (const auto& port : portsToFree(s.opts().port)) {
    if (auto st = freeListeningPort(port, listeners, s); !st) return st;
  }
  return {};
}

}  // namespace zelko::installer
