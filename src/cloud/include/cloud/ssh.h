#pragma once
// One SSH client connection to the deployment target, and the commands run on it.
// Every command opens its own session (channel) and closes it before returning.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/host_key_check.h"
#include "common/error.h"
#include "common/process.h"

struct ssh_session_struct;
struct ssh_event_struct;

namespace zelko::cloud {

struct SshTarget {
  std::string host;
  std::string port = "22";
  std::string user;
  std::string password;  // password authentication and the sudo password; never shown
};

// "[host]:port" when the host contains a colon anywhere (an IPv6 literal), else
// "host:port". The host is not inspected further.
std::string sshAddress(std::string_view host, std::string_view port);

inline constexpr std::chrono::seconds kSshConnectTimeout{15};

class SshConnection {
 public:
  SshConnection(ssh_session_struct* session, SshTarget target);
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  ~SshConnection();

  ssh_session_struct* session() const { return session_; }
  const SshTarget& target() const { return target_; }
  // The one watcher of the connection's socket that every running command pumps
  // through (a session can be watched by only one), or nullptr when it cannot be made.
  ssh_event_struct* event();

 private:
  ssh_session_struct* session_;
  ssh_event_struct* event_ = nullptr;
  SshTarget target_;
};

// Connects (the TCP connection limited to connectTimeout), checks the host key with
// trust, and logs in with the password, the only authentication method offered.
Result<std::unique_ptr<SshConnection>> sshDial(const SshTarget& target, const HostKeyTrust& trust,
                                               std::chrono::seconds connectTimeout = kSshConnectTimeout);

// Which remote streams a command's output carries.
enum class RemoteOutput {
  merged,      // standard output and standard error, in arrival order
  stderrOnly,  // standard error; standard output is dropped
};

// A command running in its own session on the connection, driven like a local child
// process: read() gives its output as it arrives, kill() sends the KILL signal.
// Destroying it closes the session.
Result<std::unique_ptr<Process>> startRemote(SshConnection& conn, const std::string& command,
                                             RemoteOutput streams = RemoteOutput::merged);

// What a remote command printed, with its status ("exit status N" on failure). The
// text is kept also when the command failed.
struct CommandOutput {
  std::string text;
  Status status;
};

class SshRunner {
 public:
  explicit SshRunner(SshConnection& conn) : conn_(conn) {}

  // Runs the command as the SSH user with empty standard input.
  CommandOutput output(const std::string& command);
  // Runs the command as root: directly when the SSH user is "root", else through
  // "sudo -S -p ''" with the password written to its standard input.
  CommandOutput sudo(const std::string& command);
  // Writes data to remotePath as the SSH user (the path is expanded by the remote
  // shell), the file created with mode 600 under umask 077.
  Status uploadData(std::string_view data, const std::string& remotePath);
  // uploadData with the bytes of a local file; a read error stops before anything
  // runs remotely.
  Status uploadFile(const std::filesystem::path& localPath, const std::string& remotePath);

  SshConnection& connection() { return conn_; }
  bool isRoot() const { return conn_.target().user == "root"; }

 private:
  SshConnection& conn_;
};

// The prefix that runs a command under sudo reading the password from standard input
// without printing a prompt.
inline constexpr std::string_view kSudoPrefix = "sudo -S -p '' ";

}  // namespace zelko::cloud
