// The boot key password question, typed at a real pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>

#include "server/boot_password.h"
#include "server/run_state.h"
#include "test_support/deploy_fixture.h"
#include "test_support/pseudo_terminal.h"

namespace zelko::server {
namespace {

using namespace zelko::testing;

class BootPassword : public DeployFixture {};

TEST_F(BootPassword, TypedPasswordIsKeptAndNeverEchoed) {
  PseudoTerminal pty;
  interactive = true;
  s.stdinFd = pty.slave();
  pty.typeWhenRaw("p@ss word\r");
  promptBootKeyPassword(s);
  s.stdinFd = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(run.bootKeys.password, "p@ss word");
  EXPECT_EQ(out(),
            "\n  Enter your boot key password:\n"
            "  (decrypts root.key/boot.key to enable the oracle service — leave blank to skip): *********\n");
  EXPECT_EQ(err(), "");
}

TEST_F(BootPassword, SkippedOrDegraded) {
  opts.quiet = true;
  promptBootKeyPassword(s);
  EXPECT_EQ(out() + err(), "");
  opts.quiet = false;
  promptBootKeyPassword(s);  // not a terminal
  EXPECT_EQ(err(),
            "⚠ Non-interactive session — skipping boot key password prompt (oracle service will start degraded)\n");

  PseudoTerminal pty;
  interactive = true;
  const int devNull = s.stdinFd;
  s.stdinFd = pty.slave();
  pty.typeWhenRaw("\r");
  promptBootKeyPassword(s);
  pty.typeWhenRaw("ab\x03");
  promptBootKeyPassword(s);
  s.stdinFd = devNull;
  EXPECT_EQ(run.bootKeys.password, "");
  EXPECT_NE(out().find(": \n· No boot key password entered — oracle service will start degraded\n"), std::string::npos);
  EXPECT_TRUE(err().ends_with("⚠ Could not read boot key password: interrupted — oracle service will start degraded\n"));
}

}  // namespace
}  // namespace zelko::server
