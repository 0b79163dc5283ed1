#pragma once
// The secrets audit's two instruments: a sampler that reads the argument vector and the
// environment of every process below this one through /proc while they run, and the
// audit that looks for the watched secrets in everything the runs left: the samples,
// console and status lines, error texts, logs and the files in the run's folders.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelko::secrets_audit {

namespace fs = std::filesystem;

// A distinctive secret value: the prefix and 24 random letters and digits, so that a
// hit can only come from this value.
std::string marker(std::string_view prefix = "");

enum class Channel { argv, environ, console, status, error, log, file };
std::string_view channelName(Channel channel);

// Where a text was seen. `program` is the process's name for argv and environ
// (programName below), or the name of the run for console lines;
// `detail` is the variable name for environ, the path for a file, the stream otherwise.
struct Place {
  Channel channel;
  std::string program;
  std::string detail;
};

// A place where a secret stands on purpose, and why. Empty `program` or `detail` match
// any.
struct Exception {
  std::string secret;
  Channel channel;
  std::string program;
  std::string detail;
  std::string reason;
};

// One sampled process: its id, name (comm), argument vector and environment entries.
struct ProcessSample {
  pid_t pid = 0;
  std::string comm;
  std::vector<std::string> argv;
  std::vector<std::string> environ;
};

// Samples every descendant of this process (children, their children, and orphans
// re-parented here: the test process becomes a child subreaper) every `period` from
// construction until stop(), keeping each distinct sample once.
class ProcessSampler {
 public:
  explicit ProcessSampler(std::chrono::milliseconds period = std::chrono::milliseconds(3));
  ~ProcessSampler();
  ProcessSampler(const ProcessSampler&) = delete;
  ProcessSampler& operator=(const ProcessSampler&) = delete;

  std::vector<ProcessSample> stop();

 private:
  void sampleOnce();
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::set<std::string> seenKeys_;
  std::vector<ProcessSample> samples_;
  std::thread thread_;
};

// The name a sample is known by in the audit: the file name of its program (argv[0]),
// or for a script that an interpreter runs, the script's file name.
std::string programName(const ProcessSample& sample);

class SecretAudit {
 public:
  void watch(const std::string& name, const std::string& value);
  void allow(Exception exception);

  void look(const Place& place, std::string_view text);
  void lookAtProcesses(const std::vector<ProcessSample>& samples);
  // Every regular file below root (read up to 16 MiB) and every name in it; the
  // files in `ownSecretFiles` (a secret's own file) are skipped, each with
  // its reason as the map's value.
  void lookAtFiles(const fs::path& root, const std::map<fs::path, std::string>& ownSecretFiles = {});

  // Hits that no exception covers, one line each; empty when nothing leaked.
  std::vector<std::string> leaks() const;
  // The reasons of the exceptions that covered at least one hit.
  std::set<std::string> exceptionsUsed() const;
  // How many processes and files were looked at (to show the audit saw something).
  std::size_t processesSeen() const { return processes_.size(); }
  std::size_t filesSeen() const { return files_; }
  const std::set<std::string>& programsSeen() const { return programs_; }

 private:
  const Exception* exceptionFor(const std::string& secret, const Place& place) const;

  std::vector<std::pair<std::string, std::string>> secrets_;
  std::vector<Exception> exceptions_;
  std::vector<std::string> leaks_;
  std::set<std::string> used_;
  std::set<pid_t> processes_;
  std::set<std::string> programs_;
  std::size_t files_ = 0;
};

}  // namespace zelko::secrets_audit
