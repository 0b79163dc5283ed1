// The numbered questions on a real terminal: an answer they do not understand is asked
// again, a few times, and nobody answering ends the run with the option to pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include "server/deployment.h"
#include "server/edition.h"
#include "test_support/deploy_fixture.h"
#include "test_support/pseudo_terminal.h"

namespace zelko::server {
namespace {

using namespace zelko::testing;

class TerminalPrompts : public DeployFixture {
 protected:
  void SetUp() override {
    interactive = true;
    ::close(s.stdinFd);
    s.stdinFd = ::dup(pty.slave());  // the fixture closes its own copy
  }
  PseudoTerminal pty;
};

TEST_F(TerminalPrompts, AnAnswerNotUnderstoodIsAskedAgain) {
  pty.type("3\nabc\nkali\n");
  promptServerEdition(s);
  EXPECT_EQ(opts.edition, "enterprise");
  EXPECT_NE(out().find("  Enter your choice (1 or 2):   \"3\" is not one of the choices. Please answer 1 (pro) or 2 "
                       "(enterprise), or press Enter for pro.\n  Enter your choice (1 or 2): "),
            std::string::npos)
      << out();
  EXPECT_NE(out().find("\"abc\" is not one of the choices"), std::string::npos);

  pty.type("local\nzzz\n2\n");
  promptDeploymentConfig(s);
  EXPECT_EQ(opts.mode, "local");
  EXPECT_EQ(opts.env, "testnet");
}

TEST_F(TerminalPrompts, GivingUpOrNoAnswerEndsTheRunNamingTheOption) {
  struct Case {
    const char* name;
    std::string typed;  // "" types the end of input
    bool edition;
    std::string err;
  };
  const Case cases[] = {
      {"three wrong answers", "3\n4\n5\n", true,
       "✗ No valid answer after 3 tries — pass --edition pro or --edition enterprise\n"},
      {"end of input", "", false, "✗ No answer was given — pass --mode local or --mode cloud\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opts = Options{};
    const auto before = err().size();
    if (c.typed.empty()) {
      pty.endOfInput();
    } else {
      pty.type(c.typed);
    }
    EXPECT_EQ(exitStatusOf([&] { c.edition ? promptServerEdition(s) : promptDeploymentConfig(s); }), 1);
    EXPECT_EQ(err().substr(before), c.err);
    EXPECT_EQ(opts.mode, "");
  }
}

}  // namespace
}  // namespace zelko::server
