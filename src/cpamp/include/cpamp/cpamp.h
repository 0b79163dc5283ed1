#pragma once
// CPA Manager Plus: the outside web tool that manages the model bridge through its
// management API. This library installs it once per user (a downloaded installer
// script run by bash), keeps its admin key, cleans up a failed install, and supervises
// the running instance: it adopts one that already answers and, where the installed
// tool can be found, starts and stops it as a child of its own. No Qt here.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "common/process.h"
#include "net/http_client.h"

namespace zelko::cpamp {

namespace fs = std::filesystem;

// Gets progress and failure lines for the user; may be empty.
using StatusCallback = std::function<void(const std::string&)>;
// Gives that many random letters and digits (the model bridge's randomAlnum).
using AlnumSource = std::function<Result<std::string>(std::size_t)>;

// The port the tool serves its management page on.
inline constexpr int kCPAMPPort = 18317;
// The installer script is a few tens of KiB; its download stops at this size.
inline constexpr std::size_t kInstallerBodyCap = std::size_t(16) << 20;
// The installer's combined output kept in memory; past it only the last bytes are kept.
inline constexpr std::size_t kInstallerOutputCap = std::size_t(16) << 20;

// Where the installer script comes from. The address must be HTTPS; when sha256 is set
// (64 hex digits) the downloaded script must hash to it before it runs.
struct InstallerSource {
  std::string url;
  std::string sha256;
};
// The build's settings ZELKO_CPAMP_INSTALLER_URL and ZELKO_CPAMP_INSTALLER_SHA256.
InstallerSource builtInInstallerSource();
// The environment variables of the same names when the address is set there, else the
// build's settings.
InstallerSource installerSource(const Env& env);

// Seams for tests; the defaults are the real ones.
struct CPAMPSeams {
  InstallerSource installer = installerSource(systemEnv());
  // Every HTTP call (download and health); nullptr: net::defaultHttpClient().
  std::shared_ptr<net::HttpClient> http;
  // bash, pkill and the tool itself; nullptr: systemProcessRunner().
  ProcessRunner* runner = nullptr;
  // Every wait between polls; nullptr: systemClock().
  Clock* clock = nullptr;
  std::string bash = "bash";
  std::string pkill = "pkill";
  int port = kCPAMPPort;
  // A health probe's own limit.
  std::chrono::milliseconds healthTimeout{5000};
  // How long Start waits for a tool it launched to answer, and between probes.
  std::chrono::milliseconds startWait{20000};
  std::chrono::milliseconds startPoll{250};
  // Stop: the time an owned child gets after the terminate signal, and the wait for its
  // exit after the kill.
  std::chrono::milliseconds stopGrace{10000};
  std::chrono::milliseconds stopKillWait{2000};
  // killCPAMPProcess: the probes after the terminate signal to the pid file's process,
  // and the pause between the two pkill runs.
  std::chrono::milliseconds killPoll{500};
  int killPolls = 20;
  std::chrono::milliseconds pkillPause{1000};
  std::size_t outputCap = kInstallerOutputCap;
  std::size_t downloadCap = kInstallerBodyCap;
};

// zelko-client/cpamp in the user configuration directory, created (0700, with parents).
Result<fs::path> cpampInstallDir(const Env& env = systemEnv());

// The content of secrets/cpamp-admin-key, exactly as stored; when missing, "cpamp_" and
// 32 letters and digits from randomAlnum are written to it (0600, no line end).
Result<std::string> ensureCPAMPAdminKey(const fs::path& installDir, const AlnumSource& randomAlnum);

// True when the install marker exists (any kind of file).
bool cpampInstalled(const fs::path& installDir);

// Downloads the installer and runs it with bash, pointed at the model bridge's
// management API; nothing when the tool is already installed. A failed download or run
// removes the install directory; a failed run keeps its output in
// cpamp-install-failure.log beside it.
Status installCPAMP(const Context& ctx, const fs::path& installDir, const std::string& managementBaseURL,
                    const std::string& managementKey, const StatusCallback& status,
                    const CPAMPSeams& seams = {});

// Ends the tool's processes and removes the install directory, if it exists.
void dismantleCPAMPInstall(const fs::path& installDir, const StatusCallback& status,
                           const CPAMPSeams& seams = {});

// Ends the process named in cpa-manager-plus.pid, then every process whose command line
// matches cpampProcessPattern. Failures are ignored.
void killCPAMPProcess(const fs::path& installDir, const CPAMPSeams& seams = {});

struct DownloadOptions {
  net::HttpClient* client = nullptr;  // nullptr: net::defaultHttpClient()
  std::size_t maxBytes = kInstallerBodyCap;
  // When set (64 hex digits, any case), the body must hash to it or nothing is written.
  std::string expectedSHA256;
};
// GETs the address (redirects followed, never from HTTPS onto plain HTTP), bounded by the
// context, and writes the body into a fresh file at path with mode 0700 that replaces
// any file there. A status other than 200 gives "unexpected status 404 Not Found".
Status downloadFile(const Context& ctx, const std::string& url, const fs::path& path,
                    const DownloadOptions& options = {});

// The record that supervises the running tool. All methods may be called from any
// thread; Start, Stop, Running and URL take the record's lock.
class CPAMPProcess {
 public:
  explicit CPAMPProcess(fs::path installDir, CPAMPSeams seams = {});
  // An owned child still running is killed.
  ~CPAMPProcess();
  CPAMPProcess(const CPAMPProcess&) = delete;
  CPAMPProcess& operator=(const CPAMPProcess&) = delete;

  // Adopts a tool that answers; otherwise launches the installed tool as an owned child
  // and waits for it to answer. Fails with "native CPAMP process management is not
  // supported on Windows yet" where no installed tool can be launched.
  Status Start(const Context& ctx);
  // Ends an owned child (terminate, then kill after the grace time); an adopted
  // instance is left running. Gives the context's error when it ends first.
  Status Stop(const Context& ctx);
  bool Running() const;
  // "http://127.0.0.1:<port>/management.html".
  std::string URL() const;
  // True when the management page answers with a status below 500 within the health
  // time limit (and the context).
  bool healthy(const Context& ctx) const;

  // For tests: whether the running instance is a child of ours, and its process id.
  bool owned() const;
  std::optional<int> childPid() const;

 private:
  Status stopLocked(const Context& ctx);
  Status launchLocked(const Context& ctx);
  void forgetChildLocked();

  const fs::path installDir_;
  const CPAMPSeams seams_;
  mutable std::mutex mu_;
  std::unique_ptr<Process> cmd_;
  const int port_;
  bool owned_ = false;
  bool running_ = false;
};

// A record for the install directory with port 18317 (or the seams' port).
std::unique_ptr<CPAMPProcess> newCPAMPProcess(const fs::path& installDir, CPAMPSeams seams = {});

// Ends the process by force (on POSIX SIGKILL, to its whole group when it leads one; on
// Windows TerminateProcess). Fails when no such process can be found.
Status killProcessGroup(int pid);

// Pieces exposed for tests.
// "^<dir>/runtime/.*/cpa-manager-plus( |$)" with the directory quoted for regular
// expressions.
std::string cpampProcessPattern(const fs::path& installDir);
// The text with every regular-expression metacharacter escaped by a backslash.
std::string quoteRegexMeta(std::string_view text);
// The pid file's process id: a decimal integer above 0 after trimming blanks and line ends.
std::optional<int> parsePidFile(std::string_view content);
// RFC 3339 with seconds and the local zone offset ("Z" for UTC), such as
// 2025-01-31T14:05:09+01:00.
std::string rfc3339Local(std::chrono::system_clock::time_point when);
// The installed tool the owned start launches: a regular executable file named
// cpa-manager-plus below runtime/ in the install directory, at least one folder down.
std::optional<fs::path> findInstalledTool(const fs::path& installDir);

}  // namespace zelko::cpamp
