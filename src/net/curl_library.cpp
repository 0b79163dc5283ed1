#include "curl_library.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zelko::net::detail {
namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "libcurl.dll";
void* openLibrary(std::string& error) {
  // Only the program's own folder and System32: a libcurl.dll planted in the current
  // folder or on PATH must not be loaded into the program.
  HMODULE h = ::LoadLibraryExA(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (h == nullptr) error = std::string("cannot load ") + kLibraryName + " (error " + std::to_string(::GetLastError()) + ")";
  return reinterpret_cast<void*>(h);
}
void* symbol(void* lib, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
#if defined(__APPLE__)
constexpr const char* kLibraryName = "libcurl.4.dylib";
#else
constexpr const char* kLibraryName = "libcurl.so.4";
#endif
void* openLibrary(std::string& error) {
  void* h = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : std::string("cannot load ") + kLibraryName;
  }
  return h;
}
void* symbol(void* lib, const char* name) { return ::dlsym(lib, name); }
#endif

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(symbol(lib, name));
  if (fn == nullptr && error.empty()) error = std::string(kLibraryName) + " has no " + name;
  return fn != nullptr;
}

struct Loaded {
  CurlLibrary api{};
  std::string error;
  bool ok = false;
};

Loaded load() {
  Loaded out;
  void* lib = openLibrary(out.error);
  if (lib == nullptr) return out;
  auto& a = out.api;
  auto& e = out.error;
  decltype(&::curl_global_init) globalInit = nullptr;
  bool all = true;
  auto need = [&](const char* name, auto& fn) { all = bind(lib, name, fn, e) && all; };
  need("curl_global_init", globalInit);
  need("curl_easy_init", a.easy_init);
  need("curl_easy_cleanup", a.easy_cleanup);
  need("curl_easy_setopt", a.easy_setopt);
  need("curl_easy_getinfo", a.easy_getinfo);
  need("curl_easy_strerror", a.easy_strerror);
  need("curl_slist_append", a.slist_append);
  need("curl_slist_free_all", a.slist_free_all);
  need("curl_multi_init", a.multi_init);
  need("curl_multi_add_handle", a.multi_add_handle);
  need("curl_multi_remove_handle", a.multi_remove_handle);
  need("curl_multi_perform", a.multi_perform);
  need("curl_multi_poll", a.multi_poll);
  need("curl_multi_wakeup", a.multi_wakeup);
  need("curl_multi_info_read", a.multi_info_read);
  need("curl_multi_cleanup", a.multi_cleanup);
  if (!all) return out;
  if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    e = std::string("curl_global_init: ") + a.easy_strerror(code);
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace

const CurlLibrary* curlLibrary(std::string& error) {
  static const Loaded loaded = load();
  if (!loaded.ok) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace zelko::net::detail
