#include "common/process.h"

#include <algorithm>
#include <thread>

#include "common/text.h"

namespace zelko {

Status ProcessResult::status() const {
  if (exitCode == 0) return {};
  if (exitCode > 0) {
    return fail("exit status " + std::to_string(exitCode), ErrorKind::exitStatus, exitCode);
  }
  std::string name;
  switch (signal) {
    case 9: name = "killed"; break;
    case 15: name = "terminated"; break;
    case 2: name = "interrupt"; break;
    case 1: name = "hangup"; break;
    case 6: name = "aborted"; break;
    case 11: name = "segmentation fault"; break;
    case 13: name = "broken pipe"; break;
    default: name = "signal " + std::to_string(signal);
  }
  return fail("signal: " + name, ErrorKind::exitStatus, -signal);
}

bool appendCaptured(std::string& into, std::string_view data, std::size_t limit) {
  if (into.size() >= limit || data.size() > limit - into.size()) {
    into.append(data.substr(0, limit - std::min(limit, into.size())));
    return false;
  }
  into.append(data);
  return true;
}

Error captureOverflowError(std::size_t limit) {
  return Error("process output passed the " + std::to_string(limit) + "-byte capture limit");
}

Result<ProcessResult> ProcessRunner::run(const Context& ctx, const ProcessSpec& spec) {
  if (auto e = ctx.err()) return std::unexpected(*e);
  auto proc = start(spec);
  if (!proc) return std::unexpected(proc.error());
  if (spec.stdinMode != StdinMode::pipe) return (*proc)->wait(ctx);
  // A writer thread keeps a large input from blocking against unread output.
  Process* p = proc->get();
  std::thread writer([p, data = spec.stdinData] {
    (void)p->writeStdin(data);
    p->closeStdin();
  });
  auto result = (*proc)->wait(ctx);
  writer.join();
  return result;
}

Result<ProcessResult> runChecked(ProcessRunner& runner, const Context& ctx,
                                 const ProcessSpec& spec) {
  auto result = runner.run(ctx, spec);
  if (!result) return result;
  if (auto st = result->status(); !st) return std::unexpected(st.error());
  return result;
}

Result<std::string> lookPathIn(std::string_view name, std::string_view pathList,
                               const LookPathRules& rules,
                               const std::function<bool(const std::string&)>& isExecutable) {
  const auto notFound = [&] {
    return fail("exec: " + quote(name) + ": executable file not found in $PATH",
                ErrorKind::notFound);
  };
  if (name.empty()) return notFound();

  std::vector<std::string> extensions;
  if (rules.windows) {
    std::string_view exts =
        rules.pathExt.empty() ? std::string_view(".COM;.EXE;.BAT;.CMD") : std::string_view(rules.pathExt);
    while (!exts.empty()) {
      auto sep = exts.find(';');
      auto ext = exts.substr(0, sep);
      if (!ext.empty()) extensions.push_back(toLower(ext));
      if (sep == std::string_view::npos) break;
      exts.remove_prefix(sep + 1);
    }
    const auto lowerName = toLower(name);
    for (const auto& ext : extensions) {
      if (endsWith(lowerName, ext)) {
        extensions.clear();
        break;
      }
    }
  }
  const auto candidates = [&](const std::string& base) {
    std::vector<std::string> out;
    if (extensions.empty()) out.push_back(base);
    for (const auto& ext : extensions) out.push_back(base + ext);
    return out;
  };

  const bool hasSeparator = name.find('/') != std::string_view::npos ||
                            (rules.windows && (name.find('\\') != std::string_view::npos ||
                                               name.find(':') != std::string_view::npos));
  if (hasSeparator) {
    for (const auto& c : candidates(std::string(name))) {
      if (isExecutable(c)) return c;
    }
    return fail("exec: " + quote(name) + ": executable file not found", ErrorKind::notFound);
  }

  while (true) {
    auto sep = pathList.find(rules.listSeparator);
    std::string dir(pathList.substr(0, sep));
    if (dir.empty()) dir = ".";
    const char slash = rules.windows ? '\\' : '/';
    if (dir.back() != '/' && dir.back() != slash) dir += slash;
    for (const auto& c : candidates(dir + std::string(name))) {
      if (isExecutable(c)) return c;
    }
    if (sep == std::string_view::npos) break;
    pathList.remove_prefix(sep + 1);
  }
  return notFound();
}

}  // namespace zelko
