// The SSH session and host-key trust against a real OpenSSH server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "cloud/known_hosts.h"
#include "cloud/remote_process.h"
#include "cloud/ssh.h"
#include "common/text.h"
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

class SshSession : public ::testing::Test {
 protected:
  void startServer(SshdOptions options = {}) {
    if (auto reason = SshdServer::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
    auto started = SshdServer::start(options);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }

  SshTarget target() const {
    return SshTarget{server_->host(), std::to_string(server_->port()), server_->user(), server_->password()};
  }
  std::string dialed() const { return sshAddress(server_->host(), std::to_string(server_->port())); }
  std::string knownHosts() const { return (home_.path() / ".ssh/known_hosts").string(); }
  HostKeyTrust trust() { return HostKeyTrust{knownHosts(), &console_.console(), pty_.slave()}; }

  // Connects with the host key already trusted.
  std::unique_ptr<SshConnection> connect() {
    const auto space = server_->hostKey().find(' ');
    EXPECT_TRUE(appendKnownHost(knownHosts(), dialed(),
                                HostKey{server_->hostKey().substr(0, space), server_->hostKey().substr(space + 1)}));
    auto conn = sshDial(target(), trust());
    EXPECT_TRUE(conn) << conn.error().message() << "\n" << server_->log();
    return conn ? std::move(*conn) : nullptr;
  }

  std::unique_ptr<SshdServer> server_;
  TempDir home_;
  CapturedConsole console_;
  Pty pty_;
};

TEST_F(SshSession, FirstUsePromptAcceptsOnlyYes) {
  startServer();
  const struct {
    std::string answer;
    bool accepted;
  } cases[] = {{"yes\n", true}, {"YES\n", true}, {" Yes \n", true}, {"y\n", false}, {"no\n", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.answer));
    std::error_code ec;
    fs::remove_all(home_.path() / ".ssh", ec);
    CapturedConsole console;
    Pty pty;
    if (c.answer.empty()) {
      pty.endOfInput();
    } else {
      pty.type(c.answer);
    }
    auto conn = sshDial(target(), HostKeyTrust{knownHosts(), &console.console(), pty.slave()});
    const auto type = server_->hostKey().substr(0, server_->hostKey().find(' '));
    const HostKey key{type, server_->hostKey().substr(type.size() + 1)};
    EXPECT_EQ(console.out(), "\n  " + type + " key fingerprint is " + hostKeyFingerprint(key) +
                                 "\n  Are you sure you want to continue connecting (yes/no)? ");
    EXPECT_EQ(console.err(), "⚠ The authenticity of host '" + dialed() + "' can't be established.\n");
    if (c.accepted) {
      ASSERT_TRUE(conn) << conn.error().message();
      // Recorded in the [host]:port form for a port other than 22, privately.
      EXPECT_EQ(readFile(knownHosts()).value_or(""),
                "[127.0.0.1]:" + std::to_string(server_->port()) + " " + server_->hostKey() + "\n");
      struct stat st {};
      ASSERT_EQ(::stat((home_.path() / ".ssh").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      ASSERT_EQ(::stat(knownHosts().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      ASSERT_FALSE(conn);
      EXPECT_THAT(conn.error().message(), HasSubstr("host key verification refused by operator"));
      EXPECT_FALSE(fs::exists(knownHosts()));
    }
  }
}

TEST_F(SshSession, KnownHostConnectsWithoutPrompt) {
  startServer();
  auto conn = connect();
  ASSERT_TRUE(conn);
  EXPECT_EQ(console_.out(), "");
  EXPECT_EQ(console_.err(), "");
}

TEST_F(SshSession, ChangedHostKeyIsRefusedWithoutPromptOrWrite) {
  startServer();
  const std::string recorded = "[127.0.0.1]:" + std::to_string(server_->port()) + " " + server_->otherKey() + "\n";
  ASSERT_TRUE(createDirs(home_.path() / ".ssh", fs::perms(0700)));
  ASSERT_TRUE(writeFile(knownHosts(), recorded, fs::perms(0600)));
  pty_.type("yes\n");
  auto conn = sshDial(target(), trust());
  ASSERT_FALSE(conn);
  EXPECT_THAT(conn.error().message(),
              HasSubstr("REMOTE HOST IDENTIFICATION HAS CHANGED for " + dialed() +
                        " — refusing to connect (possible man-in-the-middle, or the host was reimaged): "));
  EXPECT_EQ(console_.out(), "");
  EXPECT_EQ(readFile(knownHosts()).value_or(""), recorded);
}

TEST_F(SshSession, UnrecordableKeyOnlyWarns) {
  startServer();
  // The known_hosts "file" sits below a regular file, so neither folder nor file can be made.
  ASSERT_TRUE(writeFile(home_.path() / "blocker", "", fs::perms(0600)));
  const std::string path = (home_.path() / "blocker/known_hosts").string();
  pty_.type("yes\n");
  auto conn = sshDial(target(), HostKeyTrust{path, &console_.console(), pty_.slave()});
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_THAT(console_.err(), HasSubstr("⚠ Could not record host key in " + path + ": "));
}

TEST_F(SshSession, Ipv6HostIsDialedInBrackets) {
  startServer(SshdOptions{.ipv6 = true});
  pty_.type("yes\n");
  auto conn = sshDial(target(), trust());
  ASSERT_TRUE(conn) << conn.error().message() << server_->log();
  EXPECT_THAT(console_.err(), HasSubstr("host '[::1]:" + std::to_string(server_->port()) + "'"));
  EXPECT_EQ(readFile(knownHosts()).value_or(""),
            "[::1]:" + std::to_string(server_->port()) + " " + server_->hostKey() + "\n");
}

TEST_F(SshSession, DialFailuresComeBackAsErrors) {
  startServer();
  auto wrongPassword = target();
  wrongPassword.password += "x";
  connect();  // records the host key
  auto refused = sshDial(wrongPassword, trust());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("ssh: "));
  EXPECT_THAT(refused.error().message(), Not(HasSubstr(wrongPassword.password)));

  auto badPort = target();
  badPort.port = "22x";
  auto invalid = sshDial(badPort, trust());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "dial tcp 127.0.0.1:22x: invalid port \"22x\"");

  // A port nothing listens on: the connection is refused.
  const int port = server_->port();
  server_.reset();
  auto gone = sshDial(SshTarget{"127.0.0.1", std::to_string(port), "nobody", "pw"}, trust());
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().message(), HasSubstr("dial tcp 127.0.0.1:" + std::to_string(port) + ": "));
}

TEST_F(SshSession, OutputMergesStreamsInArrivalOrderAndKeepsTextOnFailure) {
  startServer();
  auto conn = connect();
  ASSERT_TRUE(conn);
  SshRunner runner(*conn);
  auto ok = runner.output("echo one; sleep 0.1; echo two >&2; sleep 0.1; echo three");
  ASSERT_TRUE(ok.status) << ok.status.error().message();
  EXPECT_EQ(ok.text, "one\ntwo\nthree\n");

  auto failed = runner.output("echo partial; exit 3");
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().message(), "exit status 3");
  EXPECT_EQ(failed.status.error().code(), 3);
  EXPECT_EQ(failed.text, "partial\n");

  // Standard input is empty: a reader sees its end at once.
  EXPECT_EQ(runner.output("cat; echo end").text, "end\n");
}

TEST_F(SshSession, SudoFeedsThePasswordOnStandardInput) {
  startServer();
  auto conn = connect();
  ASSERT_TRUE(conn);
  SshRunner runner(*conn);
  auto asRoot = runner.sudo("sh -c 'echo $(id -u) $SUDO_USER'");
  ASSERT_TRUE(asRoot.status) << asRoot.text;
  EXPECT_EQ(asRoot.text, "0 " + server_->user() + "\n");
  // Nothing but the command's own output: no prompt text.
  auto failing = runner.sudo("false");
  EXPECT_FALSE(failing.status);
  EXPECT_EQ(failing.text, "");
}

TEST_F(SshSession, SudoWithAWrongPasswordFails) {
  startServer();
  auto conn = connect();
  ASSERT_TRUE(conn);
  // A second connection that logs in correctly but hands sudo another password is not
  // possible; the same effect comes from a password line that sudo rejects.
  SshRunner runner(*conn);
  auto out = runner.output("echo wrong | sudo -S -p '' true");
  EXPECT_FALSE(out.status);
}

TEST_F(SshSession, RootRunsSudoCommandsDirectly) {
  startServer(SshdOptions{.rootLogin = true});
  auto conn = connect();
  ASSERT_TRUE(conn);
  SshRunner runner(*conn);
  auto out = runner.sudo("echo $(id -u) ${SUDO_USER:-direct}; cat");
  ASSERT_TRUE(out.status) << out.text;
  // No sudo in between and no password written to the command's input.
  EXPECT_EQ(out.text, "0 direct\n");
}

// Other tests add and remove accounts while a root session runs, and that replaces the
// machine's /etc/passwd and /etc/shadow: the session must keep seeing its own root.
TEST_F(SshSession, RootSessionOutlivesAccountChangesElsewhere) {
  startServer(SshdOptions{.rootLogin = true});
  auto conn = connect();
  ASSERT_TRUE(conn);
  SshRunner runner(*conn);
  const std::string probe = "awk -F: '$1 == \"root\" { print $6 }' /etc/passwd";
  const std::string expected = server_->home().string() + "\n";
  auto before = runner.output(probe);
  ASSERT_TRUE(before.status) << before.text;
  ASSERT_EQ(before.text, expected);
  {
    auto other = SshdServer::start({});  // useradd and chpasswd rewrite both files
    ASSERT_TRUE(other) << other.error().message();
  }  // userdel rewrites them again
  auto after = runner.output(probe);
  EXPECT_EQ(after.text, expected);
  // A new connection still logs in with the test password.
  auto again = sshDial(target(), trust());
  EXPECT_TRUE(again) << again.error().message() << "\n" << server_->log();
}

TEST_F(SshSession, UploadWritesAPrivateFileUnderTheRemoteHome) {
  startServer();
  auto conn = connect();
  ASSERT_TRUE(conn);
  SshRunner runner(*conn);
  TempDir local;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(char(i * 7));
  ASSERT_TRUE(writeFile(local.path() / "root.key", bytes, fs::perms(0600)));
  ASSERT_TRUE(runner.output("mkdir -p $HOME/keys").status);
  auto uploaded = runner.uploadFile(local.path() / "root.key", "$HOME/keys/root.key");
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  const auto remote = server_->home() / "keys/root.key";
  EXPECT_EQ(readFile(remote).value_or(""), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(remote.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missingDir = runner.uploadFile(local.path() / "root.key", "$HOME/absent/root.key");
  ASSERT_FALSE(missingDir);
  EXPECT_THAT(missingDir.error().message(), HasSubstr("exit status"));
  EXPECT_THAT(missingDir.error().message(), HasSubstr("absent/root.key"));

  auto missingLocal = runner.uploadFile(local.path() / "none.key", "$HOME/keys/none.key");
  ASSERT_FALSE(missingLocal);
  EXPECT_TRUE(missingLocal.error().is(ErrorKind::notFound));
  EXPECT_FALSE(fs::exists(server_->home() / "keys/none.key"));
}

TEST_F(SshSession, KillSignalEndsARemoteCommand) {
  startServer();
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto proc = RemoteProcess::start(*conn, "echo started; sleep 30; echo finished", RemoteOutput::merged);
  ASSERT_TRUE(proc);
  auto first = (*proc)->read(Context::background());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "started\n");
  (*proc)->kill();
  auto done = (*proc)->wait(Context::background());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "");
  EXPECT_EQ(done->signal, 9);
  EXPECT_EQ((*proc)->remoteStatus().error().message(), "remote command killed by signal KILL");
  // The connection stays usable for the next command.
  EXPECT_EQ(SshRunner(*conn).output("echo next").text, "next\n");
}

}  // namespace
}  // namespace zelko::cloud
