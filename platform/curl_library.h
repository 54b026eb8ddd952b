// libcurl, loaded when the first download needs it rather than when a
// program starts: the resident tool may not download for days, and libcurl
// brings some thirty libraries (TLS, LDAP, SSH, Kerberos) with it, which
// took a fifth of its start-up and of its memory.
#pragma once

#include <curl/curl.h>

namespace platform {

// The calls of libcurl that the internet layer makes.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  void (*free)(void* pointer);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* url);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** out, unsigned int flags);
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
};

// The library, loaded and globally initialised on the first call (by any
// thread); null when it or one of its calls cannot be found.
const CurlLibrary* LoadCurlLibrary();

}  // namespace platform
