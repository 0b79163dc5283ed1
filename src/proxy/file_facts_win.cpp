#include "file_facts.h"

#include <fmt/format.h>
#include <windows.h>

namespace zelko::proxy::detail {
namespace {

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n && text ? std::wstring(text, n) : L"";
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  return std::filesystem::path(wide).string();
}

}  // namespace

// A link on Windows is a reparse point (symbolic link or junction).
PathKind pathKind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::link;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::other : PathKind::regular;
}

Status removeFile(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return fail(systemMessage(::GetLastError()));
  return {};
}

// The file index stands for the inode (a replacing rename gives a new one); the write
// time has 100 ns steps. A link is stamped itself, not its target.
void appendFileStamp(std::string& out, const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out += "-|";
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) {
    out += "-|";
    return;
  }
  auto join = [](DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; };
  out += fmt::format("{}:{}:{}:{}:{}:{}|", info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                     join(info.nFileSizeHigh, info.nFileSizeLow),
                     join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                     join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime),
                     static_cast<unsigned>(info.dwFileAttributes));
}

}  // namespace zelko::proxy::detail
