#pragma once
// Whether this process has administrative rights.

namespace zelko::platform {

// Windows: the raw device \\.\PHYSICALDRIVE0 can be opened for reading. Elsewhere:
// the effective user id is 0.
bool hasAdminRights();

}  // namespace zelko::platform
