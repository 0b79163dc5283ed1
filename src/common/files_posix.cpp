// POSIX forms of the file helpers and the executable path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "common/paths.h"

namespace zelko {

Result<fs::path> executablePath() {
  std::error_code ec;
#if defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return fail("executable path too long");
  auto resolved = fs::canonical(buf, ec);
#else
  auto resolved = fs::canonical("/proc/self/exe", ec);
#endif
  if (ec) return fail("executable path: " + ec.message());
  return resolved;
}

Result<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errnoError("open " + path.string(), errno));
  auto refuse = [&](Error e) -> Result<std::string> {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(errnoError("read " + path.string(), errno));
  if (!S_ISREG(st.st_mode)) return refuse(Error("read " + path.string() + ": not a regular file"));
  const auto tooLarge = [&] {
    return Error("read " + path.string() + ": larger than " + std::to_string(maxBytes) + " bytes");
  };
  if (std::uint64_t(st.st_size) > maxBytes) return refuse(tooLarge());
  std::string data;
  data.reserve(std::size_t(st.st_size));
  char buf[65536];
  while (true) {
    // One byte past the cap tells a file that grew after the fstat.
    const std::size_t room = maxBytes - std::min(maxBytes, data.size()) + 1;
    auto n = ::read(fd, buf, std::min(sizeof buf, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(errnoError("read " + path.string(), errno));
    if (n == 0) break;
    data.append(buf, std::size_t(n));
    if (data.size() > maxBytes) return refuse(tooLarge());
  }
  ::close(fd);
  return data;
}

namespace {

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errnoError("write " + path.string(), errno));
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char digits[] = "0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[gen() % 10];
  return s;
}

}  // namespace

Status writeFile(const fs::path& path, std::string_view data, fs::perms mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errnoError("open " + path.string(), errno));
  auto st = writeAll(fd, data, path);
  if (::close(fd) != 0 && st) return std::unexpected(errnoError("close " + path.string(), errno));
  return st;
}

Status appendLine(const fs::path& path, std::string_view line, fs::perms mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errnoError("open " + path.string(), errno));
  bool needsLineFeed = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    needsLineFeed = ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
  }
  auto written = needsLineFeed ? writeAll(fd, "\n", path) : Status();
  if (written) written = writeAll(fd, line, path);
  if (::close(fd) != 0 && written) return std::unexpected(errnoError("close " + path.string(), errno));
  return written;
}

Status createDirs(const fs::path& path, fs::perms mode) {
  if (path.empty()) return fail("mkdir: empty path");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path.string() + ": not a directory");
  }
  auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto r = createDirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return std::unexpected(errnoError("mkdir " + path.string(), errno));
  }
  return {};
}

Result<fs::path> writeTemporaryFile(const fs::path& dir, std::string_view prefix, std::string_view data,
                                    fs::perms mode) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / (std::string(prefix) + randomSuffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errnoError("create temporary file in " + dir.string(), errno));
  }
  if (fd < 0) return fail("create temporary file in " + dir.string() + ": too many attempts");
  auto abandon = [&](Error e) -> Result<fs::path> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  // The exact mode, whatever the umask; set before any data is in the file.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errnoError("chmod " + temp.string(), errno));
  if (auto st = writeAll(fd, data, temp); !st) return abandon(st.error());
  // Synced so that a crash after the rename cannot leave an empty file behind.
  if (::fsync(fd) != 0) return abandon(errnoError("sync " + temp.string(), errno));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errnoError("close " + temp.string(), errno));
  return temp;
}

Status renameReplacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    auto err = errnoError("rename " + from.string() + " " + to.string(), errno);
    ::unlink(from.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace zelko
