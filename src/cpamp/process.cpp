// The record that supervises the running tool: adopting an instance that answers,
// launching the installed tool as a child of ours, and ending that child again.
#include <fmt/format.h>

#include <thread>

#include "common/text.h"
#include "cpamp/cpamp.h"
#include "internal.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace zelko::cpamp {
namespace {

using namespace std::chrono_literals;

constexpr auto exitPoll = 50ms;

// A child we stop waiting for is still reaped when it ends, by a thread of its own.
[[maybe_unused]] void reapInBackground(std::unique_ptr<Process> child) {
  std::thread([child = std::shared_ptr<Process>(std::move(child))] { (void)child->wait(Context::background()); })
      .detach();
}

}  // namespace

CPAMPProcess::CPAMPProcess(fs::path installDir, CPAMPSeams seams)
    : installDir_(std::move(installDir)), seams_(std::move(seams)), port_(seams_.port) {}

// Destroying the Process kills its group and reaps it.
CPAMPProcess::~CPAMPProcess() = default;

std::unique_ptr<CPAMPProcess> newCPAMPProcess(const fs::path& installDir, CPAMPSeams seams) {
  return std::make_unique<CPAMPProcess>(installDir, std::move(seams));
}

bool CPAMPProcess::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::string CPAMPProcess::URL() const {
  std::lock_guard lock(mu_);
  return fmt::format("http://127.0.0.1:{}/management.html", port_);
}

bool CPAMPProcess::owned() const {
  std::lock_guard lock(mu_);
  return owned_;
}

std::optional<int> CPAMPProcess::childPid() const {
  std::lock_guard lock(mu_);
  if (!cmd_) return std::nullopt;
  return cmd_->pid();
}

bool CPAMPProcess::healthy(const Context& ctx) const {
  net::HttpRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/management.html", port_);
  request.timeout = seams_.healthTimeout;
  // Only the status counts.
  request.maxBody = 0;
  auto response = detail::httpOf(seams_).send(ctx, request);
  return response && response->status > 0 && response->status < 500;
}

Status CPAMPProcess::Start(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (running_) return {};
  if (healthy(ctx)) {
    running_ = true;
    owned_ = false;
    return {};
  }
  return launchLocked(ctx);
}

Status CPAMPProcess::Stop(const Context& ctx) {
  std::lock_guard lock(mu_);
  return stopLocked(ctx);
}

void CPAMPProcess::forgetChildLocked() {
  cmd_.reset();
  owned_ = false;
}

#ifdef _WIN32

Status CPAMPProcess::launchLocked(const Context&) {
  return fail("native CPAMP process management is not supported on Windows yet");
}

Status CPAMPProcess::stopLocked(const Context&) {
  running_ = false;
  if (cmd_ && owned_) {
    (void)killProcessGroup(cmd_->pid());
    forgetChildLocked();
  }
  return {};
}

#else

Status CPAMPProcess::launchLocked(const Context& ctx) {
  const auto tool = findInstalledTool(installDir_);
  if (!tool) return fail("native CPAMP process management is not supported on Windows yet");

  // The full path is the command line the cleanup pattern finds; a group of its own lets
  // Stop reach whatever the tool starts.
  auto spec = makeSpec(tool->string(), {}, StdinMode::none, OutputMode::discard, OutputMode::discard);
  spec.workDir = tool->parent_path().string();
  spec.newProcessGroup = true;
  auto started = detail::runnerOf(seams_).start(spec);
  if (!started) return fail("launch CPA Manager Plus", started.error());
  cmd_ = std::move(*started);
  owned_ = true;
  const int pid = cmd_->pid();
  const std::string url = fmt::format("http://127.0.0.1:{}/management.html", port_);

  Clock& clock = detail::clockOf(seams_);
  const auto deadline = clock.now() + seams_.startWait;
  auto giveUp = [&](Error why) -> Status {
    cmd_->kill();
    (void)cmd_->wait(Context::background());
    forgetChildLocked();
    return std::unexpected(std::move(why));
  };
  while (true) {
    if (detail::childExited(pid)) {
      auto result = cmd_->wait(Context::background());
      forgetChildLocked();
      const auto status = result ? result->status() : Status(std::unexpected(result.error()));
      const std::string why = status ? "exit status 0" : status.error().message();
      return fail(fmt::format("CPA Manager Plus ({}) ended before it answered: {}", tool->string(), why));
    }
    if (healthy(ctx)) {
      running_ = true;
      return {};
    }
    if (auto err = ctx.err()) return giveUp(*err);
    if (clock.now() >= deadline) {
      return giveUp(Error(fmt::format("CPA Manager Plus did not answer at {} within {}", url,
                                      formatDuration(seams_.startWait))));
    }
    clock.sleep(seams_.startPoll);
  }
}

Status CPAMPProcess::stopLocked(const Context& ctx) {
  running_ = false;
  if (!cmd_ || !owned_) return {};
  const int pid = cmd_->pid();
  // The child leads its own group: the terminate signal reaches what it started too.
  if (::kill(-pid_t(pid), SIGTERM) != 0 && ::kill(pid_t(pid), SIGTERM) != 0) {
    (void)killProcessGroup(pid);
    reapInBackground(std::move(cmd_));
    forgetChildLocked();
    return {};
  }
  Clock& clock = detail::clockOf(seams_);
  const auto graceEnd = clock.now() + seams_.stopGrace;
  while (!detail::childExited(pid)) {
    if (auto err = ctx.err()) {
      reapInBackground(std::move(cmd_));
      forgetChildLocked();
      return std::unexpected(*err);
    }
    if (clock.now() >= graceEnd) {
      (void)killProcessGroup(pid);
      const auto killEnd = clock.now() + seams_.stopKillWait;
      while (!detail::childExited(pid) && clock.now() < killEnd) clock.sleep(exitPoll);
      break;
    }
    clock.sleep(exitPoll);
  }
  if (detail::childExited(pid)) (void)cmd_->wait(Context::background());
  else reapInBackground(std::move(cmd_));
  forgetChildLocked();
  return {};
}

#endif

}  // namespace zelko::cpamp
