// Cloud deployments end to end: the installer (install --mode cloud) against a real
// OpenSSH server whose account has the stand-in docker first on its PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "test_support/temp_dir.h"
#include "cloud/known_hosts.h"
#include "common/process.h"
#include "common/text.h"
#include "server/console_blocks.h"
#include "server/options.h"
#include "common/paths.h"
#include "test_support/captured_console.h"
#include "test_support/pseudo_terminal.h"
#include "sshd_server.h"

namespace zelko::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zelko::testing::CapturedConsole;
using Pty = zelko::testing::PseudoTerminal;
using zelko::testing::SshdOptions;
using zelko::testing::SshdServer;
using zelko::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zelko::testing::freePort;

struct DriverRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the installer with standard input on a pseudo-terminal and its output in
// files; each answer is typed once its prompt has appeared on standard output.
// The program is the test driver unless given (the shipped zelko-client).
DriverRun runDriver(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::vector<std::pair<std::string, std::string>>& answers = {},
                    const std::string& program = CLOUD_DRIVER) {
  TempDir dir;
  const auto outPath = dir.path() / "out";
  const auto errPath = dir.path() / "err";
  Pty pty;
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  for (auto& e : envText) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pty.slave(), 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  std::size_t next = 0;
  std::size_t seen = 0;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the installer did not finish";
      break;
    }
    if (next < answers.size()) {
      const auto out = readFile(outPath).value_or("");
      const auto at = out.find(answers[next].first, seen);
      if (at != std::string::npos) {
        seen = at + answers[next].first.size();
        pty.type(answers[next].second);
        ++next;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return DriverRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath).value_or(""),
                   readFile(errPath).value_or("")};
}

std::vector<nlohmann::json> readJsonLines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

constexpr const char* kHostKeyPrompt = "Are you sure you want to continue connecting (yes/no)? ";

// The command lines of every process on this machine but the test itself, as
// "arg arg ...", read from /proc.
std::vector<std::string> processCommandLines() {
  std::vector<std::string> lines;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    auto text = readFile(entry.path() / "cmdline");
    if (!text || text->empty()) continue;
    std::replace(text->begin(), text->end(), '\0', ' ');
    lines.push_back(std::string(trimSpace(*text)));
  }
  return lines;
}

// Samples the machine's process list until stopped, keeping every command line it
// saw: what the remote commands' argument vectors were while they ran.
class ProcessSampler {
 public:
  ProcessSampler()
      : thread_([this] {
          while (!stop_) {
            for (auto& line : processCommandLines()) {
              std::lock_guard lock(mutex_);
              seen_.insert(std::move(line));
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~ProcessSampler() { stopNow(); }
  std::set<std::string> stop() {
    stopNow();
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void stopNow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

std::vector<std::string> linesContaining(const std::set<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

class CloudDeploy : public ::testing::Test {
 protected:
  void start(bool rootLogin) {
    if (auto reason = SshdServer::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
    fs::permissions(work_.path(), fs::perms(0755));
    state_ = work_.path() / "docker-state";
    bin_ = work_.path() / "bin";
    home_ = work_.path() / "operator";
    fs::create_directories(state_);
    fs::create_directories(bin_);
    fs::create_directories(home_);
    fs::permissions(state_, fs::perms(0777));
    fs::copy_file(FAKE_SYSTEMCTL, bin_ / "systemctl");
    // The account sees only these system tools, so a docker installed on this
    // machine stays out of its reach.
    const auto sysbin = work_.path() / "sysbin";
    fs::create_directories(sysbin);
    for (const char* tool : {"sh", "cat", "cp", "rm", "mkdir", "chmod", "base64", "mktemp", "curl", "sudo", "id",
                             "sleep", "env", "install"}) {
      auto found = lookPath(tool);
      ASSERT_TRUE(found) << tool;
      fs::create_symlink(*found, sysbin / tool);
    }
    makeCertificate();
    SshdOptions options;
    options.rootLogin = rootLogin;
    options.pathFirst = {bin_};
    options.systemPath = sysbin.string();
    options.env = {{"FAKE_DOCKER_STATE", state_.string()},
                   {"CURL_CA_BUNDLE", (work_.path() / "cert.pem").string()}};
    auto started = SshdServer::start(options);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
    uiPort_ = freePort();
  }

  void TearDown() override {
    if (server_) {
      ProcessSpec stop;
      stop.program = FAKE_DOCKER;
      stop.args = {"stop", "devarizarar"};
      stop.extraEnv = {{"FAKE_DOCKER_STATE", state_.string()}};
      (void)systemProcessRunner().run(Context::background(), stop);
    }
    if (httpsServer_) httpsServer_->kill();
  }

  void installDocker() { fs::copy_file(FAKE_DOCKER, bin_ / "docker"); }

  void makeCertificate() {
    ProcessSpec spec;
    spec.program = "openssl";
    spec.args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", (work_.path() / "key.pem").string(), "-out", (work_.path() / "cert.pem").string(),
                 "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    ASSERT_TRUE(runChecked(systemProcessRunner(), Context::background(), spec));
    fs::permissions(work_.path() / "cert.pem", fs::perms(0644));
  }

  // Serves an install script that puts the stand-in docker on the account's PATH.
  std::string serveInstallScript() {
    const auto script = work_.path() / "install.sh";
    EXPECT_TRUE(writeFile(script, fmt::format("#!/bin/sh\nset -e\ninstall -m 0755 {} {}/docker\necho installed-by-script\n",
                                              FAKE_DOCKER, bin_.string()),
                          fs::perms(0644)));
    ProcessSpec spec;
    spec.program = DEBIAN_PYTHON3;
    spec.args = {HTTPS_SERVER, (work_.path() / "cert.pem").string(), (work_.path() / "key.pem").string(),
                 script.string()};
    spec.stderrMode = OutputMode::discard;
    auto proc = systemProcessRunner().start(spec);
    EXPECT_TRUE(proc);
    httpsServer_ = std::move(*proc);
    std::string portText;
    while (portText.find('\n') == std::string::npos) {
      auto piece = httpsServer_->read(Context::background());
      if (!piece || !*piece) break;
      portText += **piece;
    }
    return fmt::format("https://127.0.0.1:{}/install.sh", std::string(trimSpace(portText)));
  }

  std::map<std::string, std::string> driverEnv() const {
    return {{"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"ZELKO_SSH_HOST", server_->host()},
            {"ZELKO_SSH_USER", server_->user()},
            {"ZELKO_SSH_PASSWORD", server_->password()}};
  }

  std::vector<std::string> installArgs() const {
    return {"install", "--edition", "pro", "--mode", "cloud", "--env", "testnet",
            "--ssh-port", std::to_string(server_->port()), "--port", std::to_string(uiPort_)};
  }

  // The banner and success box as this build prints them for the run's options.
  server::Options printedOptions() const {
    server::Options o;
    o.tag = "debian-latest";
    o.port = std::to_string(uiPort_);
    o.sshUser = server_->user();
    return o;
  }
  std::string banner() const {
    CapturedConsole c;
    server::printBanner(printedOptions(), c.console(), [] {});
    return c.out();
  }

  // What the account's docker was asked (with the user id and whether sudo ran it).
  std::vector<nlohmann::json> remoteCalls() const { return readJsonLines(state_ / "calls.jsonl"); }

  // The log followers this test's docker still runs (its folder is in their command
  // line), after giving a follower that is on its way out a few seconds to go.
  std::vector<std::string> leftoverFollowers() const {
    const std::string follower = (bin_ / "docker").string() + " logs --follow";
    std::vector<std::string> left;
    for (int i = 0; i < 50; ++i) {
      const auto lines = processCommandLines();
      left = linesContaining(std::set<std::string>(lines.begin(), lines.end()), follower);
      if (left.empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    return left;
  }

  TempDir work_;
  fs::path state_, bin_, home_;
  std::unique_ptr<SshdServer> server_;
  std::unique_ptr<Process> httpsServer_;
  int uiPort_ = 0;
};

std::string runLine(int uiPort, const std::string& extra) {
  return fmt::format(
      "· docker 'run' '--detach' '--name' 'devarizarar' '--restart' 'unless-stopped' '--publish' '8080:8080' "
      "'--publish' '{}:8090' '--publish' '8082:8082' '--publish' '8089:8089' '--publish' '4001:4001' "
      "'--publish' '4001:4001/udp' '--publish' '9090:9090' '--cap-add' 'NET_ADMIN' '--cap-add' 'BPF' "
      "'--cap-add' 'SYS_PTRACE' '--cap-add' 'PERFMON' '--cap-add' 'NET_RAW' '--security-opt' "
      "'seccomp=unconfined' '--volume' 'devarizarar-data:/var/lib/devarizarar' {}"
      "'vezozozaz/devarizarar:debian-latest' '/app/zelko-server'\n",
      uiPort, extra);
}

TEST_F(CloudDeploy, InstallsOnAHostWithDocker) {
  start(false);
  installDocker();
  const auto run = runDriver(installArgs(), driverEnv(), {{kHostKeyPrompt, "yes\n"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err << server_->log();

  const auto type = server_->hostKey().substr(0, server_->hostKey().find(' '));
  const HostKey key{type, server_->hostKey().substr(type.size() + 1)};
  const std::string port = std::to_string(server_->port());
  const std::string expected =
      "· Server edition: pro (vezozozaz/devarizarar:debian-latest)\n" + banner() + "→ Connecting to " + server_->user() + "@127.0.0.1:" + port + "\n" + "\n  " + type +
      " key fingerprint is " + hostKeyFingerprint(key) + "\n  " + kHostKeyPrompt +
      "✓ Connected\n"
      "→ Checking Docker on remote host\n"
      "· Remote Docker found: Docker version 24.0.7, build afdd53b\n"
      "→ Checking for node identity key\n"
      "· No root.key or boot.key found locally — remote server will run without oracle/bootnode credentials\n"
      "→ Pulling image vezozozaz/devarizarar:debian-latest on remote host\n"
      "✓ Image is up to date\n"
      "→ Removing existing remote container (if any)\n"
      "→ Starting DEVARIZARAR container on remote host\n" +
      runLine(uiPort_, "") +
      "✓ Container started\n"
      "→ Waiting for health check (up to 2m0s)\n"
      "✓ DEVARIZARAR is healthy\n"
      "\n→ Streaming container logs until readiness:\n";
  // The health wait prints a dot for every try the server was not up yet.
  const std::string waiting = "→ Waiting for health check (up to 2m0s)\n";
  std::string out = run.out;
  if (auto at = out.find(waiting); at != std::string::npos) {
    auto dots = at + waiting.size();
    auto end = out.find_first_not_of(".\n", dots);
    if (end != std::string::npos && end > dots) out.erase(dots, end - dots);
  }
  ASSERT_EQ(out.substr(0, expected.size()), expected);
  const std::string box = server::successBoxText("127.0.0.1", printedOptions());
  ASSERT_TRUE(out.ends_with(box)) << out;
  const std::string logs = out.substr(expected.size(), out.size() - expected.size() - box.size());
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "─";
  EXPECT_TRUE(logs.starts_with(rule + "\n")) << logs;
  EXPECT_THAT(logs, HasSubstr("Starting ZELKO-SERVER on 0.0.0.0:8090\n"));
  EXPECT_EQ(run.err, "⚠ The authenticity of host '127.0.0.1:" + port + "' can't be established.\n");
  EXPECT_EQ(readFile(home_ / ".ssh/known_hosts").value_or(""), "[127.0.0.1]:" + port + " " + server_->hostKey() + "\n");

  // Every docker command ran under sudo, none of them with a password in its arguments.
  const auto calls = remoteCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0]["argv"], nlohmann::json({"docker", "--version"}));
  EXPECT_EQ(calls[0]["uid"], int(::getpwnam(server_->user().c_str())->pw_uid));
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]["uid"], 0) << calls[i].dump();
    EXPECT_EQ(calls[i]["sudo"], true) << calls[i].dump();
    EXPECT_THAT(calls[i].dump(), Not(HasSubstr(server_->password())));
  }
  EXPECT_EQ(calls[1]["argv"], nlohmann::json({"docker", "pull", "vezozozaz/devarizarar:debian-latest"}));
  EXPECT_EQ(calls[2]["argv"], nlohmann::json({"docker", "rm", "-f", "devarizarar"}));
  EXPECT_EQ(calls[3]["argv"][1], "run");
  EXPECT_EQ(calls[4]["argv"], nlohmann::json({"docker", "logs", "--follow", "--timestamps", "devarizarar"}));
  // The follower ran under sudo as root; leaving the readiness follow ended it there
  // too, while the container goes on.
  EXPECT_THAT(leftoverFollowers(), ::testing::IsEmpty());
}

TEST_F(CloudDeploy, InstallsDockerAndMovesKeysWithoutShowingPasswords) {
  start(false);
  const std::string scriptUrl = serveInstallScript();
  auto env = driverEnv();
  env["ZELKO_TEST_DOCKER_SCRIPT_URL"] = scriptUrl;
  const auto keys = work_.path() / "keys";
  fs::create_directories(keys);
  ASSERT_TRUE(writeFile(keys / "root.key", "ROOT-KEY-BYTES", fs::perms(0600)));
  ASSERT_TRUE(writeFile(keys / "boot.key", "BOOT-KEY-BYTES", fs::perms(0600)));
  env["ZELKO_ROOT_KEY_PATH"] = (keys / "root.key").string();
  env["ZELKO_BOOT_KEY_PATH"] = (keys / "boot.key").string();
  const std::string bootPassword = "boot secret 'quoted'";
  ProcessSampler sampler;
  const auto run = runDriver(installArgs(), env,
                             {{kHostKeyPrompt, "yes\n"}, {"leave blank to skip): ", bootPassword + "\r"}});
  const auto commandLines = sampler.stop();
  ASSERT_EQ(run.status, 0) << run.out << run.err << server_->log();

  // While it ran, no process on the host had either password in its arguments: not
  // the remote shells, sudo, base64 or docker. The sampler did see the remote side.
  for (const auto& line : commandLines) {
    EXPECT_THAT(line, Not(HasSubstr("boot secret")));
    EXPECT_THAT(line, Not(HasSubstr(server_->password())));
  }
  const std::string docker = (bin_ / "docker").string();
  EXPECT_THAT(linesContaining(commandLines, docker + " logs --follow --timestamps devarizarar"),
              ::testing::Not(::testing::IsEmpty()));
  EXPECT_THAT(linesContaining(commandLines, "sudo -S -p  docker logs --follow"), ::testing::Not(::testing::IsEmpty()));
  EXPECT_THAT(leftoverFollowers(), ::testing::IsEmpty());

  EXPECT_THAT(run.err, HasSubstr("⚠ Docker not found on remote host — installing (this can take a minute)...\n"));
  EXPECT_THAT(run.out, HasSubstr("✓ Docker installed: Docker version 24.0.7, build afdd53b\n"));
  EXPECT_EQ(readFile(work_.path() / "install.sh.requests").value_or(""), "/install.sh\n");

  // The keys moved: on the remote host with mode 600, gone locally.
  for (const auto& [name, bytes] : {std::pair{"root.key", "ROOT-KEY-BYTES"}, std::pair{"boot.key", "BOOT-KEY-BYTES"}}) {
    const auto remote = server_->home() / ".config/zelko-server/.key" / name;
    EXPECT_EQ(readFile(remote).value_or(""), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(remote.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(keys / name));
    EXPECT_THAT(run.out, HasSubstr(fmt::format("· Staged {} from {} to remote host and removed the local original\n",
                                               name, (keys / name).string())));
  }
  // The printed launch shows the key volume under $HOME and masked passwords.
  EXPECT_THAT(run.out, HasSubstr(runLine(uiPort_, "'--volume' $HOME'/.config/zelko-server/.key:/root/.config/"
                                                  "zelko-server/.key:ro' '-e' 'ORACLE_KEY_PASSWORD=********' '-e' "
                                                  "'BOOT_KEY_PASSWORD=********' ")));
  EXPECT_THAT(run.out, Not(HasSubstr(bootPassword)));
  EXPECT_THAT(run.err, Not(HasSubstr(bootPassword)));

  // The container got both passwords through its environment; no argument vector held
  // them, and the env file is gone.
  const auto calls = remoteCalls();
  // Nor did any docker process get them in its own environment: only the container has them.
  for (const auto& call : calls) EXPECT_THAT(call.dump(), Not(HasSubstr("boot secret")));
  const auto containers = nlohmann::json::parse(readFile(state_ / "containers.json").value_or("{}"));
  const auto& c = containers["devarizarar"];
  EXPECT_EQ(c["env"]["ORACLE_KEY_PASSWORD"], bootPassword);
  EXPECT_EQ(c["env"]["BOOT_KEY_PASSWORD"], bootPassword);
  EXPECT_THAT(c["options"]["volume"].dump(),
              HasSubstr(server_->home().string() + "/.config/zelko-server/.key:/root/.config/zelko-server/.key:ro"));
  EXPECT_FALSE(fs::exists(server_->home() / ".config/zelko-server/.launch-env"));
}

TEST_F(CloudDeploy, RootRunsEverythingWithoutSudoAndKillsTheLogFollower) {
  start(true);
  installDocker();
  const auto run = runDriver(installArgs(), driverEnv(), {{kHostKeyPrompt, "YES\n"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err << server_->log();
  EXPECT_THAT(run.out, HasSubstr("→ Connecting to root@127.0.0.1:"));
  EXPECT_THAT(run.out, HasSubstr("Starting ZELKO-SERVER on 0.0.0.0:8090"));
  const auto calls = remoteCalls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    EXPECT_EQ(call["uid"], 0);
    EXPECT_EQ(call["sudo"], false) << call.dump();
  }
  // The log follower ran as root without sudo too, and is gone although the server
  // refuses signal requests in root sessions: closing its input ended it.
  EXPECT_EQ(calls.back()["argv"], nlohmann::json({"docker", "logs", "--follow", "--timestamps", "devarizarar"}));
  EXPECT_THAT(leftoverFollowers(), ::testing::IsEmpty());
}

TEST_F(CloudDeploy, FailedHealthWaitOnlyWarnsAndTheFlowGoesOn) {
  start(false);
  installDocker();
  ASSERT_TRUE(writeFile(state_ / "config.json", R"({"health": [503]})", fs::perms(0666)));
  const auto run = runDriver(installArgs(), driverEnv(), {{kHostKeyPrompt, "yes\n"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err << server_->log();
  EXPECT_THAT(run.err, HasSubstr("⚠ Health check did not succeed within 2m0s — the container may still be "
                                 "initialising.\n⚠ Check logs with: ssh " +
                                 server_->user() + "@127.0.0.1 docker logs devarizarar\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("DEVARIZARAR is healthy")));
  // Dots for the unanswered tries, then the log follow and the success box as usual.
  const std::string waiting = "→ Waiting for health check (up to 2m0s)\n";
  const auto at = run.out.find(waiting);
  ASSERT_NE(at, std::string::npos) << run.out;
  const auto after = run.out.substr(at + waiting.size());
  const auto follow = after.find("\n→ Streaming container logs until readiness:\n");
  ASSERT_NE(follow, std::string::npos) << after;
  const auto dots = after.substr(0, follow);
  EXPECT_TRUE(dots.starts_with(".")) << quote(dots);
  EXPECT_EQ(dots.find_first_not_of(".\n"), std::string::npos) << quote(dots);
  EXPECT_THAT(after, HasSubstr("Starting ZELKO-SERVER on 0.0.0.0:8090"));
  EXPECT_TRUE(run.out.ends_with(server::successBoxText("127.0.0.1", printedOptions())));
}

// The shipped program, not the test driver: install-worker in cloud mode hands over
// to the remote flow, with the production environment's "-prod" and the real clock.
TEST_F(CloudDeploy, ShippedClientInstallWorkerDeploysInCloudMode) {
  start(false);
  installDocker();
  const std::vector<std::string> args = {"install-worker", "--edition", "pro", "--mode", "cloud", "--env",
                                         "production", "--ssh-port", std::to_string(server_->port()), "--port",
                                         std::to_string(uiPort_)};
  const auto run = runDriver(args, driverEnv(), {{kHostKeyPrompt, "yes\n"}}, ZELKO_CLIENT);
  ASSERT_EQ(run.status, 0) << run.out << run.err << server_->log();
  EXPECT_THAT(run.out, HasSubstr("→ Connecting to " + server_->user() + "@127.0.0.1:" +
                                 std::to_string(server_->port()) + "\n"));
  EXPECT_THAT(run.out, HasSubstr("'vezozozaz/devarizarar:debian-latest' '/app/zelko-server' '-prod'\n"));
  EXPECT_THAT(run.out, HasSubstr("✓ DEVARIZARAR is healthy\n"));
  EXPECT_TRUE(run.out.ends_with(server::successBoxText("127.0.0.1", printedOptions()))) << run.out;
  const auto calls = remoteCalls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[3]["argv"][1], "run");
  EXPECT_EQ(calls[3]["argv"].back(), "-prod");
  EXPECT_EQ(calls[3]["sudo"], true);
}

TEST_F(CloudDeploy, RefusedHostKeyEndsBeforeAnyRemoteCommand) {
  start(false);
  installDocker();
  const auto run = runDriver(installArgs(), driverEnv(), {{kHostKeyPrompt, "no\n"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("✗ SSH connection failed: "));
  EXPECT_THAT(run.err, HasSubstr("host key verification refused by operator\n"));
  EXPECT_FALSE(fs::exists(state_ / "calls.jsonl"));
}

TEST(CloudDeploySettings, NonInteractiveRunsNeedEverySetting) {
  TempDir home;
  const std::vector<std::string> base = {"install", "--quiet", "--edition", "pro", "--mode", "cloud", "--env", "testnet"};
  const struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{}, {}, "✗ Cloud mode requires --ssh-host (or ZELKO_SSH_HOST) in non-interactive sessions\n"},
      {{{"ZELKO_SSH_HOST", "  "}}, {}, "✗ Cloud mode requires --ssh-host (or ZELKO_SSH_HOST) in non-interactive sessions\n"},
      {{{"ZELKO_SSH_HOST", "example.invalid"}}, {},
       "✗ Cloud mode requires --ssh-user (or ZELKO_SSH_USER) in non-interactive sessions\n"},
      {{{"ZELKO_SSH_HOST", "example.invalid"}, {"ZELKO_SSH_USER", "ops"}}, {},
       "✗ Cloud mode requires ZELKO_SSH_PASSWORD in non-interactive sessions\n"},
      {{}, {"--ssh-host", "example.invalid", "--ssh-user", "ops"},
       "✗ Cloud mode requires ZELKO_SSH_PASSWORD in non-interactive sessions\n"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["HOME"] = home.path().string();
    env["PATH"] = "/usr/bin:/bin";
    auto args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = runDriver(args, env);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace zelko::cloud
