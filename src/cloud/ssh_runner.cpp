#include <fmt/format.h>
#include <openssl/evp.h>

#include "cloud/remote_process.h"
#include "cloud/ssh.h"
#include "common/paths.h"

namespace zelko::cloud {

namespace {

CommandOutput runRemote(SshConnection& conn, const std::string& command, const std::string* stdinData) {
  auto proc = RemoteProcess::start(conn, command, RemoteOutput::merged);
  if (!proc) return {"", std::unexpected(proc.error())};
  if (stdinData != nullptr) {
    // A command that ends without reading its input is not an error here; its own
    // status tells what happened.
    (void)(*proc)->writeStdin(*stdinData);
  }
  auto result = (*proc)->wait(Context::background());
  if (!result) return {"", std::unexpected(result.error())};
  return {std::move(result->out), (*proc)->remoteStatus()};
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  out.resize(std::size_t(n));
  return out;
}

}  // namespace

CommandOutput SshRunner::output(const std::string& command) { return runRemote(conn_, command, nullptr); }

CommandOutput SshRunner::sudo(const std::string& command) {
  if (isRoot()) return output(command);
  const std::string line = conn_.target().password + "\n";
  return runRemote(conn_, std::string(kSudoPrefix) + command, &line);
}

Status SshRunner::uploadData(std::string_view data, const std::string& remotePath) {
  // The path is expanded by the remote shell ($HOME); umask 077 keeps the file
  // private from the moment it exists.
  const std::string command =
      fmt::format("sh -c 'umask 077 && base64 -d > {} && chmod 600 {}'", remotePath, remotePath);
  auto proc = RemoteProcess::start(conn_, command, RemoteOutput::stderrOnly);
  if (!proc) return std::unexpected(proc.error());
  if (auto written = (*proc)->writeStdin(base64(data)); !written) {
    (*proc)->closeStdin();
    return written;
  }
  auto result = (*proc)->wait(Context::background());
  if (!result) return std::unexpected(result.error());
  if (auto status = (*proc)->remoteStatus(); !status) {
    return fail(fmt::format("{}: {}", status.error().message(), result->out), status.error().kind(),
                status.error().code());
  }
  return {};
}

Status SshRunner::uploadFile(const std::filesystem::path& localPath, const std::string& remotePath) {
  auto data = readFile(localPath);
  if (!data) return std::unexpected(data.error());
  return uploadData(*data, remotePath);
}

}  // namespace zelko::cloud
