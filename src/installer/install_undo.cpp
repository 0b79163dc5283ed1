#include "installer/install_undo.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/paths.h"

namespace zelko::installer {

namespace fs = std::filesystem;

namespace {

// The folders from path up to (not including) its first existing ancestor, deepest first.
void noteMissing(const fs::path& path, std::vector<fs::path>& out) {
  std::error_code ec;
  for (fs::path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) return;
    out.push_back(p);
  }
}

// A file anywhere below dir (not following links), or empty when there is none.
std::optional<fs::path> firstFile(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) return it->path();
  }
  if (ec) return dir;  // unreadable: keep it rather than guess
  return std::nullopt;
}

}  // namespace

InstallUndo InstallUndo::before(const fs::path& dataDir, const fs::path& stateFile) {
  InstallUndo undo;
  noteMissing(dataDir, undo.newFolders_);
  undo.stateFile_ = stateFile;
  if (!stateFile.empty()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(stateFile, ec))) {
      auto held = readFile(stateFile, kSmallFileCap);
      // A state file that cannot be read back is left alone rather than removed.
      undo.stateBefore_ = held ? *held : std::string();
      if (!held) undo.stateFile_.clear();
    } else {
      noteMissing(stateFile.parent_path(), undo.newFolders_);
    }
  }
  return undo;
}

std::vector<std::string> InstallUndo::undo() const {
  std::vector<std::string> kept;
  std::error_code ec;
  if (!stateFile_.empty()) {
    if (stateBefore_) {
      (void)atomicReplace(stateFile_, *stateBefore_, fs::perms(0644));
    } else {
      fs::remove(stateFile_, ec);
    }
  }
  std::vector<fs::path> keptFolders;
  for (const auto& folder : newFolders_) {
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    if (auto file = firstFile(folder)) {
      // Its parents hold the same file: one line for the deepest folder says it.
      const bool said = std::any_of(keptFolders.begin(), keptFolders.end(), [&](const fs::path& k) {
        return file->string().starts_with(k.string());
      });
      if (!said) kept.push_back(fmt::format("Kept {}: it holds {}", folder.string(), file->string()));
      keptFolders.push_back(folder);
      continue;
    }
    fs::remove_all(folder, ec);
  }
  return kept;
}

}  // namespace zelko::installer
