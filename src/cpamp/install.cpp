// The installer: its download, its run by bash, the logs and marker it leaves, and the
// cleanup of a failed install.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"
#include "cpamp/cpamp.h"
#include "internal.h"

namespace zelko::cpamp {
namespace {

using namespace std::chrono_literals;

constexpr fs::perms logMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms scriptMode = fs::perms::owner_all;

StatusCallback orNothing(const StatusCallback& status) {
  if (status) return status;
  return [](const std::string&) {};
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<std::string> sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return fail("compute SHA-256: the digest failed");
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The last `cap` bytes of the installer's output; the first lines say when earlier
// output was left out. Trimming waits until twice the cap so each byte moves once.
class TailBuffer {
 public:
  explicit TailBuffer(std::size_t cap) : cap_(cap) {}
  void append(std::string_view piece) {
    text_.append(piece);
    if (text_.size() > 2 * cap_) trim();
  }
  std::string take() {
    trim();
    if (!cut_) return std::move(text_);
    return fmt::format("… (earlier output left out: only the last {} bytes are kept)\n", cap_) + text_;
  }

 private:
  void trim() {
    if (text_.size() <= cap_) return;
    text_.erase(0, text_.size() - cap_);
    cut_ = true;
  }
  const std::size_t cap_;
  std::string text_;
  bool cut_ = false;
};

struct RunOutcome {
  std::string output;
  Status status;
};

// Runs the child with standard output and error merged into one tail-capped buffer.
// Reading stops when the child has ended even if something it started still holds the
// output open, so a background process left by the installer cannot hold up the install.
RunOutcome runCaptured(const Context& ctx, ProcessRunner& runner, const ProcessSpec& spec, std::size_t cap) {
  TailBuffer output(cap);
  auto started = runner.start(spec);
  if (!started) return {output.take(), std::unexpected(started.error())};
  Process& child = **started;
  while (true) {
    auto piece = child.read(Context::withTimeout(ctx, 200ms));
    if (piece) {
      if (!*piece) break;
      output.append(**piece);
      continue;
    }
    if (ctx.done() || detail::childExited(child.pid())) break;
  }
  if (ctx.done()) {
    // Ended here, yet what the installer wrote before still belongs in its log.
    child.kill();
    const auto drain = Context::withTimeout(Context::background(), 1s);
    while (auto piece = child.read(drain)) {
      if (!*piece) break;
      output.append(**piece);
    }
  }
  auto result = child.wait(ctx);
  if (!result) return {output.take(), std::unexpected(result.error())};
  output.append(result->out);
  return {output.take(), result->status()};
}

Status downloadInstaller(const Context& ctx, const fs::path& script, const CPAMPSeams& seams) {
  const auto& source = seams.installer;
  // The script runs with the user's rights: only an authenticated download may supply it.
  if (!startsWith(toLower(source.url), "https://")) {
    return fail(fmt::format("refusing the installer address {}: it is not an HTTPS address", quote(source.url)));
  }
  DownloadOptions options;
  options.client = &detail::httpOf(seams);
  options.maxBytes = seams.downloadCap;
  options.expectedSHA256 = source.sha256;
  return downloadFile(ctx, source.url, script, options);
}

}  // namespace

Status downloadFile(const Context& ctx, const std::string& url, const fs::path& path, const DownloadOptions& options) {
  if (!options.expectedSHA256.empty() && !isSha256Hex(options.expectedSHA256)) {
    return fail(fmt::format("invalid expected SHA-256 {}: it must be 64 hexadecimal digits",
                            quote(options.expectedSHA256)));
  }
  net::HttpRequest request;
  request.url = url;
  request.maxBody = options.maxBytes;
  net::HttpClient& client = options.client ? *options.client : net::defaultHttpClient();
  auto response = client.send(ctx, request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return fail("unexpected status " + response->statusText());
  if (response->bodyCut) return fail(fmt::format("the download is larger than {} bytes", options.maxBytes));
  if (!options.expectedSHA256.empty()) {
    auto actual = sha256Hex(response->body);
    if (!actual) return std::unexpected(actual.error());
    const auto expected = toLower(options.expectedSHA256);
    if (*actual != expected) {
      return fail(fmt::format("SHA-256 mismatch: expected {}, the download has {}", expected, *actual));
    }
  }
  // A fresh file that nobody else can have opened, renamed over whatever was there: a
  // file planted at the path beforehand (or a link) is replaced, never written through.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto temp = writeTemporaryFile(dir, "." + path.filename().string() + ".", response->body, scriptMode);
  if (!temp) return std::unexpected(temp.error());
  return renameReplacing(*temp, path);
}

Status installCPAMP(const Context& ctx, const fs::path& installDir, const std::string& managementBaseURL,
                    const std::string& managementKey, const StatusCallback& status, const CPAMPSeams& seams) {
  if (cpampInstalled(installDir)) return {};
  // Without an address there is nothing to download, so nothing to clean up either.
  if (seams.installer.url.empty()) {
    return fail("no installer address is set: set ZELKO_CPAMP_INSTALLER_URL to the HTTPS address of "
                "install-cpamp.sh to install it");
  }
  const auto say = orNothing(status);
  const fs::path dir(detail::dirText(installDir));

  say("Downloading CPA Manager Plus installer…");
  const fs::path script = dir / "install-cpamp.sh";
  if (auto st = downloadInstaller(ctx, script, seams); !st) {
    dismantleCPAMPInstall(dir, status, seams);
    return fail("download CPAMP installer", st.error());
  }
  struct RemoveOnReturn {
    fs::path path;
    ~RemoveOnReturn() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } removeScript{script};

  say("Installing CPA Manager Plus (native, pointed at this desktop's model bridge)…");
  ProcessSpec spec = makeSpec(seams.bash, {script.string()}, StdinMode::none, OutputMode::capture, OutputMode::merge);
  spec.extraEnv = {
      {"CPAMP_NON_INTERACTIVE", "1"},
      {"CPAMP_CONFIRM", "1"},
      {"CPAMP_LANG", "en-US"},
      {"CPAMP_INSTALL_MODE", "cpamp"},
      {"CPAMP_DEPLOY_METHOD", "native"},
      {"CPAMP_CPA_CONNECTION_MODE", "env"},
      {"CPAMP_CPA_URL", managementBaseURL},
      {"CPAMP_CPA_MANAGEMENT_KEY", managementKey},
      {"CPAMP_INSTALL_DIR", dir.string()},
  };
  // Cancelling ends whatever the installer started, not only bash.
  spec.newProcessGroup = true;
  auto outcome = runCaptured(ctx, detail::runnerOf(seams), spec, seams.outputCap);

  if (!outcome.status) {
    const fs::path failureLog = dir.parent_path() / "cpamp-install-failure.log";
    // The log is for the user to read; failing to write it must not hide the real error.
    (void)atomicReplace(failureLog, outcome.output, logMode);
    dismantleCPAMPInstall(dir, status, seams);
    return fail(fmt::format("CPAMP installer failed (see {})", failureLog.string()), outcome.status.error());
  }
  (void)atomicReplace(dir / "install.log", outcome.output, logMode);
  if (auto st = atomicReplace(dir / ".zelko-installed", rfc3339Local(std::chrono::system_clock::now()), logMode); !st) {
    return fail("record CPAMP install completion", st.error());
  }
  say("CPA Manager Plus installed.");
  return {};
}

void dismantleCPAMPInstall(const fs::path& installDir, const StatusCallback& status, const CPAMPSeams& seams) {
  const auto say = orNothing(status);
  std::error_code ec;
  if (fs::symlink_status(installDir, ec).type() == fs::file_type::not_found) return;
  say("Cleaning up failed CPA Manager Plus install…");
  killCPAMPProcess(installDir, seams);
  fs::remove_all(installDir, ec);
  if (ec) {
    say(fmt::format("Could not fully clean up the CPAMP install directory: remove {}: {}", installDir.string(),
                    ec.message()));
  }
}

}  // namespace zelko::cpamp
