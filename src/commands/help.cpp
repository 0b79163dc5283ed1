#include "commands/help.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "commands/cli.h"
#include "common/text.h"

namespace zelko::commands {

namespace {

struct CommandInfo {
  const char* name;
  const char* summary;
  const char* synopsis;  // after "zelko-client "
  std::vector<const char*> flags;
};

// The flags each command reads; the texts of the flags come from the usage text, so
// the two never disagree.
const std::vector<CommandInfo>& commandInfos() {
  static const std::vector<CommandInfo> infos = {
      {"desktop", "Open the desktop client (also what no command at all does)", "desktop [flags]", {"port"}},
      {"monitor", "Alias for desktop", "monitor [flags]", {"port"}},
      {"install",
       "Pull the image and start DEVARIZARAR",
       "install [flags]",
       {"edition", "image", "tag", "port", "data-dir", "mode", "ssh-host", "ssh-port", "ssh-user", "env",
        "privileged", "quiet", "yes"}},
      {"update",
       "Pull the latest image and restart the container",
       "update [flags]",
       {"edition", "image", "tag", "port", "data-dir", "env", "privileged", "quiet", "yes"}},
      {"start", "Start a stopped container", "start [flags]", {"port", "quiet"}},
      {"stop", "Stop the running container (data is preserved)", "stop [flags]", {"quiet"}},
      {"status", "Show container and health status", "status [flags]", {"port"}},
      {"uninstall", "Stop and remove the container", "uninstall [flags]", {"remove-image", "image", "tag", "data-dir", "quiet"}},
      {"version", "Print version information", "version", {}},
      {"help", "Show the usage, or the lines of one command", "help [command]", {}},
  };
  return infos;
}

const CommandInfo* findInfo(std::string_view name) {
  for (const auto& info : commandInfos()) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// The usage text's lines of one flag: its own line and the continuation lines below.
std::string flagLines(std::string_view flag) {
  std::istringstream usage(usageText());
  const std::string start = fmt::format("  --{} ", flag);
  std::string out;
  bool inside = false;
  for (std::string line; std::getline(usage, line);) {
    if (inside) {
      if (line.starts_with("                        ")) {
        out += line + "\n";
        continue;
      }
      break;
    }
    if (line.starts_with(start)) {
      inside = true;
      out += line + "\n";
    }
  }
  return out;
}

// Edits (insert, delete, replace) between two words, case ignored.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const auto x = toLower(a), y = toLower(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace

const std::vector<std::string>& publicCommands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& info : commandInfos()) v.emplace_back(info.name);
    return v;
  }();
  return names;
}

std::optional<std::string> commandHelp(std::string_view command) {
  const CommandInfo* info = findInfo(command);
  if (info == nullptr) return std::nullopt;
  std::string text = fmt::format("\nzelko-client {} — {}\n\nUsage:\n  zelko-client {}\n", info->name, info->summary,
                                 info->synopsis);
  if (!info->flags.empty()) {
    text += "\nFlags:\n";
    for (const char* flag : info->flags) text += flagLines(flag);
  }
  text += "\nRun \"zelko-client help\" for every command and flag.\n\n";
  return text;
}

std::optional<std::string> closestCommand(std::string_view word) {
  if (word.empty()) return std::nullopt;
  const auto lower = toLower(word);
  for (const auto& name : publicCommands()) {
    if (lower == name) return name;
  }
  if (word.size() >= 3) {
    std::optional<std::string> only;
    int starts = 0;
    for (const auto& name : publicCommands()) {
      if (name.starts_with(lower)) {
        only = name;
        ++starts;
      }
    }
    if (starts == 1) return only;
  }
  std::optional<std::string> best;
  std::size_t bestDistance = 3;
  for (const auto& name : publicCommands()) {
    const auto d = editDistance(word, name);
    // Two edits turn any short word into another: ask for more of the word to stay.
    if (d < bestDistance && d < word.size() && d * 3 <= name.size()) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

std::string leftoverArgumentLine(std::string_view command, bool implicit, const std::vector<std::string>& args,
                                 std::size_t extra) {
  const std::string& word = args[extra];
  if (implicit) {
    // "--image x install": the command word belongs in front of the options.
    const auto known = std::find(publicCommands().begin(), publicCommands().end(), word) != publicCommands().end();
    if (known) {
      std::vector<std::string> rewritten{word};
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != extra) rewritten.push_back(args[i]);
      }
      return fmt::format("unexpected argument {} after the flags — the command comes first: zelko-client {}",
                         quote(word), fmt::join(rewritten, " "));
    }
    return fmt::format("unexpected argument {} — write the command first, then its flags: zelko-client COMMAND "
                       "[flags] (see zelko-client help)",
                       quote(word));
  }
  return fmt::format("unexpected argument {} — {} takes only flags (see zelko-client help {})", quote(word), command,
                     command);
}

}  // namespace zelko::commands
