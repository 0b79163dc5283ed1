#include <fmt/format.h>

#include "cloud/deploy.h"
#include "cloud/shell_quote.h"
#include "common/text.h"

namespace zelko::cloud {

std::string dockerInstallCommand(const std::string& scriptUrl) {
  // Fetched over HTTPS only into a private temporary file, then run from there: a
  // download cut short never reaches a shell half-written.
  const std::string script = fmt::format(
      "umask 077; f=$(mktemp) || exit 1; "
      "curl --proto '=https' --tlsv1.2 -fsSL -o \"$f\" {} && sh \"$f\"; rc=$?; rm -f \"$f\"; exit $rc",
      shellQuote(scriptUrl));
  return "sh -c " + shellQuote(script);
}

Status ensureRemoteDocker(SshRunner& runner, const server::Seams& s, const std::string& scriptUrl) {
  Console& out = *s.out;
  if (auto found = runner.output("docker --version"); found.status) {
    out.infoLine(fmt::format("Remote Docker found: {}", trimSpace(found.text)));
    return {};
  }
  out.warnLine("Docker not found on remote host — installing (this can take a minute)...");
  if (auto installed = runner.sudo(dockerInstallCommand(scriptUrl)); !installed.status) {
    return fail(fmt::format("docker install script failed: {}\n{}", installed.status.error().message(), installed.text),
                installed.status.error().kind(), installed.status.error().code());
  }
  if (auto enabled = runner.sudo("systemctl enable --now docker"); !enabled.status) {
    out.warnLine(fmt::format("Could not enable the docker service via systemctl (it may already be running): {}\n{}",
                             enabled.status.error().message(), enabled.text));
  }
  auto again = runner.output("docker --version");
  if (!again.status) return fail("docker still not available after install", again.status.error());
  out.okLine(fmt::format("Docker installed: {}", trimSpace(again.text)));
  return {};
}

}  // namespace zelko::cloud
