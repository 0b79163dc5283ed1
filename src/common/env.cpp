#include "common/env.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>

#include "common/windows_text.h"
#endif

namespace zelko {

Env Env::fromMap(std::map<std::string, std::string, std::less<>> vars) {
  return Env([vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

const Env& systemEnv() {
  static const Env env([](std::string_view name) -> std::optional<std::string> {
#if defined(_WIN32)
    // The process's own block, in UTF-16 and as it is now: the C runtime's copy is in
    // the ANSI code page (a user folder "Zoë" would not survive it) and misses every
    // change made after start-up.
    const std::wstring wideName = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), DWORD(value.size()));
      if (n == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return narrow(value);
      }
      value.resize(n);  // n counts the terminating null when the buffer was short
    }
#else
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
  });
  return env;
}

}  // namespace zelko
