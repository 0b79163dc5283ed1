#include "server/container.h"

namespace zelko::server {

std::vector<std::string> publishedPorts(const std::string& uiPort) {
  return {"8080:8080", uiPort + ":8090", "8082:8082", "8089:8089", "4001:4001", "4001:4001/udp", "9090:9090"};
}

std::vector<std::string> privilegeArgs(bool privileged) {
  if (privileged) return {"--privileged"};
  std::vector<std::string> args;
  for (const char* cap : {"NET_ADMIN", "BPF", "SYS_PTRACE", "PERFMON", "NET_RAW"}) {
    args.push_back("--cap-add");
    args.push_back(cap);
  }
  args.push_back("--security-opt");
  args.push_back("seccomp=unconfined");
  return args;
}

std::string imageReference(const Options& opts) { return opts.image + ":" + opts.tag; }

}  // namespace zelko::server
