#pragma once
// The entry point's logic: choose the command, parse its options, dispatch.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/console.h"
#include "installer/options.h"

namespace zelko::installer {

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

using CommandTable = std::map<std::string, std::function<void()>, std::less<>>;

// Parses argv into options(), runs the command from the table and gives the exit
// status: 0 after a command that returns, 1 for an unknown command, 2 for an option
// error, 0 for a help request. defaultDataDir supplies the --data-dir default.
int runMain(const std::vector<std::string>& argv, const CommandTable& commands,
            const std::function<std::string()>& defaultDataDir, Console& out = console());

// The command table of the command-line flows. Commands whose code is not part of
// this build end with a failure line that says so.
CommandTable cliCommands();

}  // namespace zelko::installer
