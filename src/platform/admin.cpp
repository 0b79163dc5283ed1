#include "platform/admin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zelko::platform {

bool hasAdminRights() {
#if defined(_WIN32)
  // Only an administrator may open the first physical disk for reading.
  HANDLE h = ::CreateFileW(L"\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
#else
  return ::geteuid() == 0;
#endif
}

}  // namespace zelko::platform
