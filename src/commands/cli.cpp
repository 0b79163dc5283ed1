#include "commands/cli.h"

#include <unistd.h>

#include <fmt/format.h>

#include "build_stamps.h"
#include "cloud/deploy.h"
#include "commands/help.h"
#include "commands/install.h"
#include "common/terminal.h"
#include "common/text.h"
#include "installer/lifecycle.h"

namespace zelko::commands {

using namespace server;

namespace {

// Four %q placeholders, filled with the fixed defaults (never the current values).
constexpr const char* kUsageTemplate = R"(
ZELKO Client — desktop entry point with optional DEVARIZARAR management

Usage:
  zelko-client [command] [flags]

Commands:
  desktop      Open the desktop client  (default)
  monitor      Alias for desktop
  install      Pull the image and start DEVARIZARAR
  update       Pull the latest image and restart the container
  start        Start a stopped container
  stop         Stop the running container (data is preserved)
  status       Show container and health status
  uninstall    Stop and remove the container
  version      Print version information
  proxy        Run the model-API proxy (and its tunnel) without the monitor

Flags:
  --edition string    Server edition: pro (Debian latest) or enterprise (Kali latest)
  --image string       Docker image  (default {})
  --tag string         Image tag     (default {})
  --port string        Host port for the gateway UI  (default {})
  --data-dir string    Host directory for node data  (default: OS/privilege-specific;
                        pass --data-dir="" for a Docker-managed named volume {} instead)
  --mode string        Deployment mode: local or cloud (interactive if omitted)
                        cloud deploys to a remote host over SSH instead of
                        installing on this machine — see --ssh-* below
  --ssh-host string    Cloud mode: remote host to deploy to (interactive if omitted)
  --ssh-port string    Cloud mode: remote SSH port  (default "22")
  --ssh-user string    Cloud mode: remote SSH username (interactive if omitted)
                        SSH password is always prompted for (or read from
                        ZELKO_SSH_PASSWORD in non-interactive sessions)
  --env string         Environment: production or testnet (interactive if omitted)
  --privileged         Use --privileged instead of targeted --cap-add flags
  --quiet              Suppress all output except errors (also skips GUI)
  --remove-image       (uninstall only) also delete the Docker image
  --yes                Stop programs holding the server's ports without asking
  --config string      (proxy only) configuration file to run instead of the
                        model bridge's own

Examples:
  zelko-client                              # open the desktop application
  zelko-client install --edition pro
                                            # optional local server install
  zelko-client install --mode cloud --ssh-host 203.0.113.5 --ssh-user ubuntu
                                            # deploy to a remote server over SSH
  zelko-client update                        # pull latest and restart
  zelko-client status
  zelko-client stop
  zelko-client uninstall --remove-image

)";

}  // namespace

std::string usageText() {
  return fmt::format(fmt::runtime(kUsageTemplate), quote(kDefaultImage), quote(kDefaultTag),
                     quote(kDefaultPort), quote("devarizarar-data"));
}

void usage(const Console& out) { out.writeErr(usageText()); }

std::string versionText() {
  return fmt::format("devarizarar {}\n  {:<8}: {}\n  {:<8}: {}\n  {:<8}: {}\n  {:<8}: {}/{}\n",
                     stamps::version, "built", stamps::buildTime, "commit", stamps::revision,
                     stamps::toolchain, stamps::toolchainVersion, "os/arch", stamps::os, stamps::arch);
}

void printVersion(const Console& out) { out.writeOut(versionText()); }

bool stdinInteractive() { return isCharDevice(STDIN_FILENO); }

CommandLine splitCommandLine(const std::vector<std::string>& args) {
  if (args.empty() || (!args[0].empty() && args[0][0] == '-')) return {"desktop", args};
  return {args[0], std::vector<std::string>(args.begin() + 1, args.end())};
}

namespace {

void unknownCommand(const std::string& word, const Console& out) {
  std::string text = "unknown command " + quote(word) + " — run with no arguments for help\n";
  if (auto near = closestCommand(word)) text += "did you mean " + quote(*near) + "?\n";
  out.writeErr(text);
  usage(out);
}

// `help` and `help COMMAND`: what was asked for goes to standard output.
int runHelp(const std::vector<std::string>& topics, const CommandTable& commands, const Console& out) {
  if (topics.empty()) {
    out.writeOut(usageText());
    return 0;
  }
  if (topics.size() > 1) {
    out.writeErr(leftoverArgumentLine("help", false, topics, 1) + "\n");
    return 2;
  }
  auto text = commandHelp(topics[0]);
  if (!text || (topics[0] != "help" && !commands.contains(topics[0]))) {
    unknownCommand(topics[0], out);
    return 1;
  }
  out.writeOut(*text);
  return 0;
}

}  // namespace

int runMain(const std::vector<std::string>& argv, const CommandTable& commands,
            const std::function<std::string()>& defaultDataDir, RunState& run, Console& out) {
  Options& opts = run.opts;
  opts.programPath = argv.empty() ? std::string("zelko-client") : argv[0];
  opts.dataDir = defaultDataDir ? defaultDataDir() : std::string();
  const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  CommandLine cl = splitCommandLine(args);
  if (cl.command == "help") return runHelp(cl.optionArgs, commands, out);
  opts.commandArgs = cl.optionArgs;

  ParseOutcome parsed = parseOptions(cl.optionArgs, opts);
  if (parsed.kind == ParseOutcome::help) {
    usage(out);
    return 0;
  }
  if (parsed.kind == ParseOutcome::version) {
    printVersion(out);
    return 0;
  }
  if (parsed.kind == ParseOutcome::error) {
    out.writeErr(parsed.message + "\n");
    usage(out);
    return 2;
  }
  out.setQuiet(opts.quiet);

  auto it = commands.find(cl.command);
  if (it == commands.end()) {
    unknownCommand(cl.command, out);
    return 1;
  }
  // A word after the options would be silently dropped: say how to write it instead.
  if (parsed.rest < cl.optionArgs.size()) {
    const bool implicit = cl.optionArgs.size() == args.size();
    out.writeErr(leftoverArgumentLine(cl.command, implicit, cl.optionArgs, parsed.rest) + "\n");
    return 2;
  }
  it->second(run);
  return 0;
}

CommandTable cliCommands(SeamsFactory makeSeams, CloudDeploy cloud) {
  if (!makeSeams) makeSeams = systemSeams;
  if (!cloud) cloud = [](const Seams& s) { cloud::runCloudDeploy(s); };
  CommandTable table;
  const auto flow = [makeSeams](void (*fn)(const Seams&)) {
    return [makeSeams, fn](RunState& run) { fn(makeSeams(run)); };
  };
  table.emplace("install", [makeSeams, cloud](RunState& run) { runInstallCommand(makeSeams(run), cloud); });
  table.emplace("install-worker",
                [makeSeams, cloud](RunState& run) { runInstallWorkerCommand(makeSeams(run), cloud); });
  table.emplace("update", [makeSeams, cloud](RunState& run) {
    const Seams s = makeSeams(run);
    installer::runUpdate(s, [&] { runInstallCommand(s, cloud); });
  });
  table.emplace("start", flow(installer::runStart));
  table.emplace("stop", flow(installer::runStop));
  table.emplace("status", flow(installer::runStatus));
  table.emplace("uninstall", flow(installer::runUninstall));
  table.emplace("version", [](RunState&) { printVersion(); });
  return table;
}

}  // namespace zelko::commands
