/*
 * Loads libcurl at run time, when it is first asked for, and hands out a table of its functions.
 * LoadCurlLibrary runs Load once and keeps the answer; a null result means the library could not
 * be loaded, lacks a needed function or failed to initialise.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {

namespace {

// F is deduced from the table's field, so the cast follows the type declared there.
template <typename F>
bool Resolve(void* handle, const char* name, F* out) {
  *out = reinterpret_cast<F>(::dlsym(handle, name));
  return *out != nullptr;
}

const CurlLibrary* Load() {
  // The soname the program was built against (CURL_VERSION 7.16 and later).
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static CurlLibrary library;
  CurlLibrary& l = library;
  // The chain stops at the first missing name, and global_init is called only when all were found,
  // so a partly filled table is not handed out.
  const bool ok = Resolve(handle, "curl_global_init", &l.global_init) &&
                  Resolve(handle, "curl_easy_init", &l.easy_init) &&
                  Resolve(handle, "curl_easy_setopt", &l.easy_setopt) &&
                  Resolve(handle, "curl_easy_perform", &l.easy_perform) &&
                  Resolve(handle, "curl_easy_getinfo", &l.easy_getinfo) &&
                  Resolve(handle, "curl_easy_cleanup", &l.easy_cleanup) &&
                  Resolve(handle, "curl_easy_strerror", &l.easy_strerror) &&
                  Resolve(handle, "curl_slist_append", &l.slist_append) &&
                  Resolve(handle, "curl_slist_free_all", &l.slist_free_all) &&
                  Resolve(handle, "curl_free", &l.free) && Resolve(handle, "curl_url", &l.url) &&
                  Resolve(handle, "curl_url_cleanup", &l.url_cleanup) &&
                  Resolve(handle, "curl_url_get", &l.url_get) && Resolve(handle, "curl_url_set", &l.url_set) &&
                  Resolve(handle, "curl_share_init", &l.share_init) &&
                  Resolve(handle, "curl_share_setopt", &l.share_setopt) &&
                  Resolve(handle, "curl_share_cleanup", &l.share_cleanup);
  // The library stays loaded for the life of the process.
  if (!ok || l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &l;
}

}  // namespace

const CurlLibrary* LoadCurlLibrary() {
  // A null result is kept too: a failed load is not tried again in this process.
  static const CurlLibrary* const library = Load();  // once, thread-safe
  return library;
}

}  // namespace platform
