// The desktop panel: the account-mode tiles, the CLI actions against stand-in npm,
// zelko and terminal programs, the server frontend and installer, and the launchers.
#include <gtest/gtest.h>

#include <csignal>

#include "controller/client_mode.h"
#include "controller/session.h"
#include "monitor/terminal_and_browser.h"
#include "monitor/health_status.h"
#include "support.h"

namespace zelko::monitor {
namespace {

using test::Harness;
using test::pump;
using test::pumpUntil;

TEST(DesktopPanel, InitialTextsAndButtons) {
  Harness h;
  auto state = h.build();
  EXPECT_EQ(state->desktop().controllerModeValue()->text(), "Verifying…");
  EXPECT_EQ(state->desktop().serverFrontendValue()->text(), "Waiting for Controller");
  EXPECT_EQ(state->desktop().status()->text(), "CLI not installed");
  EXPECT_EQ(state->login().status()->text(), "Creating a Controller QR…");
  EXPECT_EQ(state->host().status()->text(), "Host control is off. Pair it only when you want the Controller to use this OS.");
  EXPECT_FALSE(state->desktop().serverFrontendButton()->isEnabled());
  EXPECT_EQ(state->desktop().serverFrontendButton()->text(), "Open DEVARIZARAR");
  QStringList buttons;
  for (auto* b : state->window()->findChildren<QPushButton*>()) buttons << b->text();
  for (const char* b : {"Connect Controller by QR", "Pair Controller with Host", "Stop Host Control",
                        "Refresh Host Badges", "Download / Update CLI", "Pair Controller with CLI",
                        "Open Installed CLI", "Open DEVARIZARAR", "Install DEVARIZARAR", "Enable Model Bridge",
                        "Disable Model Bridge", "Open CPA Manager"}) {
    EXPECT_TRUE(buttons.contains(b)) << b;
  }
  QStringList texts;
  for (auto* l : state->window()->findChildren<QLabel*>()) texts << l->text();
  for (const char* t : {"CONTROLLER & CLI", "CONTROLLER MODE", "SERVER FRONTEND", "CLI STATUS",
                        "Host badge controls appear after pairing."}) {
    EXPECT_TRUE(texts.contains(t)) << t;
  }
  EXPECT_TRUE(state->window()->findChild<QLabel*>("helpText")->text().startsWith(
      "First scan the desktop QR with ZELKO Controller to connect this client. Pair Host only"));
}

TEST(DesktopPanel, FindsAnInstalledCLIAtStart) {
  Harness h;
  test::writeScript(h.bin / "zelko", "exit 0\n");
  auto state = h.build();
  EXPECT_EQ(state->desktop().status()->text().toStdString(), "CLI ready: " + (h.bin / "zelko").string());
}

TEST(DesktopPanel, ModeTilesAndFrontendButtonForEachLookup) {
  struct Case {
    std::optional<std::string> mode;  // nullopt: the lookup fails
    const char* shown;
    const char* frontend;
    bool enabled;
  };
  const Case cases[] = {
      {"investor", "Investor", "http://localhost:8090", true},
      {"", "Not verified", "", false},
      {"developer", "Developer", "http://localhost:8080", true},
      {std::nullopt, "Not verified", "Unavailable", true},  // a failure leaves the button as it was
      {"administrator", "Administrator", "http://localhost:8090", true},
      {"professional", "Professional", "http://localhost:8080", true},
      {"enterprise", "Enterprise", "http://localhost:8090", true},
      {"", "Not verified", "", false},
      {std::nullopt, "Not verified", "Unavailable", false},
  };
  Harness h;
  auto next = std::make_shared<std::optional<std::string>>();
  h.seams.refreshMode = [next](const Context& ctx) -> Result<controller::UserMode> {
    EXPECT_TRUE(ctx.deadline().has_value());
    if (!*next) return fail("verify Controller identity: Controller returned 401 Unauthorized");
    return **next;
  };
  auto state = h.build();
  for (const auto& c : cases) {
    *next = c.mode;
    state->desktop().refreshControllerMode();
    pump();
    EXPECT_EQ(state->desktop().controllerModeValue()->text(), c.shown);
    EXPECT_EQ(state->desktop().serverFrontendValue()->text(), c.frontend);
    EXPECT_EQ(state->desktop().serverFrontendButton()->isEnabled(), c.enabled) << c.shown << " " << c.frontend;
  }
}

struct NpmCase {
  const char* name;
  std::string script;  // empty: no npm on PATH
  bool installsCLI;
  std::string status;  // {bin} is replaced by the folder of the stand-ins
};

TEST(CLIActions, InstallReportsSuccessOrTheLastLineOfNpmsOutput) {
  const NpmCase cases[] = {
      {"success", "echo added 1 package\necho '#!/bin/sh' > \"$(dirname \"$0\")/zelko\"\nchmod +x \"$(dirname \"$0\")/zelko\"\n",
       true, "CLI ready: {bin}/zelko"},
      {"success without a CLI", "echo up to date\n", false, "CLI not installed"},
      {"failure with output", "echo 'npm ERR! code E404' >&2\necho 'npm ERR! 404 Not Found - @zelko/cli'\necho '  '\nexit 1\n",
       false, "CLI installation failed: npm ERR! 404 Not Found - @zelko/cli"},
      {"failure without output", "echo '   '\nexit 7\n", false, "CLI installation failed: exit status 7"},
      {"no npm", "", false, "CLI installation failed: exec: \"npm\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    Harness h;
    if (!c.script.empty()) {
      test::writeScript(h.bin / "npm", "echo \"$@\" > \"$(dirname \"$0\")/../npm.args\"\n" + c.script);
    }
    auto state = h.build();
    // npm waits for the go-ahead, so that the progress line can be seen first.
    const auto go = h.dir.path() / "go";
    if (!c.script.empty()) {
      test::writeScript(h.bin / "npm", "while [ ! -f \"" + go.string() + "\" ]; do sleep 0.02; done\n" +
                                           test::slurp(h.bin / "npm").substr(10));
    }
    state->desktop().installCLI();
    if (!c.script.empty()) {
      EXPECT_TRUE(pumpUntil([&] { return state->desktop().status()->text() == "Downloading and installing the ZELKO CLI…"; }))
          << c.name;
    }
    std::ofstream(go) << "";
    state->tasks().wait();
    pump();
    std::string want = c.status;
    if (auto at = want.find("{bin}"); at != std::string::npos) want.replace(at, 5, h.bin.string());
    EXPECT_EQ(state->desktop().status()->text().toStdString(), want) << c.name;
    if (!c.script.empty()) {
      EXPECT_EQ(test::slurp(h.dir.path() / "npm.args"), "install -g @zelko/cli\n") << c.name;
    }
    EXPECT_EQ(state->desktop().installedCLI().has_value(), c.installsCLI) << c.name;
  }
}

// Ending the monitor must not wait for a long npm install: the install is stopped.
// (Without that the state's end would wait for the ten-minute sleep below.)
TEST(CLIActions, EndingTheMonitorStopsARunningInstall) {
  Harness h;
  const auto pidFile = h.dir.path() / "npm.pid";
  test::writeScript(h.bin / "npm", "echo $$ > \"" + pidFile.string() + ".tmp\"\nmv \"" + pidFile.string() +
                                       ".tmp\" \"" + pidFile.string() + "\"\nexec sleep 600\n");
  auto state = h.build();
  state->desktop().installCLI();
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(pidFile); }));
  const pid_t pid = std::stoi(test::slurp(pidFile));
  state.reset();
  EXPECT_EQ(::kill(pid, 0), -1) << "npm (pid " << pid << ") is still running";
}

// A stand-in terminal (found as xterm) that records its arguments and the two
// pairing variables it was given.
void installTerminal(Harness& h) {
  h.recordingStandIn("xterm", h.dir.path() / "terminal.args");
  h.vars.set("XTERM_ENV", (h.dir.path() / "terminal.env").string());
}

std::vector<std::string> terminalArgs(Harness& h) {
  const auto file = h.dir.path() / "terminal.args";
  EXPECT_TRUE(pumpUntil([&] { return fs::exists(file); })) << "the terminal was not started";
  return zelko::testing::readRecorded(file);
}

TEST(CLIActions, OpenAndPairWithoutACLIOrASessionOnlyChangeTheStatus) {
  Harness h;
  installTerminal(h);
  auto state = h.build();
  state->desktop().openCLI();
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "Install the ZELKO CLI before opening it.");
  state->desktop().startCLISupervisorPairing();
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "Install the ZELKO CLI before pairing a controller.");

  test::writeScript(h.bin / "zelko", "exit 0\n");
  state->desktop().startCLISupervisorPairing();
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "Connect this desktop to ZELKO Controller by QR before pairing the CLI.");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(h.dir.path() / "terminal.args"));
}

TEST(CLIActions, OpenRunsTheCLIInATerminal) {
  Harness h;
  installTerminal(h);
  test::writeScript(h.bin / "zelko", "exit 0\n");
  auto state = h.build();
  state->desktop().setDesktopStatus("before");
  state->desktop().openCLI();
  EXPECT_EQ(terminalArgs(h), (std::vector<std::string>{"-hold", "-T", "ZELKO CLI", "-e", (h.bin / "zelko").string()}));
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "before");  // success leaves the line alone
}

TEST(CLIActions, PairingPassesTheSessionThroughTheEnvironmentOnly) {
  Harness h;
  installTerminal(h);
  test::writeScript(h.bin / "zelko", "exit 0\n");
  ASSERT_TRUE(controller::saveControllerSession("http://127.0.0.1:4567", "jwt-secret-1", *h.env));
  h.seams.environment = [] {
    return std::vector<std::string>{"PATH=/usr/bin:/bin", "ZELKO_TOKEN=old", "zelko_token=lower", "LANG=C"};
  };
  auto state = h.build();
  state->desktop().startCLISupervisorPairing();
  const auto args = terminalArgs(h);
  EXPECT_EQ(args, (std::vector<std::string>{"-hold", "-T", "ZELKO CLI", "-e", (h.bin / "zelko").string(),
                                            "supervisor", "pair"}));
  for (const auto& a : args) EXPECT_EQ(a.find("jwt-secret-1"), std::string::npos);
  const auto env = zelko::testing::readRecorded(h.dir.path() / "terminal.env");
  auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
  EXPECT_TRUE(has("ZELKO_GATEWAY_URL=http://127.0.0.1:4567"));
  EXPECT_TRUE(has("ZELKO_TOKEN=jwt-secret-1"));
  EXPECT_FALSE(has("ZELKO_TOKEN=old"));
  EXPECT_TRUE(has("zelko_token=lower"));
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "Pairing terminal opened. Scan its one-time QR with ZELKO Controller.");
}

TEST(CLIActions, NoTerminalIsReportedInTheStatusLine) {
  Harness h;
  test::writeScript(h.bin / "zelko", "exit 0\n");
  ASSERT_TRUE(controller::saveControllerSession("http://127.0.0.1:4567", "jwt-1", *h.env));
  auto state = h.build();
  state->desktop().openCLI();
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "Could not open the CLI: no supported terminal emulator was found");
  state->desktop().startCLISupervisorPairing();
  pump();
  EXPECT_EQ(state->desktop().status()->text(), "Could not start controller pairing: no supported terminal emulator was found");
  // The installer's line belongs to the server's card, the CLI's status keeps its own.
  state->desktop().openServerInstaller();
  pump();
  EXPECT_EQ(state->health().actionStatus()->text(), "Could not start the optional installer: no supported terminal emulator was found");
  EXPECT_EQ(state->desktop().status()->text(), "Could not start controller pairing: no supported terminal emulator was found");
}

TEST(ServerActions, InstallerOpensThisExecutableWithInstall) {
  Harness h;
  installTerminal(h);
  auto state = h.build();
  state->desktop().openServerInstaller();
  EXPECT_EQ(terminalArgs(h), (std::vector<std::string>{"-hold", "-T", "ZELKO CLI", "-e", "/opt/zelko/zelko-client", "install"}));
  pump();
  EXPECT_EQ(state->health().actionStatus()->text(), "Optional DEVARIZARAR installer opened in a terminal.");
  EXPECT_TRUE(state->health().actionStatus()->isVisibleTo(state->window()));
  EXPECT_EQ(state->desktop().status()->text(), "CLI not installed");

  h.seams.executablePath = [] { return Result<fs::path>(std::unexpected(Error("readlink /proc/self/exe: denied"))); };
  auto other = h.build();
  other->desktop().openServerInstaller();
  pump();
  EXPECT_EQ(other->health().actionStatus()->text(), "Could not find the client executable: readlink /proc/self/exe: denied");
}

TEST(ServerActions, OpenFrontendChecksAccountContainerAndMode) {
  struct Case {
    std::string mode;
    bool verified;
    bool running;
    const char* status;  // nullptr: the browser opens and the line stays
  };
  const Case cases[] = {
      {"investor", false, true, "The Controller account has not been verified yet. Connect Controller by QR first."},
      {"investor", true, false, "DEVARIZARAR is not running yet."},
      {"", true, true, "The verified Controller account has no DEVARIZARAR frontend mode."},
      {"developer", true, true, nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    h.recordingStandIn("xdg-open", h.dir.path() / "url");
    h.running->store(c.running);
    controller::setCurrentControllerMode(c.mode, c.verified);
    auto state = h.build();
    state->desktop().setDesktopStatus("before");
    state->desktop().openServerFrontend();
    state->tasks().wait();
    pump();
    if (c.status != nullptr) {
      EXPECT_EQ(state->desktop().status()->text(), c.status);
      EXPECT_FALSE(fs::exists(h.dir.path() / "url"));
    } else {
      EXPECT_EQ(state->desktop().status()->text(), "before");
      EXPECT_TRUE(pumpUntil([&] { return fs::exists(h.dir.path() / "url"); }));
      EXPECT_EQ(zelko::testing::readRecorded(h.dir.path() / "url"), std::vector<std::string>{"http://localhost:8080"});
    }
  }
  controller::setCurrentControllerMode("", false);
}

// Each button is enabled only when its action can apply; a disabled one says why in
// its tooltip and its accessible description.
TEST(Availability, ButtonsFollowWhatTheirActionsNeed) {
  Harness h;
  auto state = h.build();
  auto button = [&](const char* text) -> QPushButton* {
    for (auto* b : state->window()->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    ADD_FAILURE() << text;
    return nullptr;
  };
  struct Want {
    const char* button;
    bool enabled;
    const char* why;
  };
  auto check = [&](const std::vector<Want>& wants, const char* when) {
    state->desktop().refreshAvailability();
    pump();
    for (const auto& w : wants) {
      auto* b = button(w.button);
      if (b == nullptr) continue;
      EXPECT_EQ(b->isEnabled(), w.enabled) << when << ": " << w.button;
      EXPECT_EQ(b->toolTip().toStdString(), w.why) << when << ": " << w.button;
      EXPECT_EQ(b->accessibleDescription().toStdString(), w.why) << when << ": " << w.button;
    }
  };
  const char* connectFirst = "Connect this desktop to ZELKO Controller by QR first.";
  check({{"Connect Controller by QR", true, ""},
         {"Pair Controller with Host", false, connectFirst},
         {"Stop Host Control", false, "Host control is not paired."},
         {"Refresh Host Badges", false, "Badges belong to a paired host: Pair Controller with Host first."},
         {"Download / Update CLI", false, "npm was not found: install Node.js (which brings npm) first."},
         {"Pair Controller with CLI", false, "Install the ZELKO CLI first (Download / Update CLI)."},
         {"Open Installed CLI", false, "The ZELKO CLI is not installed yet (Download / Update CLI)."},
         {"Install DEVARIZARAR", true, ""},
         {"Disable Model Bridge", false, "The model bridge is not running."}},
        "nothing installed, no session");

  test::writeScript(h.bin / "zelko", "exit 0\n");
  test::writeScript(h.bin / "npm", "exit 0\n");
  check({{"Download / Update CLI", true, ""},
         {"Open Installed CLI", true, ""},
         {"Pair Controller with CLI", false, connectFirst}},
        "CLI installed");

  ASSERT_TRUE(controller::saveControllerSession("http://127.0.0.1:4567", "jwt-1", *h.env));
  state->health().updateHealthStatus(ServerHealthStatus::Healthy, "ok");
  pump();
  check({{"Pair Controller with CLI", true, ""},
         {"Pair Controller with Host", true, ""},
         {"Install DEVARIZARAR", false, "DEVARIZARAR is installed and running. To update it, run: zelko-client update"},
         {"Stop Server", true, ""},
         {"See Server Logs", true, ""}},
        "session and a running server");

  state->health().updateHealthStatus(ServerHealthStatus::EngineUnreachable, "no engine");
  pump();
  const char* noEngine = "Docker is not reachable: start Docker first (see the card above).";
  check({{"Restart Server", false, noEngine}, {"See Server Logs", false, noEngine}, {"Install DEVARIZARAR", true, ""}},
        "no engine");
}

TEST(HostButtons, HostNeedsASessionOrAPairing) {
  Harness h;
  auto state = h.build();
  // Without a Controller session and without a pairing, each host action says what is missing.
  const std::pair<std::function<void()>, QString> cases[] = {
      {[&] { state->host().pairControllerWithHost(); },
       "Connect this desktop to ZELKO Controller by QR before pairing host access."},
      {[&] { state->host().stopHostControl(); }, "Host control stopped and the OS DVE was deregistered."},
      {[&] { state->host().refreshHostBadges(); }, "Pair Controller with Host before refreshing host badges."},
  };
  for (const auto& [act, text] : cases) {
    act();
    EXPECT_TRUE(pumpUntil([&] { return state->host().status()->text() == text; })) << text.toStdString();
  }
}

TEST(TerminalEnvironment, ReplacesInPlaceOrAppends) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> extra;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"replace in place", {"A=1", "ZELKO_TOKEN=old", "B=2"}, {"ZELKO_TOKEN=new"}, {"A=1", "ZELKO_TOKEN=new", "B=2"}},
      {"append new keys in order", {"A=1"}, {"ZELKO_GATEWAY_URL=g", "ZELKO_TOKEN=t"},
       {"A=1", "ZELKO_GATEWAY_URL=g", "ZELKO_TOKEN=t"}},
      {"case matters", {"zelko_token=x"}, {"ZELKO_TOKEN=t"}, {"zelko_token=x", "ZELKO_TOKEN=t"}},
      {"repeated key: the later entry is replaced", {"K=1", "M=0", "K=2"}, {"K=3"}, {"K=1", "M=0", "K=3"}},
      {"entries without = are kept and not indexed", {"JUNK", "A=1"}, {"JUNK=1"}, {"JUNK", "A=1", "JUNK=1"}},
      {"extra without =", {"A=1"}, {"FLAG"}, {"A=1", "FLAG"}},
      {"extra repeated", {}, {"K=1", "K=2"}, {"K=2"}},
      {"value holding =", {"K=a=b"}, {"K=c=d"}, {"K=c=d"}},
      {"nothing extra", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalEnvironment(c.environment, c.extra), c.want) << c.name;
}

TEST(CompactCommandError, LastLineOrTheError) {
  const Error err("exit status 1", ErrorKind::exitStatus, 1);
  EXPECT_EQ(compactCommandError("", err), "exit status 1");
  EXPECT_EQ(compactCommandError(" \n\t\n", err), "exit status 1");
  EXPECT_EQ(compactCommandError("one line", err), "one line");
  EXPECT_EQ(compactCommandError("first\nsecond\nlast line\n\n", err), "last line");
  EXPECT_EQ(compactCommandError("first\r\nlast\r\n", err), "last");
}

TEST(Launchers, TerminalsInOrderEachWithItsOwnForm) {
  struct Case {
    std::vector<std::string> present;
    std::string terminalVar;
    std::string used;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"xterm", "konsole", "mine"}, "mine", "mine", {"-e", "prog", "a b"}},
      {{"xterm", "x-terminal-emulator"}, "", "x-terminal-emulator", {"-T", "T", "-e", "prog", "a b"}},
      {{"xterm", "gnome-terminal", "konsole"}, "", "gnome-terminal", {"--title", "T", "--", "prog", "a b"}},
      {{"xterm", "konsole"}, "", "konsole", {"--hold", "-p", "tabtitle=T", "-e", "prog", "a b"}},
      {{"xterm", "xfce4-terminal"}, "", "xfce4-terminal", {"--hold", "--title", "T", "-x", "prog", "a b"}},
      {{"xterm"}, "missing-terminal", "xterm", {"-hold", "-T", "T", "-e", "prog", "a b"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& name : c.present) test::writeScript(dir.path() / name, "exit 0\n");
    std::map<std::string, std::string, std::less<>> vars{{"PATH", dir.path().string()}};
    if (!c.terminalVar.empty()) vars["TERMINAL"] = c.terminalVar;
    const Env env = Env::fromMap(vars);
    auto found = findTerminal(env, "T", "prog", {"a b"});
    ASSERT_TRUE(found) << c.used;
    EXPECT_EQ(found->program, (dir.path() / c.used).string());
    EXPECT_EQ(found->args, c.args) << c.used;
  }
  test::TempDir empty;
  auto none = findTerminal(Env::fromMap({{"PATH", empty.path().string()}}), "T", "prog", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no supported terminal emulator was found");
}

TEST(Launchers, WindowsForms) {
  auto cli = windowsTerminalSpec("ZELKO CLI", "C:\\zelko.cmd", {"supervisor", "pair"});
  EXPECT_EQ(cli.program, "cmd");
  EXPECT_EQ(cli.args, (std::vector<std::string>{"/c", "start", "ZELKO CLI", "cmd", "/k", "C:\\zelko.cmd", "supervisor",
                                                "pair"}));
  auto logs = windowsTerminalSpec("", "docker", {"logs", "-f", "devarizarar"});
  EXPECT_EQ(logs.args, (std::vector<std::string>{"/c", "start", "cmd", "/k", "docker", "logs", "-f", "devarizarar"}));
  auto url = windowsOpenURLSpec("http://localhost:8090");
  EXPECT_EQ(url.program, "rundll32");
  EXPECT_EQ(url.args, (std::vector<std::string>{"url.dll,FileProtocolHandler", "http://localhost:8090"}));
}

}  // namespace
}  // namespace zelko::monitor
