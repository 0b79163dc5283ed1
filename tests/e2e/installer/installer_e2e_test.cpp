// The real zelko-client against the stand-in docker: install, status, stop, start,
// update and uninstall, with the console output checked line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/pseudo_terminal.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using zelko::testing::freePort;
using zelko::testing::slurp;
using zelko::testing::spit;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Expects the needles to occur in text in this order.
void expectInOrder(const std::string& text, const Strings& needles) {
  std::size_t pos = 0;
  for (const auto& n : needles) {
    auto at = text.find(n, pos);
    ASSERT_NE(at, std::string::npos) << "missing (in order): " << n << "\n--- output ---\n" << text;
    pos = at + n.size();
  }
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"state", "home", "data", "stand-ins"}) fs::create_directories(root / d);
    // No process listens on the published ports as far as the client can see: the
    // tests must never end processes of the machine they run on.
    spit(root / "stand-ins" / "ss", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "stand-ins" / "ss", fs::perms(0755));
    port = std::to_string(freePort());
  }
  void TearDown() override {
    run({"uninstall"});  // ends the stand-in container's server
  }

  // Runs the client with args (the common options added), stdin from input.
  Outcome run(Strings args, const std::string& input = "", bool addCommon = true) {
    if (addCommon) {
      for (const auto& a : Strings{"--data-dir", (root / "data").string(), "--port", port}) args.push_back(a);
    }
    spit(root / "stdin", input);
    Strings env = environment();
    int outFd = ::open((root / "out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    int errFd = ::open((root / "err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open((root / "stdin").c_str(), O_RDONLY), 0);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      exec(args, env);
    }
    ::close(outFd);
    ::close(errFd);
    Outcome r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(root / "out");
    r.err = slurp(root / "err");
    return r;
  }

  Strings environment() const {
    return {"PATH=" + (root / "stand-ins").string() + ":" + ZELKO_TEST_BIN_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin",
            "FAKE_DOCKER_STATE=" + (root / "state").string(), "HOME=" + (root / "home").string(),
            "LANG=C.UTF-8",
            // A display as far as the client can tell, so that it hands over to the
            // monitor; nothing serves it, so the detached monitor ends at once and
            // none outlives the test. The headless case has tests of its own.
            "DISPLAY=:4093"};
  }

  [[noreturn]] static void exec(const Strings& args, const Strings& env) {
    std::vector<char*> argv{const_cast<char*>(ZELKO_CLIENT)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(ZELKO_CLIENT, argv.data(), envp.data());
    ::_exit(127);
  }

  std::vector<nlohmann::json> dockerCalls() const {
    std::vector<nlohmann::json> calls;
    std::istringstream lines(slurp(root / "state" / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }
  nlohmann::json lastCall(const std::string& command) const {
    nlohmann::json found;
    for (auto& c : dockerCalls()) {
      if (c["argv"][1] == command) found = c;
    }
    return found;
  }

  zelko::testing::TempDir tmp{"zelko-e2e"};
  fs::path root = tmp.path();
  std::string port;
};

TEST_F(Installer, FullLocalInstallThenEveryLifecycleCommand) {
  spit(root / "state" / "config.json", R"({"health": [503, 200], "log_lines": ["loading modules"]})");
  auto install = run({"install", "--mode", "local", "--env", "production", "--edition", "pro"}, "\n");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const auto data = (root / "data").string();
  expectInOrder(install.out, {
      "· Server edition: pro (vezozozaz/devarizarar:debian-latest)\n",
      "· Server edition: pro (vezozozaz/devarizarar:debian-latest)\n",
      "\n  ███████╗", "  Image     vezozozaz/devarizarar:debian-latest\n\n",
      "→ Checking Docker installation\n✓ Docker found\n→ Checking Docker is running\n✓ Docker is running\n",
      "· No root.key or boot.key found — server will run without oracle/bootnode credentials\n",
      "→ Checking for node identity key\n",
      "  Enter the full path to your key file (or press Enter to skip): ",
      "→ Refreshing image vezozozaz/devarizarar:debian-latest\n",
      "Status: Downloaded newer image for vezozozaz/devarizarar:debian-latest\n",
      "✓ Image is up to date\n→ Starting DEVARIZARAR container\n",
      "· docker run --detach --name devarizarar --restart unless-stopped --publish 8080:8080 --publish " + port +
          ":8090 ",
      "--volume " + data + ":/var/lib/devarizarar --volume " + data +
          "/.key:/root/.config/zelko-server/.key:ro vezozozaz/devarizarar:debian-latest /app/zelko-server -prod\n",
      // The health answers 503 once; a first try before the server listens adds a dot.
      "→ Waiting for health check (up to 2m0s)\n.", ".\n✓ DEVARIZARAR is healthy\n",
      "\n→ Streaming container logs until readiness:\n", "loading modules\n",
      " Starting ZELKO-SERVER on 0.0.0.0:8090\n",
      "  ╔══════════════════════════════════════════╗\n  ║   DEVARIZARAR is running!                ║\n",
      "  UI / API          → http://localhost:" + port + "\n",
      "· Launching GUI monitor\n"});
  EXPECT_EQ(install.err, "⚠ No key provided — DEVARIZARAR will start in restricted mode\n");
  EXPECT_NE(slurp(root / "home" / ".config" / "devarizarar" / "installer-state.json").find(data), std::string::npos);

  auto status = run({"status"});
  ASSERT_EQ(status.status, 0);
  EXPECT_TRUE(status.out.starts_with("container : devarizarar\nid        : ")) << status.out;
  EXPECT_EQ(status.out.substr(status.out.find("id        : ") + 12, 13).back(), '\n');
  expectInOrder(status.out, {"image     : vezozozaz/devarizarar:debian-latest\n", "status    : running\n",
                             "health    : OK\n", "\nGateway   : http://localhost:8080\n",
                             "API       : http://localhost:" + port + "\n", "Logs      : docker logs -f devarizarar\n"});

  auto stop = run({"stop"});
  EXPECT_EQ(stop.out, "→ Stopping container\n✓ DEVARIZARAR stopped (data volume preserved)\n");
  auto again = run({"stop"});
  EXPECT_EQ(again.out, "· DEVARIZARAR is not running\n");
  auto down = run({"status"});
  expectInOrder(down.out, {"status    : exited\n", "health    : unreachable (", "\nGateway   : "});

  auto start = run({"start"});
  ASSERT_EQ(start.status, 0);
  expectInOrder(start.out, {"→ Starting container\n✓ DEVARIZARAR started\n",
                            "\n→ Streaming container logs (Ctrl-C to detach, container keeps running):\n",
                            "· Launching GUI monitor\n"});

  auto update = run({"update", "--env", "production"});
  ASSERT_EQ(update.status, 0) << update.err;
  // What the options leave open comes from the installed container.
  expectInOrder(update.out, {"· Keeping the installed container's edition pro\n",
                             "· Server edition: pro (vezozozaz/devarizarar:debian-latest)\n",
                             "→ Pulling latest image vezozozaz/devarizarar:debian-latest\n", "✓ Image updated\n",
                             "→ Restarting container with new image\n", "→ Waiting for health check\n",
                             "✓ DEVARIZARAR updated and running\n"});

  auto keep = run({"uninstall"});
  EXPECT_EQ(keep.out, "→ Stopping container\n→ Removing container\n✓ Container removed\n"
                      "· Image retained (pass --remove-image to delete it)\n"
                      "· Host data directory \"" + data + "\" has been preserved.\n"
                      "·   Remove manually with: rm -rf " + data + "\n");
  auto gone = run({"status"});
  EXPECT_EQ(gone.out, "status: not installed\n");
  EXPECT_EQ(gone.status, 0);
  // Without a tag, the image the last install or update ran (recorded in the state
  // file), not :latest; a second time it is reported as absent.
  auto none = run({"uninstall", "--remove-image", "--data-dir", ""}, "", false);
  EXPECT_EQ(none.out,
            "· No container to remove\n→ Removing image vezozozaz/devarizarar:debian-latest\n✓ Image removed\n"
            "· Data volume \"devarizarar-data\" has been preserved. Remove manually with:\n"
            "·   docker volume rm devarizarar-data\n");
  EXPECT_EQ(lastCall("rmi")["argv"], nlohmann::json(Strings{"docker", "rmi", "vezozozaz/devarizarar:debian-latest"}));
  auto absent = run({"uninstall", "--remove-image"});
  EXPECT_NE(absent.out.find("· Image vezozozaz/devarizarar:debian-latest is not present — nothing to remove\n"),
            std::string::npos)
      << absent.out;
}

// The engine is down at first: the worker asks the service manager to start it and
// polls until it answers, or gives up with the advice line when it cannot be started.
TEST_F(Installer, StoppedEngineIsStartedOrTheInstallEnds) {
  struct Case {
    const char* name;
    const char* config;
    int status;
    Strings outInOrder;
    const char* errEnd;
  };
  const std::vector<Case> cases{
      {"started by the service manager, answering on the second poll",
       R"({"engine": "down", "engine_down_infos": 1})",
       0,
       {"→ Checking Docker installation\n✓ Docker found\n→ Checking Docker is running\n"
        "→ Docker is not running — attempting to start Docker Desktop\n"
        "→ Waiting for Docker to become available\n✓ Docker is running\n",
        "→ Starting DEVARIZARAR container\n", "DEVARIZARAR is running!"},
       ""},
      {"service manager cannot start it",
       R"({"engine": "down", "engine_start_works": false})",
       1,
       {"→ Checking Docker is running\n→ Docker is not running — attempting to start Docker Desktop\n"
        "  Please open Docker Desktop manually and re-run the installer.\n"},
       "⚠ Could not launch Docker Desktop automatically: exit status 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run({"uninstall"});
    fs::remove_all(root / "state");
    fs::create_directories(root / "state");
    spit(root / "state" / "config.json", c.config);
    auto install = run({"install", "--mode", "local", "--env", "production", "--edition", "pro"}, "\n");
    EXPECT_EQ(install.status, c.status) << install.out << install.err;
    expectInOrder(install.out, c.outInOrder);
    EXPECT_TRUE(install.err.ends_with(c.errEnd)) << install.err;
    const auto starts = slurp(root / "state" / "systemctl-calls.jsonl");
    EXPECT_NE(starts.find(R"("start", "docker)"), std::string::npos) << starts;
    if (c.status == 0) {
      // Once started, the engine failed one poll and answered the next.
      EXPECT_EQ(slurp(root / "state" / "info-count.json"), "2");
      EXPECT_FALSE(lastCall("run").is_null());
    } else {
      EXPECT_TRUE(lastCall("pull").is_null());
    }
  }
}

// A container that answers health and then dies before its readiness line: the log is
// followed to its end, the worker warns and still shows the success box.
TEST_F(Installer, ContainerExitingBeforeReadinessEndsTheFollowWithAWarning) {
  spit(root / "state" / "config.json",
       R"({"exit_before_ready": true, "exit_once_followed": true, "log_lines": ["loading modules"]})");
  auto install = run({"install", "--mode", "local", "--env", "production", "--edition", "pro"}, "\n");
  EXPECT_EQ(install.status, 0) << install.out << install.err;
  expectInOrder(install.out, {"✓ DEVARIZARAR is healthy\n", "\n→ Streaming container logs until readiness:\n",
                              " loading modules\n", " fatal: exiting before readiness\n",
                              "  ║   DEVARIZARAR is running!                ║\n"});
  EXPECT_EQ(install.out.find("Starting ZELKO-SERVER"), std::string::npos) << install.out;
  EXPECT_TRUE(install.err.ends_with("⚠ Log stream ended before readiness marker was observed: readiness marker "
                                    "\"Starting ZELKO-SERVER on 0.0.0.0:8090\" not observed\n"))
      << install.err;
}

TEST_F(Installer, QuietInstallShowsOnlyTheContainerId) {
  auto install = run({"install", "--quiet", "--mode", "local", "--env", "testnet", "--edition", "enterprise"}, "\n");
  ASSERT_EQ(install.status, 0) << install.err;
  // The key question is asked whatever --quiet says; the rest is the id docker prints.
  const auto afterPrompt = install.out.substr(install.out.find("(or press Enter to skip): ") + 26);
  EXPECT_EQ(afterPrompt.size(), 65u) << install.out;
  EXPECT_EQ(lastCall("pull")["argv"][2], "vezozozaz/devarizarar:kali-latest");
  EXPECT_NE(lastCall("run")["argv"].back(), "-prod");
}

TEST_F(Installer, FailedPullEndsTheInstall) {
  spit(root / "state" / "config.json", R"({"pull_fail": true})");
  auto install = run({"install", "--mode", "local", "--env", "production", "--edition", "pro"}, "\n");
  EXPECT_EQ(install.status, 1);
  EXPECT_TRUE(install.err.ends_with("✗ Image pull failed: exit status 1: Error response from daemon: pull access "
                                    "denied for vezozozaz/devarizarar:debian-latest\n"))
      << install.err;
  EXPECT_TRUE(lastCall("run").is_null());
}

// With the engine down every command says so, with the way to start it, and fails;
// none reports a missing container or a stopped server.
TEST_F(Installer, EngineDownIsReportedByEveryCommand) {
  spit(root / "state" / "config.json", R"({"engine": "down"})");
  for (const char* command : {"status", "stop", "start", "uninstall", "update"}) {
    SCOPED_TRACE(command);
    auto r = run({command});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "✗ Docker is not reachable: exit status 1: Cannot connect to the Docker daemon at "
              "unix:///var/run/docker.sock. Is the docker daemon running?\n"
              "  Start the engine with: sudo systemctl start docker\n"
              "  If it runs already, your user may not reach its socket: sudo usermod -aG docker $USER, then log in "
              "again.\n");
    EXPECT_EQ(r.out, "");
  }
  fs::remove(root / "state" / "config.json");
}

// An engine that does not know a capability: docker's reason and a hint that fits it,
// and the container the refused run left created is gone.
TEST_F(Installer, RefusedCapabilityLeavesNoContainer) {
  spit(root / "state" / "config.json", R"({"run_fail": "created"})");
  auto install = run({"install", "--mode", "local", "--env", "production", "--edition", "pro"}, "\n");
  EXPECT_EQ(install.status, 1);
  EXPECT_TRUE(install.err.ends_with(
      "✗ Could not start container: exit status 125: docker: Error response from daemon: invalid CapAdd: unknown "
      "capability: \"CAP_BPF\".\n  This Docker engine does not know the capability CAP_BPF: update Docker to a newer "
      "engine, or run with --privileged.\n"))
      << install.err;
  EXPECT_FALSE(lastCall("rm").is_null());
  EXPECT_EQ(run({"status"}).out, "status: not installed\n");
}

// A first install that fails takes back the data folder and the state file it made, so
// nothing passes for an installed server; a question nobody can answer fails before the
// install begins.
TEST_F(Installer, FailedFirstInstallLeavesNothingBehind) {
  struct Case {
    const char* name;
    const char* config;
    Strings args;
    std::string input;
    std::string errPart;
  };
  const Case cases[] = {
      {"pull refused", R"({"pull_fail": true})", {"--mode", "local", "--env", "production"}, "\n",
       "✗ Image pull failed: "},
      {"no key and no terminal", "{}", {"--mode", "local", "--env", "production"}, "",
       "✗ Node key setup failed: no node identity key was found and standard input is not a terminal to ask for one"},
      {"no mode and no terminal", "{}", {"--env", "production"}, "\n",
       "✗ No deployment mode was given and standard input is not a terminal to ask — pass --mode local or --mode "
       "cloud\n"},
  };
  const auto fresh = root / "fresh" / "data";
  const auto stateFile = root / "home" / ".config" / "devarizarar" / "installer-state.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(root / "state" / "config.json", c.config);
    Strings args{"install", "--edition", "pro", "--data-dir", fresh.string(), "--port", port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto install = run(args, c.input, false);
    EXPECT_EQ(install.status, 1);
    EXPECT_NE(install.err.find(c.errPart), std::string::npos) << install.err;
    EXPECT_FALSE(fs::exists(root / "fresh")) << c.name;
    EXPECT_FALSE(fs::exists(stateFile));
    EXPECT_FALSE(fs::exists(stateFile.parent_path()));
    EXPECT_TRUE(lastCall("run").is_null());
    EXPECT_EQ(install.out.find("Select deployment mode"), std::string::npos);
  }
  fs::remove(root / "state" / "config.json");
}

// The port the install was given is where status, update and the monitor look later.
TEST_F(Installer, TheInstalledPortIsUsedByLaterCommands) {
  auto install = run({"install", "--mode", "local", "--env", "production", "--edition", "pro"}, "\n");
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_NE(slurp(root / "home" / ".config" / "devarizarar" / "installer-state.json").find("\"port\": \"" + port + "\""),
            std::string::npos);
  auto status = run({"status"}, "", false);
  expectInOrder(status.out, {"health    : OK\n", "API       : http://localhost:" + port + "\n"});
  auto update = run({"update"}, "", false);
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.out.find("port " + port), std::string::npos) << update.out;
  EXPECT_NE(lastCall("run")["argv"].dump().find("\"" + port + ":8090\""), std::string::npos);
  // Given again, the command line wins.
  auto other = run({"status", "--port", "1"}, "", false);
  EXPECT_NE(other.out.find("health    : unreachable ("), std::string::npos) << other.out;
}

TEST_F(Installer, StartWithoutContainerFails) {
  auto start = run({"start"});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err, "✗ No DEVARIZARAR container found. Run 'install' first.\n");
}

// The boot-key password typed at a real terminal reaches docker only through its
// environment and is shown nowhere.
TEST_F(Installer, BootKeyPasswordStaysOutOfArgumentsAndOutput) {
  spit(root / "root.key", std::string("\x01secret-key\x00", 12));
  const std::string password = "Tr0ub4dor pw";
  Strings args{"install", "--mode", "local", "--env", "production", "--edition", "pro", "--data-dir",
               (root / "data").string(), "--port", port};
  Strings env = environment();
  env.push_back("ZELKO_ROOT_KEY_PATH=" + (root / "root.key").string());
  zelko::testing::PseudoTerminal terminal;
  Strings argv{ZELKO_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = terminal.start(argv, env);
  ASSERT_GE(pid, 0);
  std::string screen;
  bool typed = false, answeredKeyPath = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    screen += terminal.read(std::chrono::milliseconds(50));
    if (!answeredKeyPath && screen.find("(or press Enter to skip): ") != std::string::npos) {
      // The key given through the variable is only staged; the node identity key is
      // asked for and copied into the data directory's key folder.
      terminal.type((root / "root.key").string() + "\n");
      answeredKeyPath = true;
    }
    if (!typed && screen.find("leave blank to skip): ") != std::string::npos) {
      // Typed once the terminal is in raw mode (no echo), as a person would.
      terminal.typeWhenRaw(password + "\r");
      typed = true;
    }
  }
  screen += terminal.read(std::chrono::milliseconds(0));  // what the program wrote last
  ASSERT_TRUE(typed) << screen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(screen.find(password), std::string::npos);
  EXPECT_NE(screen.find("skip): ************\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("✓ Copied root.key → " + (root / "data" / ".key" / "root.key").string()), std::string::npos)
      << screen;
  for (const auto& call : dockerCalls()) {
    for (const auto& a : call["argv"]) EXPECT_EQ(a.get<std::string>().find(password), std::string::npos);
  }
  const auto run = lastCall("run");
  EXPECT_EQ(run["env"]["ORACLE_KEY_PASSWORD"], password);
  EXPECT_FALSE(run["env"].contains("BOOT_KEY_PASSWORD"));
  EXPECT_EQ(slurp(root / "data" / ".key" / "root.key"), std::string("\x01secret-key\x00", 12));
}

}  // namespace
