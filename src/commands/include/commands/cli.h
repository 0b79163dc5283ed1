#pragma once
// The entry point's logic: choose the command, parse its options, dispatch.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/install.h"
#include "common/console.h"
#include "server/options.h"
#include "server/run_state.h"
#include "server/seams.h"

namespace zelko::commands {

// The usage text with the fixed defaults filled in.
std::string usageText();
void usage(const Console& out = console());

// The five version lines.
std::string versionText();
void printVersion(const Console& out = console());

// True when standard input is a console (a character device).
bool stdinInteractive();

struct CommandLine {
  std::string command;                  // "desktop" when none was given
  std::vector<std::string> optionArgs;  // the arguments the option parser reads
};
CommandLine splitCommandLine(const std::vector<std::string>& args);

// A command runs with the state of this run, its options already parsed.
using Command = std::function<void(server::RunState&)>;
using CommandTable = std::map<std::string, Command, std::less<>>;

// Parses argv into run's options, runs the command from the table and gives the exit
// status: 0 after a command that returns, 1 for an unknown command, 2 for an option
// error, 0 for a help request. defaultDataDir supplies the --data-dir default.
int runMain(const std::vector<std::string>& argv, const CommandTable& commands,
            const std::function<std::string()>& defaultDataDir, server::RunState& run, Console& out = console());

// The seams a command's flows get for a run; systemSeams when empty.
using SeamsFactory = std::function<server::Seams(server::RunState&)>;

// The command table of the command-line flows (everything but the desktop monitor).
// An empty cloud deployment means cloud::runCloudDeploy with the build's settings.
CommandTable cliCommands(SeamsFactory makeSeams = {}, CloudDeploy cloud = {});

}  // namespace zelko::commands
