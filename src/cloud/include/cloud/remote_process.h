#pragma once
// A remote command in its own SSH session (channel), behind the same interface as a
// local child process. Output arrives through the library's callbacks, so standard
// output and standard error keep their order of arrival when merged.
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <optional>
#include <string>

#include "cloud/ssh.h"
#include "common/process.h"

namespace zelko::cloud {

class RemoteProcess final : public Process {
 public:
  static Result<std::unique_ptr<RemoteProcess>> start(SshConnection& conn, const std::string& command,
                                                      RemoteOutput streams);
  ~RemoteProcess() override;

  int pid() const override { return -1; }
  Status writeStdin(std::string_view data) override;
  void closeStdin() override;
  Result<std::optional<std::string>> read(const Context& ctx) override;
  Result<ProcessResult> wait(const Context& ctx) override;
  void kill() override { signal("KILL"); }
  void interrupt() override { signal("INT"); }

  // Sends a signal request ("KILL", "INT", ...) to the remote command.
  void signal(const char* name);
  // After wait(): success, "exit status N", "remote command killed by signal NAME" or
  // "remote command ended without an exit status".
  Status remoteStatus() const;

 private:
  RemoteProcess(ssh_session session, ssh_channel channel, RemoteOutput streams);
  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
  static void onEof(ssh_session, ssh_channel, void* self);
  static void onClose(ssh_session, ssh_channel, void* self);
  static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
  static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core, const char* errmsg,
                           const char* lang, void* self);

  bool ended() const;
  // Handles incoming packets for up to timeoutMs.
  Status pump(int timeoutMs);

  ssh_session session_;
  ssh_channel channel_;
  ssh_event event_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  RemoteOutput streams_;
  std::string pending_;
  bool remoteClosed_ = false;
  bool stdinClosed_ = false;
  std::optional<int> exitStatus_;
  std::string exitSignal_;
};

}  // namespace zelko::cloud
