#include <fmt/format.h>
#include <libssh/libssh.h>

#include <charconv>

#include "cloud/remote_process.h"
#include "cloud/ssh.h"
#include "cloud/ssh_key.h"
#include "common/text.h"

namespace zelko::cloud {

std::string sshAddress(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

SshConnection::SshConnection(ssh_session_struct* session, SshTarget target)
    : session_(session), target_(std::move(target)) {}

SshConnection::~SshConnection() {
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  ssh_disconnect(session_);
  ssh_free(session_);
}

ssh_event_struct* SshConnection::event() {
  if (event_ == nullptr) {
    event_ = ssh_event_new();
    if (event_ != nullptr && ssh_event_add_session(event_, session_) != SSH_OK) {
      ssh_event_free(event_);
      event_ = nullptr;
    }
  }
  return event_;
}

namespace {

struct SessionOwner {
  ssh_session session;
  ~SessionOwner() {
    if (session != nullptr) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
  ssh_session release() { return std::exchange(session, nullptr); }
};

std::optional<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

Result<std::unique_ptr<SshConnection>> sshDial(const SshTarget& target, const HostKeyTrust& trust,
                                               std::chrono::seconds connectTimeout) {
  const std::string address = sshAddress(target.host, target.port);
  const auto port = parsePort(target.port);
  if (!port) return fail(fmt::format("dial tcp {}: invalid port {}", address, quote(target.port)));

  SessionOwner owner{ssh_new()};
  ssh_session session = owner.session;
  if (session == nullptr) return fail("ssh: could not create a client session");
  // Only the settings given here count: no ssh_config files, no system known_hosts.
  const bool no = false;
  const long timeout = long(connectTimeout.count());
  const std::string knownHosts = trust.knownHostsPath.empty() ? "/dev/null" : trust.knownHostsPath;
  if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_HOST, target.host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_PORT, &*port) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, target.user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK) {
    return fail(fmt::format("dial tcp {}: {}", address, ssh_get_error(session)));
  }
  if (ssh_connect(session) != SSH_OK) {
    return fail(fmt::format("dial tcp {}: {}", address, ssh_get_error(session)), ErrorKind::network);
  }

  ssh_key serverKey = nullptr;
  if (ssh_get_server_publickey(session, &serverKey) != SSH_OK) {
    return fail(fmt::format("ssh: handshake failed: {}", ssh_get_error(session)));
  }
  auto key = hostKeyOf(serverKey);
  ssh_key_free(serverKey);
  if (!key) return fail("ssh: handshake failed", key.error());
  if (auto trusted = checkHostKey(trust, address, *key); !trusted) {
    return fail("ssh: handshake failed", trusted.error());
  }

  const int auth = ssh_userauth_password(session, nullptr, target.password.c_str());
  if (auth != SSH_AUTH_SUCCESS) {
    if (auth == SSH_AUTH_ERROR) {
      return fail(fmt::format("ssh: authentication failed: {}", ssh_get_error(session)));
    }
    return fail(fmt::format("ssh: unable to authenticate as {}: the password was not accepted", quote(target.user)));
  }
  return std::make_unique<SshConnection>(owner.release(), target);
}

Result<std::unique_ptr<Process>> startRemote(SshConnection& conn, const std::string& command,
                                             RemoteOutput streams) {
  auto proc = RemoteProcess::start(conn, command, streams);
  if (!proc) return std::unexpected(proc.error());
  return std::unique_ptr<Process>(std::move(*proc));
}

}  // namespace zelko::cloud
