#pragma once
// Opening things outside the monitor: a terminal window running a program, the
// default browser on a URL. The Windows forms are plain functions so that they can
// be checked on any system.
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/process.h"

namespace zelko::monitor {

// The process environment with the extra KEY=VALUE entries applied: an entry whose
// key (text before the first "=", compared exactly) is already present replaces it
// in place (the last one for a repeated key); any other is appended.
std::vector<std::string> terminalEnvironment(const std::vector<std::string>& environment,
                                             const std::vector<std::string>& extra);

// A terminal program found on the search path and the arguments that make it open a
// window titled title running program with args.
struct TerminalCommand {
  std::string program;  // full path
  std::vector<std::string> args;
};

// The first of $TERMINAL, x-terminal-emulator, gnome-terminal, konsole,
// xfce4-terminal and xterm found through env's PATH.
// Error: "no supported terminal emulator was found".
Result<TerminalCommand> findTerminal(const Env& env, const std::string& title, const std::string& program,
                                     const std::vector<std::string>& args);

// cmd /c start "<title>" cmd /k <program> <args...>: a new console window that stays
// open after the program ends. An empty title leaves the title out.
ProcessSpec windowsTerminalSpec(const std::string& title, const std::string& program,
                                const std::vector<std::string>& args);
// rundll32 url.dll,FileProtocolHandler <url>
ProcessSpec windowsOpenURLSpec(const std::string& url);

struct LaunchContext {
  ProcessRunner* runner;
  const Env* env;
  std::vector<std::string> environment;  // the process environment, for extra entries
  OsFamily os;
};

// Opens a new terminal window running program with args; with extra entries its
// environment is terminalEnvironment of them, else the process's own. Does not wait.
Status openTerminalWithEnv(const LaunchContext& lc, const std::string& title, const std::string& program,
                           const std::vector<std::string>& args, const std::vector<std::string>& extra);

// Opens url in the default browser (xdg-open, open, or rundll32). Does not wait.
Status openURL(const LaunchContext& lc, const std::string& url);

}  // namespace zelko::monitor
