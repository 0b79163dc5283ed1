// Completing the cloud settings: environment variables, and the host, user and
// password prompts answered through a real pseudo-terminal.
#include <gtest/gtest.h>

#include "cloud/deploy.h"
#include "common/env.h"
#include "common/text.h"
#include "test_support/deploy_fixture.h"
#include "test_support/pseudo_terminal.h"

namespace zelko::cloud {
namespace {

using zelko::testing::DeployFixture;

// The terminal's slave side is the program's standard input. Lines typed before the
// prompts wait in the terminal's line buffer; the masked password is typed once the
// terminal has left line mode.
using Terminal = zelko::testing::PseudoTerminal;

class CloudSettings : public DeployFixture {
 protected:
  CloudSettings() : ownStdin_(s.stdinFd) {}
  ~CloudSettings() override {
    s.stdinFd = ownStdin_;  // the fixture closes its own descriptor, not the terminal's
  }

  // A fresh run: no options, no password, the given environment, standard input on
  // term (interactive) or on the fixture's empty input.
  void reset(std::map<std::string, std::string, std::less<>> vars, const Terminal* term) {
    run = {};
    env_.emplace(Env::fromMap(std::move(vars)));
    s.env = &*env_;
    s.stdinFd = term ? term->slave() : ownStdin_;
    interactive = term != nullptr;
  }
  std::optional<int> complete() {
    return exitStatusOf([&] { promptCloudDeployConfig(s); });
  }

 private:
  int ownStdin_;
  std::optional<Env> env_;
};

constexpr const char* kHeading = "\n  Cloud deployment target:\n  Enter SSH host (IP or hostname): ";
constexpr const char* kUserPrompt = "  Enter SSH username: ";
constexpr const char* kPasswordPrompt = "  Enter SSH password: ";

TEST_F(CloudSettings, AsksForEachMissingValueInTurn) {
  Terminal terminal;
  reset({}, &terminal);
  terminal.type("  203.0.113.7  \n ops \n");
  terminal.typeWhenRaw(" p w \r");
  ASSERT_EQ(complete(), std::nullopt) << err();
  EXPECT_EQ(opts.sshHost, "203.0.113.7");
  EXPECT_EQ(opts.sshUser, "ops");
  EXPECT_EQ(opts.sshPort, "22");
  EXPECT_EQ(run.sshPassword, " p w ");  // as typed, blanks included
  EXPECT_EQ(out(), std::string(kHeading) + kUserPrompt + kPasswordPrompt + "*****\n");
  EXPECT_EQ(err(), "");
}

TEST_F(CloudSettings, AsksOnlyForWhatTheEnvironmentLeavesOpen) {
  const struct {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::string lines;    // typed in line mode
    std::string masked;   // typed once the terminal is raw; empty: nothing
    std::string prompts;  // what standard output shows
    std::string password;
  } cases[] = {
      {"host from the environment: no heading", {{"ZELKO_SSH_HOST", " h.example "}}, "ops\n", "pw\r",
       std::string(kUserPrompt) + kPasswordPrompt + "**\n", "pw"},
      {"only the password missing", {{"ZELKO_SSH_HOST", "h.example"}, {"ZELKO_SSH_USER", "ops"}}, "", "\r",
       std::string(kPasswordPrompt) + "\n", ""},
      {"password from the environment, untrimmed",
       {{"ZELKO_SSH_HOST", "h.example"}, {"ZELKO_SSH_USER", "ops"}, {"ZELKO_SSH_PASSWORD", "  pw  "}}, "", "", "",
       "  pw  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal term;
    reset(c.vars, &term);
    const auto outBefore = out().size();
    term.type(c.lines);
    if (!c.masked.empty()) term.typeWhenRaw(c.masked);
    ASSERT_EQ(complete(), std::nullopt) << err();
    EXPECT_EQ(opts.sshHost, "h.example");
    EXPECT_EQ(opts.sshUser, "ops");
    EXPECT_EQ(run.sshPassword, c.password);
    EXPECT_EQ(out().substr(outBefore), c.prompts);
  }
}

TEST_F(CloudSettings, EmptyAnswersAndInterruptsEndTheRun) {
  const struct {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    std::string lines;
    std::string masked;
    std::string failure;
  } cases[] = {
      {"empty host", {}, "   \n", "", "✗ An SSH host is required for cloud deployment\n"},
      {"end of input at the host prompt", {}, "\x04", "", "✗ An SSH host is required for cloud deployment\n"},
      {"empty user", {{"ZELKO_SSH_HOST", "h"}}, "\n", "", "✗ An SSH username is required for cloud deployment\n"},
      {"Ctrl-C at the password", {{"ZELKO_SSH_HOST", "h"}, {"ZELKO_SSH_USER", "u"}}, "", "pw\x03",
       "✗ Could not read SSH password: interrupted\n"},
  };
  int errBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal term;
    reset(c.vars, &term);
    term.type(c.lines);
    if (!c.masked.empty()) term.typeWhenRaw(c.masked);
    EXPECT_EQ(complete(), 1);
    EXPECT_EQ(err().substr(errBefore), c.failure);
    errBefore = int(err().size());
  }
}

TEST_F(CloudSettings, PortIsDefaultedOnlyWhenBlank) {
  const struct {
    std::string given, used;
  } cases[] = {{"", "22"}, {"  ", "22"}, {"2222", "2222"}, {" 2222 ", " 2222 "}};
  for (const auto& c : cases) {
    reset({{"ZELKO_SSH_HOST", "h"}, {"ZELKO_SSH_USER", "u"}, {"ZELKO_SSH_PASSWORD", "p"}}, nullptr);
    opts.sshPort = c.given;
    ASSERT_EQ(complete(), std::nullopt);
    EXPECT_EQ(opts.sshPort, c.used) << quote(c.given);
  }
}

TEST_F(CloudSettings, NonInteractiveSessionsNeverPrompt) {
  const struct {
    const char* name;
    bool quiet;
    bool console;
    std::map<std::string, std::string, std::less<>> vars;
    std::string failure;
  } cases[] = {
      {"quiet, no host", true, true, {}, "Cloud mode requires --ssh-host (or ZELKO_SSH_HOST) in non-interactive sessions"},
      {"no console, no user", false, false, {{"ZELKO_SSH_HOST", "h"}},
       "Cloud mode requires --ssh-user (or ZELKO_SSH_USER) in non-interactive sessions"},
      {"quiet, no password", true, true, {{"ZELKO_SSH_HOST", "h"}, {"ZELKO_SSH_USER", "u"}},
       "Cloud mode requires ZELKO_SSH_PASSWORD in non-interactive sessions"},
  };
  int errBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal term;
    reset(c.vars, &term);
    opts.quiet = c.quiet;
    interactive = c.console;
    term.type("typed-but-unread\n");
    EXPECT_EQ(complete(), 1);
    EXPECT_EQ(err().substr(errBefore), "✗ " + c.failure + "\n");
    errBefore = int(err().size());
  }
  EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace zelko::cloud
