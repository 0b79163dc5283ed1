// `zelko-client proxy` in-process: from the model bridge's folder or a given file, the
// lines it prints, the tunnel with a Controller session, the stop, and its failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "bridge_runtime/proxy_command.h"
#include "proxy/config.h"
#include "test_support/eventually.h"
#include "test_support/loopback.h"
#include "test_support/temp_dir.h"

namespace zelko::bridge {
namespace {

using namespace std::chrono_literals;
using zelko::testing::eventually;
using zelko::testing::loopbackAnswers;
using zelko::testing::TempDir;

class ProxyCommand : public ::testing::Test {
 protected:
  int openLog(const char* name) {
    return ::open((home.path() / name).c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  }
  ~ProxyCommand() override {
    stop.cancel();
    if (running.valid()) running.wait();
    ::close(outFd);
    ::close(errFd);
  }
  std::string output() const {
    std::ifstream in(home.path() / "out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool printed(const std::string& text) const { return output().find(text) != std::string::npos; }
  // The port in "Proxy listening at http://127.0.0.1:<port>".
  int listeningPort() const {
    const std::string out = output();
    const std::string mark = "Proxy listening at http://127.0.0.1:";
    const auto at = out.find(mark);
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + mark.size()));
  }
  RuntimeSeams seams() {
    RuntimeSeams s;
    s.model.env = &env;
    s.model.serviceOptions.threads = 1;
    s.loadSession = [this]() -> Result<controller::ControllerSession> {
      if (!session) return fail("no Controller session", ErrorKind::notFound);
      return *session;
    };
    s.resolveTunnel = [](const Context&, const std::string& gateway, const std::string&,
                         const std::string& local) -> Result<TunnelBridgeConfig> {
      return fail("the stand-in gateway " + gateway + " has no tunnel for " + local);
    };
    return s;
  }
  void run(const std::string& configFile) {
    running = std::async(std::launch::async, [this, configFile] { return runProxyCommand(configFile, stop, seams(), out); });
  }

  TempDir home;
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}});
  std::optional<controller::ControllerSession> session;
  // Opened before the console that writes to them.
  int outFd = openLog("out.txt");
  int errFd = openLog("err.txt");
  Console out{outFd, errFd};
  Context stop = Context::withCancel(Context::background());
  std::future<Status> running;
};

TEST_F(ProxyCommand, RunsFromTheModelBridgeFolderUntilStopped) {
  run("");
  ASSERT_TRUE(eventually([&] { return listeningPort() != 0; }, 20s)) << output();
  const int port = listeningPort();
  EXPECT_TRUE(loopbackAnswers(port));
  const auto folder = home.path() / "zelko-client" / "model-bridge";
  EXPECT_TRUE(fs::exists(folder / "config.yaml"));
  EXPECT_TRUE(printed("· Management API at http://127.0.0.1:" + std::to_string(port) +
                      "/v0/management/ — its key is in " + (folder / "cpa-management-key").string()))
      << output();
  EXPECT_TRUE(printed("· No Controller session: the proxy serves this computer only")) << output();
  // The key itself is never printed.
  std::ifstream keyFile(folder / "cpa-management-key");
  std::string key;
  keyFile >> key;
  EXPECT_FALSE(key.empty());
  EXPECT_FALSE(printed(key));

  stop.cancel();
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  const auto result = running.get();
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_TRUE(printed("→ Stopping the proxy…\n")) << output();
  EXPECT_TRUE(printed("✓ Proxy stopped.\n")) << output();
  EXPECT_FALSE(loopbackAnswers(port));
}

TEST_F(ProxyCommand, RunsAGivenConfigurationFileAsItIs) {
  proxy::Config config = proxy::defaultConfig();
  config.host = "127.0.0.1";
  config.port = zelko::testing::freePort();
  const auto file = home.path() / "mine.yaml";
  ASSERT_TRUE(proxy::saveConfigFile(file, config));
  const auto before = fs::last_write_time(file);
  run(file.string());
  ASSERT_TRUE(eventually([&] { return listeningPort() != 0; }, 20s)) << output();
  EXPECT_EQ(listeningPort(), config.port);
  EXPECT_TRUE(printed("with the key that " + file.string() + " holds the hash of")) << output();
  EXPECT_EQ(fs::last_write_time(file), before);
  EXPECT_FALSE(fs::exists(home.path() / "zelko-client" / "model-bridge" / "config.yaml"));
}

TEST_F(ProxyCommand, WithAControllerSessionStartsTheTunnel) {
  session = controller::ControllerSession{"https://gateway.test", "token"};
  run("");
  ASSERT_TRUE(eventually([&] { return printed("Model bridge tunnel registration skipped: the stand-in gateway "
                                              "https://gateway.test has no tunnel for 127.0.0.1:"); },
                         20s))
      << output();
  EXPECT_FALSE(printed("No Controller session"));
}

TEST_F(ProxyCommand, ReportsWhatKeepsItFromRunning) {
  // Something already listens on the port the file names.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const int takenPort = ntohs(addr.sin_port);

  auto write = [&](const std::string& name, int port) {
    proxy::Config c = proxy::defaultConfig();
    c.host = "127.0.0.1";
    c.port = port;
    const auto p = home.path() / name;
    EXPECT_TRUE(proxy::saveConfigFile(p, c));
    return p.string();
  };
  const struct {
    const char* name;
    std::string file;
    const char* want;
  } cases[] = {
      {"missing file", (home.path() / "absent.yaml").string(), "start proxy: read config"},
      {"no port", write("noport.yaml", 0), "port must be set to a number from 1 to 65535"},
      {"port taken", write("taken.yaml", takenPort), "proxy stopped: listen on 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context never = Context::withCancel(Context::background());
    auto result = std::async(std::launch::async, [&] { return runProxyCommand(c.file, never, seams(), out); });
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    const auto status = result.get();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find(c.want), std::string::npos) << status.error().message();
    never.cancel();
  }
  ::close(taken);
}

}  // namespace
}  // namespace zelko::bridge
