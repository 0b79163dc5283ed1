#pragma once
// The boot-key password that decrypts root.key and boot.key inside the container.
#include "installer/seams.h"

namespace zelko::installer {

// Asks on the console, masked, and keeps the answer in bootKeys().password for this
// run only. Skipped under --quiet and without a console; never fails.
void promptBootKeyPassword(const Seams& s = defaultSeams());

}  // namespace zelko::installer
