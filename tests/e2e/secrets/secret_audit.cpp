#include "secret_audit.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace zelko::secrets_audit {

namespace {

// Reads a /proc file (their size reads as 0) or a regular file, up to cap bytes.
std::string readUpTo(const std::string& path, std::size_t cap) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[16384];
  while (out.size() < cap) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  if (out.size() > cap) out.resize(cap);
  return out;
}

std::vector<std::string> splitNul(const std::string& block) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < block.size()) {
    auto end = block.find('\0', start);
    if (end == std::string::npos) end = block.size();
    parts.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The children of every thread of pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(readUpTo((task.path() / "children").string(), 1 << 16));
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

std::string excerpt(std::string_view text, std::size_t at, std::size_t length) {
  const std::size_t from = at > 40 ? at - 40 : 0;
  std::string cut(text.substr(from, std::min<std::size_t>(text.size() - from, length + 80)));
  for (auto& c : cut) {
    if (c == '\0') c = ' ';
    if (c == '\n') c = '|';
  }
  return cut;
}

}  // namespace

std::string marker(std::string_view prefix) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, 61);
  std::string value(prefix);
  for (int i = 0; i < 24; ++i) value.push_back(alphabet[pick(device)]);
  return value;
}

std::string_view channelName(Channel channel) {
  switch (channel) {
    case Channel::argv: return "argument vector";
    case Channel::environ: return "environment";
    case Channel::console: return "console";
    case Channel::status: return "status line";
    case Channel::error: return "error text";
    case Channel::log: return "log";
    case Channel::file: return "file";
  }
  return "?";
}

ProcessSampler::ProcessSampler(std::chrono::milliseconds period) {
  // Orphans of the runs (a daemon's parent exits) are re-parented to this process, so
  // the tree under test stays whole.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  thread_ = std::thread([this, period] {
    while (!stop_) {
      sampleOnce();
      std::this_thread::sleep_for(period);
    }
    sampleOnce();
  });
}

ProcessSampler::~ProcessSampler() { (void)stop(); }

std::vector<ProcessSample> ProcessSampler::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  return samples_;
}

void ProcessSampler::sampleOnce() {
  std::vector<pid_t> pending = childrenOf(::getpid());
  std::set<pid_t> visited;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (!visited.insert(pid).second) continue;
    const std::string dir = "/proc/" + std::to_string(pid);
    ProcessSample sample;
    sample.pid = pid;
    sample.comm = readUpTo(dir + "/comm", 64);
    if (!sample.comm.empty() && sample.comm.back() == '\n') sample.comm.pop_back();
    const std::string cmdline = readUpTo(dir + "/cmdline", 1 << 20);
    const std::string environ = readUpTo(dir + "/environ", 1 << 20);
    for (pid_t child : childrenOf(pid)) pending.push_back(child);
    // A process in the middle of an exec can show its old arguments and its new
    // environment: such a sample says nothing about either program, and the next round
    // sees the new one whole.
    if (readUpTo(dir + "/cmdline", 1 << 20) != cmdline) continue;
    std::string key = std::to_string(pid) + '\1' + sample.comm + '\1' + cmdline + '\1' + environ;
    std::lock_guard lock(mu_);
    if (!seenKeys_.insert(std::move(key)).second) continue;
    sample.argv = splitNul(cmdline);
    sample.environ = splitNul(environ);
    samples_.push_back(std::move(sample));
  }
}

void SecretAudit::watch(const std::string& name, const std::string& value) {
  if (!value.empty()) secrets_.emplace_back(name, value);
}

void SecretAudit::allow(Exception exception) { exceptions_.push_back(std::move(exception)); }

const Exception* SecretAudit::exceptionFor(const std::string& secret, const Place& place) const {
  for (const auto& e : exceptions_) {
    if (e.secret == secret && e.channel == place.channel && (e.program.empty() || e.program == place.program) &&
        (e.detail.empty() || e.detail == place.detail)) {
      return &e;
    }
  }
  return nullptr;
}

void SecretAudit::look(const Place& place, std::string_view text) {
  for (const auto& [name, value] : secrets_) {
    const auto at = text.find(value);
    if (at == std::string_view::npos) continue;
    if (const auto* e = exceptionFor(name, place)) {
      used_.insert(e->reason);
      continue;
    }
    leaks_.push_back(name + " in the " + std::string(channelName(place.channel)) +
                     (place.program.empty() ? "" : " of " + place.program) +
                     (place.detail.empty() ? "" : " (" + place.detail + ")") + ": …" +
                     excerpt(text, at, value.size()) + "…");
  }
}

std::string programName(const ProcessSample& sample) {
  if (sample.argv.empty() || sample.argv[0].empty()) return sample.comm;
  // The argument vector comes from the same memory as the environment (the comm can
  // lag behind an exec). sshd and others rewrite it as "name: what it does".
  auto nameOf = [](const std::string& arg) {
    const std::string base = fs::path(arg).filename().string();
    return base.substr(0, base.find_first_of(": "));
  };
  const std::string first = nameOf(sample.argv[0]);
  // A script goes by its own name, not its interpreter's.
  const bool interpreter = first.starts_with("python") || first == "sh" || first == "bash" || first == "dash";
  if (interpreter && sample.argv.size() > 1 && !sample.argv[1].starts_with("-")) return nameOf(sample.argv[1]);
  return first;
}

void SecretAudit::lookAtProcesses(const std::vector<ProcessSample>& samples) {
  for (const auto& s : samples) {
    const std::string program = programName(s);
    processes_.insert(s.pid);
    programs_.insert(program);
    std::string line;
    for (const auto& arg : s.argv) line += (line.empty() ? "" : " ") + arg;
    look({Channel::argv, program, "pid " + std::to_string(s.pid)}, line);
    for (const auto& entry : s.environ) {
      look({Channel::environ, program, entry.substr(0, entry.find('='))}, entry);
    }
  }
}

void SecretAudit::lookAtFiles(const fs::path& root, const std::map<fs::path, std::string>& ownSecretFiles) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    look({Channel::file, "", path.string()}, path.filename().string());
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (auto own = ownSecretFiles.find(path); own != ownSecretFiles.end()) {
      used_.insert(own->second);
      continue;
    }
    ++files_;
    look({Channel::file, "", path.string()}, readUpTo(path.string(), std::size_t(16) << 20));
  }
}

std::vector<std::string> SecretAudit::leaks() const { return leaks_; }

std::set<std::string> SecretAudit::exceptionsUsed() const { return used_; }

}  // namespace zelko::secrets_audit
