#include "cloud/remote_process.h"

#include <fmt/format.h>

#include <map>

namespace zelko::cloud {

namespace {

// How long one pump waits for packets before it looks at the context again.
constexpr int kPumpSliceMs = 100;

Error sessionError(ssh_session session, std::string_view what) {
  return Error(fmt::format("{}: {}", what, ssh_get_error(session)), ErrorKind::network);
}

int signalNumber(const std::string& name) {
  static const std::map<std::string, int, std::less<>> numbers = {
      {"HUP", 1}, {"INT", 2}, {"QUIT", 3}, {"ILL", 4}, {"ABRT", 6}, {"FPE", 8},
      {"KILL", 9}, {"SEGV", 11}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}, {"USR1", 10}, {"USR2", 12}};
  auto it = numbers.find(name);
  return it == numbers.end() ? 0 : it->second;
}

}  // namespace

RemoteProcess::RemoteProcess(ssh_session session, ssh_channel channel, RemoteOutput streams)
    : session_(session), channel_(channel), streams_(streams) {}

Result<std::unique_ptr<RemoteProcess>> RemoteProcess::start(SshConnection& conn, const std::string& command,
                                                            RemoteOutput streams) {
  ssh_session session = conn.session();
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) return std::unexpected(sessionError(session, "ssh: open session"));
  std::unique_ptr<RemoteProcess> proc(new RemoteProcess(session, channel, streams));
  if (ssh_channel_open_session(channel) != SSH_OK) {
    return std::unexpected(sessionError(session, "ssh: open session"));
  }
  proc->callbacks_.userdata = proc.get();
  proc->callbacks_.channel_data_function = &RemoteProcess::onData;
  proc->callbacks_.channel_eof_function = &RemoteProcess::onEof;
  proc->callbacks_.channel_close_function = &RemoteProcess::onClose;
  proc->callbacks_.channel_exit_status_function = &RemoteProcess::onExitStatus;
  proc->callbacks_.channel_exit_signal_function = &RemoteProcess::onExitSignal;
  ssh_callbacks_init(&proc->callbacks_);
  if (ssh_set_channel_callbacks(channel, &proc->callbacks_) != SSH_OK) {
    return std::unexpected(sessionError(session, "ssh: open session"));
  }
  proc->event_ = conn.event();
  if (proc->event_ == nullptr) {
    return fail("ssh: could not watch the connection");
  }
  if (ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) {
    return std::unexpected(sessionError(session, "ssh: start remote command"));
  }
  return proc;
}

RemoteProcess::~RemoteProcess() {
  ssh_remove_channel_callbacks(channel_, &callbacks_);
  if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
  ssh_channel_free(channel_);
}

int RemoteProcess::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
  auto* proc = static_cast<RemoteProcess*>(self);
  if (proc->streams_ == RemoteOutput::merged || isStderr != 0) {
    proc->pending_.append(static_cast<const char*>(data), len);
  }
  return int(len);
}

void RemoteProcess::onEof(ssh_session, ssh_channel, void*) {}

void RemoteProcess::onClose(ssh_session, ssh_channel, void* self) {
  static_cast<RemoteProcess*>(self)->remoteClosed_ = true;
}

void RemoteProcess::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
  static_cast<RemoteProcess*>(self)->exitStatus_ = status;
}

void RemoteProcess::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                                 void* self) {
  static_cast<RemoteProcess*>(self)->exitSignal_ = signal != nullptr ? signal : "?";
}

bool RemoteProcess::ended() const { return remoteClosed_ || ssh_channel_is_closed(channel_) != 0; }

Status RemoteProcess::pump(int timeoutMs) {
  const int rc = ssh_event_dopoll(event_, timeoutMs);
  if (rc == SSH_ERROR && !ended()) {
    if (ssh_is_connected(session_) == 0) return std::unexpected(sessionError(session_, "ssh: connection lost"));
  }
  return {};
}

Status RemoteProcess::writeStdin(std::string_view data) {
  while (!data.empty()) {
    const auto piece = uint32_t(std::min<std::size_t>(data.size(), 32 * 1024));
    const int n = ssh_channel_write(channel_, data.data(), piece);
    if (n == SSH_ERROR) return std::unexpected(sessionError(session_, "ssh: write to remote command"));
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

void RemoteProcess::closeStdin() {
  if (stdinClosed_) return;
  stdinClosed_ = true;
  if (!ended()) ssh_channel_send_eof(channel_);
}

Result<std::optional<std::string>> RemoteProcess::read(const Context& ctx) {
  while (true) {
    if (!pending_.empty()) {
      std::string piece = std::move(pending_);
      pending_.clear();
      return std::optional<std::string>(std::move(piece));
    }
    if (ended()) return std::optional<std::string>();
    if (auto err = ctx.err()) return std::unexpected(*err);
    if (auto pumped = pump(kPumpSliceMs); !pumped) return std::unexpected(pumped.error());
  }
}

Result<ProcessResult> RemoteProcess::wait(const Context& ctx) {
  closeStdin();
  while (!ended()) {
    if (auto err = ctx.err()) return std::unexpected(*err);
    if (auto pumped = pump(kPumpSliceMs); !pumped) return std::unexpected(pumped.error());
  }
  ProcessResult result;
  result.out = std::move(pending_);
  pending_.clear();
  if (exitStatus_) {
    result.exitCode = *exitStatus_;
  } else if (!exitSignal_.empty()) {
    result.signal = signalNumber(exitSignal_);
  }
  return result;
}

Status RemoteProcess::remoteStatus() const {
  if (exitStatus_) {
    if (*exitStatus_ == 0) return {};
    return fail(fmt::format("exit status {}", *exitStatus_), ErrorKind::exitStatus, *exitStatus_);
  }
  if (!exitSignal_.empty()) return fail(fmt::format("remote command killed by signal {}", exitSignal_));
  return fail("remote command ended without an exit status");
}

void RemoteProcess::signal(const char* name) {
  if (!ended()) ssh_channel_request_send_signal(channel_, name);
}

}  // namespace zelko::cloud
