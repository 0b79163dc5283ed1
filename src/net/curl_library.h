#pragma once
// libcurl, loaded at the first transfer that needs it rather than with the program.
// Loading it loads its own dependencies (a second TLS library that sets itself up on
// load, LDAP, SSH, IDN and more: a couple of MB resident), and curl_global_init starts
// OpenSSL; a monitor that only ever talks plain HTTP on this machine needs none of it.
// Private to the net library.
#include <curl/curl.h>

#include <string>

namespace zelko::net::detail {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

// The library, loaded and globally initialised once for the process (safe from any
// thread); nullptr when it could not be, with the reason in error. It stays loaded.
const CurlLibrary* curlLibrary(std::string& error);

}  // namespace zelko::net::detail
