// Port reclamation: the walk over the published ports, the waits and messages, and
// real listeners ended through ss and SIGKILL.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <thread>

#include "test_support/deploy_fixture.h"
#include "installer/ports.h"
#include "platform/listeners.h"

namespace zelko::installer {
namespace {

using namespace zelko::testing;
using namespace server;

using namespace std::chrono_literals;

// Listener answers per port, consumed in turn (the last repeats).
struct ScriptedListeners {
  std::map<std::string, std::vector<Result<std::vector<int>>>> script;
  std::vector<std::string> asked;

  ListenerQuery query() {
    return [this](const std::string& port) -> Result<std::vector<int>> {
      asked.push_back(port);
      auto& answers = script[port];
      if (answers.empty()) return std::vector<int>{};
      auto answer = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return answer;
    };
  }
};

class Ports : public DeployFixture {
 protected:
  ScriptedListeners listeners;
};

TEST_F(Ports, AllFreeLooksAtEachPortOnceSilently) {
  ASSERT_TRUE(ensurePublishedPortsFree(listeners.query(), s));
  EXPECT_EQ(listeners.asked, (std::vector<std::string>{"8080", "8090", "8082", "8089", "4001", "9090"}));
  opts.port = "8080";
  listeners.asked.clear();
  ASSERT_TRUE(ensurePublishedPortsFree(listeners.query(), s));
  EXPECT_EQ(listeners.asked, (std::vector<std::string>{"8080", "8082", "8089", "4001", "9090"}));
  EXPECT_EQ(out(), "");
}

TEST_F(Ports, ListenersAreKilledAndTheReleaseAwaited) {
  listeners.script["8082"] = {std::vector<int>{42, 7}, std::vector<int>{42}, std::vector<int>{}};
  ASSERT_TRUE(freeListeningPort("8082", listeners.query(), s));
  EXPECT_EQ(killer.terminated, (std::vector<int>{42, 7}));
  EXPECT_EQ(out(), "· Port 8082 is in use by PID(s) 42, 7 — stopping them\n");
  EXPECT_EQ(listeners.asked.size(), 3u);
}

TEST_F(Ports, QuietStillKills) {
  opts.quiet = true;
  listeners.script["9090"] = {std::vector<int>{5}, std::vector<int>{}};
  ASSERT_TRUE(freeListeningPort("9090", listeners.query(), s));
  EXPECT_EQ(killer.terminated, std::vector<int>{5});
  EXPECT_EQ(out(), "");
}

TEST_F(Ports, ListenerThatStaysIsReportedAfterFiveSeconds) {
  listeners.script["4001"] = {std::vector<int>{9}};
  const auto start = clock.now();
  auto st = freeListeningPort("4001", listeners.query(), s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "port 4001 is still in use by PID(s) 9");
  EXPECT_EQ(clock.now() - start, 5s);
  EXPECT_EQ(listeners.asked.size(), 1u + 20u + 1u);  // first look, every 250 ms, the final check
}

TEST_F(Ports, ReleaseSeenOnlyByTheFinalCheckCounts) {
  std::vector<Result<std::vector<int>>> answers(21, std::vector<int>{9});
  answers.push_back(std::vector<int>{});
  listeners.script["4001"] = answers;
  EXPECT_TRUE(freeListeningPort("4001", listeners.query(), s));
}

TEST_F(Ports, FailuresAndTheirMessages) {
  struct Case {
    std::vector<Result<std::vector<int>>> answers;
    int failOpen, failTerminate;
    std::string error;
  };
  const Case cases[] = {
      {{std::unexpected(Error("exit status 2"))}, -1, -1, "could not inspect host port 8080: exit status 2"},
      {{std::vector<int>{3, 4}}, 3, -1, "could not resolve PID 3 on port 8080: no such process"},
      {{std::vector<int>{3, 4}}, -1, 4, "could not stop PID 4 on port 8080: access denied"},
      {{std::vector<int>{3}, std::unexpected(Error("boom"))}, -1, -1, "could not verify port 8080 was released: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedListeners scripted;
    scripted.script["8080"] = c.answers;
    killer.failOpen = c.failOpen;
    killer.failTerminate = c.failTerminate;
    auto st = ensurePublishedPortsFree(scripted.query(), s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(scripted.asked.front(), "8080");
    EXPECT_EQ(std::count(scripted.asked.begin(), scripted.asked.end(), "8090"), 0);  // the walk stopped
  }
}

// The names of the processes and the containers the engine publishes a port for, as
// the system would report them.
struct Inspector {
  ScriptedListeners listeners;
  std::map<int, std::string> names;
  std::vector<std::string> publishers;
  std::vector<std::string> publisherAsked;

  PortInspector get() {
    return {listeners.query(),
            [this](const std::vector<int>& pids) {
              std::map<int, std::string> found;
              for (int pid : pids) {
                if (names.count(pid)) found[pid] = names[pid];
              }
              return found;
            },
            [this](const std::string& port) -> Result<std::vector<std::string>> {
              publisherAsked.push_back(port);
              return publishers;
            }};
  }
};

TEST_F(Ports, ProgramsAreNamedBeforeTheyAreStopped) {
  Inspector in;
  in.listeners.script["9090"] = {std::vector<int>{7173, 7200}, std::vector<int>{}};
  in.names = {{7173, "python3"}};
  ASSERT_TRUE(freeListeningPort("9090", in.get(), s));
  EXPECT_EQ(out(), "· Port 9090 is in use by PID(s) 7173 (python3), 7200 — stopping them\n");
  EXPECT_EQ(killer.terminated, (std::vector<int>{7173, 7200}));
  EXPECT_TRUE(in.publisherAsked.empty());
}

TEST_F(Ports, TheEnginesPortProxyIsNeverKilled) {
  struct Case {
    std::vector<std::string> publishers;
    std::string error;
  };
  const Case cases[] = {
      {{"web"}, "port 8080 is published by the Docker container web — free it with: docker stop web"},
      {{"web", "api"}, "port 8080 is published by the Docker container web, api — free it with: docker stop web api"},
      {{},
       "port 8080 is held by the Docker engine's port proxy (PID(s) 40 (docker-proxy)) for another container — find "
       "it with: docker ps --filter publish=8080, and stop it or remove its port mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Inspector in;
    // A host program beside the proxy is not stopped either: the port stays taken.
    in.listeners.script["8080"] = {std::vector<int>{40, 41}};
    in.names = {{40, "docker-proxy"}, {41, "nginx"}};
    in.publishers = c.publishers;
    auto st = ensurePublishedPortsFree(in.get(), s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_TRUE(killer.opened.empty());
    EXPECT_TRUE(killer.terminated.empty());
  }
  EXPECT_EQ(out(), "");
}

TEST_F(Ports, OnATerminalTheUserIsAskedFirst) {
  struct Case {
    const char* answer;
    bool yesOption;
    bool stopped;
  };
  const Case cases[] = {{"\n", false, true}, {"y\n", false, true}, {" YES \n", false, true},
                        {"n\n", false, false}, {"no\n", false, false}, {"", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    interactive = true;
    opts.yes = c.yesOption;
    setStdin(c.answer);
    killer.terminated.clear();
    Inspector in;
    in.listeners.script["8082"] = {std::vector<int>{7}, std::vector<int>{}};
    in.names = {{7, "node"}};
    auto st = freeListeningPort("8082", in.get(), s);
    EXPECT_EQ(static_cast<bool>(st), c.stopped);
    EXPECT_EQ(killer.terminated.empty(), !c.stopped);
    if (!st) {
      EXPECT_EQ(st.error().message(), "port 8082 is in use by PID(s) 7 (node), which were not stopped");
    }
  }
  EXPECT_NE(out().find("  Port 8082 is in use by PID(s) 7 (node). Stop them? [Y/n]: "), std::string::npos) << out();
  // --yes answers for scripts: the line of the non-interactive run, no question.
  EXPECT_TRUE(out().ends_with("· Port 8082 is in use by PID(s) 7 (node) — stopping them\n")) << out();
}

TEST(JoinInts, Texts) {
  EXPECT_EQ(joinInts({}), "");
  EXPECT_EQ(joinInts({7}), "7");
  EXPECT_EQ(joinInts({1, 22, 333}), "1, 22, 333");
}

// A child that holds a TCP listener and a UDP socket on the same free port.
struct PortHolder {
  pid_t pid = -1;
  int port = 0;

  PortHolder() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      ::close(fds[0]);
      const char* script =
          "import socket, os, sys, time\n"
          "while True:\n"
          "    t = socket.socket(); t.bind(('127.0.0.1', 0)); p = t.getsockname()[1]\n"
          "    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
          "    try:\n"
          "        u.bind(('127.0.0.1', p)); break\n"
          "    except OSError:\n"
          "        t.close(); u.close()\n"
          "t.listen()\n"
          "os.write(int(sys.argv[1]), b'%d\\n' % p)\n"
          "time.sleep(600)\n";
      const std::string fd = std::to_string(fds[1]);
      ::execl(DEBIAN_PYTHON3, DEBIAN_PYTHON3, "-c", script, fd.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[16] = {};
    EXPECT_GT(::read(fds[0], buf, sizeof buf - 1), 0);
    ::close(fds[0]);
    port = std::atoi(buf);
  }
  ~PortHolder() {
    if (pid <= 0) return;  // never signal a process group or everything
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(RealListeners, ProcessHoldingTcpAndUdpIsKilledAndThePortFreed) {
  PortHolder holder;
  ASSERT_GT(holder.port, 0);
  const auto port = std::to_string(holder.port);
  auto before = platform::ssPIDsListeningOnPort(systemProcessRunner(), Context::background(), port);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(*before, std::vector<int>{holder.pid});

  RunState run;
  Console console(::open("/dev/null", O_WRONLY), 2);
  Seams s = systemSeams(run);
  s.out = &console;
  ASSERT_TRUE(freeListeningPort(port, s));
  int status = 0;
  ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  holder.pid = -1;
  auto after = platform::ssPIDsListeningOnPort(systemProcessRunner(), Context::background(), port);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace zelko::installer
