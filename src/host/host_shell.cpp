#include "host/host_shell.h"

#include <atomic>
#include <thread>

#include "common/context.h"

namespace zelko::host {

std::size_t LockedHostBuffer::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  b_.append(bytes);
  return bytes.size();
}

std::size_t LockedHostBuffer::Len() const {
  std::lock_guard lock(mu_);
  return b_.size();
}

std::string LockedHostBuffer::From(std::size_t pos) const {
  std::lock_guard lock(mu_);
  if (pos >= b_.size()) return {};
  return b_.substr(pos);
}

namespace {

class HostProcess final : public HostShell {
 public:
  HostProcess(std::unique_ptr<Process> process, std::chrono::milliseconds outputWait)
      : process_(std::move(process)), outputWait_(outputWait), reading_(Context::withCancel(Context::background())) {
    reader_ = std::thread([this] { copyOutput(); });
  }

  ~HostProcess() override { close(); }

  Result<std::string> write(std::string_view text) override {
    std::lock_guard lock(mu_);
    if (!stdinOpen_) return fail("host terminal is closed");
    const auto start = output_.Len();
    std::string line(text);
    line += '\n';
    if (auto st = process_->writeStdin(line); !st) return fail("write host terminal", st.error());
    std::this_thread::sleep_for(outputWait_);
    return output_.From(start);
  }

  Status interrupt() override {
    std::lock_guard lock(mu_);
    if (!stdinOpen_) return fail("host terminal is closed");
    return deliverShellInterrupt(process_->pid());
  }

  void close() override {
    // The kill comes first and outside the lock: a write blocked on a full pipe holds
    // the lock until the shell is gone.
    if (!killed_.exchange(true)) process_->kill();
    std::lock_guard lock(mu_);
    if (!stdinOpen_) return;
    stdinOpen_ = false;
    reading_.cancel();
    process_->closeStdin();
    if (reader_.joinable()) reader_.join();
    (void)process_->wait(Context::background());
  }

 private:
  void copyOutput() {
    while (true) {
      auto piece = process_->read(reading_);
      if (!piece || !*piece) return;
      output_.Write(**piece);
    }
  }

  std::mutex mu_;  // serialises write, interrupt and close
  std::unique_ptr<Process> process_;
  std::chrono::milliseconds outputWait_;
  LockedHostBuffer output_;
  bool stdinOpen_ = true;
  std::atomic<bool> killed_{false};
  Context reading_;
  std::thread reader_;
};

}  // namespace

Result<std::shared_ptr<HostShell>> startHostProcess(const HostShellOptions& options) {
  ProcessRunner& runner = options.runner ? *options.runner : systemProcessRunner();
  const auto command = hostShellCommand(options.os);
  ProcessSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.extraEnv = command.extraEnv;
  spec.stdinMode = StdinMode::pipe;
  spec.stdoutMode = OutputMode::capture;
  spec.stderrMode = OutputMode::merge;
  spec.newProcessGroup = true;
  auto process = runner.start(spec);
  if (!process) return fail("start host terminal", process.error());
  return std::shared_ptr<HostShell>(std::make_shared<HostProcess>(std::move(*process), options.outputWait));
}

}  // namespace zelko::host
