// Windows forms of the file helpers: modes are POSIX notions and are not applied
// (the user's profile folders are private by their ACLs); replacing uses MoveFileExW.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

#include "common/paths.h"
#include "common/windows_text.h"

namespace zelko {

Result<fs::path> executablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return fail("executable path: GetModuleFileNameW failed");
  buf.resize(n);
  std::error_code ec;
  auto resolved = fs::canonical(fs::path(buf), ec);
  if (ec) return fs::path(buf);
  return resolved;
}

Result<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
  // The checks are made on the open handle, so a name swapped in between cannot slip
  // through. FILE_FLAG_BACKUP_SEMANTICS lets a folder open, to be refused as one.
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    const bool denied = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    return fail("open " + path.string() +
                    (missing ? ": The system cannot find the file specified"
                             : denied ? ": access denied" : ": error " + std::to_string(code)),
                missing ? ErrorKind::notFound : denied ? ErrorKind::permission : ErrorKind::generic, int(code));
  }
  const auto refuse = [&](const std::string& why) -> Result<std::string> {
    ::CloseHandle(h);
    return fail("read " + path.string() + ": " + why);
  };
  // A device (NUL, CON, a pipe) is no file of ours: reading CON would wait for typing.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return refuse("not a regular file");
  }
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return refuse(tooLarge);
  std::string data;
  data.reserve(std::size_t(size));
  char buf[65536];
  while (true) {
    // One byte past the cap tells a file that grew after the size was read.
    const std::size_t room = maxBytes - std::min(maxBytes, data.size()) + 1;
    DWORD n = 0;
    if (!::ReadFile(h, buf, DWORD(std::min(sizeof buf, room)), &n, nullptr)) {
      return refuse("error " + std::to_string(::GetLastError()));
    }
    if (n == 0) break;
    data.append(buf, n);
    if (data.size() > maxBytes) return refuse(tooLarge);
  }
  ::CloseHandle(h);
  return data;
}

Status writeFile(const fs::path& path, std::string_view data, fs::perms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("open " + path.string() + ": cannot create file");
  out.write(data.data(), std::streamsize(data.size()));
  out.close();
  if (!out) return fail("write " + path.string() + ": write error");
  return {};
}

Status appendLine(const fs::path& path, std::string_view line, fs::perms) {
  bool needsLineFeed = false;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      char last = '\n';
      needsLineFeed = in.get(last) && last != '\n';
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return fail("open " + path.string() + ": cannot open file for appending");
  if (needsLineFeed) out.put('\n');
  out.write(line.data(), std::streamsize(line.size()));
  out.close();
  if (!out) return fail("write " + path.string() + ": write error");
  return {};
}

Status createDirs(const fs::path& path, fs::perms) {
  if (path.empty()) return fail("mkdir: empty path");
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail("mkdir " + path.string() + ": " + ec.message());
  if (!fs::is_directory(path, ec)) return fail("mkdir " + path.string() + ": not a directory");
  return {};
}

Result<fs::path> writeTemporaryFile(const fs::path& dir, std::string_view prefix, std::string_view data,
                                    fs::perms) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temp = dir / (std::string(prefix) + std::to_string(gen() % 10000000000ULL));
    // CREATE_NEW: the name is taken here or not at all, never a file someone else made.
    HANDLE h = ::CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const auto code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return fail("create temporary file in " + dir.string() + ": error " + std::to_string(code));
    }
    const auto abandon = [&](const std::string& what) -> Result<fs::path> {
      const auto code = ::GetLastError();
      ::CloseHandle(h);
      ::DeleteFileW(temp.wstring().c_str());
      return fail(what + " " + temp.string() + ": error " + std::to_string(code));
    };
    std::string_view rest = data;
    while (!rest.empty()) {
      const DWORD chunk = DWORD(std::min<std::size_t>(rest.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(h, rest.data(), chunk, &written, nullptr)) return abandon("write");
      rest.remove_prefix(written);
    }
    // Flushed so that a crash after the rename cannot leave an empty file behind.
    if (!::FlushFileBuffers(h)) return abandon("sync");
    if (!::CloseHandle(h)) {
      const auto code = ::GetLastError();
      ::DeleteFileW(temp.wstring().c_str());
      return fail("close " + temp.string() + ": error " + std::to_string(code));
    }
    return temp;
  }
  return fail("create temporary file in " + dir.string() + ": too many attempts");
}

Status renameReplacing(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const auto code = ::GetLastError();
    std::error_code ec;
    fs::remove(from, ec);
    return fail("rename " + from.string() + " " + to.string() + ": error " + std::to_string(code));
  }
  return {};
}

}  // namespace zelko
