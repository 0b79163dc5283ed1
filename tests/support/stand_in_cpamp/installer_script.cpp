// The stand-in installer that the test server hands out, filled in for one test.
#include <string>

#include "stand_in_cpamp/installer_server.h"

namespace zelko::testing {
namespace {

constexpr const char* kTemplate = R"(#!/usr/bin/env bash
# Stand-in installer: records the environment it was started with, then installs the
# stand-in tool the way the real installer's native mode would.
set -eu
record='@ENV_RECORD@'
if [ -n "$record" ]; then cat /proc/$$/environ > "$record"; fi
echo "stand-in installer: installing into ${CPAMP_INSTALL_DIR}"
echo "stand-in installer: a line on standard error" >&2
if [ '@EXIT_CODE@' != 0 ]; then
  echo "stand-in installer: failing with status @EXIT_CODE@" >&2
  exit '@EXIT_CODE@'
fi
runtime="${CPAMP_INSTALL_DIR}/runtime/v1"
mkdir -p "$runtime"
cp '@TOOL@' "$runtime/cpa-manager-plus"
chmod 0755 "$runtime/cpa-manager-plus"
printf 'port=%s\nstatus=%s\nignore_term=%s\n' '@PORT@' '@STATUS@' '@IGNORE_TERM@' > "$runtime/stand-in.conf"
echo "stand-in installer: done"
)";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string installerScript(const InstallerScript& options) {
  std::string script = kTemplate;
  replaceAll(script, "@ENV_RECORD@", options.envRecord);
  replaceAll(script, "@EXIT_CODE@", std::to_string(options.exitCode));
  replaceAll(script, "@TOOL@", standInToolPath());
  replaceAll(script, "@PORT@", std::to_string(options.port));
  replaceAll(script, "@STATUS@", std::to_string(options.status));
  replaceAll(script, "@IGNORE_TERM@", options.ignoreTerm ? "1" : "0");
  return script;
}

std::string standInToolPath() { return STAND_IN_CPAMP_TOOL; }

}  // namespace zelko::testing
