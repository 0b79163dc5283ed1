#include <fmt/format.h>

#include "cloud/deploy.h"
#include "cloud/host_key_check.h"
#include "common/prompt.h"
#include "common/text.h"
#include "settings.h"

namespace zelko::cloud {

CloudDeployConfig defaultCloudDeployConfig() { return CloudDeployConfig{ZELKO_DOCKER_INSTALL_SCRIPT_URL}; }

void promptCloudDeployConfig(const server::Seams& s) {
  server::Options& o = s.opts();
  Console& out = *s.out;
  if (o.sshHost.empty()) o.sshHost = std::string(trimSpace(s.env->get("ZELKO_SSH_HOST")));
  if (o.sshUser.empty()) o.sshUser = std::string(trimSpace(s.env->get("ZELKO_SSH_USER")));
  if (auto pw = s.env->get("ZELKO_SSH_PASSWORD"); !pw.empty()) s.run->sshPassword = pw;
  const bool interactive = !s.quiet() && s.stdinIsConsole();

  if (o.sshHost.empty()) {
    if (!interactive) out.fatalLine("Cloud mode requires --ssh-host (or ZELKO_SSH_HOST) in non-interactive sessions");
    out.writeOut("\n  Cloud deployment target:\n  Enter SSH host (IP or hostname): ");
    o.sshHost = readTrimmedLine(s.stdinFd);
    if (o.sshHost.empty()) out.fatalLine("An SSH host is required for cloud deployment");
  }
  if (trimSpace(o.sshPort).empty()) o.sshPort = "22";
  if (o.sshUser.empty()) {
    if (!interactive) out.fatalLine("Cloud mode requires --ssh-user (or ZELKO_SSH_USER) in non-interactive sessions");
    out.writeOut("  Enter SSH username: ");
    o.sshUser = readTrimmedLine(s.stdinFd);
    if (o.sshUser.empty()) out.fatalLine("An SSH username is required for cloud deployment");
  }
  if (!s.run->sshPassword.empty()) return;
  if (!interactive) out.fatalLine("Cloud mode requires ZELKO_SSH_PASSWORD in non-interactive sessions");
  out.writeOut("  Enter SSH password: ");
  auto typed = readMaskedLine(s.stdinFd, s.stdoutFd);
  out.writeOut("\n");
  if (!typed) out.fatalLine(fmt::format("Could not read SSH password: {}", typed.error().message()));
  s.run->sshPassword = std::move(*typed);
}

}  // namespace zelko::cloud
