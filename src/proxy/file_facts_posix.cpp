#include "file_facts.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>



namespace zelko::proxy::detail {

PathKind pathKind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISLNK(st.st_mode)) return PathKind::link;
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

Status removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(errnoError("", errno));
  return {};
}

void appendFileStamp(std::string& out, const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out += "-|";
    return;
  }
  out += fmt::format("{}:{}:{}:{}:{}|", static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec),
                     static_cast<unsigned>(st.st_mode));
}

}  // namespace zelko::proxy::detail
