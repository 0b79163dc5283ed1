#include "monitor/single_instance.h"

#include <cstdint>
#include <cstdio>

#include "common/paths.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace zelko::monitor {


QString monitorSocketName(const Env& env) {
  // The monitor's state lives in the configuration folder: monitors of two folders (two
  // accounts on one login, or tests side by side) are two, and never meet.
  std::string config;
  if (auto dir = userConfigDir(env)) config = dir->string();
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same in every process
  for (unsigned char c : config) hash = (hash ^ c) * 1099511628211ull;
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); !runtime.empty() && runtime.front() == '/') {
    return QString::fromStdString(runtime + "/zelko-client-monitor-" + id);
  }
#if defined(_WIN32)
  const std::string user = env.get("USERNAME");
#else
  const std::string user = std::to_string(::getuid());
#endif
  return QString::fromStdString("zelko-client-monitor-" + user + "-" + id);
}

}  // namespace zelko::monitor
