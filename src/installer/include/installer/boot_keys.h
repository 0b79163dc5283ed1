#pragma once
// What the key staging and the password prompt leave for the container launch, kept
// for the current run only. The password is never written to disk or printed.
#include <string>

namespace zelko::installer {

struct BootKeys {
  std::string password;   // the boot-key password, empty until typed
  std::string stagedDir;  // where root.key / boot.key were staged, empty when none was
  bool rootStaged = false;
  bool bootStaged = false;
};

// The process-wide values.
BootKeys& bootKeys();

}  // namespace zelko::installer
