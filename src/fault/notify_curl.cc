#include "fault/notify_curl.h"

#include <mutex>

namespace xelb::fault {
namespace {

void ensureCurlReady() {
  // curl_global_init is not safe to race with other threads using libcurl; run it once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlEasy NewCurlEasy(const std::string& caFile) {
  ensureCurlReady();
  CurlEasy handle(curl_easy_init());
  if (!handle) return handle;
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  // Certificates and host names are verified (libcurl's default); the extra file only adds a
  // trusted CA, the system's CA directory stays in use.
  if (!caFile.empty()) curl_easy_setopt(handle.get(), CURLOPT_CAINFO, caFile.c_str());
  return handle;
}

bool AppendToSlist(CurlSlist& list, const std::string& value) {
  curl_slist* grown = curl_slist_append(list.get(), value.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

std::string CurlErrorText(CURLcode code, const char* errorBuffer) {
  if (errorBuffer != nullptr && errorBuffer[0] != '\0') return errorBuffer;
  return curl_easy_strerror(code);
}

}  // namespace xelb::fault
