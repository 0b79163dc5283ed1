#pragma once
// What a failed install leaves behind, taken back: the folders it created and the state
// file it wrote. Noted before the install creates anything, undone when it fails before
// its container started.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelko::installer {

class InstallUndo {
 public:
  // Notes which of dataDir and its parents, and of the state file's folders, do not
  // exist yet, and what the state file holds now.
  static InstallUndo before(const std::filesystem::path& dataDir, const std::filesystem::path& stateFile);

  // Puts the state file back as it was (removed when there was none) and removes the
  // folders noted as new, deepest first, while they hold nothing but empty folders. A
  // folder holding a file (a key the install moved there) stays. Gives one line for
  // every folder kept, saying why.
  std::vector<std::string> undo() const;

 private:
  std::vector<std::filesystem::path> newFolders_;  // deepest first
  std::filesystem::path stateFile_;
  std::optional<std::string> stateBefore_;
};

}  // namespace zelko::installer
