// A stand-in libcurl.so.4 for tests of the real binary: every call goes to the
// real library, except that curl_easy_setopt answers CURLE_UNKNOWN_OPTION for
// the option numbered in CURL_SHIM_UNKNOWN_OPTION, as an older or stripped
// libcurl would. Found first through LD_LIBRARY_PATH.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

void* real() {
  static void* lib = dlopen(REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) std::abort();
  return lib;
}

template <class F>
F real_fn(const char* name) {
  void* f = dlsym(real(), name);
  if (f == nullptr) std::abort();
  return reinterpret_cast<F>(f);
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return real_fn<CURLcode (*)(long)>("curl_global_init")(flags);
}
CURL* curl_easy_init() { return real_fn<CURL* (*)()>("curl_easy_init")(); }
void curl_easy_cleanup(CURL* h) { real_fn<void (*)(CURL*)>("curl_easy_cleanup")(h); }
void curl_easy_reset(CURL* h) { real_fn<void (*)(CURL*)>("curl_easy_reset")(h); }
CURLcode curl_easy_perform(CURL* h) { return real_fn<CURLcode (*)(CURL*)>("curl_easy_perform")(h); }
const char* curl_easy_strerror(CURLcode rc) {
  return real_fn<const char* (*)(CURLcode)>("curl_easy_strerror")(rc);
}
curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  return real_fn<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append")(list, s);
}
void curl_slist_free_all(curl_slist* list) { real_fn<void (*)(curl_slist*)>("curl_slist_free_all")(list); }

// Every option and info argument is one pointer-sized value (long,
// curl_off_t, a pointer) on the platforms this runs on.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  void* value = va_arg(ap, void*);
  va_end(ap);
  if (const char* unknown = std::getenv("CURL_SHIM_UNKNOWN_OPTION");
      unknown != nullptr && std::to_string(static_cast<int>(option)) == unknown)
    return CURLE_UNKNOWN_OPTION;
  return real_fn<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt")(h, option, value);
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return real_fn<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo")(h, info, out);
}

CURLU* curl_url() { return real_fn<CURLU* (*)()>("curl_url")(); }
void curl_url_cleanup(CURLU* u) { real_fn<void (*)(CURLU*)>("curl_url_cleanup")(u); }
CURLU* curl_url_dup(CURLU* u) { return real_fn<CURLU* (*)(CURLU*)>("curl_url_dup")(u); }
CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  return real_fn<CURLUcode (*)(CURLU*, CURLUPart, const char*, unsigned int)>("curl_url_set")(u, what, part, flags);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  return real_fn<CURLUcode (*)(CURLU*, CURLUPart, char**, unsigned int)>("curl_url_get")(u, what, part, flags);
}
void curl_free(void* p) { real_fn<void (*)(void*)>("curl_free")(p); }

}  // extern "C"
