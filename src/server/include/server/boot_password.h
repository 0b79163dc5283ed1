#pragma once
// The boot-key password that decrypts root.key and boot.key inside the container.
#include "server/seams.h"

namespace zelko::server {

// Asks on the console, masked, and keeps the answer in the run's boot keys for this
// run only. Skipped under --quiet and without a console; never fails.
void promptBootKeyPassword(const Seams& s);

}  // namespace zelko::server
