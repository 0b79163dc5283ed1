#include "sshd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

namespace zelko::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

std::string randomHex(std::size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned char>(in.get()));
  return out;
}

Result<std::string> run(std::vector<std::string> argv, std::string stdinData = "") {
  ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.stderrMode = OutputMode::merge;
  if (!stdinData.empty()) {
    spec.stdinMode = StdinMode::pipe;
    spec.stdinData = std::move(stdinData);
  }
  auto result = systemProcessRunner().run(Context::background(), spec);
  if (!result) return std::unexpected(result.error());
  if (!result->success()) {
    return fail(fmt::format("{}: {}: {}", argv.front(), result->status().error().message(), result->out));
  }
  return result->out;
}

Result<std::string> readKeyLine(const fs::path& pub) {
  auto text = readFile(pub);
  if (!text) return std::unexpected(text.error());
  std::istringstream words(*text);
  std::string type, blob;
  words >> type >> blob;
  return type + " " + blob;
}

Result<std::string> newKeyPair(const fs::path& file) {
  if (auto made = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file.string()}); !made) {
    return std::unexpected(made.error());
  }
  return readKeyLine(file.string() + ".pub");
}

}  // namespace

std::string SshdServer::unavailableReason() {
  if (::geteuid() != 0) return "the OpenSSH test server needs root (it creates a test account)";
  if (::access(kSshd, X_OK) != 0) return "openssh-server is not installed (/usr/sbin/sshd)";
  return "";
}

Result<std::unique_ptr<SshdServer>> SshdServer::start(const SshdOptions& options) {
  if (auto reason = unavailableReason(); !reason.empty()) return fail(reason);
  std::unique_ptr<SshdServer> server(new SshdServer());
  server->rootLogin_ = options.rootLogin;
  char tmpl[] = "/tmp/zelko-sshd-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return std::unexpected(errnoError("mkdtemp", errno));
  server->dir_ = tmpl;
  fs::permissions(server->dir_, fs::perms(0755));
  // sshd's privilege separation needs this folder; the package normally creates it
  // at boot. It is empty and root's, so it is left in place for other servers.
  std::error_code ec;
  fs::create_directories("/run/sshd", ec);

  server->user_ = options.rootLogin ? "root" : "zkt" + randomHex(4);
  if (auto guarded = server->startGuardian(); !guarded) return std::unexpected(guarded.error());

  auto key = newKeyPair(server->dir_ / "host_ed25519");
  if (!key) return std::unexpected(key.error());
  server->hostKey_ = *key;
  auto other = newKeyPair(server->dir_ / "other_ed25519");
  if (!other) return std::unexpected(other.error());
  server->otherKey_ = *other;

  if (auto made = server->createAccount(options); !made) return std::unexpected(made.error());
  if (auto written = server->writeConfig(options); !written) return std::unexpected(written.error());
  if (auto listening = server->listen(options.ipv6); !listening) return std::unexpected(listening.error());
  server->acceptor_ = std::thread([s = server.get()] { s->acceptLoop(); });
  return server;
}

Status SshdServer::createAccount(const SshdOptions& options) {
  password_ = "pw-" + randomHex(12);
  home_ = dir_ / "home";
  if (auto made = createDirs(home_, fs::perms(0755)); !made) return made;
  std::string path;
  for (const auto& dir : options.pathFirst) path += dir.string() + ":";
  path += options.systemPath.empty() ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                     : options.systemPath;

  if (rootLogin_) {
    // Private copies for the server's own mount namespace: root gets a password and a
    // home inside the test folder there, and nowhere else.
    auto hash = run({"/usr/bin/openssl", "passwd", "-6", "-stdin"}, password_ + "\n");
    if (!hash) return std::unexpected(hash.error());
    auto shadow = readFile("/etc/shadow");
    auto passwd = readFile("/etc/passwd");
    if (!shadow || !passwd) return fail("read /etc/shadow or /etc/passwd");
    std::string newShadow, newPasswd;
    for (const auto& line : splitLines(*shadow)) {
      if (line.rfind("root:", 0) == 0) {
        auto rest = line.substr(line.find(':', 5));
        newShadow += "root:" + std::string(trimSpace(*hash)) + rest + "\n";
      } else {
        newShadow += line + "\n";
      }
    }
    for (const auto& line : splitLines(*passwd)) {
      if (line.rfind("root:", 0) == 0) {
        newPasswd += fmt::format("root:x:0:0:root:{}:/bin/sh\n", home_.string());
      } else {
        newPasswd += line + "\n";
      }
    }
    return writeRootEtc(newShadow, newPasswd);
  }

  if (auto added = run({"/usr/sbin/useradd", "-M", "-d", home_.string(), "-s", "/bin/sh", user_}); !added) {
    return std::unexpected(added.error());
  }
  const passwd* pw = ::getpwnam(user_.c_str());
  if (pw == nullptr) return fail("useradd did not create " + user_);
  if (::chown(home_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return std::unexpected(errnoError("chown", errno));
  if (auto set = run({"/usr/sbin/chpasswd"}, user_ + ":" + password_ + "\n"); !set) {
    return std::unexpected(set.error());
  }

  std::string keep;
  for (const auto& [name, value] : options.env) keep += (keep.empty() ? "" : " ") + name;
  std::string rules = fmt::format("Defaults:{} secure_path=\"{}\", lecture=never\n", user_, path);
  if (!keep.empty()) rules += fmt::format("Defaults:{} env_keep += \"{}\"\n", user_, keep);
  rules += fmt::format("{} ALL=(ALL:ALL) ALL\n", user_);
  // Checked before it goes live: a broken sudoers file would break sudo for everyone.
  const auto draft = dir_ / "sudoers";
  if (auto w = writeFile(draft, rules, fs::perms(0440)); !w) return w;
  if (auto checked = run({"/usr/sbin/visudo", "-c", "-q", "-f", draft.string()}); !checked) {
    return std::unexpected(checked.error());
  }
  // A name with a dot is ignored by sudo, so the file is complete before it counts.
  const std::string staged = "/etc/sudoers.d/." + user_;
  sudoersFile_ = "/etc/sudoers.d/zelko-test-" + user_;
  if (auto w = writeFile(staged, rules, fs::perms(0440)); !w) return w;
  fs::permissions(staged, fs::perms(0440));
  fs::rename(staged, sudoersFile_);
  return {};
}

// The root server's /etc: its own passwd and shadow, and for everything else a link
// into the machine's /etc, which the server's namespace mounts at host-etc. The whole
// folder is mounted over /etc rather than the two files over theirs: useradd, chpasswd
// and userdel (run by other tests at the same time) replace /etc/passwd and
// /etc/shadow by renaming, and a rename over a file that is a mount point in another
// namespace silently detaches that mount, so root's session would fall back to the
// machine's own password and home half-way through.
Status SshdServer::writeRootEtc(const std::string& shadow, const std::string& passwd) {
  const auto etc = dir_ / "etc";
  if (auto made = createDirs(etc, fs::perms(0755)); !made) return made;
  if (auto made = createDirs(dir_ / "host-etc", fs::perms(0755)); !made) return made;
  if (auto w = writeFile(etc / "shadow", shadow, fs::perms(0640)); !w) return w;
  if (auto w = writeFile(etc / "passwd", passwd, fs::perms(0644)); !w) return w;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/etc", ec)) {
    const auto name = entry.path().filename();
    if (name == "shadow" || name == "passwd") continue;
    // A link keeps its own target text, so relative ones (os-release -> ../usr/lib/...)
    // still resolve from /etc; everything else points at the mounted original.
    if (entry.is_symlink(ec)) {
      const auto target = fs::read_symlink(entry.path(), ec);
      if (!ec) fs::create_symlink(target, etc / name, ec);
    } else {
      fs::create_symlink(dir_ / "host-etc" / name, etc / name, ec);
    }
    if (ec) return fail(fmt::format("link {}: {}", (etc / name).string(), ec.message()));
  }
  if (ec) return fail("list /etc: " + ec.message());
  return {};
}

Status SshdServer::writeConfig(const SshdOptions& options) {
  std::string path;
  for (const auto& dir : options.pathFirst) path += dir.string() + ":";
  path += options.systemPath.empty() ? "/usr/local/bin:/usr/bin:/bin" : options.systemPath;
  std::string setEnv = "SetEnv PATH=" + path;
  for (const auto& [name, value] : options.env) setEnv += fmt::format(" \"{}={}\"", name, value);
  const std::string config = fmt::format(
      "HostKey {}\n"
      "PidFile none\n"
      "UsePAM no\n"
      "PasswordAuthentication yes\n"
      "KbdInteractiveAuthentication no\n"
      "PubkeyAuthentication no\n"
      "AuthorizedKeysFile none\n"
      "PermitRootLogin {}\n"
      "AllowUsers {}\n"
      "StrictModes no\n"
      "X11Forwarding no\n"
      "AllowTcpForwarding no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "LogLevel ERROR\n"
      "{}\n",
      (dir_ / "host_ed25519").string(), rootLogin_ ? "yes" : "no", user_, setEnv);
  const auto file = dir_ / "sshd_config";
  if (auto w = writeFile(file, config, fs::perms(0644)); !w) return w;
  if (auto checked = run({kSshd, "-t", "-f", file.string()}); !checked) return std::unexpected(checked.error());

  const std::string sshd = fmt::format("{} -i -e -f {}", kSshd, file.string());
  if (rootLogin_) {
    sshdArgv_ = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 fmt::format("mount --bind /etc {0}/host-etc && mount --bind {0}/etc /etc && exec {1}",
                             dir_.string(), sshd)};
  } else {
    sshdArgv_ = {kSshd, "-i", "-e", "-f", file.string()};
  }
  return {};
}

Status SshdServer::listen(bool ipv6) {
  host_ = ipv6 ? "::1" : "127.0.0.1";
  listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::unexpected(errnoError("socket", errno));
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return std::unexpected(errnoError("bind", errno));
  }
  if (::listen(listenFd_, 16) != 0) return std::unexpected(errnoError("listen", errno));
  len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return std::unexpected(errnoError("pipe", errno));
  return {};
}

void SshdServer::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) serve(conn);
  }
}

void SshdServer::serve(int conn) {
  std::vector<char*> argv;
  for (auto& a : sshdArgv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string logPath = (dir_ / "sshd.log").string();
  const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(conn, 0);
    ::dup2(conn, 1);
    if (log >= 0) ::dup2(log, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(conn);
  if (log >= 0) ::close(log);
  std::lock_guard lock(mutex_);
  if (pid > 0) children_.push_back(pid);
  // Reap the sessions that have ended.
  std::erase_if(children_, [](int child) { return ::waitpid(child, nullptr, WNOHANG) == child; });
}

std::string SshdServer::log() const { return readFile(dir_ / "sshd.log").value_or(""); }

// The account, its sudo rules, its processes and the test folder are removed by a
// small shell process that waits for this process to close a pipe: on destruction,
// and also when the test process dies without running its destructors.
Status SshdServer::startGuardian() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errnoError("pipe", errno));
  const std::string account = rootLogin_ ? "" : user_;
  const std::string sudoers = rootLogin_ ? "" : "/etc/sudoers.d/zelko-test-" + user_;
  std::vector<std::string> args = {
      "/bin/sh", "-c",
      "read x; "
      "if [ -n \"$1\" ]; then "
      "  rm -f \"$2\" \"/etc/sudoers.d/.$1\"; "
      "  if id -u \"$1\" >/dev/null 2>&1; then "
      "    for i in 1 2 3 4 5 6 7 8 9 10; do pkill -KILL -U \"$1\" || break; sleep 0.1; done; "
      "    userdel \"$1\"; "
      "  fi; "
      "fi; "
      "rm -rf \"$3\"",
      "zelko-sshd-guardian", account, sudoers, dir_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errnoError("fork", errno));
  if (pid == 0) {
    ::setsid();
    ::dup2(fds[0], 0);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  guardianFd_ = fds[1];
  guardianPid_ = pid;
  return {};
}

SshdServer::~SshdServer() {
  if (acceptor_.joinable()) {
    (void)!::write(wakeFds_[1], "x", 1);
    acceptor_.join();
  }
  {
    std::lock_guard lock(mutex_);
    for (int child : children_) {
      ::kill(child, SIGTERM);
      ::waitpid(child, nullptr, 0);
    }
  }
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (guardianFd_ >= 0) {
    ::close(guardianFd_);
    ::waitpid(guardianPid_, nullptr, 0);
  }
}

}  // namespace zelko::testing
