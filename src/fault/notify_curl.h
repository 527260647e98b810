// Small RAII helpers over libcurl shared by the e-mail and Work WeChat senders.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace xelb::fault {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A new easy handle with the options every sender wants (no signals, which are unsafe in a
// threaded program; an extra trusted CA file when `caFile` is not empty, on top of the system's
// CA directory). libcurl's global set-up runs once, on first use. nullptr when libcurl cannot
// make a handle.
CurlEasy NewCurlEasy(const std::string& caFile);

// Appends `value` to `list` (which may be empty) and returns the list; on failure the list is
// kept as it was and false is returned.
bool AppendToSlist(CurlSlist& list, const std::string& value);

// The text of a failed transfer: libcurl's detail from the error buffer when it has one, else
// the text of the code.
std::string CurlErrorText(CURLcode code, const char* errorBuffer);

}  // namespace xelb::fault
